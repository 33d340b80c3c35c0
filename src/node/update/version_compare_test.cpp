/*
 * Checks CompareVersion against a table of string pairs, each compared in both argument orders, so
 * that the result is also shown to change sign when the versions trade places.
 */
#include "node/update/version_compare.h"

#include <string>

#include <gtest/gtest.h>

namespace quorlet::node::update {
namespace {

TEST(CompareVersion, OrdersBothWays) {
  struct Case {
    std::string a, b;
    int want;
  };
  const Case cases[] = {
      {"v1.2.3", "1.2.3", 0},
      {"1.2", "1.2.0", 0},
      {"v1.2", "1.2.0", 0},
      {"1.10.0", "1.9.9", 1},
      {"1.2.3.4", "1.2.3", 1},
      {"1.2.3-rc1", "1.2.3", -1},
      {"1.2.3-rc1", "1.2.3-rc2", 0},
      {"1.2.3-rc.1", "1.2.3", -1},
      {"1.2.3-rc1", "1.2.2", 1},
      {"1.2.3+build5", "1.2.3", -1},
      {"V1.2.3", "1.2.3", -1},
      {"1.x.3", "1.0.3", 0},
      {"dev", "0.0.1", -1},
      {"", "0", 0},
      {"", "0.0.1", -1},
      {"v", "", 0},
      {"vv1", "0", 0},
      {"1..2", "1.0.2", 0},
      {"1.", "1.0", 0},
      {"007.1", "7.1", 0},
      {"  1.2.3\t\n", "1.2.3", 0},
      {"\u00a01.2.3\u3000", "1.2.3", 0},
      {" v1.2.3 ", "1.2.3", 0},
      // Digits past a signed 64-bit number read as 0, suffix and all.
      {"1.9223372036854775808", "1.0", 0},
      {"1.9223372036854775808-rc1", "1.0", 0},
      {"1.9223372036854775807", "1.9223372036854775806", 1},
      {"99999999999999999999999", "0", 0},
      {"1.-1", "1.0", 0},
  };
  for (const Case& c : cases) {
    // EXPECT, unlike ASSERT, lets the remaining rows run after a mismatch; the printed pair tells
    // which row failed.
    EXPECT_EQ(CompareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result: 1 for "1.10.0" against "1.9.9" becomes -1,
    // while 0 stays 0.
    EXPECT_EQ(CompareVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace quorlet::node::update
