/*
 * Tests the verifier end to end with a fake clock, fake trust, a recording user policy and the
 * in-memory session ID store. The fixture builds one device and one verifier; Make signs a
 * session-open object for a new session ID, and Verify passes it on with the matching claims.
 * Tests then change one thing, such as the clock, the user or the ID, and compare the code of the
 * refusal, where an empty string means admitted.
 */
#include "noisex/exec_verifier.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "crypto/random.h"
#include "noisex/sid_store.h"
#include "noisex/testing/fake_trust.h"
#include "noisex/testing/test_device.h"
#include "sig/sig.h"

namespace quorlet::noisex {
namespace {

using namespace std::chrono_literals;

// Refuses at most one named account and records each user it is asked about, including the ones it
// refuses. An attempt without a user is recorded as nullopt and admitted.
class FakePolicy : public UserPolicy {
 public:
  std::optional<std::string> refuse;  // the account to refuse
  std::vector<std::optional<std::string>> asked;

  base::Status CheckUser(const base::Context&, const std::optional<std::string>& user) override {
    asked.push_back(user);
    if (user && refuse && *user == *refuse) return base::Fail(base::Error("no such account"));
    return base::Ok();
  }
};

// Fails with a plain error that carries no session code, unlike the replay refusal that Verify
// passes on.
class FailingStore : public SIDStore {
 public:
  base::Status Reserve(const base::Context&, const Reservation&, base::WallTime) override {
    return base::Fail(base::Error("store broken"));
  }
};

struct VerifierFixture {
  base::testing::FakeClock clock;
  testing::FakeTrust trust;
  testing::TestDevice device;
  FakePolicy users;
  std::unique_ptr<MemorySIDStore> store;
  std::unique_ptr<ExecVerifier> verifier;
  std::string node_id;
  base::Context ctx;
  // Read while the members are initialized, so it holds the time before the constructor body
  // advances the clock by `into_second`. It needs `clock` to be declared above it.
  const base::WallTime t0 = clock.Now();

  // The verifier starts `into_second` after the whole second t0.
  explicit VerifierFixture(base::Duration into_second = {}) {
    clock.Advance(into_second);
    auto made = testing::NewTestDevice();
    EXPECT_TRUE(made.has_value());
    device = std::move(*made);
    trust.Set(device.id, device.public_key);
    auto node_keys = testing::NewTestDevice();
    EXPECT_TRUE(node_keys.has_value());
    node_id = sig::NodeID(node_keys->public_key).value_or("");
    auto s = NewMemorySIDStore(&clock);
    EXPECT_TRUE(s.has_value());
    store = std::move(*s);
    // The session ID in the config stays empty because Verify builds its own config with the ID of
    // each call. The clock has already been advanced here, so the verifier's start is t0 plus
    // `into_second`.
    auto v = NewExecVerifier(VerifyConfig{node_id, {}, &trust, &clock}, &users, store.get());
    EXPECT_TRUE(v.has_value());
    verifier = std::move(*v);
  }

  struct Attempt {
    std::string sid;
    std::string text;
    Claims claims;
  };

  // A valid object made at `ts` for a fresh session ID.
  Attempt Make(base::WallTime ts, std::optional<std::string> user = std::nullopt) {
    base::Bytes id(16);
    EXPECT_TRUE(crypto::RandomBytes(id).has_value());
    Attempt a;
    a.sid = sig::Encode(id);
    auto eph = GenerateKey();
    EXPECT_TRUE(eph.has_value());
    testing::OpenFields fields;
    fields.node = node_id;
    fields.sid = a.sid;
    fields.dev = device.id;
    fields.ts = base::FormatRFC3339Seconds(ts);
    fields.eph = sig::Encode(eph->Public());
    fields.sx = sig::Encode(device.static_key.Public());
    fields.user = std::move(user);
    a.text = testing::SignOpen(device, fields).value_or("");
    const crypto::X25519Key s = device.static_key.Public();
    const crypto::X25519Key e = eph->Public();
    // The same two public keys that went into the signed fields, as raw bytes, so the claims agree
    // with the object.
    a.claims = Claims{base::Bytes(s.begin(), s.end()), base::Bytes(e.begin(), e.end())};
    return a;
  }

