#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "node/audit/checkpoint.h"
#include "node/audit/names.h"
#include "node/audit/testing/checkpoint_write_fails.h"
#include "node/audit/testing/forwarding_store.h"
#include "node/exec/testing/service_fixture.h"
#include "sig/sig.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::node::exec {
namespace {

using testing::CodeOf;
using testing::OpenRequest;
using trust::testing::ByDevice;
using trust::testing::TimeText;

class AdmissionTest : public testing::ServiceFixture {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(AdmissionTest, AdmitsAndEndsASession) {
  OpenRequest request = Request(dev2_, 1, "alice");
  auto admitted = Begin(request);
  ASSERT_TRUE(admitted) << CodeOf(admitted);
  // Never synced: restricted; the device was added by a device a moment ago.
  EXPECT_TRUE(admitted->restricted);
  EXPECT_TRUE(admitted->cooldown);
  auto begun = Records().back();
  EXPECT_EQ(begun.action, "session.begin");
  EXPECT_EQ(begun.dev, dev2_.id);
  EXPECT_EQ(begun.target, "alice");
  EXPECT_TRUE(begun.sid.has_value());

  ASSERT_TRUE(service_->End(base::Context(), request.sid));
  EXPECT_EQ(Records().back().action, "session.end");
  EXPECT_EQ(Records().back().sid, begun.sid);
  EXPECT_EQ(CodeOf(service_->End(base::Context(), request.sid)), "session_sid");
  // The ID stays used.
  EXPECT_EQ(CodeOf(Begin(Request(dev2_, 1))), "session_replay");
}

TEST_F(AdmissionTest, FlagsFollowSyncAndCooldown) {
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  auto root = Begin(Request(root_, 1));
  ASSERT_TRUE(root) << CodeOf(root);
  EXPECT_FALSE(root->restricted);
  EXPECT_FALSE(root->cooldown);
}

TEST_F(AdmissionTest, RefusesEachBrokenPrecondition) {
  const auto stranger = testing::DeviceOf(k_.stranger);
  struct Case {
    std::string name;
    std::function<void(OpenRequest&)> spoil;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"session ID of 15 bytes",
       [](OpenRequest& r) {
         r.fields.sid = sig::Encode(base::Bytes(15, 1));
         r.sid = secret::Secret(r.fields.sid);
       },
       "session_sid"},
      {"session ID with padding",
       [](OpenRequest& r) { r.sid = secret::Secret(r.fields.sid + "=="); }, "session_sid"},
      {"object names another session", [](OpenRequest& r) { r.fields.sid = SessionID(99); },
       "session_sid"},
      {"object names another node", [&](OpenRequest& r) { r.fields.node = k_.node2.node_id; },
       "session_node"},
      {"unknown device",
       [&](OpenRequest& r) {
         r.fields.dev = stranger.id;
         r.signer = &stranger;
       },
       "session_device"},
      {"signed by another device", [&](OpenRequest& r) { r.signer = &root_; },
       "session_signature"},
      {"wrong static key", [](OpenRequest& r) { r.claims.static_key.assign(32, 9); },
       "session_sx"},
      {"wrong ephemeral key", [](OpenRequest& r) { r.claims.ephemeral.assign(32, 9); },
       "session_eph"},
      {"made before the daemon started",
       [&](OpenRequest& r) { r.fields.ts = TimeText(clock_.Now() - std::chrono::seconds(1)); },
       "session_before_start"},
      {"too far ahead",
       [&](OpenRequest& r) { r.fields.ts = TimeText(clock_.Now() + std::chrono::seconds(121)); },
       "session_time"},
      {"account refused", [](OpenRequest& r) { r.fields.user = "mallory"; }, "session_user"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    OpenRequest request = Request(dev2_, static_cast<int>(i + 1));
    cases[i].spoil(request);
    EXPECT_EQ(CodeOf(Begin(request)), cases[i].code) << cases[i].name;
  }
  EXPECT_EQ(Actions(), std::vector<std::string>{});
}

TEST_F(AdmissionTest, RefusesWhenTheNodeIsNotUsable) {
  struct Case {
    std::string name;
    std::function<void(trust::testing::ChainBuilder&)> build;
  };
  const std::vector<Case> cases = {
      {"node not in the chain", [](trust::testing::ChainBuilder&) {}},
      {"node removed",
       [&](trust::testing::ChainBuilder& b) {
         b.AddNode(ByDevice(k_.root), k_.node1);
         b.RemoveNode(ByDevice(k_.root), k_.node1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    trust::testing::ChainBuilder b("ws_1");
    b.Genesis(k_.root, k_.recovery);
    c.build(b);
    WriteTrustFile(b.File());
    Start();
    EXPECT_EQ(CodeOf(Begin(Request(root_, 1))), "session_node");
  }
}

TEST_F(AdmissionTest, RefusesOnceTheNodeKeyExpired) {
  // The key expires 180 days after the node was added; the daemon restarts
  // then, so the object is not older than its start.
  Stop();
  clock_.Advance(std::chrono::hours(24 * 180));
  Start();
  EXPECT_EQ(CodeOf(Begin(Request(root_, 1))), "session_node");
  Stop();
  clock_.SetWall(clock_.Now() - std::chrono::seconds(1));
  Start();
  EXPECT_TRUE(Begin(Request(root_, 1)));
}

TEST_F(AdmissionTest, RefusesWhileTheAuditLogIsNotReady) {
  std::ofstream(audit_dir_ + "/stray") << "x";
  EXPECT_EQ(CodeOf(Begin(Request(root_, 1))), "trust_storage");
}

// A restart after an append that wrote its day file but not its
// checkpoint: the checkpoint set back, as the crash left it. An admission
// is answered only after its record, so one cut off that way was never
// granted and is taken back; a record of what took effect stays.
TEST_F(AdmissionTest, SettlesARestartThatCutOffAnAppend) {
  const std::string checkpoint = audit_dir_ + "/checkpoint.json";
  int n = 1;
  struct Case {
    std::string name;
    std::function<void()> last;  // makes the last record
    size_t records_back;         // how far the checkpoint is set back
    bool taken_back;
    std::string code;
  } cases[] = {
      {"a session begun", [&] { Admit(root_, n++); }, 1, true, "ok"},
      {"a session ended",
       [&] { ASSERT_TRUE(service_->End(base::Context(), Admit(root_, n++))); }, 1, false, "ok"},
      {"trust applied", [&] { ASSERT_TRUE(ApplyLines({})); }, 1, false, "ok"},
      {"two records", [&] { Admit(root_, n++); }, 2, false, "trust_storage"},
  };
  for (const auto& c : cases) {
    Admit(root_, n++);
    c.last();
    const auto records = Records();
    ASSERT_GT(records.size(), c.records_back);
    Stop();
    const audit::Record& named = records[records.size() - 1 - c.records_back];
    {
      std::ofstream(checkpoint) << audit::MarshalCheckpoint({named.seq, named.hash});
    }
    const std::string set_back = *base::ReadFile(checkpoint);
    Start();
    if (c.code != "ok") {
      EXPECT_EQ(CodeOf(Begin(Request(root_, n++))), c.code) << c.name;
      EXPECT_EQ(*base::ReadFile(checkpoint), set_back) << c.name;
      continue;
    }
    auto kept = records;
    if (c.taken_back) kept.pop_back();
    EXPECT_EQ(Records(), kept) << c.name;
    EXPECT_EQ(CodeOf(Begin(Request(root_, n++))), "ok") << c.name;
    EXPECT_EQ(Records().back().action, "session.begin") << c.name;
    EXPECT_EQ(*base::ReadFile(checkpoint),
              audit::MarshalCheckpoint({Records().back().seq, Records().back().hash}))
        << c.name;
  }
}

// The disk filled up after the admission's day file was replaced, before
// its checkpoint: the admission is refused, and after a restart its record
// is gone.
TEST_F(AdmissionTest, AnAdmissionRefusedForStorageLeavesNoRecord) {
  const auto before = Records();
  service_.reset();
  audit::testing::CheckpointWriteFails full(*audit_files_);
  log_ = audit::Log::New(base::Context(), &full, &clock_).value();
  Start();
  full.broken = true;
  EXPECT_EQ(CodeOf(Begin(Request(root_, 1))), "trust_storage");
  Stop();

  Start();
  EXPECT_EQ(Records(), before);
  EXPECT_TRUE(Begin(Request(root_, 2)));
  EXPECT_EQ(Records().back().action, "session.begin");
}

TEST_F(AdmissionTest, SixteenSessionsAtOnce) {
  std::vector<secret::Secret> sids;
  for (int n = 1; n <= 16; ++n) sids.push_back(Admit(root_, n));
  EXPECT_EQ(CodeOf(Begin(Request(root_, 17))), "noise_state");
  ASSERT_TRUE(service_->End(base::Context(), sids[3]));
  EXPECT_TRUE(Begin(Request(root_, 17)));
}

// A record written while the clock was 100 s ahead, then the clock set
// back 60 s, within what the session verifier allows: the admission is
// recorded at the last record's time, not refused.
TEST_F(AdmissionTest, AdmitsWhileTheClockIsBehindTheAuditLog) {
  clock_.Advance(std::chrono::seconds(100));
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  const std::string ahead = Records().back().ts;
  clock_.SetWall(clock_.Now() - std::chrono::seconds(60));
  EXPECT_TRUE(Begin(Request(root_, 1)));
  EXPECT_EQ(Records().back().action, "session.begin");
  EXPECT_EQ(Records().back().ts, ahead);
}

// Ends the context at the first read of the checkpoint once armed.
class CancelAtCheckpointRead : public audit::testing::ForwardingStore {
 public:
  CancelAtCheckpointRead(audit::Storage& inner, std::function<void()> cancel)
      : ForwardingStore(inner), cancel_(std::move(cancel)) {}
  base::Result<std::optional<std::string>> Read(const base::Context& ctx,
                                                std::string_view name) override {
    if (armed && name == audit::kCheckpointName) {
      armed = false;
      cancel_();
    }
    return inner_.Read(ctx, name);
  }
  bool armed = false;

 private:
  std::function<void()> cancel_;
};

TEST_F(AdmissionTest, FailedAuditAppendBurnsTheSessionID) {
  // The caller goes away while its admission is being recorded, after the
  // verifier reserved its ID: the append fails, the log stays usable.
  auto [ctx, cancel] = base::WithCancel(base::Context());
  service_.reset();
  CancelAtCheckpointRead store(*audit_files_, cancel);
  log_ = audit::Log::New(base::Context(), &store, &clock_).value();
  Start();
  const size_t records = Records().size();
  users_->checked = [&store] { store.armed = true; };

  OpenRequest request = Request(root_, 1);
  EXPECT_EQ(CodeOf(Begin(request, ctx)), "trust_storage");
  users_->checked = nullptr;
  EXPECT_EQ(Records().size(), records);
  EXPECT_EQ(CodeOf(Call(request.sid, "node.info")), "session_sid");
  EXPECT_EQ(CodeOf(Begin(request)), "session_replay");
  // The reservation was ended, so the ID is free once its hold has passed.
  clock_.Advance(std::chrono::seconds(601));
  EXPECT_TRUE(Begin(Request(root_, 1)));
}

TEST_F(AdmissionTest, RevokeDropsThatDevicesSessions) {
  const secret::Secret mine = Admit(dev2_, 1);
  const secret::Secret other = Admit(root_, 2);
  Advance(std::chrono::minutes(1));
  ASSERT_TRUE(ApplyLines({b_.RevokeDevice(ByDevice(k_.root), k_.dev2)}));

  auto records = Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].action, "session.end");
  EXPECT_EQ(records[records.size() - 2].dev, dev2_.id);
  EXPECT_EQ(records.back().action, "trust.apply");
  EXPECT_EQ(CodeOf(Call(mine, "node.info")), "session_sid");
  EXPECT_TRUE(Call(other, "node.info"));
}

TEST_F(AdmissionTest, SessionOlderThanADayIsDropped) {
  const secret::Secret old = Admit(root_, 1);
  clock_.Advance(std::chrono::hours(24) - std::chrono::seconds(1));
  EXPECT_TRUE(Call(old, "node.info"));
  clock_.Advance(std::chrono::seconds(1));
  // The next admission drops it.
  EXPECT_TRUE(Begin(Request(root_, 2)));
  auto records = Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].action, "session.end");
  EXPECT_EQ(records.back().action, "session.begin");
  EXPECT_EQ(CodeOf(Call(old, "node.info")), "session_sid");
  EXPECT_EQ(CodeOf(service_->End(base::Context(), old)), "session_sid");
}

TEST_F(AdmissionTest, EndWithAnEndedContextKeepsTheSession) {
  const secret::Secret sid = Admit(root_, 1);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  EXPECT_EQ(CodeOf(service_->End(ctx, sid)), "noise_state");
  EXPECT_TRUE(service_->End(base::Context(), sid));
}

}  // namespace
}  // namespace quorlet::node::exec
