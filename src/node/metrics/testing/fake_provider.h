// A Provider whose readings a test sets, with a count of samples taken and
// an optional gate that holds a reading until the test opens it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/error.h"
#include "node/metrics/provider.h"

namespace quorlet::node::metrics::testing {

class FakeProvider : public Provider {
 public:
  struct Readings {
    double cpu = 12.5;
    double load1 = 0.25;
    MemoryReading memory{1024, 4096, 0};
    std::vector<DiskPoint> disk{DiskPoint{"/", 100, 1000}};
    ByteCounters net;
    ByteCounters io;
    bool fail_disk = false;
  };

  void Set(const Readings& r) {
    std::lock_guard lock(mu_);
    r_ = r;
  }
  Readings Get() const {
    std::lock_guard lock(mu_);
    return r_;
  }
  // Readings that have reached CPUPercent, the first of each sample.
  int Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Blocks until `n` samples have started (or 10 s have passed).
  bool WaitForCalls(int n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_ >= n; });
  }
  // While closed, CPUPercent waits for Open.
  void CloseGate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  void OpenGate() {
    std::lock_guard lock(mu_);
    gate_open_ = true;
    cv_.notify_all();
  }

  base::Result<double> CPUPercent(const base::Context&) override {
    std::unique_lock lock(mu_);
    ++calls_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return gate_open_; });
    return r_.cpu;
  }
  base::Result<std::vector<DiskPoint>> Disk(const base::Context&) override {
    std::lock_guard lock(mu_);
    if (r_.fail_disk) return base::Fail(base::Error("disk reading failed"));
    return r_.disk;
  }
  base::Result<ByteCounters> DiskIOCounters(const base::Context&) override {
    std::lock_guard lock(mu_);
    return r_.io;
  }
  base::Result<double> Load1(const base::Context&) override {
    std::lock_guard lock(mu_);
    return r_.load1;
  }
  base::Result<MemoryReading> Memory(const base::Context&) override {
    std::lock_guard lock(mu_);
    return r_.memory;
  }
  base::Result<ByteCounters> NetCounters(const base::Context&) override {
    std::lock_guard lock(mu_);
    return r_.net;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Readings r_;             // guarded by mu_
  int calls_ = 0;          // guarded by mu_
  bool gate_open_ = true;  // guarded by mu_
};

}  // namespace quorlet::node::metrics::testing
