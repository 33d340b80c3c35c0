#include "node/net/sessions/session_manager.h"

#include <gtest/gtest.h>

#include "node/net/sessions/testing/session_harness.h"
#include "wire/close_payload.h"
#include "wire/frame.h"

namespace quorlet::node::net {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

enum class State { kUnknown, kPending, kActive, kRemembered };

std::string Name(State s) {
  switch (s) {
    case State::kUnknown:
      return "unknown";
    case State::kPending:
      return "pending";
    case State::kActive:
      return "active";
    case State::kRemembered:
      return "remembered";
  }
  return "?";
}

using testing::Told;

std::vector<std::string> Said(const std::string& line) { return {line}; }

base::Bytes ClosePayload() { return wire::EncodeClosePayload("bye", "").value(); }

class SessionManagerTest : public testing::SessionHarness {
 protected:
  void SetUp() override { Start(); }

  std::vector<std::string> NewNotices(const SessionID& id, size_t from) {
    std::vector<std::string> all = Notices(id);
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }
  std::vector<std::string> NewLogs(size_t from) {
    std::vector<std::string> all = logs_.Described();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }

  void Enter(State s, const SessionID& id) {
    switch (s) {
      case State::kUnknown:
        return;
      case State::kPending:
        Announce(id);
        return;
      case State::kActive:
        Connect(id);
        return;
      case State::kRemembered:
        Announce(id);
        Frame(id, wire::kFrameClose, ClosePayload());
        return;
    }
  }

