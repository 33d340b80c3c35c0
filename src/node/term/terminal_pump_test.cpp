// The pump's rules on a scripted process, where every byte, signal and
// close can be seen: event sizes, flush and drain delays, write errors,
// and the end when the event queue is full.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/event.h"
#include "base/testing/fake_clock.h"
#include "base/timers.h"
#include "node/term/code.h"
#include "node/term/terminal.h"

namespace quorlet::node::term {
namespace {

using namespace std::chrono_literals;

// Output is fed by the test; Close fails blocked and later reads; SIGHUP
// ends the process unless it ignores it, SIGKILL always does.
class FakeProcess : public Process {
 public:
  // Appends to whatever is still unread, so two feeds in a row can come out of a single Read.
  void Feed(std::string bytes) {
    std::lock_guard lock(mu_);
    output_ += bytes;
    cv_.notify_all();
  }
  // Unread bytes are still handed out first; Read returns 0 once output_ is empty.
  void EndOutput() {
    std::lock_guard lock(mu_);
    output_ended_ = true;
    cv_.notify_all();
  }
  // The first exit wins, whether it comes from here or from a signal. After Exit({0,
  // std::nullopt}), a later SIGHUP is recorded but Wait still gives code 0.
  void Exit(term::Exit exit) {
    std::lock_guard lock(mu_);
    if (!exit_) exit_ = std::move(exit);
    cv_.notify_all();
  }
  void IgnoreHangUp() {
    std::lock_guard lock(mu_);
    ignore_hup_ = true;
  }
  void LimitWrites(size_t limit) {
    std::lock_guard lock(mu_);
    write_limit_ = limit;
  }
  void FailResize() {
    std::lock_guard lock(mu_);
    resize_fails_ = true;
  }

  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::vector<std::string> Signals() {
    std::lock_guard lock(mu_);
    return signals_;
  }
  std::string Written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  size_t WriteCalls() {
    std::lock_guard lock(mu_);
    return write_calls_;
  }
  std::vector<Size> Sizes() {
    std::lock_guard lock(mu_);
    return sizes_;
  }

  base::Status Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return base::Ok();
  }
  base::Result<size_t> Read(std::span<uint8_t> buffer) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !output_.empty() || output_ended_; });
    // Fed bytes go out before closed_ is looked at, so a close fails a read only when output_ is
    // empty.
    if (!output_.empty()) {
      size_t n = std::min(buffer.size(), output_.size());
      std::copy_n(output_.begin(), n, buffer.begin());
      output_.erase(0, n);
      return n;
    }
    // Checked ahead of the ended case: with both flags set and no bytes left, the read fails
    // instead of returning 0.
    if (closed_) return base::Fail(base::Error("file already closed"));
    return size_t{0};
  }
  base::Status Resize(Size size) override {
    std::lock_guard lock(mu_);
    if (resize_fails_) return base::Fail(base::Error("ioctl failed"));
    sizes_.push_back(size);
    return base::Ok();
  }
  base::Status Signal(const term::Signal& name) override {
    std::lock_guard lock(mu_);
    // Recorded before its effect is decided, so an ignored SIGHUP still shows up in Signals().
    signals_.push_back(name);
    if ((name == kSigHup && !ignore_hup_) || name == kSigKill) {
      if (!exit_) exit_ = term::Exit{-1, name};
      cv_.notify_all();
    }
    return base::Ok();
  }
  term::Exit Wait() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return exit_.has_value(); });
    // Returns a copy and leaves exit_ set, so a repeated Wait gives the same answer at once.
    return *exit_;
  }
  base::Result<size_t> Write(base::ByteView data) override {
    std::lock_guard lock(mu_);
    // Counted before the closed check, so a refused write counts too. Tests that expect 0 calls
    // thereby prove that the process was not asked at all.
    ++write_calls_;
    if (closed_) return base::Fail(base::Error("file already closed"));
    // A limit of 0 makes the write succeed with 0 bytes, which is how a test simulates a process
    // that makes no progress.
    size_t n = std::min(data.size(), write_limit_);
    written_.append(base::AsText(data.first(n)));
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;                // guarded by mu_
  bool output_ended_ = false;         // guarded by mu_
  bool closed_ = false;               // guarded by mu_
  bool ignore_hup_ = false;           // guarded by mu_
  bool resize_fails_ = false;         // guarded by mu_
  size_t write_limit_ = SIZE_MAX;     // guarded by mu_
  size_t write_calls_ = 0;            // guarded by mu_
  std::optional<term::Exit> exit_;    // guarded by mu_
  std::vector<std::string> signals_;  // guarded by mu_
  std::string written_;               // guarded by mu_
  std::vector<Size> sizes_;           // guarded by mu_
};

