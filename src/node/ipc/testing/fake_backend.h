// A scripted Backend that records every call, for tests of both socket ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "node/ipc/backend.h"

namespace quorlet::node::ipc::testing {

// Each call is recorded under one mutex before its scripted result is returned, so refused calls
// show up in the records too. The server calls in from its own threads while a test sets results
// and reads records from another.
class FakeBackend : public Backend {
 public:
  using RPCFn =
      std::function<base::Result<wire::Value>(const secret::Secret& sid, const wire::Map& request)>;
  struct Ended {
    std::string sid;
    bool ctx_done;
  };

  base::Result<std::string> Apply(const base::Context&,
                                  const std::vector<base::Bytes>& entries) override {
    std::lock_guard lock(mu_);
    applied_.push_back(entries);
    return apply_result_;
  }
  base::Result<SessionResult> Begin(const base::Context&, const secret::Secret& sid,
                                    const secret::Secret& session_open,
                                    const noisex::Claims& claims) override {
    std::lock_guard lock(mu_);
    begun_.push_back(sid.Reveal());
    objects_.push_back(session_open.Reveal());
    claims_.push_back(claims);
    return begin_result_;
  }
  base::Status End(const base::Context& ctx, const secret::Secret& sid) override {
    std::lock_guard lock(mu_);
    // Whether the context was done is sampled during the call, because it may well be cancelled by
    // the time a test looks.
    ended_.push_back({sid.Reveal(), ctx.Done()});
    cv_.notify_all();
    return end_result_;
  }
  base::Result<wire::Value> RPC(const base::Context&, const secret::Secret& sid,
                                const wire::Map& request) override {
    // The callback is copied under the lock and run outside it. It may thus block, or call this
    // object's setters and getters, without deadlocking on the mutex, which is not recursive.
    RPCFn fn;
    {
      std::lock_guard lock(mu_);
      rpc_sids_.push_back(sid.Reveal());
      fn = rpc_;
    }
    if (!fn) return wire::Value(wire::Map{});
    return fn(sid, request);
  }
  base::Status Sync(const base::Context&, base::WallTime last_sync) override {
    std::lock_guard lock(mu_);
    synced_.push_back(last_sync);
    return sync_result_;
  }

  // A result set here applies from the next call on and stays until it is replaced; it is not used
  // up by one call.
  void SetApply(base::Result<std::string> r) { Locked([&] { apply_result_ = std::move(r); }); }
  void SetBegin(base::Result<SessionResult> r) {
    Locked([&] { begin_result_ = std::move(r); });
  }
  void SetEnd(base::Status r) { Locked([&] { end_result_ = std::move(r); }); }
  void SetRPC(RPCFn fn) { Locked([&] { rpc_ = std::move(fn); }); }
  void SetSync(base::Status r) { Locked([&] { sync_result_ = std::move(r); }); }

  // The getters hand out copies, so a test can walk a list while further calls are appended to the
  // original.
  std::vector<std::vector<base::Bytes>> Applied() { return Copy(applied_); }
  std::vector<std::string> Begun() { return Copy(begun_); }
  std::vector<std::string> Objects() { return Copy(objects_); }
  std::vector<noisex::Claims> ClaimsSeen() { return Copy(claims_); }
  std::vector<Ended> EndedSessions() { return Copy(ended_); }
  std::vector<std::string> RPCSessions() { return Copy(rpc_sids_); }
  std::vector<base::WallTime> Synced() { return Copy(synced_); }

  // Waits (in real time, as a guard against a hang) for n End calls.
  bool WaitForEnds(size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    // The condition is "at least n", so a surplus call does not make it fail. A test that forbids
    // extra calls must also compare the exact size, after the server has stopped.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return ended_.size() >= n; });
  }

 private:
  template <class Fn>
  void Locked(Fn fn) {
    std::lock_guard lock(mu_);
    fn();
  }
  template <class T>
  T Copy(const T& v) {
    std::lock_guard lock(mu_);
    return v;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // Until a test scripts something else, calls succeed, and an RPC without a callback returns an
  // empty map.
  base::Result<std::string> apply_result_ = std::string("head-1");
  base::Result<SessionResult> begin_result_ = SessionResult{true, false};
  base::Status end_result_;
  RPCFn rpc_;
  base::Status sync_result_;
  std::vector<std::vector<base::Bytes>> applied_;
  std::vector<std::string> begun_;
  std::vector<std::string> objects_;
  std::vector<noisex::Claims> claims_;
  std::vector<Ended> ended_;
  std::vector<std::string> rpc_sids_;
  std::vector<base::WallTime> synced_;
};

}  // namespace quorlet::node::ipc::testing
