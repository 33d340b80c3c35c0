// The reader, output, writer and waiter tasks of the pump.
#include <algorithm>
#include <array>
#include <string_view>

#include "base/zero.h"
#include "node/term/code.h"
#include "node/term/terminal_internal.h"

namespace quorlet::node::term {
namespace {

// Repeats partial writes until everything is taken. A write of 0 bytes counts as a failure, since
// the loop would otherwise never end.
base::Status WriteAll(Process& process, std::string_view data) {
  while (!data.empty()) {
    auto n = process.Write(base::AsBytes(data));
    if (!n || *n == 0) return base::Fail(kErrTermWrite);
    // The cap keeps remove_prefix within bounds if a process reports more than it was given.
    data.remove_prefix(std::min(*n, data.size()));
  }
  return base::Ok();
}

}  // namespace

// Hands output to OutputTask through the single slot chunk_. While the slot is full nothing more
// is read, so a slow event reader holds back the process.
void Terminal::ReadTask() {
  std::array<uint8_t, kReadSize> buffer;
  for (;;) {
    auto n = process_->Read(buffer);
    if (!n || *n == 0) break;
    secret::Secret chunk(std::string(reinterpret_cast<const char*>(buffer.data()), *n));
    // The chunk now has its own copy, so the bytes are wiped from the stack buffer.
    base::SecureZero(buffer.data(), *n);
    std::unique_lock lock(mu_);
    cv_.wait(lock, abort_.Token(), [&] { return !chunk_.has_value(); });
    if (abort_.Done()) break;
    chunk_ = std::move(chunk);
    cv_.notify_all();
  }
  {
    std::lock_guard lock(mu_);
    // Set on each way out of the loop. A last chunk may still be in the slot, and OutputTask takes
    // it before it acts on this flag.
    chunk_closed_ = true;
    cv_.notify_all();
  }
  workers_.Done();
}

// Gathers chunks into events, sent when full, when the flush timer fires or when the output ends.
// An abort discards what is pending.
void Terminal::OutputTask() {
  std::string pending;
  pending.reserve(kEventSize);
  std::optional<ArmedTimer> flush_timer;
  auto flush = [&] {
    Event event{secret::Secret(std::move(pending)), std::nullopt};
    pending = std::string();
    // Room for a full event up front keeps the appends from reallocating and leaving stray copies
    // of the output behind.
    pending.reserve(kEventSize);
    // Waits while the queue is full; an abort makes it fail, which ends the task.
    if (!events_->Send(abort_, std::move(event))) return false;
    if (flush_timer) flush_timer->Stop();
    flush_timer.reset();
    return true;
  };
  for (bool running = true; running;) {
    std::optional<secret::Secret> chunk;
    bool timer_fired = false;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, abort_.Token(), [&] {
        return chunk_.has_value() || chunk_closed_ || (flush_timer && flush_timer->Fired());
      });
      if (abort_.Done()) break;
      // A fired timer goes first. A waiting chunk stays in the slot for the next round, when flush
      // has cleared the timer.
      if (flush_timer && flush_timer->Fired()) {
        timer_fired = true;
      } else if (chunk_) {
        chunk = std::move(chunk_);
        // A moved-from optional still holds a value, so without the reset the reader would find
        // the slot full.
        chunk_.reset();
        cv_.notify_all();
      }
    }
    if (timer_fired) {
      running = flush();
    } else if (chunk) {
      std::string_view rest = chunk->Reveal();
      while (running && !rest.empty()) {
        // The delay counts from the first byte of an event. When a chunk overfills one event, its
        // remainder gets a new timer.
        if (pending.empty()) flush_timer.emplace(*timers_, kFlushDelay, [this] { Notify(); });
        size_t take = std::min(rest.size(), kEventSize - pending.size());
        pending.append(rest.substr(0, take));
        rest.remove_prefix(take);
        if (pending.size() == kEventSize) running = flush();
      }
    } else {
      // The reader has ended and nothing is left in the slot.
      if (!pending.empty()) flush();
      running = false;
    }
  }
  if (flush_timer) flush_timer->Stop();
  flush_timer.reset();
  base::SecureZero(pending);
  {
    std::lock_guard lock(mu_);
    output_finished_ = true;
    cv_.notify_all();
  }
  workers_.Done();
}

void Terminal::WriteTask() {
  for (;;) {
    std::shared_ptr<WriteRequest> request;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, abort_.Token(), [&] { return writes_ != nullptr; });
      if (abort_.Done()) break;
      request = std::move(writes_);
      writes_ = nullptr;
      request->taken = true;
      cv_.notify_all();
    }
    // Not interrupted by an abort once under way.
    base::Status result = WriteAll(*process_, request->data.Reveal());
    // Locked only after the write, so a process that blocks it does not hold up the other tasks.
    std::lock_guard lock(mu_);
    request->result = std::move(result);
    cv_.notify_all();
  }
  workers_.Done();
}

// Not cut short by an abort: it ends when the process does. Unlike the other three tasks it does
// not report to workers_.
void Terminal::WaitTask() {
  Exit exit = process_->Wait();
  std::lock_guard lock(mu_);
  exit_queue_ = std::move(exit);
  cv_.notify_all();
}

}  // namespace quorlet::node::term
