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

// What a trust copy knows of one device.
struct DeviceKey {
  std::string ed25519;  // public key, unpadded base64url
  bool active = false;
};

// Reads one trust copy. An unknown or inactive device may be reported by an
// error or by `active` being false; both are refused alike.
class TrustReader {
 public:
  virtual ~TrustReader() = default;
  virtual base::Result<DeviceKey> ActiveDevice(const base::Context& ctx,
                                               std::string_view device_id) = 0;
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
