/*
 * Orders two version strings by turning each into a list of numbers and comparing the lists
 * position by position, with the shorter one filled up with zeros.
 */
#include "node/update/version_compare.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "node/update/text.h"

namespace quorlet::node::update {
namespace {

// Gives one number per dot-separated piece, plus a -1 after a number that has trailing text. So
// "1.2.3-rc.1" becomes 1, 2, 3, -1, 1, and its -1 meets the padding 0 of "1.2.3", which makes it
// the older one.
std::vector<int64_t> SplitVersion(std::string_view version) {
  std::vector<int64_t> list;
  version = TrimSpace(version);
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  if (version.empty()) return list;
  for (;;) {
    const size_t dot = version.find('.');
    std::string_view piece = version.substr(0, dot);
    size_t digits = 0;
    while (digits < piece.size() && piece[digits] >= '0' && piece[digits] <= '9') ++digits;
    int64_t number = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + digits, number);
    // Digits too large for int64_t also land here and add no -1.
    if (digits == 0 || ec != std::errc() || end != piece.data() + digits) {
      list.push_back(0);
    } else {
      list.push_back(number);
      if (digits < piece.size()) list.push_back(-1);
    }
    if (dot == std::string_view::npos) return list;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

int CompareVersion(std::string_view a, std::string_view b) {
  const std::vector<int64_t> left = SplitVersion(a);
  const std::vector<int64_t> right = SplitVersion(b);
  const size_t n = std::max(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = i < left.size() ? left[i] : 0;
    const int64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace quorlet::node::update
