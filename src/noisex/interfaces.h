// The seams the session checks call out through; the caller supplies each.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "noisex/session.h"
#include "secret/secret.h"

namespace quorlet::noisex {

// Reads one trust copy.
class TrustReader {
 public:
  virtual ~TrustReader() = default;
  // The Ed25519 public key text of a device that is active; an error for an
  // unknown or inactive device, or when the copy cannot be read.
  virtual base::Result<std::string> ActiveDevice(const base::Context& ctx,
                                                 std::string_view device_id) = 0;
};

// A TrustReader over anything with the same ActiveDevice, such as a trust
// chain or its reader, which cannot derive from this interface themselves.
template <class Source>
class TrustReaderOf final : public TrustReader {
 public:
  explicit TrustReaderOf(const Source& source) : source_(source) {}
  base::Result<std::string> ActiveDevice(const base::Context& ctx,
                                         std::string_view device_id) override {
    return source_.ActiveDevice(ctx, device_id);
  }

 private:
  const Source& source_;
};

// Holds session IDs so that one cannot open a second session.
class SIDStore {
 public:
  virtual ~SIDStore() = default;
  // A replay is the error "session_replay".
  virtual base::Status Reserve(const base::Context& ctx, const Reservation& reservation,
                               base::WallTime until) = 0;
};

// The second approval of a session, by the execution daemon.
class Approver {
 public:
  virtual ~Approver() = default;
  virtual base::Result<Reservation> Verify(const base::Context& ctx, const secret::Secret& sid,
                                           const secret::Secret& session_open,
                                           const Claims& claims) = 0;
};

}  // namespace quorlet::noisex
