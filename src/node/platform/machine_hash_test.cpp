/*
 * Checks the hash in two stages: CalculateMachineHash against fixed vectors, then MachineHash on a
 * fake host whose ID files are present, blank or absent. Both stages use the same two IDs and
 * hashes, so the second one shows by the hash which file was read.
 */
#include "node/platform/machine_hash.h"

#include <string>

#include <gtest/gtest.h>

#include "node/platform/errors.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/platform.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

using testing::FakeHost;
using testing::WriteText;

// SHA-256 over "quorlet-machine-v1|" and the ID, unpadded base64url,
// computed apart from this code.
constexpr std::string_view kIdA = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kHashA = "d7hWID3vIU-T26O4WOfaD_kFB3rK6SACQwfRZ0l8VGE";
constexpr std::string_view kIdB = "b08dfa6083e7567a1921a715000001fb";
constexpr std::string_view kHashB = "RT_5jZ8hWZjaKjesA-mnUehJZCFY73nNcwZfCJ9Pd9c";

// White space at the ends, ASCII or Unicode, must not change the hash, so the first four cases
// share one result.
TEST(CalculateMachineHashTest, Vectors) {
  struct Case {
    std::string id;
    std::string_view want;
  };
  const Case cases[] = {
      {std::string(kIdA), kHashA},
      {std::string(kIdA) + "\n", kHashA},
      {" \t" + std::string(kIdA) + "\r\n\v\f", kHashA},
      {"\u00a0\u3000" + std::string(kIdA) + "\u2028", kHashA},
      {std::string(kIdB), kHashB},
      {"x", "ImZlSe9NC5rRYhENJIrlhoMu6vidkn_QleeoJfC4je8"},
  };
  for (const Case& c : cases) {
    auto hash = CalculateMachineHash(c.id);
    ASSERT_TRUE(hash) << c.id;
    EXPECT_EQ(*hash, c.want) << c.id;
    // SHA-256 gives 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters without
    // padding.
    EXPECT_EQ(hash->size(), 43u);
  }
  // A blank ID must fail rather than hash the bare prefix, which would give all such hosts the
  // same name.
  for (std::string_view blank : {"", " ", "\n", "\t\r\n\u0085\u2003"}) {
    auto hash = CalculateMachineHash(blank);
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error().Text(), "platform: machine-id not found or empty: machine ID is empty");
    EXPECT_TRUE(base::Is(hash.error(), kErrMachineIDNotFound));
  }
}

TEST(MachineHashTest, ReadsTheMachineIDOrItsFallback) {
  struct Case {
    std::string name;
    std::optional<std::string> primary;
    std::optional<std::string> fallback;
    // No value means that MachineHash must fail.
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"primary", std::string(kIdA) + "\n", std::string(kIdB), kHashA},
      {"blank primary", "\n", std::string(kIdB) + "\n", kHashB},
      {"no primary", std::nullopt, std::string(kIdB), kHashB},
      {"both blank", " ", "\n\n", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new host for each case keeps the files of one case from reaching the next.
    FakeHost host;
    if (c.primary) WriteText(host.Path(kMachineIDPath), *c.primary);
    if (c.fallback) WriteText(host.Path(kMachineIDFallbackPath), *c.fallback);
    auto hash = host.NewPlatform()->MachineHash(base::Context());
    if (c.want) {
      ASSERT_TRUE(hash) << c.name << ": " << hash.error().Text();
      EXPECT_EQ(*hash, *c.want) << c.name;
      continue;
    }
    ASSERT_FALSE(hash) << c.name;
    // Blank and missing files end in the same text, since ReadMachineID does not tell them apart.
    EXPECT_EQ(hash.error().Text(),
              "platform: machine-id not found or empty: unable to read /etc/machine-id or fallback");
    EXPECT_TRUE(base::Is(hash.error(), kErrMachineIDNotFound));
  }
}

}  // namespace
}  // namespace quorlet::node::platform
