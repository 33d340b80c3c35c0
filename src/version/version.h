// The build's identity: the release version (sent to the relay and the
// console, compared by self-update, printed by `version` and `status`) and
// the commit it was built from. Both are fixed when the build is configured.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::version {

// "v1.2.3" for a release; "v0.0.0-SNAPSHOT-" and 7 hex digits of the commit
// for any other build.
std::string_view ReleaseVersion();

// The commit set for the build (40 lower-case hex digits), or "unknown".
std::string_view BuildCommit();

// BuildCommit, else the revision of the checkout the build was configured
// in, else "unknown".
std::string Commit();

// Commit's rule over given values.
std::string CommitOf(std::string_view build_commit, std::string_view vcs_revision);

}  // namespace quorlet::version
