/*
 * Checks the JSON encoders, the reading of the OS text and the plain-text layouts against exact
 * expected output. Inputs are built in memory, either as finished items or as console nodes, so no
 * console is involved. Much of the data sits on an edge: wrong JSON types, empty against absent
 * values, control characters, and names whose byte count differs from their character count.
 */
#include "cmd/quorlet/servers/server_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/quorlet/servers/server_layout.h"

namespace quorlet::cmd {
namespace {

TEST(ExtractOSFromInfoTest, OnlyANonEmptyTextMemberOfAnObject) {
  struct Case {
    std::string info;
    std::string want;
  };
  // With a repeated "os" member the later value wins. A number, a null, an array, broken JSON and
  // empty input all end in the same "-".
  const std::vector<Case> cases = {
      {R"({"os":"Debian 12","arch":"x86_64"})", "Debian 12"},
      {R"({"os":"a","os":"b"})", "b"},
      {R"({"arch":"x86_64"})", "-"},
      {R"({"os":""})", "-"},
      {R"({"os":12})", "-"},
      {R"({"os":null})", "-"},
      {R"(["os"])", "-"},
      {"null", "-"},
      {"{not json", "-"},
      {"", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractOSFromInfo(c.info), c.want) << c.info;
}

TEST(EncodeServerListTest, IndentedWithHTMLCharactersEscaped) {
  EXPECT_EQ(EncodeServerList({}), "[]");
  // The second item has a name outside ASCII, which must come through unescaped, and an empty
  // version, which must still be printed as "".
  const std::vector<ServerListItem> items = {
      {"a<b&c>", true, "Debian 12", "v1.2.3"},
      {"서버", false, "-", ""},
  };
  EXPECT_EQ(EncodeServerList(items),
            "[\n"
            "  {\n"
            "    \"name\": \"a\\u003cb\\u0026c\\u003e\",\n"
            "    \"online\": true,\n"
            "    \"os\": \"Debian 12\",\n"
            "    \"version\": \"v1.2.3\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"서버\",\n"
            "    \"online\": false,\n"
            "    \"os\": \"-\",\n"
            "    \"version\": \"\"\n"
            "  }\n"
            "]");
}

// The line break in the name must become \n inside the string token, or it would break the
// one-member-per-line layout.
TEST(EncodeServerDetailTest, MembersInOrderAndTheEmptyOnesLeftOut) {
  const ServerDetailItem full{
      .node_id = "n_1",
      .name = "web\n1",
      .online = true,
      .os = "Debian",
      .version = "v1",
      .tags = {"prod", "eu<1>"},
      .machine_hash = "mh",
      .last_seen_at = "-",
      .created_at = "2026-01-01T00:00:00Z",
      .info = R"({"os":"Debian","disks":[ ],"n":1.50,"x":{"html":"<&>"}})",
  };
  // The information object is laid out again but its values are kept as text: 1.50 does not become
  // 1.5, and `[ ]` shrinks to `[]`. Its nested "<&>" is escaped like the characters in the tags.
  EXPECT_EQ(EncodeServerDetail(full),
            "{\n"
            "  \"node_id\": \"n_1\",\n"
            "  \"name\": \"web\\n1\",\n"
            "  \"online\": true,\n"
            "  \"os\": \"Debian\",\n"
            "  \"version\": \"v1\",\n"
            "  \"tags\": [\n"
            "    \"prod\",\n"
            "    \"eu\\u003c1\\u003e\"\n"
            "  ],\n"
            "  \"machine_hash\": \"mh\",\n"
            "  \"last_seen_at\": \"-\",\n"
            "  \"created_at\": \"2026-01-01T00:00:00Z\",\n"
            "  \"info\": {\n"
            "    \"os\": \"Debian\",\n"
            "    \"disks\": [],\n"
            "    \"n\": 1.50,\n"
            "    \"x\": {\n"
            "      \"html\": \"\\u003c\\u0026\\u003e\"\n"
            "    }\n"
            "  }\n"
            "}");
  // The version is empty here yet printed, because the encoder leaves out only the members after
  // it when they are empty.
  const ServerDetailItem bare{.node_id = "n_2", .name = "b", .os = "-"};
  EXPECT_EQ(EncodeServerDetail(bare),
            "{\n"
            "  \"node_id\": \"n_2\",\n"
            "  \"name\": \"b\",\n"
            "  \"online\": false,\n"
            "  \"os\": \"-\",\n"
            "  \"version\": \"\"\n"
            "}");
}

TEST(DetailItemOfTest, LastSeenAndInfoAsTheConsoleGaveThem) {
  struct Case {
    std::optional<std::string> last_seen;
    std::string info;
    std::string want_last_seen;
  };
  // nullopt and "" must stay distinct: the first becomes "-", the second remains empty. The
  // information text passes through unchanged, even when it is "null".
  const std::vector<Case> cases = {
      {std::nullopt, "", "-"},
      {"2026-02-03T04:05:06Z", "null", "2026-02-03T04:05:06Z"},
      {"", "{}", ""},
  };
  for (const auto& c : cases) {
    console::NodeMeta node{.node_id = "n", .info = c.info, .last_seen_at = c.last_seen};
    ServerDetailItem item = DetailItemOf(node);
    EXPECT_EQ(item.last_seen_at, c.want_last_seen);
    EXPECT_EQ(item.info, c.info);
  }
  // The text "null" is not empty, so the member is written with a JSON null instead of being left
  // out.
  EXPECT_NE(EncodeServerDetail(DetailItemOf({.info = "null"})).find("\"info\": null"),
            std::string::npos);
}

TEST(PadRightTest, CountsCodePoints) {
  EXPECT_EQ(PadRight("abc", 5), "abc  ");
  // Three characters in nine bytes: counting bytes would add 11 blanks instead of 17.
  EXPECT_EQ(PadRight("서버들", 20), "서버들" + std::string(17, ' '));
  EXPECT_EQ(PadRight("toolongvalue", 4), "toolongvalue");
  EXPECT_EQ(PadRight("", 2), "  ");
}

TEST(ServerTableTest, Golden) {
  const i18n::Catalog catalog = *i18n::Load("en");
  // The first name is 25 characters, over the column's 20, the second has multi-byte characters
  // and no OS, and the third carries an escape character that must not reach the terminal raw.
  const std::vector<console::NodeMeta> nodes = {
      {.name = std::string(25, 'n'),
       .info = R"({"os":"Ubuntu 24.04"})",
       .version = "v1.0.0",
       .online = true},
      {.name = "웹서버", .info = R"({"arch":"arm64"})", .version = "", .online = false},
      {.name = "evil\x1b[2J", .info = "", .version = "v2", .online = true},
  };
  // The long name is not cut, so its row shifts right by five. The shown form "evil\x1b[2J" has 11
  // characters and gets nine blanks of padding plus the separating one.
  EXPECT_EQ(ServerTable(catalog, nodes),
            std::string("NAME                 STATUS     OS                   VERSION   \n"
                        "----                 ------     --                   -------   \n"
                        "nnnnnnnnnnnnnnnnnnnnnnnnn online     Ubuntu 24.04         v1.0.0    \n") +
                "웹서버" + std::string(17, ' ') + " offline    -" + std::string(19 + 1 + 10, ' ') +
                "\n" + "evil\\x1b[2J          online     -                    v2        \n");
}

TEST(ServerDetailTest, GoldenWithAndWithoutTags) {
  const i18n::Catalog catalog = *i18n::Load("en");
  console::NodeMeta node{.node_id = "n_abc",
                         .name = "web",
                         .tags = {"prod", "eu"},
                         .info = R"({"os":"Debian"})",
                         .version = "v1",
                         .online = false,
                         .last_seen_at = std::nullopt,
                         .created_at = "2026-01-01T00:00:00Z"};
  EXPECT_EQ(ServerDetail(catalog, node),
            "Name:       web\n"
            "Node ID:    n_abc\n"
            "Status:     offline\n"
            "OS:         Debian\n"
            "Version:    v1\n"
            "Last Seen:  -\n"
            "Created At: 2026-01-01T00:00:00Z\n"
            "Tags:       prod, eu\n");
  // Without tags the whole line is missing, label included.
  node.tags.clear();
  EXPECT_EQ(ServerDetail(catalog, node).find("Tags:"), std::string::npos);
}

TEST(StatusWordTest, PlainWordsWhenTheCatalogueHasNone) {
  const i18n::Catalog en = *i18n::Load("en");
  const i18n::Catalog ko = *i18n::Load("ko");
  const i18n::Catalog empty;
  // Has both keys with empty texts, whereas `empty` lacks the keys; both must fall back to the
  // plain words.
  const i18n::Catalog blank({{"cli.servers.online", ""}, {"cli.servers.offline", ""}});
  EXPECT_EQ(StatusWord(en, true), "online");
  EXPECT_EQ(StatusWord(blank, true), "online");
  EXPECT_EQ(StatusWord(blank, false), "offline");
  EXPECT_EQ(StatusWord(empty, true), "online");
  EXPECT_EQ(StatusWord(empty, false), "offline");
  // Tests only that the word differs from the fallback, so the exact Korean wording stays free to
  // change.
  EXPECT_NE(StatusWord(ko, true), "online") << "the catalogue's word wins";
}

}  // namespace
}  // namespace quorlet::cmd
