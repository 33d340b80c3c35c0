// One plain line per message that crosses a boundary between the test's
// relay and device, the network daemon and the execution daemon, printed
// only when QUORLET_E2E_TRACE is set, so a reader can follow a run.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "wire/value.h"

namespace quorlet::e2e {

bool TraceOn();
// "<from> -> <to>: <what>" on standard output.
void Trace(std::string_view from, std::string_view to, std::string_view what);

// A readable form of a value: maps and lists as in JSON, byte strings as
// b64'…' (shortened past 24 bytes).
std::string Describe(const wire::Value& value);
// A relay frame: a control message or a node frame with its payload size.
std::string DescribeRelayFrame(base::ByteView frame);

}  // namespace quorlet::e2e
