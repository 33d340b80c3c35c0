/*
 * Runs IsValidIP over a table of texts and expected verdicts, printing the text of a row that
 * fails.
 */
#include "node/exec/ip.h"

#include <gtest/gtest.h>

namespace quorlet::node::exec {
namespace {

TEST(IPTest, IsValidIP) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1", true},
      {" 192.168.1.255\n", true},
      {"0.0.0.0", true},
      {"010.0.0.1", false},
      {"10.0.0.256", false},
      {"10.0.0", false},
      {"10.0.0.1.2", false},
      {"10..0.1", false},
      {"1a.0.0.1", false},
      {"::", true},
      {"::1", true},
      {"fe80::", true},
      {"2001:db8::8a2e:370:7334", true},
      {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", true},
      {"2001:db8:85a3:0:0:8a2e:370", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1::2::3", false},
      {":::", false},
      {"1:::2", false},
      {":1::2", false},
      {"1::2:", false},
      {":1:2:3:4:5:6:7:8", false},
      {"1:2:3:4:5:6:7:8:", false},
      {"12345::1", false},
      {"g::1", false},
      {"1:2:3:4::5:6:7:8", false},
      {"::ffff:1.2.3.4", false},
      {"", false},
      {"   ", false},
      {"localhost", false},
      {std::string(46, '1'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidIP(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace quorlet::node::exec
