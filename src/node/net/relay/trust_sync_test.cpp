/*
 * Checks how new trust entries travel: offered to the in-memory copy, sent to the execution
 * daemon, then turned into a stored position, a saved state and a session check. The fixture's
 * tests drive ApplyTrust with a FakeExec whose answer the test picks, and record the session
 * checks it sets off. A table test calls AdoptedPosition directly. The last two tests put an
 * IPCClient in place of the fake, one over a dialer whose far end the test reads itself, one over
 * a served socket backed by a chain.
 */
#include "node/net/relay/trust_sync.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/chan.h"
#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "node/ipc/protocol.h"
#include "node/ipc/testing/fake_backend.h"
#include "node/ipc/testing/served_socket.h"
#include "node/ipc/testing/socket_peer.h"
#include "node/net/ipc_client.h"
#include "node/net/relay/testing/relay_test_support.h"
#include "node/net/testing/pair_dialer.h"
#include "trust/code.h"

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;
using testing::AsEntries;
using testing::FakeExec;
using testing::HashOf;

// A trust copy that records what it is offered and refuses what the test says.
class RecordingCopy : public TrustApplier {
 public:
  // `accept` gets the zero-based number of the offer, counted over the life of the copy, not the
  // line itself.
  explicit RecordingCopy(std::function<bool(size_t)> accept = [](size_t) { return true; })
      : accept_(std::move(accept)) {}
  base::Status Apply(base::ByteView line) override {
    std::lock_guard lock(mu_);
    // Recorded before the verdict, so a refused line shows up in Offered too.
    offered_.emplace_back(line.begin(), line.end());
    if (accept_(offered_.size() - 1)) return base::Ok();
    return base::Fail(trust::kTrustPrevious.Err());
  }
  std::vector<base::Bytes> Offered() {
    std::lock_guard lock(mu_);
    return offered_;
  }

 private:
  std::function<bool(size_t)> accept_;
  std::mutex mu_;
  std::vector<base::Bytes> offered_;
};

// DeviceChain(5) gives six lines, genesis at index 0 and the devices at 1 to 5. A line's index is
// also its sequence number, which lets the tests write a position as {3, HashOf(lines_[3])}.
class TrustSyncTest : public ::testing::Test {
 protected:
  TrustSyncTest() : status_("1.0.0"), lines_(testing::DeviceChain(5)) {}

  // The result points at status_ and at the caller's exec and copy, so those must be declared
  // before it in a test. Its callbacks lock mu_, the same mutex Changed and Saves take to copy the
  // records.
  std::unique_ptr<TrustSync> Make(ExecClient* exec, TrustApplier* copy) {
    return std::make_unique<TrustSync>(TrustSyncConfig{
        .status = &status_,
        .exec = exec,
        .trust_copy = copy,
        .trust_changed =
            [this](const base::Context& ctx) {
              std::lock_guard lock(mu_);
              changed_.push_back(ctx.Done());
            },
        .save_state =
            [this] {
              std::lock_guard lock(mu_);
              // Taking the fork flag at the moment of the save, not after the call, shows that the
              // flag was set before the state was written.
              saves_.push_back(status_.Snapshot(clock_).forked);
            },
    });
  }

  std::vector<bool> Changed() {
    std::lock_guard lock(mu_);
    return changed_;
  }
  std::vector<bool> Saves() {
    std::lock_guard lock(mu_);
    return saves_;
  }

  base::testing::FakeClock clock_;
  Status status_;
  std::vector<std::string> lines_;
  std::mutex mu_;
  std::vector<bool> changed_;  // guarded by mu_: whether each check's context had ended
  std::vector<bool> saves_;    // guarded by mu_: the fork flag at each save
};

