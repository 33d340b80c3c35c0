// The pump between one started shell and its owner: output handed out as
// events of at most 32 KiB that wait at most 16 ms, input written, window
// sizes set, and the shell ended in order. A disconnect leaves the shell
// 30 s; an abort (Stop, the grace period's end, or the context's end)
// hangs it up, closes the terminal and kills its group 5 s later; a shell
// that exits by itself has its remaining output drained before the exit.
//
// The owner must keep taking events until the queue closes (or stop the
// terminal): output and the exit are held back while the queue is full.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/context.h"
#include "base/event.h"
#include "base/result.h"
#include "base/timers.h"
#include "node/term/process.h"
#include "secret/secret.h"

namespace quorlet::node::term {

// An output event carries only data (1 to 32768 bytes); the final event
// only the exit.
struct Event {
  secret::Secret data;
  std::optional<Exit> exit;
};

using EventQueue = base::Chan<Event>;

inline constexpr size_t kEventQueueSize = 8;
inline constexpr size_t kReadSize = 32 * 1024;
inline constexpr size_t kEventSize = 32 * 1024;
inline constexpr base::Duration kFlushDelay = std::chrono::milliseconds(16);
inline constexpr base::Duration kDrainDelay = std::chrono::milliseconds(16);
inline constexpr base::Duration kGracePeriod = std::chrono::seconds(30);
inline constexpr base::Duration kKillDelay = std::chrono::seconds(5);

class Terminal {
 public:
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Stops a terminal that has not ended and waits until it has.
  ~Terminal();

  std::shared_ptr<EventQueue> Events() const { return events_; }
  // Set once the terminal has fully ended.
  base::Event Done() const { return done_; }

  // Writes all of data; "err.term_closed" once aborted or ended.
  base::Status Write(const base::Context& ctx, secret::Secret data);
  base::Status Resize(const base::Context& ctx, Size size);
  // Starts the grace period. Never waits; a second request is dropped.
  void Disconnect();
  // Aborts the terminal. Never waits; a second request is dropped.
  void Stop();
  // Waits until the terminal has ended; its process's exit.
  Exit Wait();

 private:
  struct WriteRequest;

  Terminal(const base::Context& ctx, std::shared_ptr<Process> process,
           std::shared_ptr<base::Timers> timers);
  friend std::shared_ptr<Terminal> New(const base::Context& ctx, std::shared_ptr<Process> process,
                                       std::shared_ptr<base::Timers> timers);

  // The five tasks.
  void ReadTask();
  void OutputTask();
  void WriteTask();
  void WaitTask();
  void Run();

  // Life-cycle steps, all on Run's thread.
  struct LifeCycle;
  void AbortStep(LifeCycle& life);
  void EndSequence(LifeCycle& life);
  // Wakes every wait on the monitor.
  void Notify();
  // Fills a one-slot request queue; a full slot drops the request.
  void Request(bool& slot);

  const base::Context ctx_;
  const std::shared_ptr<Process> process_;
  const std::shared_ptr<base::Timers> timers_;
  const std::shared_ptr<EventQueue> events_;
  const base::Event done_;
  // Ends when the terminal is aborted or has ended; tells the workers to
  // end. A context, so that sends into the event queue end with it.
  base::Context abort_;
  base::CancelFunc close_abort_;
  base::WaitGroup workers_;

  // One monitor for everything the tasks and the owner hand each other.
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool disconnect_ = false;                      // guarded by mu_; one pending request
  bool stop_ = false;                            // guarded by mu_; one pending request
  std::shared_ptr<WriteRequest> writes_;         // guarded by mu_; offered to the writer
  std::optional<secret::Secret> chunk_;          // guarded by mu_; reader to output
  bool chunk_closed_ = false;                    // guarded by mu_
  bool output_finished_ = false;                 // guarded by mu_
  std::optional<Exit> exit_queue_;               // guarded by mu_; waiter to life cycle
  base::CancelFunc interrupt_exit_delivery_;     // guarded by mu_; set while it waits
  Exit exit_;                                    // guarded by mu_; set before done_

  // Last, so they end before anything they use goes away.
  std::jthread reader_, output_, writer_, waiter_, life_cycle_;
};

// Starts the pump at once; no timers means RealTimers. Cancelling ctx
// aborts the terminal like Stop.
std::shared_ptr<Terminal> New(const base::Context& ctx, std::shared_ptr<Process> process,
                              std::shared_ptr<base::Timers> timers = nullptr);

}  // namespace quorlet::node::term
