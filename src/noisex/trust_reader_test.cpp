// The session checks over a real trust chain.
#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "crypto/random.h"
#include "noisex/interfaces.h"
#include "noisex/session_open.h"
#include "noisex/testing/test_device.h"
#include "sig/sig.h"
#include "trust/chain.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::noisex {
namespace {

using namespace std::chrono_literals;
using trust::testing::ByDevice;
using trust::testing::TestKey;

// Runs VerifyNet with a real chain behind the reader: a device that the root added is admitted,
// and the same session-open text is refused once the device has been revoked. The builder keeps
// its own time, so builder and clock are advanced by the same steps.
TEST(TrustReaderOf, ChainAnswersTheSessionCheck) {
  base::testing::FakeClock clock(trust::testing::kBuilderStart);
  trust::testing::ChainBuilder builder("ws_1");
  const TestKey root = TestKey::FromLabel("root");
  const TestKey laptop = TestKey::FromLabel("laptop");
  builder.Genesis(root, TestKey::FromLabel("recovery"));
  builder.Advance(60s);
  builder.AddDevice(ByDevice(root), laptop);
  clock.Advance(60s);
  auto chain = trust::Chain::New("ws_1", &clock);
  ASSERT_TRUE(chain.has_value());
  for (const std::string& line : builder.Lines()) ASSERT_TRUE((*chain)->Apply(line).has_value());
  TrustReaderOf<trust::Chain> reader(**chain);

  // Built from the seeds of the chain's "laptop" key, so that the ID derived here is the one the
  // chain knows; the assertion on device.id guards this.
  auto made = testing::TestDeviceFromSeeds(laptop.seed, laptop.x25519_private);
  ASSERT_TRUE(made.has_value());
  const testing::TestDevice& device = *made;
  ASSERT_EQ(device.id, laptop.device_id);
  auto eph = GenerateKey();
  ASSERT_TRUE(eph.has_value());
  const std::string sid = sig::Encode(base::Bytes(16, 7));
  testing::OpenFields fields;
  fields.node = TestKey::FromLabel("node").node_id;
  fields.sid = sid;
  fields.dev = device.id;
  fields.ts = base::FormatRFC3339Seconds(clock.Now());
  fields.eph = sig::Encode(eph->Public());
  fields.sx = sig::Encode(device.static_key.Public());
  auto text = testing::SignOpen(device, fields);
  ASSERT_TRUE(text.has_value());
  const crypto::X25519Key s = device.static_key.Public();
  const crypto::X25519Key e = eph->Public();
  // The claims stand for the keys a handshake would have shown. They are the same two keys that
  // `eph` and `sx` carry in encoded form.
  const Claims claims{base::Bytes(s.begin(), s.end()), base::Bytes(e.begin(), e.end())};
  const VerifyConfig config{fields.node, secret::Secret(sid), &reader, &clock};
  base::Context ctx;

  auto admitted = VerifyNet(ctx, *text, config, claims);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().Text();
  EXPECT_EQ(admitted->device, laptop.device_id);

  builder.Advance(60s);
  clock.Advance(60s);
  // Revokes through the same chain object that the reader refers to, so the next check sees it
  // without a new reader.
  ASSERT_TRUE((*chain)->Apply(builder.RevokeDevice(ByDevice(root), laptop)).has_value());
  // The text, config and claims are unchanged. The exact code matters, since it ties the refusal
  // to the device and not to the 60 seconds that have passed.
  auto revoked = VerifyNet(ctx, *text, config, claims);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error().Text(), "session_device");
}

}  // namespace
}  // namespace quorlet::noisex