TEST_F(TrustSyncTest, EmptyListOnlyGivesTheHead) {
  // An answer that differs from the stored head would give away a request that should not have
  // been made.
  FakeExec exec([](const auto&) { return std::string("never"); });
  RecordingCopy copy;
  status_.SetHead(3, "head-3");
  auto sync = Make(&exec, &copy);
  auto head = sync->ApplyTrust(base::Context(), {});
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, "head-3");
  EXPECT_TRUE(exec.Applied().empty());
  EXPECT_TRUE(copy.Offered().empty());
  // The early return comes before the session check is set up, so an empty list does not even
  // cause a check.
  EXPECT_TRUE(Changed().empty());
  EXPECT_TRUE(Saves().empty());
}

TEST_F(TrustSyncTest, LocalRefusalStillSendsEveryEntry) {
  const std::vector<base::Bytes> entries = AsEntries(lines_, 1, 4);
  FakeExec exec([&](const auto&) { return HashOf(lines_[3]); });
  RecordingCopy copy([](size_t i) { return i != 0; });
  status_.SetHead(0, HashOf(lines_[0]));
  auto sync = Make(&exec, &copy);

  auto head = sync->ApplyTrust(base::Context(), entries);
  ASSERT_TRUE(head.has_value()) << head.error().Text();
  EXPECT_EQ(*head, HashOf(lines_[3]));
  // The copy stops at its first refusal; the execution daemon gets all.
  EXPECT_EQ(copy.Offered(), AsEntries(lines_, 1, 2));
  ASSERT_EQ(exec.Applied().size(), 1u);
  EXPECT_EQ(exec.Applied()[0], entries);
  // The newest entry has sequence 3 and its hash is the head the daemon answered, so both are
  // adopted together.
  EXPECT_EQ(status_.Head(), (TrustPosition{3, HashOf(lines_[3])}));
  EXPECT_EQ(Changed(), std::vector<bool>{false});
  EXPECT_EQ(Saves(), std::vector<bool>{false});
}

TEST_F(TrustSyncTest, OlderEntryKeepsTheSequence) {
  FakeExec exec([](const auto&) { return std::string("exec-head"); });
  status_.SetHead(4, HashOf(lines_[4]));
  auto sync = Make(&exec, nullptr);
  auto head = sync->ApplyTrust(base::Context(), AsEntries(lines_, 2, 3));
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(status_.Head(), (TrustPosition{4, "exec-head"}));
}

TEST_F(TrustSyncTest, ForkIsRecordedSavedAndReturned) {
  struct Case {
    std::string name;
    base::Error err;
  };
  // The two ways a fork is recognised: by its code, found through the wrapping error, and by
  // "trust_fork" in the text when the error carries no code.
  const Case cases[] = {
      {"code", base::Errorf("apply: %w", trust::kTrustFork.Err())},
      {"text only", base::Error("exec rejected trust.apply: trust_fork")},
  };
  for (const Case& c : cases) {
    // A fresh Status for each case, since the fork flag set by the first would otherwise already
    // be there for the second.
    Status status("1.0.0");
    status.SetHead(1, "h1");
    FakeExec exec([&](const auto&) { return base::Result<std::string>(base::Fail(c.err)); });
    std::vector<bool> saved_forked;
    int changed = 0;
    TrustSync sync(TrustSyncConfig{
        .status = &status,
        .exec = &exec,
        .trust_copy = nullptr,
        .trust_changed = [&](const base::Context&) { ++changed; },
        .save_state = [&] { saved_forked.push_back(status.Snapshot(clock_).forked); },
    });
    auto head = sync.ApplyTrust(base::Context(), AsEntries(lines_, 2, 3));
    ASSERT_FALSE(head.has_value()) << c.name;
    // The caller gets the daemon's error itself, with no further wrapping.
    EXPECT_TRUE(head.error().SameNode(c.err)) << c.name;
    EXPECT_TRUE(status.Snapshot(clock_).forked) << c.name;
    EXPECT_EQ(saved_forked, std::vector<bool>{true}) << c.name;
    // The check is hooked to the end of the scope, so it also runs on the error return.
    EXPECT_EQ(changed, 1) << c.name;
    EXPECT_EQ(status.Head(), (TrustPosition{1, "h1"})) << c.name;
  }
}

