// SIGINT and SIGTERM as the cancellation of a daemon's context.
#pragma once

#include <memory>
#include <thread>

#include "base/context.h"
#include "base/fd.h"
#include "base/result.h"

namespace quorlet::cmd {

class SignalWatch {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread, so every thread it
  // starts from now on has them blocked too, and starts the one thread
  // that takes them. Call it before any other thread exists.
  static base::Result<std::unique_ptr<SignalWatch>> Start(const base::Context& parent);

  // Ends the waiting thread. The signals stay blocked: one arriving after
  // that is absorbed, not the end of the process.
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Cancelled at the first signal; later signals change nothing.
  const base::Context& Context() const { return ctx_; }

 private:
  SignalWatch(const base::Context& parent, base::UniqueFd signal_fd);
  void Wait();

  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Context stop_ctx_;
  base::CancelFunc stop_;
  base::UniqueFd signal_fd_;
  std::thread thread_;
};

}  // namespace quorlet::cmd
