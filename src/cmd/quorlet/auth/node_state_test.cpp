/*
 * Takes one path through the states a node file can be in, from absent to valid, malformed and
 * planted, and checks both the loaded state and the node ID drawn from it. Each step replaces what
 * the previous one left at that path, so the order matters.
 */
#include "cmd/quorlet/auth/node_state.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "node/platform/testing/files.h"

namespace quorlet::cmd {
namespace {

using node::platform::testing::WriteText;

TEST(LoadNodeStateTest, MissingEmptyAndBrokenFiles) {
  base::testing::TempDir dir;
  const std::string path = dir.Join("state.json");

  auto missing = LoadNodeState(path);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->found);
  EXPECT_EQ(NodeIDFromState(path), "");

  // The file exists but names no node: found is true while the ID is as empty as for a missing
  // file.
  WriteText(path, R"({"node_id": "", "ws": "w"})");
  auto empty = LoadNodeState(path);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->found);
  EXPECT_EQ(empty->state.workspace, "w");
  EXPECT_EQ(NodeIDFromState(path), "");

  WriteText(path, R"({"node_id": "n_1", "central_addrs": ["127.0.0.1:9"]})");
  EXPECT_EQ(NodeIDFromState(path), "n_1");

  // Valid JSON with a number where the ID should be a string must fail, not yield an empty ID.
  WriteText(path, "{\"node_id\": 7}");
  auto wrong = NodeIDFromState(path);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Text().starts_with("parse node state: ")) << wrong.error().Text();

  // Enrolment, deregistration and device approval run as root over the
  // service account's file: what it may plant there is unreadable, at once.
  const std::string root_file = dir.Join("root-only");
  // This content would parse, so a load that reached it through the planted path would succeed and
  // fail the assertion below.
  WriteText(root_file, R"({"node_id": "n_secret", "ws": "w"})", 0600);
  for (node::platform::testing::Planted kind : node::platform::testing::kPlantedKinds) {
    SCOPED_TRACE(node::platform::testing::PlantedName(kind));
    node::platform::testing::Plant(path, kind, root_file, node::net::kMaxStateFileBytes);
    auto unreadable = LoadNodeState(path);
    ASSERT_FALSE(unreadable);
    // The read prefix shows that the refusal came before any parsing.
    EXPECT_TRUE(unreadable.error().Text().starts_with("read node state: "))
        << unreadable.error().Text();
  }
}

}  // namespace
}  // namespace quorlet::cmd
