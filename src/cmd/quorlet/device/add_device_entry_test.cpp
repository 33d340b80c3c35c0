/*
 * Checks the add_device entry in three ways: byte for byte against a stored file, by parsing it
 * back, and by applying it to a real chain. The device record from GoldenDevice is shared by the
 * tests, which vary the chain state it is added to or spoil its name. The failing case shows that
 * text which cannot be encoded comes back as an error, not an exception.
 */
#include "cmd/quorlet/device/add_device_entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/time.h"
#include "cmd/quorlet/device/testing/device_fixture.h"
#include "sig/sig.h"
#include "trust/chain.h"
#include "trust/entry.h"

namespace quorlet::cmd {
namespace {

using testing::DeviceTestHost;

// A file that cannot be opened reads as empty text, so the comparison fails instead of passing
// unnoticed. Binary mode keeps the line ends as stored.
std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(QUORLET_DEVICE_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The name mixes characters JSON must escape, the double quotes, with ones it may leave alone,
// such as < and &, so a change of escaping alters the bytes. The added_at is one the builder has
// to replace.
trust::DeviceRec GoldenDevice(const DeviceTestHost& host) {
  return {.id = host.device.device_id,
          .ed25519 = host.device.pub,
          .name = "Jin's <laptop> & \"work\"",
          .platform = "macos",
          .added_at = "2026-01-02T03:00:00Z"};
}

TEST(BuildNodeAddDeviceTest, MatchesTheGoldenEntry) {
  DeviceTestHost host;
  trust::State state;
  state.ws = "ws_golden";
  // The new entry must take sequence number 7 and name the head below as its predecessor.
  state.seq = 6;
  state.head = "cNs2Q5ZkX1dC0Lh3bS7wE9uYqR4tV8aPmJ6nK2fG0oI";
  // 2026-01-02T03:10:00Z.
  const base::WallTime approved_at = base::FromUnixSeconds(1767323400);
  auto entry = BuildNodeAddDevice(host.NodeKeys(), approved_at, state, GoldenDevice(host));
  ASSERT_TRUE(entry.has_value()) << entry.error().Text();
  // The builder returns the line without a line end, while the stored file ends with one.
  EXPECT_EQ(*entry + "\n", ReadGolden("add_device_entry.json"));

  // The signature covers the entry without "sig", in the entry domain,
  // under the node's key.
  auto parsed = nlohmann::ordered_json::parse(*entry);
  EXPECT_TRUE(
      sig::Verify(trust::kEntryDomain, *entry, host.node.pub, parsed["sig"].get<std::string>())
          .has_value());
}

TEST(BuildNodeAddDeviceTest, TheFirstEntryOfAnEmptyChainHasNoPrevious) {
  DeviceTestHost host;
  // A default State has a negative seq, -1, so the entry gets -1 + 1 = 0 and a null "prev".
  trust::State empty;
  empty.ws = "ws_empty";
  auto entry = BuildNodeAddDevice(host.NodeKeys(), host.clock.Now(), empty, GoldenDevice(host));
  ASSERT_TRUE(entry.has_value()) << entry.error().Text();
  auto parsed = trust::Parse(*entry);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(parsed->seq, 0);
  EXPECT_FALSE(parsed->prev.has_value());
}

TEST(BuildNodeAddDeviceTest, AnApproversEntryAppliesAndActivatesTheDeviceAtOnce) {
  DeviceTestHost host;
  host.clock.Advance(std::chrono::minutes(5));
  auto chain = trust::Chain::New(testing::kDeviceTestWorkspace, &host.clock);
  ASSERT_TRUE(chain.has_value());
  // The chain has to stand at its last entry first, as the new entry takes its sequence number and
  // predecessor from the snapshot.
  for (const std::string& line : host.chain.Lines()) ASSERT_TRUE((*chain)->Apply(line).has_value());

  const trust::DeviceRec device = GoldenDevice(host);
  // Entry times are written in whole seconds, so the fraction is dropped before the time is used.
  const auto approved_at = std::chrono::floor<std::chrono::seconds>(host.clock.Now());
  auto entry = BuildNodeAddDevice(host.NodeKeys(), approved_at, (*chain)->Snapshot(), device);
  ASSERT_TRUE(entry.has_value()) << entry.error().Text();
  auto applied = (*chain)->Apply(*entry);
  ASSERT_TRUE(applied.has_value()) << applied.error().Text();

  const trust::State after = (*chain)->Snapshot();
  ASSERT_TRUE(after.devices.contains(device.id));
  const trust::Device& added = after.devices.at(device.id);
  // Holds with no waiting time because the entry is made via the node and carries a null
  // "cooldown_until".
  EXPECT_TRUE(added.CooledAt(trust::AtSecond(host.clock.Now())));
  // The console's texts unchanged, its added_at replaced by the entry's time.
  EXPECT_EQ(added.record.name, device.name);
  EXPECT_EQ(added.record.platform, device.platform);
  EXPECT_EQ(added.record.added_at, base::FormatRFC3339Seconds(approved_at));
}

TEST(BuildNodeAddDeviceTest, TextsThatAreNotUTF8CannotBeEncoded) {
  DeviceTestHost host;
  trust::DeviceRec device = GoldenDevice(host);
  // The byte 0xff cannot occur in UTF-8. It makes the first encoding fail, before anything is
  // signed, which is why the error starts with that step's prefix.
  device.name = "bad \xff name";
  auto entry =
      BuildNodeAddDevice(host.NodeKeys(), host.clock.Now(), trust::State{.ws = "w"}, device);
  ASSERT_FALSE(entry.has_value());
  EXPECT_TRUE(entry.error().Text().starts_with("encode add_device entry: "))
      << entry.error().Text();
}

}  // namespace
}  // namespace quorlet::cmd
