/*
 * Checks the text side of the stored trust copy: how a file splits into lines, and that rewriting
 * a line in compact JSON changes neither its strings nor its hash. The functions are called
 * directly on text, without a storage.
 */
#include "node/exec/trust_copy.h"

#include <gtest/gtest.h>

#include "node/exec/compact_json.h"
#include "trust/entry.h"
#include "trust/testing/trust_fixture.h"

namespace quorlet::node::exec {
namespace {

using trust::testing::CodeOf;

TEST(TrustCopyTest, SplitTrustFile) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> lines;  // nullopt: refused
  };
  // Only "\n" separates lines, so "a\r\n" keeps its "\r" as part of the line. One missing end or
  // one empty line refuses the whole text, not just the line concerned.
  const std::vector<Case> cases = {
      {"", std::vector<std::string>{}},
      {"a\n", std::vector<std::string>{"a"}},
      {"a\nb\n", std::vector<std::string>{"a", "b"}},
      {"a\r\n", std::vector<std::string>{"a\r"}},
      {"a", std::nullopt},
      {"a\n\nb\n", std::nullopt},
      {"\n", std::nullopt},
      {"a\n\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto lines = SplitTrustFile(c.text);
    if (!c.lines) {
      EXPECT_EQ(CodeOf(lines.has_value() ? base::Status() : base::Fail(lines.error())),
                "trust_storage")
          << c.text;
    } else {
      ASSERT_TRUE(lines) << c.text;
      EXPECT_EQ(*lines, *c.lines);
    }
  }
}

TEST(TrustCopyTest, CompactJSONKeepsStringsAndHash) {
  const std::string spaced = "{ \"a\" :\r\n [1, \"x y\\\" \\\\\" ,\t{}] }\n";
  EXPECT_EQ(CompactJSON(spaced), R"({"a":[1,"x y\" \\",{}]})");

  trust::testing::ChainBuilder b("ws_1");
  const std::string line = b.Genesis(trust::testing::TestKey::FromLabel("root"),
                                     trust::testing::TestKey::FromLabel("recovery"));
  // Parsed as ordered_json because that keeps the members in the order of the line; a parser that
  // sorts them could give a compact form that differs from it.
  const std::string pretty = nlohmann::ordered_json::parse(line).dump(2);
  EXPECT_EQ(CompactJSON(pretty), line);
  EXPECT_EQ(TrustFileText({pretty, line}), line + "\n" + line + "\n");
  EXPECT_EQ(*trust::Hash(pretty), *trust::Hash(line));
}

}  // namespace
}  // namespace quorlet::node::exec