TEST_F(TrustSyncTest, UnreachableExecChangesNothingButStillChecksSessions) {
  const base::Error unreachable = base::Errorf("dial exec ipc: %w", base::Error("connection refused"));
  FakeExec exec([&](const auto&) { return base::Result<std::string>(base::Fail(unreachable)); });
  status_.SetHead(2, "h2");
  auto sync = Make(&exec, nullptr);
  // The check runs even when the caller's context has ended, on one that
  // has not.
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Ended before the call, so that a check handed the caller's own context would record true in
  // Changed. FakeExec ignores its context and still answers.
  cancel();
  auto head = sync->ApplyTrust(ctx, AsEntries(lines_, 3, 5));
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(head.error().SameNode(unreachable));
  EXPECT_EQ(status_.Head(), (TrustPosition{2, "h2"}));
  EXPECT_FALSE(status_.Snapshot(clock_).forked);
  EXPECT_EQ(Changed(), std::vector<bool>{false});
  // A failure other than a fork leaves nothing new to store, so save_state is not called.
  EXPECT_TRUE(Saves().empty());
}

// The first call is held inside the execution daemon while a second thread makes its own call.
// Without the lock "exec 2 in" could be logged before "exec 1 out"; with it the second call waits
// until the first is done, session check included.
TEST_F(TrustSyncTest, ConcurrentCallsAreSerialised) {
  std::mutex log_mu;
  std::vector<std::string> log;
  auto note = [&](std::string what) {
    std::lock_guard lock(log_mu);
    log.push_back(std::move(what));
  };
  base::Event first_in, release, second_started;
  std::atomic<int> calls{0};
  FakeExec exec([&](const std::vector<base::Bytes>& entries) {
    const int n = ++calls;
    note("exec " + std::to_string(n) + " in");
    if (n == 1) {
      first_in.Set();
      // The wait is bounded so that thread a can still be joined if an assertion below ends the
      // test before release is set.
      auto [guard, cancel] = base::WithTimeout(base::Context(), 10s);
      (void)release.Wait(guard);
    }
    note("exec " + std::to_string(n) + " out");
    // Answers with the hash of the batch's last line, as a daemon would that had reached just that
    // line, so the position moves to 1 and then to 2.
    return HashOf(std::string(base::AsText(entries.back())));
  });
  TrustSync sync(TrustSyncConfig{
      .status = &status_,
      .exec = &exec,
      .trust_copy = nullptr,
      .trust_changed = [&](const base::Context&) { note("sessions checked"); },
      .save_state = [] {},
  });
  // The threads are declared after the things they use, so they are joined before those are
  // destroyed.
  std::jthread a([&] { (void)sync.ApplyTrust(base::Context(), AsEntries(lines_, 1, 2)); });
  {
    auto [guard, cancel] = base::WithTimeout(base::Context(), 10s);
    ASSERT_TRUE(first_in.Wait(guard));
  }
  std::jthread b([&] {
    // Set before the call, since the call itself blocks on the lock. It shows that the thread
    // runs, not that it has reached the lock, and the expected order holds either way.
    second_started.Set();
    (void)sync.ApplyTrust(base::Context(), AsEntries(lines_, 2, 3));
  });
  {
    auto [guard, cancel] = base::WithTimeout(base::Context(), 10s);
    ASSERT_TRUE(second_started.Wait(guard));
  }
  release.Set();
  a.join();
  b.join();
  // "sessions checked" must stand before "exec 2 in": the check runs while the first call still
  // holds the trust lock.
  EXPECT_EQ(log, (std::vector<std::string>{"exec 1 in", "exec 1 out", "sessions checked",
                                           "exec 2 in", "exec 2 out", "sessions checked"}));
  EXPECT_EQ(status_.Head(), (TrustPosition{2, HashOf(lines_[2])}));
}