// The same, with the drainer face: finishing the output ends it.
class DrainingProcess final : public FakeProcess, public OutputDrainer {
 public:
  // Called by the pump, not by the test. Ending the output lets the reader take what is still
  // buffered and then see 0, so no drain delay has to pass.
  void FinishOutput() override {
    finished_.Set();
    EndOutput();
  }
  base::Event finished_;
};

class PumpTest : public ::testing::Test {
 protected:
  // One deadline covers the whole test: successive receives share these 60 seconds and do not
  // start afresh.
  void SetUp() override { guard_ = base::WithTimeout(base::Context(), 60s); }

  std::shared_ptr<Terminal> Start(std::shared_ptr<Process> process,
                                  const base::Context& ctx = base::Context()) {
    // The pump gets timers_, which run on clock_, so its flush, drain and kill delays pass only
    // when a test advances that clock.
    return New(ctx, std::move(process), timers_);
  }

  // The next event; fails the test instead of hanging.
  std::optional<Event> Next(Terminal& terminal) {
    // The result has two layers: the outer one is empty when the guard ran out, the inner one when
    // the queue has closed. Only the first is a failure.
    auto event = terminal.Events()->Recv(guard_.first);
    EXPECT_TRUE(event.has_value()) << "no event in time";
    return event ? std::move(*event) : std::nullopt;
  }

  // Every event until the queue closes.
  std::vector<Event> Rest(Terminal& terminal) {
    // A timeout also ends the loop, but by then Next has recorded the failure.
    std::vector<Event> events;
    while (auto event = Next(terminal)) events.push_back(std::move(*event));
    return events;
  }

  // Must stay declared before timers_, whose initializer uses it.
  base::testing::FakeClock clock_;
  std::shared_ptr<base::Timers> timers_ = std::make_shared<base::RealTimers>(clock_);
  std::pair<base::Context, base::CancelFunc> guard_;
};

// Waits for a condition that another thread brings about and that gives no
// signal of its own (how full the event queue is).
void WaitUntil(const std::function<bool()>& condition) {
  // Measured on the steady clock, because the fake clock stands still while the test waits here.
  auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "condition never held";
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Sizes of the data events in queue order; an event that carries an exit is left out.
std::vector<size_t> DataSizes(const std::vector<Event>& events) {
  std::vector<size_t> sizes;
  for (const Event& e : events) {
    if (!e.exit) sizes.push_back(e.data.Reveal().size());
  }
  return sizes;
}

// 100 KiB is 102400 bytes: three full events of 32768 make 98304, and 4096 remain. The clock is
// never advanced, so that remainder is sent by the end of the output and not by the flush timer.
TEST_F(PumpTest, BulkOutputComesInEventsOfAtMost32KiB) {
  auto process = std::make_shared<FakeProcess>();
  auto terminal = Start(process);
  std::string bulk(100 * 1024, 'a');
  // 32768 is not a multiple of 26, so neighbouring events start at different letters and a swapped
  // or repeated one would spoil the comparison below.
  for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>('a' + i % 26);
  process->Feed(bulk);
  process->EndOutput();
  process->Exit({0, std::nullopt});

  std::vector<Event> events = Rest(*terminal);
  EXPECT_EQ(DataSizes(events), (std::vector<size_t>{32768, 32768, 32768, 4096}));
  std::string joined;
  for (const Event& e : events) joined += e.data.Reveal();
  EXPECT_EQ(joined, bulk);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().exit, (Exit{0, std::nullopt}));
  EXPECT_TRUE(events.back().data.Reveal().empty());
  EXPECT_EQ(terminal->Wait(), (Exit{0, std::nullopt}));
  EXPECT_TRUE(terminal->Done().IsSet());
}

TEST_F(PumpTest, OutputIsOfferedSixteenMillisecondsAfterItsFirstByte) {
  auto process = std::make_shared<FakeProcess>();
  auto terminal = Start(process);
  process->Feed("x");
  // The byte passes through two other threads before the timer is armed. Advancing sooner would
  // move the clock before the timer exists, and the 16 ms would then count from the later time.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(15ms);
  EXPECT_FALSE(terminal->Events()->TryRecv().has_value());
  clock_.Advance(1ms);
  auto event = Next(*terminal);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->data.Reveal(), "x");
  EXPECT_FALSE(event->exit.has_value());

  // The next byte starts a timer of its own.
  process->Feed("yz");
  // The first flush dropped its timer, so the one awaited here was armed by "yz".
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(16ms);
  event = Next(*terminal);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->data.Reveal(), "yz");

  // Nothing is pending at this point, so the exit caused by SIGHUP is the only event left.
  terminal->Stop();
  auto rest = Rest(*terminal);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].exit, (Exit{-1, "SIGHUP"}));
}

