// The odd channels of a device session: terminal opens that fail, as every
// open does through the exec socket, and the terminal machinery with an
// exec session that opens terminals.
#include <gtest/gtest.h>

#include "node/net/remote_error.h"
#include "node/net/sessions/testing/session_harness.h"
#include "wire/close_payload.h"
#include "wire/frame.h"

namespace quorlet::node::net {
namespace {

using wire::List;
using wire::Map;
using wire::Value;

// The user field is null here and there is no cmd field, so the table case with a command builds
// its whole map itself. Passing zero for cols gives the open that is refused for its size.
Value OpenData(uint64_t cols = 80, uint64_t rows = 24) {
  return Value(
      Map{{"cols", Value::Uint(cols)}, {"rows", Value::Uint(rows)}, {"user", Value::Null()}});
}
const Value kSub(Map{{"interval_ms", Value::Uint(2000)}});

// Channel and type only, so a reply of type close on channel 1 reads "1:close". The data is left
// out, and tests that care about it compare whole messages.
std::string Describe(const wire::TransportMessage& m) {
  return std::to_string(m.channel) + ":" + m.type;
}

// SetUp leaves one connected session, kID. Tests that need another configuration or script call
// Detach, start again and connect ID(2).
class ChannelTest : public testing::SessionHarness {
 protected:
  void SetUp() override {
    Start();
    Connect(kID);
  }

  // Sends msgs, then a request as a marker; gives what came back before
  // the marker's reply, and the log lines meanwhile.
  std::vector<std::string> Exchange(const std::vector<wire::TransportMessage>& msgs,
                                    size_t expect) {
    // All messages go out before any reply is read, so the replies are compared in the order they
    // come back for the whole batch.
    for (const auto& m : msgs) Transmit(kID, m.channel, m.type, m.data);
    std::vector<std::string> got;
    for (size_t i = 0; i < expect; ++i) {
      auto msg = Next(kID);
      // The loop ends early when nothing comes, and the shorter list then fails the caller's
      // comparison.
      if (!msg) break;
      got.push_back(Describe(*msg));
    }
    // Call hands back the next message, whatever its type. A reply beyond the expected ones would
    // come ahead of the marker's "res" and fail the check below.
    auto marker = Call(kID, Value("marker"), "node.info", testing::kEmptyMap);
    EXPECT_TRUE(marker && marker->type == "res") << "got no marker";
    return got;
  }

