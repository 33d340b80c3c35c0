/*
 * Drives a relay client against a scripted relay and checks how the two keep a chain of trust
 * entries in step. A test picks the client's starting sequence and head, lets the relay announce a
 * head while connecting, then reads what the client sends: a status when the heads agree, a trust
 * fetch ahead of it when they differ. Other tests feed batches and head announcements into the
 * open connection and watch the recorded syncs, the applied entries and the saved state. Tests
 * that loop over cases start a new client per case, so each pass has to stop it through its relay
 * side.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/time.h"
#include "node/net/relay/testing/relay_client_harness.h"
#include "trust/code.h"

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;
using testing::AuthOK;
using testing::HashOf;
using testing::HeadBytes;
using testing::RelaySide;

class RelayTrustTest : public testing::RelayClientTest {
 protected:
  // The tests index up to lines_[6] and replay seven entries, so a chain built with 6 has to hold
  // at least seven lines, the genesis at index 0 included.
  RelayTrustTest() : lines_(testing::DeviceChain(6)) {}

  // Index and sequence number are the same thing here: At(3) gives a node at sequence 3 whose head
  // is the hash of lines_[3]. seq is not range-checked, so it must be a valid index.
  Config At(size_t seq) {
    Config cfg = BaseConfig();
    cfg.initial_seq = seq;
    cfg.initial_head = HashOf(lines_[seq]);
    return cfg;
  }

  // The range is half-open: Append(lines_, 3, 5) carries entries 3 and 4. Nothing checks that it
  // continues the node's chain, which lets a test send a batch that leaves a gap or repeats an old
  // entry.
  static wire::TrustAppendMessage Append(const std::vector<std::string>& lines, size_t from,
                                         size_t to) {
    wire::TrustAppendMessage msg;
    for (size_t i = from; i < to; ++i) msg.entries.push_back(lines[i]);
    return msg;
  }

  // A false result also covers no message and a message of another kind, so it does not prove that
  // a status had the opposite flag.
  static bool IsStatus(const std::optional<wire::ControlMessage>& msg, bool restricted) {
    if (!msg) return false;
    auto* status = std::get_if<wire::StatusMessage>(&*msg);
    return status != nullptr && status->restricted == restricted;
  }

  std::vector<std::string> lines_;
};

TEST_F(RelayTrustTest, EqualHeadSyncsBeforeTheFirstStatus) {
  Config cfg = At(3);
  cfg.state_path = dir_.Join("state.json");
  Start(std::move(cfg));
  RelaySide side = Connect(HashOf(lines_[3]));
  EXPECT_TRUE(IsStatus(side.Next(), false));
  // A single sync stamped with the current test time: the clock is not advanced here, so an exact
  // comparison holds.
  EXPECT_EQ(exec_.Synced(), std::vector<base::WallTime>{clock_.Now()});
  // RecordSync saves the state before the first status is queued, so once that status has arrived
  // the file already holds the sync.
  std::optional<State> saved = SavedState();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->last_sync, base::FormatRFC3339Seconds(clock_.Now()));
  EXPECT_EQ(saved->trust_seq, 3u);
  EXPECT_EQ(saved->trust_head, HashOf(lines_[3]));
  StopAt(side);
}

TEST_F(RelayTrustTest, OtherHeadFetchesBeforeTheFirstStatus) {
  struct Case {
    std::string name;
    uint64_t seq;
    std::string head;
    uint64_t from;
  };
  // Sequence 0 appears twice on purpose. Without a head the node has nothing and fetches from 0;
  // with the genesis head it already holds entry 0 and fetches from 1.
  const Case cases[] = {
      {"behind", 2, HashOf(lines_[2]), 3},
      {"no head", 0, "", 0},
      {"genesis only", 0, HashOf(lines_[0]), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    cfg.initial_seq = c.seq;
    cfg.initial_head = c.head;
    Start(std::move(cfg));
    RelaySide side = Connect(HashOf(lines_[5]));
    // Serve queues the fetch before the first status, so it has to be the very first message on
    // the connection.
    auto fetch = side.Next();
    ASSERT_TRUE(fetch.has_value());
    ASSERT_TRUE(std::holds_alternative<wire::TrustFetchMessage>(*fetch));
    EXPECT_EQ(std::get<wire::TrustFetchMessage>(*fetch).from_seq, c.from);
    // Restricted from the start: the reporter's second status follows.
    EXPECT_TRUE(IsStatus(side.Next(), true));
    EXPECT_TRUE(IsStatus(side.Next(), true));
    EXPECT_TRUE(exec_.Synced().empty());
    StopAt(side);
  }
}

TEST_F(RelayTrustTest, AuthOKSetsSkewMinimumAndLatestVersion) {
  struct Case {
    std::string name;
    base::Duration ok_behind;  // the auth_ok's server time behind the node; 0: none given
    std::string min_version;
    int64_t skew_ms;
    bool restricted;
  };
  // The challenge is always sent 1500 ms behind the node, so 1500 is the skew left when auth_ok
  // gives no time, and 2500 shows that auth_ok's time replaces it. In the last case the heads
  // agree and a sync is recorded, yet v1.0.0 is below v99.0.0 and the node stays restricted.
  const Case cases[] = {
      {"no server time", 0s, "", 1500, false},
      {"server time", 2500ms, "", 2500, false},
      {"below the minimum", 0s, "v99.0.0", 1500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = At(1);
    cfg.version = "v1.0.0";
    Start(std::move(cfg));
    RelaySide side = Accept();
    ASSERT_TRUE(side.Challenge(clock_.Now() - 1500ms).has_value());
    wire::AuthOKMessage ok = AuthOK(HashOf(lines_[1]));
    // Zero leaves server_time unset, which the client reads as no time given.
    if (c.ok_behind != 0s) {
      ok.server_time = static_cast<uint64_t>(base::UnixMillis(clock_.Now() - c.ok_behind));
    }
    ok.min_version = c.min_version;
    ok.latest_version = "v1.1.0";
    ASSERT_TRUE(side.Send(ok));
    auto status = side.Next();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(std::get<wire::StatusMessage>(*status),
              (wire::StatusMessage{"v1.0.0", c.skew_ms, c.restricted, false}));
    const HandshakeStatus hs = client_->HandshakeStatus();
    // A newer latest version is just reported: v1.1.0 is above the running v1.0.0, yet the first
    // two cases are unrestricted.
    EXPECT_EQ(hs, (HandshakeStatus{1, HashOf(lines_[1]), c.restricted, false, "v1.0.0", "v1.1.0"}));
    StopAt(side);
  }
}

TEST_F(RelayTrustTest, TrustAppendIsAppliedThenReported) {
  // Two separate chains, one behind the execution daemon and one behind the in-memory copy. Both
  // start with entries 0 to 2, which matches At(2) below, and both must outlive the client that
  // uses them.
  auto exec_chain = testing::Replay(lines_, 3, clock_);
  auto copy_chain = testing::Replay(lines_, 3, clock_);
  ASSERT_TRUE(exec_chain && copy_chain);
  ChainApplier copy(*copy_chain);
  exec_.SetChain(exec_chain.get());
  Config cfg = At(2);
  cfg.trust_copy = &copy;
  Start(std::move(cfg));
  RelaySide side = Connect(HashOf(lines_[4]));
  EXPECT_EQ(side.NextOf<wire::TrustFetchMessage>()->from_seq, 3u);

  ASSERT_TRUE(side.Send(Append(lines_, 3, 5)));
  // Applied, a sync recorded, then a status that is no longer restricted.
  for (;;) {
    // Restricted statuses from the connection's start and from the reporter may still be queued,
    // so the loop reads on until an unrestricted one turns up. The assertion ends it when no
    // message comes.
    auto msg = side.Next();
    ASSERT_TRUE(msg.has_value());
    if (IsStatus(msg, false)) break;
  }
  EXPECT_EQ(exec_.Applied(), (std::vector<std::vector<base::Bytes>>{
                                 testing::AsEntries(lines_, 3, 5)}));
  // The heads differed at authentication, so the single sync comes from the applied batch.
  EXPECT_EQ(exec_.Synced().size(), 1u);
  EXPECT_EQ(copy_chain->Snapshot().seq, 4);
  EXPECT_EQ(client_->HandshakeStatus().trust_seq, 4u);
  EXPECT_EQ(client_->HandshakeStatus().trust_head, HashOf(lines_[4]));

  // A refused batch is only reported.
  exec_chain->Apply(lines_[5]);
  ASSERT_TRUE(side.Send(Append(lines_, 1, 2)));
  auto status = side.Next();
  ASSERT_TRUE(status.has_value());
  // Just the kind of message is checked, since this step is about a reply being sent and not about
  // its flags.
  EXPECT_TRUE(std::holds_alternative<wire::StatusMessage>(*status));
  StopAt(side);
}

TEST_F(RelayTrustTest, FailedTrustAppendOnlySendsAStatus) {
  // Every batch now fails with this code, whatever its entries are.
  exec_.SetAnswer([](const auto&) {
    return base::Result<std::string>(base::Fail(trust::kTrustPrevious.Err()));
  });
  Start(At(2));
  RelaySide side = Connect(HashOf(lines_[2]));
  EXPECT_TRUE(IsStatus(side.Next(), false));
  // The node is at 2 and the batch starts at 4, so entry 3 is left out.
  ASSERT_TRUE(side.Send(Append(lines_, 4, 5)));
  // Still unrestricted: the failed batch does not undo the sync recorded at authentication.
  EXPECT_TRUE(IsStatus(side.Next(), false));
  ASSERT_TRUE(exec_.WaitApplied(1));
  EXPECT_EQ(exec_.Synced().size(), 1u);  // the one at authentication
  EXPECT_EQ(client_->HandshakeStatus().trust_head, HashOf(lines_[2]));
  // An empty batch is ignored: the next message answers the next request.
  ASSERT_TRUE(side.Send(wire::TrustAppendMessage{}));
  // Frames are handled in order, so the fetch that answers this head also shows that the empty
  // batch before it has been dealt with. The count of applied batches below can then be read
  // without waiting.
  ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.head = HeadBytes(HashOf(lines_[5]))}));
  // The failed batch did not move the node from sequence 2, so it still asks for 3.
  EXPECT_EQ(side.NextOf<wire::TrustFetchMessage>()->from_seq, 3u);
  EXPECT_EQ(exec_.Applied().size(), 1u);
  StopAt(side);
}

TEST_F(RelayTrustTest, TrustHeadSyncsOrFetches) {
  Start(At(2));
  RelaySide side = Connect(HashOf(lines_[2]));
  EXPECT_TRUE(IsStatus(side.Next(), false));
  ASSERT_EQ(exec_.Synced().size(), 1u);

  // Moves the clock so that the second sync gets a time of its own and cannot be confused with the
  // one at authentication.
  clock_.Advance(5s);
  ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.seq = 2, .head = HeadBytes(HashOf(lines_[2]))}));
  // No status for a sync: the next message is the fetch for the next head.
  ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.seq = 9, .head = HeadBytes(HashOf(lines_[4]))}));
  auto next = side.Next();
  ASSERT_TRUE(next.has_value());
  ASSERT_TRUE(std::holds_alternative<wire::TrustFetchMessage>(*next));
  // The announced sequence 9 plays no part: the client compares heads and counts on from its own
  // sequence 2.
  EXPECT_EQ(std::get<wire::TrustFetchMessage>(*next).from_seq, 3u);
  // Read after the 5 s step, so the first sync is at Now() - 5s and the second at Now(). The fetch
  // has arrived, hence the earlier head was already handled.
  EXPECT_EQ(exec_.Synced(), (std::vector<base::WallTime>{clock_.Now() - 5s, clock_.Now()}));
  StopAt(side);
}

// An empty head is never in step, not even with an empty one.
TEST_F(RelayTrustTest, EmptyHeadsAreNotInStep) {
  Start(BaseConfig());
  RelaySide side = Connect(HashOf(lines_[0]));
  EXPECT_EQ(side.NextOf<wire::TrustFetchMessage>()->from_seq, 0u);
  // Both heads encode to the same empty text here, so a plain comparison would call them equal.
  // The extra check for an empty node head is what turns this into a fetch.
  ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.seq = 0, .head = {}}));
  EXPECT_EQ(side.NextOf<wire::TrustFetchMessage>()->from_seq, 0u);
  EXPECT_TRUE(exec_.Synced().empty());
  StopAt(side);
}

// After a restart the in-memory copy starts at enrolment while the
// execution daemon's is current; however the relay splits what is missing,
// the copy reaches the relay's head.
TEST_F(RelayTrustTest, RestartedCopyConvergesOverBatches) {
  // Each list holds batch boundaries: {2, 4, 6, 7} means entries 2 to 3, then 4 to 5, then 6. All
  // start at 2, the first entry the copy lacks, and end at 7, one past the relay's head.
  const std::vector<std::vector<size_t>> splits = {{2, 7}, {2, 4, 6, 7}, {2, 3, 4, 5, 6, 7}};
  const std::string relay_head = HashOf(lines_[6]);
  for (const std::vector<size_t>& split : splits) {
    SCOPED_TRACE(::testing::PrintToString(split));
    // The execution daemon's chain already holds all seven entries while the copy holds 0 and 1,
    // so each batch is news to the copy alone.
    auto exec_chain = testing::Replay(lines_, 7, clock_);
    auto copy_chain = testing::Replay(lines_, 2, clock_);
    ASSERT_TRUE(exec_chain && copy_chain);
    ChainApplier copy(*copy_chain);
    exec_.SetChain(exec_chain.get());
    Config cfg = At(1);
    cfg.trust_copy = &copy;
    Start(std::move(cfg));
    RelaySide side = Connect(relay_head);
    uint64_t from = side.NextOf<wire::TrustFetchMessage>()->from_seq;
    // A list of n boundaries gives n - 1 batches.
    for (size_t i = 0; i + 1 < split.size(); ++i) {
      // The relay answers each fetch with the next batch, then announces
      // its head.
      ASSERT_EQ(from, split[i]);
      ASSERT_TRUE(side.Send(Append(lines_, split[i], split[i + 1])));
      ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.seq = 6, .head = HeadBytes(relay_head)}));
      // After the last batch the announced head matches and yields a sync without a fetch, so
      // waiting for one would stall. With {2, 4, 6, 7} the fetches read here are from 4 and from
      // 6.
      if (i + 2 < split.size()) from = side.NextOf<wire::TrustFetchMessage>()->from_seq;
    }
    // In step: the head is a sync, another head a fetch from 7.
    ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.seq = 7, .head = HeadBytes(std::string(43, 'A'))}));
    EXPECT_EQ(side.NextOf<wire::TrustFetchMessage>()->from_seq, 7u);
    EXPECT_EQ(copy_chain->Snapshot().seq, 6);
    EXPECT_EQ(copy_chain->Snapshot().head, relay_head);
    const HandshakeStatus hs = client_->HandshakeStatus();
    EXPECT_EQ(hs.trust_seq, 6u);
    EXPECT_EQ(hs.trust_head, relay_head);
    StopAt(side);
  }
}

TEST_F(RelayTrustTest, ForkIsSavedAndKept) {
  // Any batch is answered with the fork code, so a single append is enough to set the flag.
  exec_.SetAnswer([](const auto&) {
    return base::Result<std::string>(base::Fail(trust::kTrustFork.Err()));
  });
  Config cfg = At(2);
  cfg.state_path = dir_.Join("state.json");
  // Passed as a copy, because the same config starts the second client further down.
  Start(cfg);
  {
    RelaySide side = Connect(HashOf(lines_[2]));
    EXPECT_TRUE(IsStatus(side.Next(), false));
    ASSERT_TRUE(side.Send(Append(lines_, 3, 4)));
    auto status = side.Next();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(std::get<wire::StatusMessage>(*status).forked);
    EXPECT_TRUE(client_->HandshakeStatus().forked);
    // The file is read as soon as the status arrives, so the flag has to be on disk before that
    // status goes out.
    ASSERT_TRUE(SavedState().has_value());
    EXPECT_TRUE(SavedState()->forked);
  }  // the relay goes: the end of the connection is saved too
  // Waits until the client has begun its delay before the next dial. Reading the file sooner could
  // still find the state from before the connection ended.
  ASSERT_TRUE(WaitDelays(1));
  EXPECT_TRUE(SavedState()->forked);
  EXPECT_FALSE(SavedState()->connected);
  {
    // The client dials again after the delay; this side is accepted so that there is a connection
    // to stop it through.
    RelaySide last = Accept();
    ASSERT_TRUE(AwaitChallengeRead());
    StopAt(last);
  }

  // A new daemon restores the flag from the file.
  Start(cfg);
  RelaySide side = Connect(HashOf(lines_[2]));
  // No batch is sent on this connection, so a forked first status can only come from the saved
  // file.
  auto status = side.Next();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(std::get<wire::StatusMessage>(*status).forked);
  StopAt(side);
}

TEST_F(RelayTrustTest, StateOfAnotherNodeIsIgnored) {
  struct Case {
    std::string name;
    std::string node_id, workspace;
    bool restored;
  };
  // An empty node_id stands for this node's own id, filled in below. A state counts when both the
  // id and the workspace match.
  const Case cases[] = {
      {"this node", "", "ws_1", true},
      {"other node", "n_aaaaaaaaaaaaaaaaaaaaaaaaaa", "ws_1", false},
      {"other workspace", "", "ws_2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    s.node_id = c.node_id.empty() ? keys_->node_id : c.node_id;
    s.workspace = c.workspace;
    s.forked = true;
    s.node_name = "web-1";
    s.last_sync = "2026-01-02T03:04:00Z";
    ASSERT_TRUE(SaveState(dir_.Join("state.json"), s));
    Config cfg = At(2);
    cfg.state_path = dir_.Join("state.json");
    Start(std::move(cfg));
    // Checked before the relay is accepted, so the flag comes from the file and not from an
    // exchange.
    EXPECT_EQ(client_->HandshakeStatus().forked, c.restored);
    // The last sync is never restored: the node starts restricted.
    EXPECT_TRUE(client_->HandshakeStatus().restricted);
    RelaySide side = Connect(HashOf(lines_[2]));
    ASSERT_TRUE(side.Next().has_value());
    // Connecting has rewritten the file under this node's id. A name from a foreign state must not
    // be carried over into it.
    std::optional<State> saved = SavedState();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->node_id, keys_->node_id);
    EXPECT_EQ(saved->node_name, c.restored ? "web-1" : "");
    StopAt(side);
  }
}

}  // namespace
}  // namespace quorlet::node::net
