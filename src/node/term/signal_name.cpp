/*
 * Turns a signal number into display text by looking it up in a table, with the bare number as the
 * fallback.
 */
#include "node/term/signal_name.h"

#include <array>
#include <string_view>

namespace quorlet::node::term {
namespace {

// The index is the signal number in Linux's x86 and ARM numbering, so entries must keep their
// places: 7 is the bus error.
constexpr std::array<std::string_view, 32> kNames = {
    "",
    "SIGHUP",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "SIGKILL",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

}  // namespace

std::string SignalName(int signo) {
  // Zero fails the test, so slot 0's empty text is never returned; 31 is the last hit, and 32
  // gives "signal 32".
  if (signo > 0 && static_cast<size_t>(signo) < kNames.size()) {
    return std::string(kNames[static_cast<size_t>(signo)]);
  }
  return "signal " + std::to_string(signo);
}

}  // namespace quorlet::node::term