  // Tells the state apart by what a message 1 that cannot be read gets.
  State Probe(const SessionID& id) {
    const size_t notices = Notices(id).size();
    const size_t lines = logs_.Lines().size();
    Frame(id, wire::kFrameHandshake1, base::Bytes(10, 0x55));
    WaitNoticeCount(id, notices + 2);
    std::vector<std::string> told = NewNotices(id, notices);
    std::vector<std::string> logged = NewLogs(lines);
    if (told == Told("session_protocol") &&
        logged == std::vector<std::string>{"session rejected/session_replay"}) {
      return State::kActive;
    }
    if (told == Told("session_rejected") &&
        logged == std::vector<std::string>{"session rejected/noise_size"}) {
      return State::kPending;
    }
    if (told == Told("session_replay") &&
        logged == std::vector<std::string>{"session rejected/session_replay"}) {
      return State::kRemembered;
    }
    if (told == Told("session_rejected") &&
        logged == std::vector<std::string>{"session rejected/no_session_open"}) {
      return State::kUnknown;
    }
    ADD_FAILURE() << "unclear state: " << ::testing::PrintToString(told) << " "
                  << ::testing::PrintToString(logged);
    return State::kUnknown;
  }
};

TEST_F(SessionManagerTest, StateMachine) {
  struct Row {
    std::string name;
    State pre;
    std::string event;
    base::Duration after;  // since the pre-state was entered
    std::vector<std::string> told;
    std::vector<std::string> logged;
    State post;
  };
  const std::vector<std::string> none;
  const std::vector<Row> rows = {
      {"announce new", State::kUnknown, "announce", seconds(0), none, none, State::kPending},
      {"announce pending", State::kPending, "announce", seconds(0), Told("session_replay"),
       Said("session rejected/session_replay"), State::kPending},
      {"announce active", State::kActive, "announce", seconds(0), none,
       Said("session open ignored/session_replay"), State::kActive},
      {"announce remembered", State::kRemembered, "announce", seconds(0), Told("session_replay"),
       Said("session rejected/session_replay"), State::kRemembered},
      {"announce remembered just before 600 s", State::kRemembered, "announce",
       seconds(600) - nanoseconds(1), Told("session_replay"),
       Said("session rejected/session_replay"), State::kRemembered},
      {"announce remembered at 600 s", State::kRemembered, "announce", seconds(600), none, none,
       State::kPending},
      {"announce after an open expired", State::kPending, "announce", seconds(61),
       Told("session_replay"), Said("session rejected/session_replay"), State::kRemembered},
      {"message 1 at the open TTL", State::kPending, "message1", seconds(60), Said("hs2"), none,
       State::kActive},
      {"message 1 a nanosecond late", State::kPending, "message1", seconds(60) + nanoseconds(1),
       Told("session_expired"), Said("session rejected/open_expired"), State::kRemembered},
      {"message 1 for an active ID", State::kActive, "message1", seconds(0),
       Told("session_protocol"), Said("session rejected/session_replay"), State::kRemembered},
      {"message 1 for a remembered ID", State::kRemembered, "message1", seconds(0),
       Told("session_replay"), Said("session rejected/session_replay"), State::kRemembered},
      {"message 1 never announced", State::kUnknown, "message1", seconds(0),
       Told("session_rejected"), Said("session rejected/no_session_open"), State::kUnknown},
      {"device closes a pending open", State::kPending, "device_close", seconds(0), none, none,
       State::kRemembered},
      {"device closes a session", State::kActive, "device_close", seconds(0), none, none,
       State::kRemembered},
      {"relay closes a pending open", State::kPending, "relay_close", seconds(0), none, none,
       State::kRemembered},
      {"relay closes a session", State::kActive, "relay_close", seconds(0), none, none,
       State::kRemembered},
      {"relay close with a short ID", State::kActive, "relay_close_short", seconds(0), none, none,
       State::kActive},
      {"frame of type 2", State::kActive, "frame2", seconds(0), Told("session_protocol"), none,
       State::kRemembered},
      {"transport frame before the handshake", State::kPending, "frame3", seconds(0), none, none,
       State::kPending},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SessionID id = ID(++n);
    Enter(row.pre, id);
    const size_t notices = Notices(id).size();
    const size_t lines = logs_.Lines().size();
    clock_.Advance(row.after);
    if (row.event == "announce") Announce(id);
    if (row.event == "message1") Frame(id, wire::kFrameHandshake1, Message1(id));
    if (row.event == "device_close") Frame(id, wire::kFrameClose, ClosePayload());
    if (row.event == "relay_close") RelayClose(id);
    if (row.event == "relay_close_short") RelayClose(id, 15);
    if (row.event == "frame2") Frame(id, wire::kFrameHandshake2, base::Bytes(48, 1));
    if (row.event == "frame3") Frame(id, wire::kFrameTransport, base::Bytes(48, 1));
    WaitNoticeCount(id, notices + row.told.size());
    EXPECT_EQ(NewNotices(id, notices), row.told);
    EXPECT_EQ(NewLogs(lines), row.logged);
    if (row.post != State::kActive) {
      ASSERT_TRUE(exec_.WaitGone());
    }
    EXPECT_EQ(Name(Probe(id)), Name(row.post));
    ASSERT_TRUE(exec_.WaitGone());
    // Each row leaves nothing behind for the next one.
    Frame(id, wire::kFrameClose, ClosePayload());
    clock_.Advance(seconds(601));
  }
  for (const testing::LogLine& line : logs_.Lines()) EXPECT_EQ(line.level, "WARN") << line.msg;
}

TEST_F(SessionManagerTest, TheSeventeenthOpenIsRefusedUntilASlotComesBack) {
  // Pending and open sessions count together.
  Connect(ID(1));
  for (int i = 2; i <= 16; ++i) Announce(ID(i));
  Announce(ID(17));
  EXPECT_EQ(Notices(ID(17)), Told("session_limit"));
  EXPECT_EQ(logs_.Described().back(), "session rejected/node_limit");

  Frame(ID(3), wire::kFrameClose, ClosePayload());
  Announce(ID(18));
  EXPECT_TRUE(Notices(ID(18)).empty());
  Announce(ID(19));
  EXPECT_EQ(Notices(ID(19)), Told("session_limit"));

  // A session's slot comes back with its teardown.
  Frame(ID(1), wire::kFrameClose, ClosePayload());
  ASSERT_TRUE(exec_.WaitGone(1));
  Announce(ID(20));
  EXPECT_TRUE(Notices(ID(20)).empty());
}

TEST_F(SessionManagerTest, ExpiredOpensKeepTheirSlotsUntilTheNextSweep) {
  for (int i = 1; i <= 16; ++i) Announce(ID(i));
  clock_.Advance(seconds(60) + nanoseconds(1));
  // The message 1 of an expired open gives its slot back at once.
  Frame(ID(1), wire::kFrameHandshake1, Message1(ID(1)));
  EXPECT_EQ(Notices(ID(1)), Told("session_expired"));
  Announce(ID(20));  // its sweep frees the other fifteen
  for (int i = 21; i <= 35; ++i) Announce(ID(i));
  for (int i = 20; i <= 35; ++i) EXPECT_TRUE(Notices(ID(i)).empty()) << i;
  Announce(ID(36));
  EXPECT_EQ(Notices(ID(36)), Told("session_limit"));
}

TEST_F(SessionManagerTest, RelayCloseAndDetachGiveSlotsBack) {
  for (int i = 1; i <= 16; ++i) Announce(ID(i));
  RelayClose(ID(1));
  Announce(ID(17));
  EXPECT_TRUE(Notices(ID(17)).empty());
  Detach();
  detach_ = manager_->Attach(relay_.Sender());
  for (int i = 18; i <= 33; ++i) Announce(ID(i));
  for (int i = 18; i <= 33; ++i) EXPECT_TRUE(Notices(ID(i)).empty()) << i;
}

TEST_F(SessionManagerTest, TheAccountLimitCountsAcrossNodes) {
  auto limiter = NewSessionLimiter(kDefaultSessionsPerNode, kDefaultSessionsPerAccount);
  Detach();
  Start([&](SessionConfig& cfg) { cfg.limiter = limiter; });
  std::vector<ReleaseFunc> other_nodes;
  for (int i = 0; i < 16; ++i)
    other_nodes.push_back(limiter->Acquire("n_other", "ws_test").value());
  other_nodes.push_back(limiter->Acquire("n_third", "ws_test").value());
  // 17 of the account's 32 are taken: the 16th of this node is one too many.
  for (int i = 1; i <= 16; ++i) Announce(ID(i));
  EXPECT_EQ(Notices(ID(16)), Told("session_limit"));
  EXPECT_EQ(logs_.Described().back(), "session rejected/account_limit");
}

TEST_F(SessionManagerTest, RemembersAtMost4096IDs) {
  for (int i = 0; i < 4096; ++i) {
    Announce(ID(i));
    Frame(ID(i), wire::kFrameClose, ClosePayload());
  }
  for (int i : {0, 1, 2048, 4094, 4095}) EXPECT_TRUE(Notices(ID(i)).empty()) << i;
  Announce(ID(5000));
  EXPECT_EQ(Notices(ID(5000)), Told("session_limit"));
  EXPECT_EQ(logs_.Described().back(), "session rejected/sid_records");
  // A remembered ID is still a replay, not a limit.
  Announce(ID(7));
  EXPECT_EQ(Notices(ID(7)), Told("session_replay"));
  clock_.Advance(seconds(600));
  Announce(ID(5001));
  EXPECT_TRUE(Notices(ID(5001)).empty());
}

TEST_F(SessionManagerTest, AnIDIsNewAgainRightAfterASessionThatOutlivedItsMemory) {
  Connect(ID(1));
  clock_.Advance(seconds(700));
  Announce(ID(1));
  EXPECT_EQ(logs_.Described().back(), "session open ignored/session_replay");
  Frame(ID(1), wire::kFrameClose, ClosePayload());
  ASSERT_TRUE(exec_.WaitGone(1));
  Announce(ID(1));
  EXPECT_EQ(Notices(ID(1)), std::vector<std::string>{"hs2"});
  EXPECT_EQ(Name(Probe(ID(1))), Name(State::kPending));
}

TEST_F(SessionManagerTest, MessageOneWithoutARelayIsDroppedSilently) {
  Detach();
  Start(nullptr, /*attach=*/false);
  Announce(ID(1));
  Frame(ID(1), wire::kFrameHandshake1, Message1(ID(1)));
  EXPECT_TRUE(exec_.Begun().empty());
  EXPECT_TRUE(relay_.Frames().empty());
  detach_ = manager_->Attach(relay_.Sender());
  // The open was used up, and its ID stays remembered.
  EXPECT_EQ(Name(Probe(ID(1))), Name(State::kRemembered));
}

class SessionConfigTest : public testing::SessionHarness {};

TEST_F(SessionConfigTest, RefusesAnIncompleteConfiguration) {
  struct Case {
    std::string name;
    std::function<void(SessionConfig&)> spoil;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no node", [](SessionConfig& c) { c.node.clear(); },
       "net: incomplete session configuration"},
      {"no trust", [](SessionConfig& c) { c.trust = nullptr; },
       "net: incomplete session configuration"},
      {"no exec", [](SessionConfig& c) { c.exec = nullptr; },
       "net: incomplete session configuration"},
      {"no status", [](SessionConfig& c) { c.status = nullptr; },
       "net: incomplete session configuration"},
      {"no clock", [](SessionConfig& c) { c.clock = nullptr; },
       "net: incomplete session configuration"},
      {"no static key", [](SessionConfig& c) { c.static_key = noisex::KeyPair(); },
       "net: missing node static key"},
  };
  for (const Case& c : cases) {
    SessionConfig cfg = Config();
    c.spoil(cfg);
    auto manager = NewSessionManager(std::move(cfg));
    ASSERT_FALSE(manager) << c.name;
    EXPECT_EQ(manager.error().Text(), c.want) << c.name;
  }
  SessionConfig minimal = Config();
  minimal.logger.reset();
  EXPECT_TRUE(NewSessionManager(std::move(minimal)));
}

}  // namespace
}  // namespace quorlet::node::net