// The output is never ended here, so the reader stays blocked after the exit until the pump closes
// the process.
TEST_F(PumpTest, ProcessWithoutDrainerIsClosedSixteenMillisecondsAfterItsExit) {
  auto process = std::make_shared<FakeProcess>();
  auto terminal = Start(process);
  process->Exit({3, std::nullopt});
  // No output was fed, so no flush timer exists and this one must be the drain timer.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(15ms);
  EXPECT_FALSE(process->Closed());
  clock_.Advance(1ms);
  auto events = Rest(*terminal);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].exit, (Exit{3, std::nullopt}));
  EXPECT_TRUE(process->Closed());
  // A process that exited by itself is closed without being signalled.
  EXPECT_TRUE(process->Signals().empty());
}

TEST_F(PumpTest, DrainerFinishesTheOutputAndItArrivesBeforeTheExit) {
  auto process = std::make_shared<DrainingProcess>();
  auto terminal = Start(process);
  // Pending output, held back because the flush timer never fires here.
  process->Feed("last words");
  process->Exit({5, std::nullopt});
  auto events = Rest(*terminal);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].data.Reveal(), "last words");
  EXPECT_EQ(events[1].exit, (Exit{5, std::nullopt}));
  // The flush timer armed for "last words" was stopped by the final flush, and no drain timer is
  // left behind.
  EXPECT_EQ(clock_.PendingTimers(), 0u);
}

TEST_F(PumpTest, StopAfterTheExitDropsAnExitThatFindsTheQueueFull) {
  auto process = std::make_shared<FakeProcess>();
  auto terminal = Start(process);
  // Exactly enough bytes to fill the queue with full events: no remainder stays pending, so the
  // exit is the one thing that finds no room.
  process->Feed(std::string(kEventQueueSize * kEventSize, 'q'));
  process->EndOutput();
  process->Exit({0, std::nullopt});
  // Stopping before the queue is full could abort the output task with data still unsent, and the
  // sizes checked below would then vary.
  WaitUntil([&] { return terminal->Events()->Size() == kEventQueueSize; });
  terminal->Stop();
  // Read nothing before the end: room in the queue would let the exit in.
  base::WaitAny({terminal->Done().Token(), guard_.first.Token()});
  ASSERT_TRUE(terminal->Done().IsSet());
  auto events = Rest(*terminal);
  EXPECT_EQ(DataSizes(events), std::vector<size_t>(kEventQueueSize, kEventSize));
  for (const Event& e : events) EXPECT_FALSE(e.exit.has_value());
  // Only the exit event is lost; Wait still reports the exit itself.
  EXPECT_EQ(terminal->Wait(), (Exit{0, std::nullopt}));
}

// Counterpart of the test above: without a stop, the exit is held until the reader makes room, and
// so it arrives as event kEventQueueSize + 1.
TEST_F(PumpTest, ExitWaitsForRoomInTheQueue) {
  auto process = std::make_shared<DrainingProcess>();
  auto terminal = Start(process);
  process->Feed(std::string(kEventQueueSize * kEventSize, 'q'));
  process->Exit({4, std::nullopt});
  // Shows that the pump has noticed the exit and asked for the rest of the output before the queue
  // is inspected.
  process->finished_.Wait();
  WaitUntil([&] { return terminal->Events()->Size() == kEventQueueSize; });
  auto events = Rest(*terminal);
  ASSERT_EQ(events.size(), kEventQueueSize + 1);
  EXPECT_EQ(events.back().exit, (Exit{4, std::nullopt}));
  // Waiting for room is not an abort, so no SIGHUP is sent however slow the reader is.
  EXPECT_TRUE(process->Signals().empty());
}

TEST_F(PumpTest, WritesContinueAfterPartialWrites) {
  auto process = std::make_shared<FakeProcess>();
  process->LimitWrites(3);
  auto terminal = Start(process);
  ASSERT_TRUE(terminal->Write(base::Context(), secret::Secret("echo hello\n")).has_value());
  EXPECT_EQ(process->Written(), "echo hello\n");
  // The 11 bytes go out as 3 + 3 + 3 + 2, which takes four calls.
  EXPECT_EQ(process->WriteCalls(), 4u);

  // Empty input succeeds without a write.
  ASSERT_TRUE(terminal->Write(base::Context(), secret::Secret("")).has_value());
  EXPECT_EQ(process->WriteCalls(), 4u);

  // A write that accepts nothing has to end in an error, as retrying it could loop forever.
  process->LimitWrites(0);
  auto zero = terminal->Write(base::Context(), secret::Secret("x"));
  ASSERT_FALSE(zero.has_value());
  EXPECT_TRUE(kErrTermWrite.Matches(zero.error()));
  terminal->Stop();
  terminal->Wait();
}