TEST(AdoptedPosition, FollowsTheExecutionDaemonUnlessItIsBeyondTheBatch) {
  const std::vector<std::string> lines = testing::DeviceChain(6);
  struct Case {
    std::string name;
    TrustPosition before;
    std::vector<base::Bytes> entries;
    std::string head;
    TrustPosition want;
  };
  const Case cases[] = {
      {"batch reaches the head", {0, HashOf(lines[0])}, AsEntries(lines, 1, 4), HashOf(lines[3]),
       {3, HashOf(lines[3])}},
      {"execution daemon beyond the batch", {0, HashOf(lines[0])}, AsEntries(lines, 1, 3),
       HashOf(lines[6]), {2, HashOf(lines[2])}},
      {"older entry", {5, HashOf(lines[5])}, AsEntries(lines, 2, 3), HashOf(lines[5]),
       {5, HashOf(lines[5])}},
      {"unparsable entries", {4, "h4"}, {base::ToBytes("not a line")}, "exec-head",
       {4, "exec-head"}},
      {"newest entry first", {0, HashOf(lines[0])},
       {base::ToBytes(lines[4]), base::ToBytes(lines[2])}, HashOf(lines[4]),
       {4, HashOf(lines[4])}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdoptedPosition(c.before, c.entries, c.head), c.want) << c.name;
  }
}

// The socket client refuses a request over one message before writing it;
// the entries then go in as many requests as needed, in order.
TEST(TrustSyncBatches, LargeBatchIsSplitAcrossRequests) {
  testing::PairDialer dialer;
  // The path leads nowhere; the connections come from the dialer set next.
  std::unique_ptr<IPCClient> client = NewIPCClient("/nonexistent/exec.sock");
  client->SetDialer(dialer.Get());

  // More than one socket message holds: split twice, into four requests.
  std::vector<base::Bytes> entries;
  // 600 entries of 1000 bytes are 600,000 bytes; halving gives 300 entries and then 150, about
  // 150,000 bytes a request.
  for (int i = 0; i < 600; ++i) {
    base::Bytes entry(1000, static_cast<uint8_t>('a' + i % 26));
    // The first byte repeats after 256 entries and the filler after 26, so a pair repeats only
    // after 3328. All 600 entries differ, and a lost or swapped one shows in the comparison below.
    entry[0] = static_cast<uint8_t>(i);
    entries.push_back(std::move(entry));
  }

  std::vector<base::Bytes> received;
  std::vector<size_t> request_sizes;
  std::jthread daemon([&] {
    // A request too large for one message is dropped before it is written:
    // its connection closes without one.
    for (int n = 0, dials = 0; received.size() < entries.size() && dials < 128; ++dials) {
      base::UniqueFd end = dialer.Accept();
      if (!end.Valid()) return;
      std::optional<base::Bytes> frame = ipc::testing::ReadFrameBytes(end.Get());
      // Counts as a dial but not as a request, so n numbers just the requests that arrived. The
      // bound on dials ends the loop even if entries go missing.
      if (!frame) continue;
      ++n;
      // The size limit checked below is for the body, so the length prefix is left out.
      request_sizes.push_back(frame->size() - ipc::kPrefixSize);
      auto request = ipc::DecodeBody(base::ByteView(*frame).subspan(ipc::kPrefixSize));
      if (!request) return;
      const wire::Map& d = *request->AsMap()->Find("d")->AsMap();
      for (const wire::Value& e : *d.Find("entries")->AsList()) received.push_back(*e.AsBytes());
      const uint64_t id = *request->AsMap()->Find("id")->AsUint();
      ipc::testing::SendMessage(end.Get(),
                                ipc::OkReply(id, wire::Map{{"head", "head-" + std::to_string(n)}}));
    }
  });

  Status status("1.0.0");
  base::testing::FakeClock clock;
  int saves = 0;
  TrustSync sync(TrustSyncConfig{.status = &status,
                                 .exec = client.get(),
                                 .trust_copy = nullptr,
                                 .trust_changed = nullptr,
                                 .save_state = [&] { ++saves; }});
  auto head = sync.ApplyTrust(base::Context(), entries);
  // The thread fills received and request_sizes without a lock, so they are read only after the
  // join.
  daemon.join();
  ASSERT_TRUE(head.has_value()) << head.error().Text();
  EXPECT_EQ(received, entries);
  ASSERT_GE(request_sizes.size(), 4u);
  for (size_t size : request_sizes) EXPECT_LE(size, ipc::kMaxBodySize);
  // Each reply carries its request's number, so this shows that the head returned is that of the
  // last request, not of an earlier half.
  EXPECT_EQ(*head, "head-" + std::to_string(request_sizes.size()));
  EXPECT_EQ(status.Head().head, *head);
  // The state is saved once for the whole batch, however many requests it took.
  EXPECT_EQ(saves, 1);
}

