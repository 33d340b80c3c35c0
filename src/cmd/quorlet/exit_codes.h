// The exit codes of the whole command line; every handler returns one of
// these and the process ends with it.
#pragma once

namespace quorlet::cmd {

// Success; also a daemon stopped by SIGINT or SIGTERM.
inline constexpr int kExitOK = 0;
// Any other failure, including a handler error returned with no code.
inline constexpr int kExitFailure = 1;
// A usage error, or a command that needs root run without it.
inline constexpr int kExitUsage = 2;
// Refused by the local state or by the console's view of this node.
inline constexpr int kExitRefused = 3;
// The console could not be reached.
inline constexpr int kExitUnreachable = 4;
// A verification failed (audit chain, enrolment trust log, the local checks
// of a device approval) or the console refused the approval entry.
inline constexpr int kExitVerifyFailed = 5;
// A declined confirmation, or a wait or console call whose context ended.
inline constexpr int kExitCancelled = 130;

}  // namespace quorlet::cmd
