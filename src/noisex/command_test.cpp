/*
 * Runs VerifyCommandSignature on command texts that it must accept or refuse with a given error
 * text. A fixture holds a matching device, trust store, node and reservation. Each table row gets
 * a fixture of its own, builds a command from it and may alter it on the way, and the outcome is
 * then compared with the row's expected text, where empty means accepted. A separate test passes
 * no reader.
 */
#include "noisex/command.h"

#include <gtest/gtest.h>

#include "crypto/random.h"
#include "noisex/testing/fake_trust.h"
#include "noisex/testing/test_device.h"
#include "sig/sig.h"

namespace quorlet::noisex {
namespace {

struct CommandFixture {
  testing::FakeTrust trust;
  testing::TestDevice device;
  std::string node = "n_aaaaaaaaaaaaaaaaaaaaaaaaaa";
  Reservation reservation;
  base::Context ctx;

  CommandFixture() {
    auto made = testing::NewTestDevice();
    // EXPECT and not ASSERT, since gtest's ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(made.has_value());
    device = std::move(*made);
    trust.Set(device.id, device.public_key);
    reservation = Reservation{secret::Secret("c2Wgx3nqln1dNH2pXjBvOg"), device.id, "root"};
  }

  // A command object with `extra` members spliced in front, signed by `seed`.
  std::string Signed(const std::string& members, base::ByteView seed) {
    // The signing domain stays "command" whatever t the members carry, so a row with another type
    // is still signed like a command.
    auto text = testing::AddSignature("{" + members + "}", "command", seed);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }

  // Reads node and reservation.sid at call time, so a row that changes them first changes the
  // command. The values are inserted without JSON escaping and must not need it.
  std::string Members(const std::string& t = "command", const std::string& tail =
                                                            ",\"seq\":3,\"args\":[\"ls\"]") {
    return "\"t\":\"" + t + "\",\"node\":\"" + node + "\",\"sid\":\"" +
           reservation.sid.Reveal() + "\",\"ts\":\"2026-01-02T03:04:05Z\",\"op\":\"exec\"" + tail;
  }
};

TEST(VerifyCommandSignature, Table) {
  struct Case {
    const char* name;
    std::function<std::string(CommandFixture&)> text;
    const char* want;
  };
  const Case cases[] = {
      {"valid", [](CommandFixture& f) { return f.Signed(f.Members(), f.device.seed); }, ""},
      {"seq null",
       [](CommandFixture& f) {
         return f.Signed(f.Members("command", ",\"seq\":null,\"args\":{}"), f.device.seed);
       },
       ""},
      {"seq absent, args null",
       [](CommandFixture& f) {
         return f.Signed(f.Members("command", ",\"args\":null"), f.device.seed);
       },
       ""},
      {"seq text",
       [](CommandFixture& f) {
         return f.Signed(f.Members("command", ",\"seq\":\"3\",\"args\":1"), f.device.seed);
       },
       "session_json"},
      {"args missing",
       [](CommandFixture& f) {
         return f.Signed(f.Members("command", ",\"seq\":3"), f.device.seed);
       },
       "session_json"},
      {"op not text",
       [](CommandFixture& f) {
         std::string m = f.Members();
         // The 6 characters are exec with its two quotes, so op becomes the number 1 before
         // signing.
         m.replace(m.find("\"exec\""), 6, "1");
         return f.Signed(m, f.device.seed);
       },
       "session_json"},
      {"unsigned", [](CommandFixture& f) { return "{" + f.Members() + "}"; }, "session_json"},
      {"fraction", [](CommandFixture& f) {
         // Has a sig member, though an empty one, so the refusal is not down to a missing
         // signature.
         return "{\"sig\":\"\"," + f.Members("command", ",\"args\":1.5") + "}";
       }, "session_json"},
      {"other type",
       [](CommandFixture& f) { return f.Signed(f.Members("session-open"), f.device.seed); },
       "session_type"},
      {"other node",
       [](CommandFixture& f) {
         // The command is signed while node is changed; restoring it makes the verifier expect the
         // old one.
         f.node = "n_bbbbbbbbbbbbbbbbbbbbbbbbbb";
         std::string text = f.Signed(f.Members(), f.device.seed);
         f.node = "n_aaaaaaaaaaaaaaaaaaaaaaaaaa";
         return text;
       },
       "session_node"},
      {"other session",
       [](CommandFixture& f) {
         std::string text = f.Signed(f.Members(), f.device.seed);
         // Changed after signing, so the command still carries the earlier id.
         f.reservation.sid = secret::Secret("b3UtJVPqt7Bcy2kzfn7fEO");
         return text;
       },
       "session_sid"},
      {"device inactive",
       [](CommandFixture& f) {
         f.trust.Revoke(f.device.id);
         return f.Signed(f.Members(), f.device.seed);
       },
       "session_device"},
      {"other signer",
       [](CommandFixture& f) { return f.Signed(f.Members(), base::Bytes(32, 5)); },
       "command_device"},
      {"other type and other signer",
       [](CommandFixture& f) { return f.Signed(f.Members("x"), base::Bytes(32, 5)); },
       "session_type"},
  };
  for (const Case& c : cases) {
    CommandFixture f;
    // Built in its own statement because a row may change f.node, f.trust or f.reservation, which
    // must be settled before the call below reads them.
    const std::string text = c.text(f);
    auto status = VerifyCommandSignature(f.ctx, &f.trust, f.node, text, f.reservation);
    if (std::string_view(c.want).empty()) {
      EXPECT_TRUE(status.has_value()) << c.name << ": " << status.error().Text();
    } else {
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error().Text(), c.want) << c.name;
    }
  }
}

TEST(VerifyCommandSignature, NeedsAReader) {
  CommandFixture f;
  // The command itself is valid, so the refusal comes from the null reader alone.
  auto status = VerifyCommandSignature(f.ctx, nullptr, f.node,
                                       f.Signed(f.Members(), f.device.seed), f.reservation);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "noise_state");
}

}  // namespace
}  // namespace quorlet::noisex
