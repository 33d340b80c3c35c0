/*
 * Looks an error code up in a fixed list by linear search and exact match.
 */
#include "noisex/session.h"

#include <algorithm>
#include <array>

namespace quorlet::noisex {
namespace {

// A code given to Refuse must also be listed here for IsSessionCode to know it, and the array size
// has to follow the list.
constexpr std::array<std::string_view, 22> kSessionCodes = {
    "noise_state",       "noise_size",           "noise_key",       "noise_dh",
    "noise_crypto",      "noise_decrypt",        "noise_encoding",  "noise_generate",
    "session_json",      "session_type",         "session_node",    "session_sid",
    "session_device",    "session_signature",    "session_sx",      "session_eph",
    "session_time",      "session_clock",        "session_before_start",
    "session_user",      "session_replay",       "command_device",
};

}  // namespace

bool IsSessionCode(std::string_view code) {
  return std::find(kSessionCodes.begin(), kSessionCodes.end(), code) != kSessionCodes.end();
}

}  // namespace quorlet::noisex
