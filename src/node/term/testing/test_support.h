// Test helpers: reading /proc files, and observing a thread blocking in
// poll, so tests act on a blocked call without guessing how long it takes
// to get there.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "node/term/process_spec.h"

namespace quorlet::node::term {

// The terminal size the tests open with.
inline constexpr Size kSize{80, 24};

// This process's supplementary groups.
inline std::vector<uint32_t> CurrentGroups() {
  int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
  count = ::getgroups(count, groups.data());
  return {groups.begin(), groups.begin() + std::max(count, 0)};
}

// The whole file; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  char chunk[4096];
  for (ssize_t n; fd.Valid() && (n = ::read(fd.Get(), chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

inline pid_t CurrentThreadId() { return static_cast<pid_t>(::gettid()); }

// Whether thread `tid` of this process sleeps in poll or ppoll.
inline bool InPoll(pid_t tid) {
  std::istringstream syscall(ReadFileText("/proc/self/task/" + std::to_string(tid) + "/syscall"));
  long number = -1;
  if (!(syscall >> number)) return false;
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
