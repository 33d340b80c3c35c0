/*
 * Starts the pump's threads and gives the owner calls that reach them through one mutex and
 * condition variable. Write offers its request in a single slot and waits for the writer's answer,
 * while Disconnect and Stop only raise a flag for the life-cycle thread. Once abort_ has ended,
 * new writes are refused.
 */
#include "node/term/terminal.h"

#include <tuple>

#include "node/term/code.h"
#include "node/term/terminal_internal.h"

namespace quorlet::node::term {

Terminal::Terminal(const base::Context& ctx, std::shared_ptr<Process> process,
                   std::shared_ptr<base::Timers> timers)
    : ctx_(ctx),
      process_(std::move(process)),
      timers_(std::move(timers)),
      events_(std::make_shared<EventQueue>(kEventQueueSize)) {
  // Not derived from ctx: its end must pass through AbortStep, which also hangs up the process.
  std::tie(abort_, close_abort_) = base::WithCancel(base::Context());
}

Terminal::~Terminal() {
  // The tasks are joined as they are destroyed, after this.
  Stop();
}

std::shared_ptr<Terminal> New(const base::Context& ctx, std::shared_ptr<Process> process,
                              std::shared_ptr<base::Timers> timers) {
  if (!timers) timers = std::make_shared<base::RealTimers>();
  std::shared_ptr<Terminal> terminal(new Terminal(ctx, std::move(process), std::move(timers)));
  // A shared pointer in the threads would keep the terminal alive, so its destructor could not
  // run.
  Terminal* t = terminal.get();
  // Counted before the threads start, or EndSequence's wait could pass at zero.
  t->workers_.Add(3);
  t->reader_ = std::jthread([t] { t->ReadTask(); });
  t->output_ = std::jthread([t] { t->OutputTask(); });
  t->writer_ = std::jthread([t] { t->WriteTask(); });
  t->waiter_ = std::jthread([t] { t->WaitTask(); });
  t->life_cycle_ = std::jthread([t] { t->Run(); });
  return terminal;
}

void Terminal::Notify() {
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

base::Status Terminal::Write(const base::Context& ctx, secret::Secret data) {
  auto request = std::make_shared<WriteRequest>(std::move(data));
  std::unique_lock lock(mu_);
  // The hand-over completes only when the writer takes the request.
  cv_.wait(lock, ctx.Token(), [&] { return writes_ == nullptr || abort_.Done(); });
  if (abort_.Done()) return base::Fail(kErrTermClosed);
  if (ctx.Done()) return ctx.Err();
  writes_ = request;
  cv_.notify_all();
  cv_.wait(lock, ctx.Token(), [&] { return request->taken || abort_.Done(); });
  // Not taken yet, so the offer is withdrawn before the writer can find it.
  if (!request->taken) {
    writes_ = nullptr;
    if (abort_.Done()) return base::Fail(kErrTermClosed);
    return ctx.Err();
  }
  cv_.wait(lock, ctx.Token(), [&] { return request->result.has_value() || abort_.Done(); });
  // A result already in wins over an abort or cancellation.
  if (request->result) return *request->result;
  if (abort_.Done()) return base::Fail(kErrTermClosed);
  return ctx.Err();
}

base::Status Terminal::Resize(const base::Context& ctx, Size size) {
  if (!size.Valid()) return base::Fail(kErrTermSize);
  Q_TRY(ctx.Err());
  if (done_.IsSet() || abort_.Done()) return base::Fail(kErrTermClosed);
  if (!process_->Resize(size)) return base::Fail(kErrTermResize);
  return base::Ok();
}

void Terminal::Request(bool& slot) {
  std::lock_guard lock(mu_);
  if (slot) return;
  slot = true;
  // Ends EndSequence's blocked send of the exit, which notifying cv_ would not.
  if (interrupt_exit_delivery_) interrupt_exit_delivery_();
  cv_.notify_all();
}

void Terminal::Disconnect() { Request(disconnect_); }

void Terminal::Stop() { Request(stop_); }

Exit Terminal::Wait() {
  // Waits before locking, since the life-cycle thread needs mu_ to finish.
  done_.Wait();
  std::lock_guard lock(mu_);
  return exit_;
}

}  // namespace quorlet::node::term
