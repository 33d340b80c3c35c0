// A trust reader over a fixed table of devices, for tests that need no chain.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "noisex/interfaces.h"
#include "noisex/session.h"

namespace quorlet::noisex::testing {

class FakeTrust : public TrustReader {
 public:
  // The device becomes active with this Ed25519 key text.
  void Set(const std::string& device_id, std::string key) {
    std::lock_guard lock(mu_);
    devices_[device_id] = std::move(key);
  }
  void Revoke(const std::string& device_id) {
    std::lock_guard lock(mu_);
    devices_.erase(device_id);
  }
  // Every later question fails with `err`; nothing clears it.
  void Fail(base::Error err) {
    std::lock_guard lock(mu_);
    failure_ = std::move(err);
  }

  base::Result<std::string> ActiveDevice(const base::Context&,
                                         std::string_view device_id) override {
    std::lock_guard lock(mu_);
    if (failure_) return base::Fail(*failure_);
    auto it = devices_.find(std::string(device_id));
    if (it == devices_.end()) return base::Fail(base::Error("fake trust: inactive device"));
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> devices_;  // guarded by mu_
  std::optional<base::Error> failure_;          // guarded by mu_
};

}  // namespace quorlet::noisex::testing