// The execution daemon's side of the socket, applying trust lines to its
// own copy as the daemon does.
class ChainBackend : public ipc::testing::FakeBackend {
 public:
  // The chain is not owned and must outlive the backend. FakeExec does the applying, line by line
  // up to the first refusal.
  explicit ChainBackend(trust::Chain* copy) : copy_(copy) {}
  base::Result<std::string> Apply(const base::Context& ctx,
                                  const std::vector<base::Bytes>& entries) override {
    return copy_.ApplyTrust(ctx, entries);
  }

 private:
  FakeExec copy_;
};

TEST(TrustSyncOverSocket, ALineLongerThanADeviceRequestGoesInOneRequest) {
  using trust::testing::TestKey;
  trust::testing::ChainBuilder b("ws_1");
  const TestKey root = TestKey::FromLabel("root");
  b.Genesis(root, TestKey::FromLabel("recovery"));
  b.Advance(10s);
  trust::testing::Json body = trust::testing::AddDeviceBody("device", TestKey::FromLabel("d"), b.Now());
  // The name alone is 66,000 bytes, which puts the whole line above the 65,519 asserted below.
  body["device"]["name"] = std::string(66000, 'n');
  const std::string line = b.Append("add_device", body, trust::testing::ByDevice(root));
  ASSERT_GT(line.size(), 65519u);

  base::testing::FakeClock clock;
  // Two separate chains, both holding just the genesis line, so each side has to accept the long
  // line itself.
  std::unique_ptr<trust::Chain> exec_chain = testing::Replay(b.Lines(), 1, clock);
  std::unique_ptr<trust::Chain> net_chain = testing::Replay(b.Lines(), 1, clock);
  ASSERT_TRUE(exec_chain && net_chain);
  ChainBackend backend(exec_chain.get());
  ipc::testing::ServedSocket served(backend);
  ASSERT_TRUE(served.Start());
  std::unique_ptr<IPCClient> client = NewIPCClient(served.Path());
  ChainApplier copy(*net_chain);
  Status status("1.0.0");
  TrustSync sync(TrustSyncConfig{.status = &status,
                                 .exec = client.get(),
                                 .trust_copy = &copy,
                                 .trust_changed = nullptr,
                                 .save_state = [] {}});

  // A batch of one entry is never halved, so a size refusal by the client would come back as an
  // error here.
  auto head = sync.ApplyTrust(base::Context(), {base::ToBytes(line)});
  ASSERT_TRUE(head.has_value()) << head.error().Text();
  EXPECT_EQ(*head, HashOf(line));
  EXPECT_EQ(exec_chain->Snapshot().head, HashOf(line));
  EXPECT_EQ(net_chain->Snapshot().head, HashOf(line));
  // The sequence comes from parsing the long line itself, the first after genesis.
  EXPECT_EQ(status.Head().seq, 1u);
  EXPECT_EQ(status.Head().head, HashOf(line));
}

}  // namespace
}  // namespace quorlet::node::net
