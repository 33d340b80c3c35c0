// Names of the signals that end terminal processes, from a fixed table so
// the text does not depend on the C library's locale or buffers.
#pragma once

#include <string>

namespace quorlet::node::term {

// "SIGHUP" for 1 and "SIGKILL" for 9; a short description for the other
// standard signals ("terminated" for 15); "signal N" beyond the table.
std::string SignalName(int signo);

}  // namespace quorlet::node::term