  base::Result<Reservation> Verify(const Attempt& a) {
    return verifier->Verify(ctx, secret::Secret(a.sid), secret::Secret(a.text), a.claims);
  }
};

std::string CodeOf(const base::Result<Reservation>& r) { return r ? "" : r.error().Text(); }

TEST(ExecVerifier, AdmitsAndReserves) {
  VerifierFixture f;
  auto a = f.Make(f.clock.Now(), "alice");
  auto reservation = f.Verify(a);
  ASSERT_TRUE(reservation.has_value()) << reservation.error().Text();
  EXPECT_EQ(reservation->sid.Reveal(), a.sid);
  EXPECT_EQ(reservation->device, f.device.id);
  EXPECT_EQ(reservation->user, std::optional<std::string>("alice"));
  EXPECT_EQ(f.users.asked.back(), std::optional<std::string>("alice"));
  auto active = f.store->Active(f.ctx, secret::Secret(a.sid));
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->device, f.device.id);
}

TEST(ExecVerifier, ClockGoingBack) {
  VerifierFixture f;
  // The first attempt puts the mark at t0 + 200 s. Exactly 120 s behind it is still admitted,
  // because the guard refuses only a larger gap, and the admitted attempt at t0 + 80 s does not
  // lower the mark.
  f.clock.SetWall(f.t0 + 200s);
  ASSERT_EQ(CodeOf(f.Verify(f.Make(f.clock.Now()))), "");
  f.clock.SetWall(f.t0 + 80s);  // 120 s behind the high-water mark
  EXPECT_EQ(CodeOf(f.Verify(f.Make(f.clock.Now()))), "");
  f.clock.SetWall(f.t0 + 79s);  // 121 s behind
  EXPECT_EQ(CodeOf(f.Verify(f.Make(f.clock.Now()))), "session_clock");
}

TEST(ExecVerifier, HighWaterMovesEvenWhenALaterStepFails) {
  VerifierFixture f;
  f.clock.SetWall(f.t0 + 500s);
  auto bad = f.Make(f.clock.Now());
  // Broken JSON gets past the clock guard and fails in the session check, after the mark has moved
  // to t0 + 500 s.
  bad.text = "{";
  ASSERT_EQ(CodeOf(f.Verify(bad)), "session_json");
  // 500 - 379 = 121 s behind the mark, one second more than is allowed. Had the failed attempt not
  // moved the mark, this one would not be refused for its clock.
  f.clock.SetWall(f.t0 + 379s);
  EXPECT_EQ(CodeOf(f.Verify(f.Make(f.clock.Now()))), "session_clock");
}

TEST(ExecVerifier, ObjectsFromBeforeTheStartAreRefused) {
  VerifierFixture f;
  EXPECT_EQ(CodeOf(f.Verify(f.Make(f.t0 - 1s))), "session_before_start");
  EXPECT_EQ(CodeOf(f.Verify(f.Make(f.t0))), "");
}

// `ts` has whole seconds: an object made in the second the verifier
// started is not from before its start.
TEST(ExecVerifier, StartIsComparedAtWholeSeconds) {
  // With a start 999 ms into the second, flooring brings it back to t0. An object stamped t0 is
  // then equal to the start and passes, while t0 - 1 s is older and is refused. Without the floor,
  // the 1 ms and 999 ms cases would refuse the first object.
  for (base::Duration into : {base::Duration(0ms), base::Duration(1ms), base::Duration(999ms)}) {
    SCOPED_TRACE(into.count());
    VerifierFixture f(into);
    EXPECT_EQ(CodeOf(f.Verify(f.Make(f.t0))), "");
    EXPECT_EQ(CodeOf(f.Verify(f.Make(f.t0 - 1s))), "session_before_start");
  }
}

TEST(ExecVerifier, UserPolicyRefusalIsSessionUser) {
  VerifierFixture f;
  f.users.refuse = "root";
  auto a = f.Make(f.clock.Now(), "root");
  EXPECT_EQ(CodeOf(f.Verify(a)), "session_user");
  // Nothing was reserved for it.
  EXPECT_FALSE(f.store->Active(f.ctx, secret::Secret(a.sid)).has_value());
  // The policy is consulted even when the object names no user, and the earlier refusal does not
  // affect later attempts.
  EXPECT_EQ(CodeOf(f.Verify(f.Make(f.clock.Now()))), "");
  EXPECT_EQ(f.users.asked.back(), std::nullopt);
}

TEST(ExecVerifier, RepeatedSessionIDIsAReplay) {
  VerifierFixture f;
  auto a = f.Make(f.clock.Now());
  ASSERT_EQ(CodeOf(f.Verify(a)), "");
  // The second attempt is identical and still passes the time and user checks, so it is the store
  // that refuses it.
  EXPECT_EQ(CodeOf(f.Verify(a)), "session_replay");
}

// The object is signed for one session ID and presented with another. Both IDs are well formed, so
// only the comparison between them can fail.
TEST(ExecVerifier, SessionChecksUseTheGivenID) {
  VerifierFixture f;
  auto a = f.Make(f.clock.Now());
  auto other = f.Make(f.clock.Now());
  EXPECT_EQ(CodeOf(f.verifier->Verify(f.ctx, secret::Secret(other.sid), secret::Secret(a.text),
                                      a.claims)),
            "session_sid");
}

TEST(ExecVerifier, OtherStoreFailuresAreNoiseState) {
  VerifierFixture f;
  FailingStore store;
  auto v = NewExecVerifier(VerifyConfig{f.node_id, {}, &f.trust, &f.clock}, &f.users, &store);
  ASSERT_TRUE(v.has_value());
  auto a = f.Make(f.clock.Now());
  // The store is reached only after the other checks pass. Its error is not a replay, so the
  // caller sees the general code and not the store's text.
  EXPECT_EQ(CodeOf((*v)->Verify(f.ctx, secret::Secret(a.sid), secret::Secret(a.text), a.claims)),
            "noise_state");
}

TEST(NewExecVerifier, NeedsEverySeam) {
  VerifierFixture f;
  FailingStore store;
  struct Case {
    const char* name;
    VerifyConfig cfg;
    UserPolicy* users;
    SIDStore* sids;
  };
  // Each row leaves out one dependency and supplies the other three, so a refusal can only come
  // from the one that is null.
  const Case cases[] = {
      {"no clock", VerifyConfig{f.node_id, {}, &f.trust, nullptr}, &f.users, &store},
      {"no trust", VerifyConfig{f.node_id, {}, nullptr, &f.clock}, &f.users, &store},
      {"no policy", VerifyConfig{f.node_id, {}, &f.trust, &f.clock}, nullptr, &store},
      {"no store", VerifyConfig{f.node_id, {}, &f.trust, &f.clock}, &f.users, nullptr},
  };
  for (const Case& c : cases) {
    auto v = NewExecVerifier(c.cfg, c.users, c.sids);
    ASSERT_FALSE(v.has_value()) << c.name;
    EXPECT_EQ(v.error().Text(), "noise_state") << c.name;
  }
}

}  // namespace
}  // namespace quorlet::noisex
