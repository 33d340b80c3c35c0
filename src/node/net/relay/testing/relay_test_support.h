// Shared pieces of the relay client's tests: a workspace chain of signed
// lines, trust copies replayed from it, and an execution daemon that keeps
// its own copy behind the ExecClient seam.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/testing/fake_clock.h"
#include "node/net/exec_client.h"
#include "trust/chain.h"
#include "trust/code.h"
#include "trust/entry.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::node::net::testing {

inline constexpr auto kTestWait = std::chrono::seconds(10);

// Genesis and then `devices` devices, ten seconds apart (a chain accepts
// entries up to 120 s ahead of its clock).
inline std::vector<std::string> DeviceChain(int devices) {
  using trust::testing::TestKey;
  trust::testing::ChainBuilder b("ws_1");
  const TestKey root = TestKey::FromLabel("root");
  b.Genesis(root, TestKey::FromLabel("recovery"));
  for (int i = 0; i < devices; ++i) {
    b.Advance(std::chrono::seconds(10));
    b.AddDevice(trust::testing::ByDevice(root), TestKey::FromLabel("device-" + std::to_string(i)));
  }
  return b.Lines();
}

inline std::string HashOf(const std::string& line) { return trust::Hash(line).value(); }

inline std::vector<base::Bytes> AsEntries(const std::vector<std::string>& lines, size_t from,
                                          size_t to) {
  std::vector<base::Bytes> out;
  for (size_t i = from; i < to; ++i) out.push_back(base::ToBytes(lines[i]));
  return out;
}

// A chain holding lines [0, count).
inline std::unique_ptr<trust::Chain> Replay(const std::vector<std::string>& lines, size_t count,
                                            base::Clock& clock) {
  auto chain = trust::Chain::New("ws_1", &clock).value();
  for (size_t i = 0; i < count; ++i) {
    if (!chain->Apply(lines[i])) return nullptr;
  }
  return chain;
}

// Records every call; answers trust.apply through `answer`, or, with a
// chain, as the execution daemon does: every line applied in order, the
// first refusal returned, else the chain's head.
class FakeExec : public ExecClient {
 public:
  using Answer = std::function<base::Result<std::string>(const std::vector<base::Bytes>&)>;

  FakeExec() = default;
  explicit FakeExec(Answer answer) : answer_(std::move(answer)) {}
  explicit FakeExec(trust::Chain* chain) : chain_(chain) {}

  // Set before the client runs.
  void SetAnswer(Answer answer) { answer_ = std::move(answer); }
  void SetChain(trust::Chain* chain) { chain_ = chain; }

  base::Result<std::string> ApplyTrust(const base::Context&,
                                       const std::vector<base::Bytes>& entries) override {
    Answer answer;
    {
      std::lock_guard lock(mu_);
      applied_.push_back(entries);
      answer = answer_;
      cv_.notify_all();
    }
    if (answer) return answer(entries);
    if (chain_ == nullptr) return base::Fail(base::Error("no answer"));
    for (const base::Bytes& entry : entries) {
      if (base::Status st = chain_->Apply(base::AsText(entry)); !st) {
        return base::Fail(st.error());
      }
    }
    return chain_->Snapshot().head;
  }

  base::Status Sync(const base::Context&, base::WallTime last_sync) override {
    std::lock_guard lock(mu_);
    synced_.push_back(last_sync);
    cv_.notify_all();
    return base::Ok();
  }

  std::vector<std::vector<base::Bytes>> Applied() const {
    std::lock_guard lock(mu_);
    return applied_;
  }
  std::vector<base::WallTime> Synced() const {
    std::lock_guard lock(mu_);
    return synced_;
  }
  bool WaitSynced(size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kTestWait, [&] { return synced_.size() >= n; });
  }
  bool WaitApplied(size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kTestWait, [&] { return applied_.size() >= n; });
  }

 private:
  Answer answer_;
  trust::Chain* chain_ = nullptr;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::vector<base::Bytes>> applied_;  // guarded by mu_
  std::vector<base::WallTime> synced_;             // guarded by mu_
};

}  // namespace quorlet::node::net::testing
