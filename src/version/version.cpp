/*
 * Exposes the build's constants as views without copying them, and chooses which commit to report.
 */
#include "version/version.h"

#include "version/build_info.h"

namespace quorlet::version {

std::string_view ReleaseVersion() { return build::kReleaseVersion; }

std::string_view BuildCommit() { return build::kBuildCommit; }

std::string Commit() { return CommitOf(build::kBuildCommit, build::kVcsRevision); }

std::string CommitOf(std::string_view build_commit, std::string_view vcs_revision) {
  // An empty build commit is returned as is; just "unknown" falls through.
  if (build_commit != "unknown") return std::string(build_commit);
  if (!vcs_revision.empty()) return std::string(vcs_revision);
  return "unknown";
}

}  // namespace quorlet::version
