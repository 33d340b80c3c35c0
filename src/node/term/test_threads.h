// Test helpers that observe a thread blocking in poll, so tests act on a
// blocked call without guessing how long it takes to get there.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quorlet::node::term {

inline pid_t CurrentThreadId() { return static_cast<pid_t>(::gettid()); }

// Whether thread `tid` of this process sleeps in poll or ppoll.
inline bool InPoll(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;
  return number == SYS_poll || number == SYS_ppoll;
}

inline void WaitUntilInPoll(pid_t tid) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!InPoll(tid)) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "thread " << tid << " never blocked";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct TestThread {
  std::jthread thread;
  pid_t tid;
};

// Starts fn on a new thread and returns once it blocks in poll.
inline TestThread StartBlocked(std::function<void()> fn) {
  std::promise<pid_t> started;
  auto tid = started.get_future();
  std::jthread thread([&started, fn = std::move(fn)] {
    started.set_value(CurrentThreadId());
    fn();
  });
  TestThread t{std::move(thread), tid.get()};
  WaitUntilInPoll(t.tid);
  return t;
}

}  // namespace quorlet::node::term