  const SessionID kID = ID(1);
};

// Each case has an odd channel of its own, 1 to 15, so what one case leaves behind cannot change
// the next. A refused open and input on a free channel are both answered with close, but only the
// refusals that carry an error code, such as term_unsupported, are logged. Malformed opens, stray
// input and output types leave the log alone.
TEST_F(ChannelTest, FreeChannelsTable) {
  struct Case {
    std::string name;
    std::vector<wire::TransportMessage> msgs;
    std::vector<std::string> replies;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"term.open fails at the execution daemon",
       {{1, "term.open", OpenData()}},
       {"1:close"},
       {"channel open failed/term_unsupported"}},
      {"term.open with zero columns", {{3, "term.open", OpenData(0, 24)}}, {"3:close"}, {}},
      {"term.open with a command that is no JSON",
       {{5, "term.open",
         Value(Map{{"cols", Value::Uint(80)},
                   {"rows", Value::Uint(24)},
                   {"user", Value::Null()},
                   {"cmd", Map{{"raw", Value(base::Bytes{1})}}}})}},
       {"5:close"},
       {}},
      {"metrics.sub",
       {{7, "metrics.sub", kSub}},
       {"7:close"},
       {"channel open failed/metrics_unsupported"}},
      {"term.in on a free channel",
       {{9, "term.in", Value(base::Bytes{'l', 's'})}},
       {"9:close"},
       {}},
      {"term.resize on a free channel",
       {{11, "term.resize", Value(Map{{"cols", Value::Uint(1)}, {"rows", Value::Uint(1)}})}},
       {"11:close"},
       {}},
      {"close on a free channel", {{13, "close", testing::kEmptyMap}}, {}, {}},
      {"output types from the device",
       {{15, "term.out", Value(base::Bytes{1})},
        {15, "term.exit", Value(Map{{"code", Value::Int(0)}, {"signal", Value::Null()}})},
        {15, "metrics.pt", testing::kEmptyMap}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    // The log grows over the whole table, so the lines already there are counted first and cut off
    // below. The metrics.sub case, for instance, starts with the one line of the first case.
    const size_t lines = logs_.Lines().size();
    EXPECT_EQ(Exchange(c.msgs, c.replies.size()), c.replies) << c.name;
    std::vector<std::string> logged = logs_.Described();
    logged.erase(logged.begin(), logged.begin() + lines);
    EXPECT_EQ(logged, c.logged) << c.name;
  }
  // The exec session is still there: none of these channel errors ended the device session.
  EXPECT_EQ(exec_.Live(), 1);
}

TEST_F(ChannelTest, InputBehindAFailingOpenDoesNotHang) {
  // The open fails only once all input is queued behind it.
  base::Event release;
  // Set by the script once the open has reached the exec session, so the test sends its input only
  // while the open is truly pending.
  base::Event opening;
  exec_.script.open_terminal =
      [&](const base::Context&, uint64_t,
          const TermOpen&) -> base::Result<std::shared_ptr<base::Chan<TermEvent>>> {
    opening.Set();
    (void)release.Wait(base::Context());
    return base::Fail(RemoteError("term_unsupported").Err());
  };
  std::mutex mu;
  std::condition_variable_any cv;
  int takes = 0;
  Detach();
  // The wait function returns at once and only counts. It makes the throttle a probe that tells
  // how many frames the session task has taken.
  Start([&](SessionConfig& cfg) {
    cfg.bytes_per_second = 1;  // every take waits, so each one is seen
    cfg.wait = [&](const base::Context&, base::Duration) {
      std::lock_guard lock(mu);
      ++takes;
      cv.notify_all();
      return base::Ok();
    };
  });
  const SessionID id = ID(2);
  Connect(id);
  Transmit(id, 1, "term.open", OpenData());
  ASSERT_TRUE(opening.Wait(base::Context()));
  // 32 inputs fit in the queue behind the pending open, and the 33rd has to wait. With the open
  // itself that makes the 34 takes awaited below.
  for (int i = 0; i < 33; ++i) Transmit(id, 1, "term.in", Value(base::Bytes{'a'}));
  {
    // The session task has taken all 34 frames; the 33rd input waits for room.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::kGuard, [&] { return takes >= 34; }));
  }
  release.Set();
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto msg = Next(id);
    ASSERT_TRUE(msg);
    got.push_back(Describe(*msg));
  }
  // The failed open's close and the close for the input that came after.
  EXPECT_EQ(got, (std::vector<std::string>{"1:close", "1:close"}));
  // A normal reply shows that the session task came out of its wait for room and serves later
  // frames.
  auto reply = Call(id, Value::Uint(1), "node.info", testing::kEmptyMap);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, "res");
  // The script and the wait function hold references to locals of this test, so the session's
  // tasks must be joined before those go out of scope.
  Detach();
}

TEST_F(ChannelTest, AtMostThirtyTwoChannels) {
  Detach();
  std::mutex mu;
  std::condition_variable_any cv;
  std::vector<std::shared_ptr<base::Chan<TermEvent>>> terminals;
  exec_.script.open_terminal =
      [&](const base::Context&, uint64_t,
          const TermOpen&) -> base::Result<std::shared_ptr<base::Chan<TermEvent>>> {
    auto events = std::make_shared<base::Chan<TermEvent>>(4);
    std::lock_guard lock(mu);
    // Keeping a share of each event channel lets the test ask after the session's end whether it
    // was closed.
    terminals.push_back(events);
    cv.notify_all();
    return events;
  };
  Start();
  const SessionID id = ID(2);
  Connect(id);
  // The odd numbers from 1 to 65 are 33 channels, so 63 is the last that fits and 65 is one too
  // many.
  for (uint64_t c = 1; c <= 65; c += 2) Transmit(id, c, "term.open", OpenData());
  // An open that succeeds is not answered, so the first message back is already the refusal of
  // channel 65.
  auto msg = Next(id);
  ASSERT_TRUE(msg);
  EXPECT_EQ(Describe(*msg), "65:close");
  {
    std::unique_lock lock(mu);
    // The refusal may arrive while accepted opens are still on their way to the script, so the
    // count has to be awaited.
    ASSERT_TRUE(cv.wait_for(lock, testing::kGuard, [&] { return terminals.size() == 32; }));
  }
  // Comes before the lock is taken: the script locks mu too, and a task being joined must not wait
  // for it.
  Detach();
  std::lock_guard lock(mu);
  // The count is still 32 after every task has ended, so the refused open never reached the exec
  // session.
  EXPECT_EQ(terminals.size(), 32u);
  for (const auto& events : terminals) EXPECT_TRUE(events->Closed());
}

// An exec session whose terminals open: the channel machinery the socket
// does not carry today.
class TerminalTest : public ChannelTest {
 protected:
  // The scripts must be in place before ChannelTest::SetUp, which starts the manager and connects
  // kID.
  void SetUp() override {
    exec_.script.open_terminal =
        [this](const base::Context&, uint64_t channel,
               const TermOpen& open) -> base::Result<std::shared_ptr<base::Chan<TermEvent>>> {
      auto events = std::make_shared<base::Chan<TermEvent>>(8);
      std::lock_guard lock(mu_);
      // Packs both sizes into one int, which works while rows is below 100000: 120 by 40 becomes
      // 12000040.
      opens_.push_back(open.cols * 100000 + open.rows);
      // A second open of the same channel replaces the earlier event channel.
      events_[channel] = events;
      cv_.notify_all();
      return events;
    };
    exec_.script.input = [this](const base::Context&, uint64_t channel,
                                const secret::Secret& data) -> base::Status {
      std::lock_guard lock(mu_);
      // Recorded before the outcome is chosen, so calls that fail are listed as well.
      calls_.push_back("in " + std::to_string(channel) + " " + data.Reveal());
      cv_.notify_all();
      // The input text "fail" is the trigger for an error, as 13 columns is for a resize.
      if (data.Reveal() == "fail") return base::Fail(RemoteError("err.term_channel").Err());
      return base::Ok();
    };
    exec_.script.resize = [this](const base::Context&, uint64_t channel, uint16_t cols,
                                 uint16_t rows) -> base::Status {
      std::lock_guard lock(mu_);
      calls_.push_back("resize " + std::to_string(channel) + " " + std::to_string(cols) + "x" +
                       std::to_string(rows));
      cv_.notify_all();
      if (cols == 13) return base::Fail(RemoteError("err.term_unavailable").Err());
      return base::Ok();
    };
    ChannelTest::SetUp();
  }

