// The form test for the public address the network daemon reports.
#pragma once

#include <string_view>

namespace quorlet::node::exec {

// A dotted IPv4 quad without leading zeros, or an IPv6 address of hex
// groups with at most one "::"; surrounding white space is ignored.
bool IsValidIP(std::string_view text);

}  // namespace quorlet::node::exec
