// Values written into build_info.cpp at every build.
#pragma once

namespace quorlet::version::build {

extern const char kReleaseVersion[];
extern const char kBuildCommit[];
// The checkout's revision at configure time; empty without git.
extern const char kVcsRevision[];

}  // namespace quorlet::version::build