  // Waits for the first open of a channel. The entry stays after the channel is closed, so a
  // second open of it has to be awaited through the size of opens_ instead.
  std::shared_ptr<base::Chan<TermEvent>> Opened(uint64_t channel) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, testing::kGuard, [&] { return events_.contains(channel); });
    return events_[channel];
  }
  bool WaitCalls(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::kGuard, [&] { return calls_.size() >= n; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Whether channel c is free now: "metrics.sub" is ignored on an open
  // channel and answered "close" on a free one, before the marker's reply.
  bool ChannelFree(uint64_t c) {
    // On a free channel this also logs a refused open, so tests that probe do not compare the log.
    Transmit(kID, c, "metrics.sub", kSub);
    auto first = Call(kID, Value("marker"), "node.info", testing::kEmptyMap);
    if (first && first->type == "close" && first->channel == c) {
      // The close took the place of the marker's reply in Call. That reply must be read here, or
      // the next probe would take it for its own.
      auto marker = Next(kID);
      EXPECT_TRUE(marker && marker->type == "res");
      return true;
    }
    EXPECT_TRUE(first && first->type == "res");
    return false;
  }
  // Probes until channel c is free; false when it stays open.
  bool WaitFree(uint64_t c) {
    // A channel is freed by another task at a time the test cannot see. Each probe is a full round
    // trip, and the bound turns a channel that never frees into a failure.
    for (int i = 0; i < 10000; ++i) {
      if (ChannelFree(c)) return true;
    }
    return false;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> opens_;
  std::map<uint64_t, std::shared_ptr<base::Chan<TermEvent>>> events_;
  std::vector<std::string> calls_;
};

TEST_F(TerminalTest, InputResizeOutputAndExit) {
  Transmit(kID, 1, "term.open", OpenData(120, 40));
  auto events = Opened(1);
  Transmit(kID, 1, "term.open", OpenData(1, 1));  // already open: ignored
  Transmit(kID, 1, "metrics.sub", kSub);          // likewise
  Transmit(kID, 1, "term.in", Value(base::Bytes{'l', 's'}));
  Transmit(kID, 1, "term.resize", Value(Map{{"cols", Value::Uint(0)}, {"rows", Value::Uint(5)}}));
  Transmit(kID, 1, "term.resize",
           Value(Map{{"cols", Value::Uint(100)}, {"rows", Value::Uint(30)}}));
  Transmit(kID, 1, "term.resize", Value(Map{{"cols", Value::Uint(13)}, {"rows", Value::Uint(30)}}));
  // Three of the four messages reach the exec session; the resize to zero columns is dropped
  // before it.
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"in 1 ls", "resize 1 100x30", "resize 1 13x30"}));
  // The line is written after the failing call returns, so having seen three calls does not mean
  // it is there yet.
  ASSERT_TRUE(logs_.WaitForCount(1));
  EXPECT_EQ(logs_.Described(),
            std::vector<std::string>{"terminal resize failed/err.term_unavailable"});

  ASSERT_TRUE(events->Send(base::Context(), TermEvent{secret::Secret("out"), std::nullopt}));
  // Two exits follow each other to show both forms, with a signal and without. The second still
  // arrives, so an exit by itself does not end the forwarding.
  ASSERT_TRUE(events->Send(base::Context(), TermEvent{secret::Secret(), TermExit{-1, "KILL"}}));
  ASSERT_TRUE(
      events->Send(base::Context(), TermEvent{secret::Secret(), TermExit{3, std::nullopt}}));
  std::vector<wire::TransportMessage> got;
  for (int i = 0; i < 3; ++i) got.push_back(Next(kID).value());
  EXPECT_EQ(got[0], (wire::TransportMessage{1, "term.out", Value(base::Bytes{'o', 'u', 't'})}));
  EXPECT_EQ(got[1],
            (wire::TransportMessage{
                1, "term.exit", Value(Map{{"code", Value::Int(-1)}, {"signal", Value("KILL")}})}));
  EXPECT_EQ(got[2],
            (wire::TransportMessage{
                1, "term.exit", Value(Map{{"code", Value::Uint(3)}, {"signal", Value::Null()}})}));
  std::lock_guard lock(mu_);
  // Only the first open got through. The ignored one of 1 by 1 would have added 100001.
  EXPECT_EQ(opens_, std::vector<int>{120 * 100000 + 40});
}