TEST_F(PumpTest, OperationsOnAnEndedTerminal) {
  auto process = std::make_shared<FakeProcess>();
  auto terminal = Start(process);
  ASSERT_TRUE(terminal->Resize(base::Context(), Size{100, 40}).has_value());
  EXPECT_EQ(process->Sizes(), (std::vector<Size>{{100, 40}}));
  terminal->Stop();
  // Waiting for the end here keeps the cases below from racing with the shutdown.
  EXPECT_EQ(terminal->Wait(), (Exit{-1, "SIGHUP"}));

  struct Case {
    std::string label;
    std::function<base::Status()> call;
    std::string want;
  };
  // Cancelled before use, so the cases with this context see it already ended.
  auto [ended_ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  // The cases pin the order of the checks in Resize: a zero size is reported even with an ended
  // context, and an ended context is reported even though the terminal is closed. An empty write,
  // which succeeds on a running terminal, fails here.
  const Case cases[] = {
      {"write", [&] { return terminal->Write(base::Context(), secret::Secret("x")); },
       "err.term_closed"},
      {"empty write", [&] { return terminal->Write(base::Context(), secret::Secret()); },
       "err.term_closed"},
      {"resize", [&] { return terminal->Resize(base::Context(), Size{80, 24}); },
       "err.term_closed"},
      {"zero columns", [&] { return terminal->Resize(base::Context(), Size{0, 24}); },
       "err.term_size"},
      {"zero rows", [&] { return terminal->Resize(ended_ctx, Size{80, 0}); }, "err.term_size"},
      {"ended context", [&] { return terminal->Resize(ended_ctx, Size{80, 24}); },
       "context canceled"},
  };
  for (const Case& c : cases) {
    auto result = c.call();
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error().Text(), c.want) << c.label;
  }
  EXPECT_EQ(process->WriteCalls(), 0u);
  // Later requests are dropped quietly.
  terminal->Stop();
  terminal->Disconnect();
}

TEST_F(PumpTest, FailedResizeIsTermResize) {
  auto process = std::make_shared<FakeProcess>();
  process->FailResize();
  auto terminal = Start(process);
  auto result = terminal->Resize(base::Context(), Size{80, 24});
  ASSERT_FALSE(result.has_value());
  // The caller sees the terminal's own error text, not the "ioctl failed" that the process gave.
  EXPECT_EQ(result.error().Text(), "err.term_resize");
  terminal->Stop();
  terminal->Wait();
}

// The context has ended before the call, so the write must fail without reaching the process.
TEST_F(PumpTest, WriteGivesUpWithItsContext) {
  auto process = std::make_shared<FakeProcess>();
  auto terminal = Start(process);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  auto result = terminal->Write(ctx, secret::Secret("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::Is(result.error(), base::kCanceled));
  EXPECT_EQ(process->WriteCalls(), 0u);
  terminal->Stop();
  terminal->Wait();
}

TEST_F(PumpTest, CancellingTheContextAbortsLikeStop) {
  auto process = std::make_shared<FakeProcess>();
  // Keeps the process alive after SIGHUP, so that the kill delay comes into play.
  process->IgnoreHangUp();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  auto terminal = Start(process, ctx);
  cancel();
  // The kill timer is the only one here, as there was no output and no exit. Once it is armed, the
  // close and the SIGHUP have already happened, so both can be checked without a race.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  EXPECT_TRUE(process->Closed());
  EXPECT_EQ(process->Signals(), (std::vector<std::string>{"SIGHUP"}));
  auto closed = terminal->Write(base::Context(), secret::Secret("x"));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Text(), "err.term_closed");
  // The process still has not exited, so the elapsed delay brings SIGKILL, which the fake cannot
  // ignore.
  clock_.Advance(kKillDelay);
  auto events = Rest(*terminal);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].exit, (Exit{-1, "SIGKILL"}));
  EXPECT_EQ(process->Signals(), (std::vector<std::string>{"SIGHUP", "SIGKILL"}));
}

TEST_F(PumpTest, DisconnectAfterTheExitAbortsWithoutGrace) {
  auto process = std::make_shared<FakeProcess>();
  auto terminal = Start(process);
  process->Exit({0, std::nullopt});
  // The drain timer holds the end back until the disconnect arrives.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  terminal->Disconnect();
  // The clock is never advanced, so this returns only if the disconnect ends the terminal without
  // waiting for a timer.
  terminal->Done().Wait();
  // The signal is sent even though the process has already exited.
  EXPECT_EQ(process->Signals(), (std::vector<std::string>{"SIGHUP"}));
  EXPECT_TRUE(process->Closed());
}

}  // namespace
}  // namespace quorlet::node::term
