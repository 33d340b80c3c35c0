// The metrics bridge: history queries and subscriptions for admitted
// sessions, and their end with the session.
#include <gtest/gtest.h>

#include "node/exec/testing/service_fixture.h"
#include "node/exec/testing/terminal_fixture.h"
#include "node/metrics/codes.h"
#include "sig/sig.h"

namespace quorlet::node::exec {
namespace {

using testing::CodeText;

// A backend that records what it is asked and gives the answer or failure a test has set. Its own
// lock guards the records; tests read the fields directly once their calls have returned.
class FakeBackend final : public MetricsBackend {
 public:
  base::Result<metrics::HistoryResult> History(const base::Context&,
                                               const metrics::Param& params) override {
    std::lock_guard lock(mu_);
    // Recorded before the failure is considered, so a refused query counts as asked too.
    asked.push_back(params);
    if (failure) return base::Fail(*failure);
    return answer;
  }
  metrics::Subscription Subscribe(int buffer) override {
    std::lock_guard lock(mu_);
    buffers.push_back(buffer);
    const uint64_t id = ++next_id;
    auto chan = std::make_shared<base::Chan<metrics::Point>>(static_cast<size_t>(buffer));
    // Counts every call without any guard of its own, so a count of 1 after repeated cancels
    // proves that the service let only the first one through.
    return metrics::Subscription{id, metrics::PointQueue(chan), [this, id] {
                                   std::lock_guard cancel_lock(mu_);
                                   ++cancels[id];
                                 }};
  }
  int Cancels(uint64_t id) {
    std::lock_guard lock(mu_);
    return cancels[id];
  }

  std::mutex mu_;
  std::vector<metrics::Param> asked;
  std::vector<int> buffers;
  std::map<uint64_t, int> cancels;
  uint64_t next_id = 0;
  metrics::HistoryResult answer;
  std::optional<base::Error> failure;
};

// Starts each test with one session admitted for dev2_ and no backend set, so that a test can see
// the refusal before it calls SetMetrics.
class MetricsBridgeTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    Start();
    sid_ = Admit(dev2_, 1);
  }

  // Shared with the service, so the test can still inspect the records and set answers after
  // handing it over.
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  secret::Secret sid_;
};

// Goes through the refusals in turn; each one has to come from the service before the backend is
// reached.
TEST_F(MetricsBridgeTest, HistoryRefusals) {
  // A sid of 15 bytes is refused as a session error although no backend is set yet, which shows
  // that the session check comes first.
  const secret::Secret short_sid(sig::Encode(base::Bytes(15, 1)));
  EXPECT_EQ(CodeText(service_->MetricsHistory(base::Context(), short_sid, metrics::Param())),
            "session_sid");
  EXPECT_EQ(CodeText(service_->MetricsHistory(base::Context(), sid_, metrics::Param())),
            "err.metrics_unavailable");
  service_->SetMetrics(backend_);
  // Well formed this time, but not the session that SetUp admitted.
  EXPECT_EQ(CodeText(service_->MetricsHistory(base::Context(), secret::Secret(SessionID(8)),
                                              metrics::Param())),
            "session_sid");
  // A cancelled context is refused with the storage code before the session is looked at, even
  // though sid_ is still good here.
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  EXPECT_EQ(CodeText(service_->MetricsHistory(ctx, sid_, metrics::Param())), "trust_storage");
  // A session of a day is dropped before it is looked up.
  Advance(std::chrono::hours(24));
  EXPECT_EQ(CodeText(service_->MetricsHistory(base::Context(), sid_, metrics::Param())),
            "session_sid");
  // None of the calls above got as far as the backend.
  EXPECT_TRUE(backend_->asked.empty());
}

// Parameters must reach the backend unchanged, and its answer or error must come back the same
// way.
TEST_F(MetricsBridgeTest, HistoryPassesThroughTheBackend) {
  service_->SetMetrics(backend_);
  backend_->answer.truncated = true;
  backend_->answer.points.resize(2);
  const metrics::Param params = metrics::Param::MakeMap({{"from", metrics::Param::Signed(1)}});
  auto result = service_->MetricsHistory(base::Context(), sid_, params);
  ASSERT_EQ(CodeText(result), "ok");
  EXPECT_EQ(*result, backend_->answer);
  // Asserted rather than expected, because the next lines index the first element.
  ASSERT_EQ(backend_->asked.size(), 1u);
  ASSERT_EQ(backend_->asked[0].kind(), metrics::Param::Kind::kMap);
  EXPECT_EQ(backend_->asked[0].AsMap().at("from").AsSigned(), 1);

  // The backend's own code comes through, not a general one of the service.
  backend_->failure = metrics::kErrMetricsInvalidRange.Err();
  EXPECT_EQ(CodeText(service_->MetricsHistory(base::Context(), sid_, params)),
            "err.metrics_invalid_range");
}

// Covers both orders: the holder cancelling twice, and the session ending before the holder
// cancels.
TEST_F(MetricsBridgeTest, SubscriptionsEndOnceWhoeverEndsThem) {
  EXPECT_EQ(CodeText(service_->SubscribeMetrics(base::Context(), sid_)), "err.metrics_unavailable");
  service_->SetMetrics(backend_);
  auto first = service_->SubscribeMetrics(base::Context(), sid_);
  ASSERT_EQ(CodeText(first), "ok");
  // Pins the value of kMetricsSubscriptionBuffer, so a change to that constant has to be made here
  // too.
  EXPECT_EQ(backend_->buffers, (std::vector<int>{16}));
  first->cancel();
  // The second call finds the subscription already run and gone from the bridge, and changes
  // nothing.
  first->cancel();
  EXPECT_EQ(backend_->Cancels(first->id), 1);

  // The session's end cancels what is left, and a later cancel is harmless.
  auto second = service_->SubscribeMetrics(base::Context(), sid_);
  ASSERT_EQ(CodeText(second), "ok");
  // The first subscription has left the bridge by now, so the session's end has only the second
  // one to cancel.
  EXPECT_NE(second->id, first->id);
  ASSERT_TRUE(service_->End(base::Context(), sid_));
  EXPECT_EQ(backend_->Cancels(second->id), 1);
  second->cancel();
  EXPECT_EQ(backend_->Cancels(second->id), 1);
  // An ended session cannot subscribe again, though the backend is still set.
  EXPECT_EQ(CodeText(service_->SubscribeMetrics(base::Context(), sid_)), "session_sid");
}

// The session ends here without a call to End: sid_ was admitted for dev2_, and applying the
// revocation of that device drops it.
TEST_F(MetricsBridgeTest, DroppedSessionEndsItsSubscriptions) {
  service_->SetMetrics(backend_);
  auto subscription = service_->SubscribeMetrics(base::Context(), sid_);
  ASSERT_EQ(CodeText(subscription), "ok");
  // The entry is signed in the name of the root device, and Apply itself succeeds; losing the
  // session is a side effect.
  ASSERT_EQ(CodeText(ApplyLines({b_.RevokeDevice(trust::testing::ByDevice(k_.root), k_.dev2)})),
            "ok");
  EXPECT_EQ(backend_->Cancels(subscription->id), 1);
}

}  // namespace
}  // namespace quorlet::node::exec