TEST_F(TerminalTest, TheDevicesCloseDetachesWithoutAnAnswer) {
  Transmit(kID, 3, "term.open", OpenData());
  auto events = Opened(3);
  Transmit(kID, 3, "close", testing::kEmptyMap);
  // The device's close gets no answer, so probing is the only way to learn that it took effect.
  ASSERT_TRUE(WaitFree(3));
  // Detached: the terminal's later output goes nowhere.
  ASSERT_TRUE(events->Send(base::Context(), TermEvent{secret::Secret("late"), std::nullopt}));
  events->Close();
  // Joins the session's tasks, so no output can still be on its way when the rest is read.
  Detach();
  for (const auto& msg : Rest(kID)) EXPECT_EQ(msg.type, "res") << Describe(msg);
  // The device's close is not turned into an input or resize call.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(TerminalTest, FailedInputClosesTheChannel) {
  Transmit(kID, 5, "term.open", OpenData());
  auto events = Opened(5);
  Transmit(kID, 5, "term.in", Value(base::Bytes{'f', 'a', 'i', 'l'}));
  auto msg = Next(kID);
  ASSERT_TRUE(msg);
  EXPECT_EQ(Describe(*msg), "5:close");
  // Read without waiting, so the line has to be logged before the close is sent.
  EXPECT_EQ(logs_.Described(), std::vector<std::string>{"terminal input failed/err.term_channel"});
  events->Close();
  // A resize answered with close is what a free channel gives, so the failed input did free
  // channel 5.
  Transmit(kID, 5, "term.resize", Value(Map{{"cols", Value::Uint(1)}, {"rows", Value::Uint(1)}}));
  msg = Next(kID);
  ASSERT_TRUE(msg);
  EXPECT_EQ(Describe(*msg), "5:close");
}

TEST_F(TerminalTest, TheEndOfTheExecutionDaemonsEventsFreesTheChannel) {
  Transmit(kID, 7, "term.open", OpenData());
  Opened(7)->Close();
  ASSERT_TRUE(WaitFree(7));
  Transmit(kID, 7, "term.open", OpenData());
  std::unique_lock lock(mu_);
  // Opened(7) would return the first, closed event channel at once, so the number of opens shows
  // that the second one got through.
  ASSERT_TRUE(cv_.wait_for(lock, testing::kGuard, [&] { return opens_.size() == 2; }));
}

TEST_F(TerminalTest, SessionEndClosesTerminalsThroughTheExecConnection) {
  Transmit(kID, 9, "term.open", OpenData());
  auto events = Opened(9);
  Frame(kID, wire::kFrameClose, wire::EncodeClosePayload("bye", "").value());
  // Closed is asked only after the exec session is gone; before that the answer would depend on
  // timing.
  ASSERT_TRUE(exec_.WaitGone(1));
  EXPECT_TRUE(events->Closed());
}

}  // namespace
}  // namespace quorlet::node::net
