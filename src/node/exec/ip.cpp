#include "node/exec/ip.h"

#include <cctype>

#include "node/exec/text.h"

namespace quorlet::node::exec {
namespace {

constexpr size_t kMaxAddressLength = 45;

bool ValidIPv4(std::string_view text) {
  auto parts = Split(text, '.');
  if (parts.size() != 4) return false;
  for (auto part : parts) {
    // At most three digits keep value at 999 or below, so the sum cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
  }
  return true;
}

bool HexGroup(std::string_view group) {
  if (group.empty() || group.size() > 4) return false;
  for (char c : group) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool ValidIPv6(std::string_view text) {
  const size_t first = text.find("::");
  if (first == std::string_view::npos) {
    // Calling front() and back() needs a text that is not empty, which IsValidIP ensures.
    if (text.front() == ':' || text.back() == ':') return false;
    auto groups = Split(text, ':');
    if (groups.size() != 8) return false;
    for (auto group : groups) {
      if (!HexGroup(group)) return false;
    }
    return true;
  }
  if (text.find("::", first + 2) != std::string_view::npos) return false;
  // An outer colon may only be half of the "::" itself, as in "::1" or "fe80::".
  if (text.front() == ':' && first != 0) return false;
  if (text.back() == ':' && first != text.size() - 2) return false;
  if (text == "::") return true;
  size_t groups = 0;
  for (auto group : Split(text, ':')) {
    // The "::" splits into empty parts, which do not count as groups.
    if (group.empty()) continue;
    if (!HexGroup(group)) return false;
    ++groups;
  }
  // The "::" has to stand for at least one group, so eight written ones are too many.
  return groups >= 1 && groups <= 7;
}

}  // namespace

bool IsValidIP(std::string_view text) {
  text = TrimSpace(text);
  if (text.empty() || text.size() > kMaxAddressLength) return false;
  if (text.find('.') != std::string_view::npos) return ValidIPv4(text);
  // The ":::" is refused here because ValidIPv6 looks for a second "::" only after the first and
  // would miss the overlap.
  if (text.find(':') != std::string_view::npos && text.find(":::") == std::string_view::npos) {
    return ValidIPv6(text);
  }
  return false;
}

}  // namespace quorlet::node::exec
