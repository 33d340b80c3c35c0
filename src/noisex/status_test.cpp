/*
 * Runs ValidateStatus over a table of status texts, each with the code it must give. The texts
 * come from one valid template in which a case replaces a member, or from that template with
 * something added, so that a case differs from a passing text only in what it tests. Cases with
 * two faults pin down which one is reported.
 */
#include "noisex/status.h"

#include <gtest/gtest.h>

#include "sig/sig.h"

namespace quorlet::noisex {
namespace {

// The filler bytes don't matter to the validator, only their number: 32 bytes encode to 43
// characters without padding.
std::string Head(size_t size = 32) { return sig::Encode(base::Bytes(size, 0xab)); }

// Arguments are raw JSON, so text must bring its own quotes. That lets a case put a value of the
// wrong type in place: a head of `32` is written as a number. The template's empty latest_version
// also shows that a string member may be empty.
std::string StatusText(const std::string& seq = "7", const std::string& head = "\"" + Head() + "\"",
                       const std::string& restricted = "false",
                       const std::string& node_time = "\"2026-01-02T03:04:05Z\"") {
  return "{\"node_time\":" + node_time + ",\"trust_seq\":" + seq + ",\"trust_head\":" + head +
         ",\"restricted\":" + restricted +
         ",\"forked\":true,\"version\":\"v1.2.3\",\"latest_version\":\"\"}";
}

TEST(ValidateStatus, Table) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // "" passes
  };
  // `substr(1)` drops the template's opening brace so that a member can be put in front; with
  // "forked" this makes a duplicate. The largest sequence number accepted is 2^53 - 1, and one
  // more is refused. The head cases differ in where they stop: 31 bytes decode but have the wrong
  // size, while the padded text doesn't decode at all.
  const Case cases[] = {
      {"valid", StatusText(), ""},
      {"seq zero", StatusText("0"), ""},
      {"largest seq", StatusText("9007199254740991"), ""},
      {"extra member", "{\"x\":[1,{}]," + StatusText().substr(1), ""},
      {"seq null", StatusText("null"), "session_json"},
      {"seq negative", StatusText("-1"), "session_json"},
      {"seq fraction", StatusText("1.5"), "session_json"},
      {"seq text", StatusText("\"7\""), "session_json"},
      {"seq beyond 2^53", StatusText("9007199254740992"), "session_json"},
      {"restricted as text", StatusText("7", "\"" + Head() + "\"", "\"true\""), "session_json"},
      {"restricted null", StatusText("7", "\"" + Head() + "\"", "null"), "session_json"},
      {"head not text", StatusText("7", "32"), "session_json"},
      {"node_time not text", StatusText("7", "\"" + Head() + "\"", "false", "5"), "session_json"},
      {"missing latest_version",
       "{\"node_time\":\"2026-01-02T03:04:05Z\",\"trust_seq\":1,\"trust_head\":\"" + Head() +
           "\",\"restricted\":false,\"forked\":false,\"version\":\"v\"}",
       "session_json"},
      {"duplicate member", "{\"forked\":false," + StatusText().substr(1), "session_json"},
      {"not an object", "[]", "session_json"},
      {"trailing data", StatusText() + "x", "session_json"},
      {"node_time with fraction",
       StatusText("7", "\"" + Head() + "\"", "false", "\"2026-01-02T03:04:05.1Z\""),
       "session_time"},
      {"head 31 bytes", StatusText("7", "\"" + Head(31) + "\""), "noise_key"},
      {"head padded", StatusText("7", "\"" + Head() + "=\""), "noise_encoding"},
      // Forms before times, times before the head.
      {"bad seq and bad time",
       StatusText("-3", "\"" + Head() + "\"", "false", "\"now\""), "session_json"},
      {"bad time and bad head",
       StatusText("7", "\"" + Head(3) + "\"", "false", "\"now\""), "session_time"},
  };
  for (const Case& c : cases) {
    auto status = ValidateStatus(c.text);
    if (std::string_view(c.want).empty()) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on a status that holds no error.
      EXPECT_TRUE(status.has_value()) << c.name << ": " << status.error().Text();
    } else {
      // This must be an ASSERT, as error() below needs a failed status. It ends the whole test, so
      // the cases after it don't run.
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error().Text(), c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorlet::noisex
