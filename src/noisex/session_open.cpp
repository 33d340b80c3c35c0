/*
 * Admits a session from a JSON object that a device signed. VerifyNet has ParseOpen read the
 * members, checks the plain ones against the config, looks the device's key up in the trust copy,
 * verifies the signature and then compares the signed keys with those the handshake proved. The
 * first failing check decides the error code, so the order of the checks is part of the behaviour.
 * The parsed object is wiped when it goes out of scope.
 */
#include "noisex/session_open.h"

#include <array>

#include "base/time.h"
#include "base/zero.h"
#include "crypto/errors.h"
#include "sig/jcs/raw_members.h"
#include "sig/sig.h"

namespace quorlet::noisex {
namespace {

// "noise_encoding" unless the text is strict unpadded base64url.
base::Result<base::Bytes> DecodeKey(std::string_view text) {
  auto key = sig::Decode(text);
  if (!key) return Refuse("noise_encoding");
  return *key;
}

}  // namespace

void SessionOpen::Clear() {
  for (std::string* member : {&t, &node, &sid, &dev, &ts, &eph, &sx, &sig}) {
    // Zeroed first, since clear() only drops the length and can leave the characters in memory.
    base::SecureZero(*member);
    member->clear();
  }
  if (user) base::SecureZero(*user);
  user.reset();
}

std::ostream& operator<<(std::ostream& os, const SessionOpen&) { return os << secret::kRedacted; }

base::Result<SessionOpen> ParseOpen(std::string_view text) {
  // Run only for its checks on the text; the result is wiped unused, and sig::Verify later takes
  // the text itself.
  auto signing = sig::SigningBytes(kSessionOpenDomain, text);
  if (!signing) return Refuse("session_json");
  base::SecureZero(*signing);
  std::optional<sig::jcs::RawMembers> members = sig::jcs::SplitObject(text);
  if (!members) return Refuse("session_json");

  SessionOpen open;
  const std::array<std::pair<std::string_view, std::string*>, 9> fields = {{{"t", &open.t},
                                                                          {"node", &open.node},
                                                                          {"sid", &open.sid},
                                                                          {"dev", &open.dev},
                                                                          {"ts", &open.ts},
                                                                          {"eph", &open.eph},
                                                                          {"sx", &open.sx},
                                                                          {"user", nullptr},
                                                                          {"sig", &open.sig}}};
  for (const auto& [name, out] : fields) {
    const std::string_view* raw = members->Find(name);
    // A missing "user" is refused too, as null is how an object says it has none. Members outside
    // these nine are ignored.
    if (raw == nullptr) return Refuse("session_json");
    // "user" alone may be null; every other member is a string.
    if (out == nullptr && *raw == "null") continue;
    std::optional<std::string> value = sig::jcs::DecodeString(*raw);
    if (!value) return Refuse("session_json");
    if (out != nullptr) {
      *out = std::move(*value);
    } else {
      open.user = std::move(*value);
    }
  }
  return open;
}

base::Result<base::WallTime> ParseTime(std::string_view text) {
  std::optional<base::WallTime> t = base::ParseRFC3339(text);
  // Formatting the parsed time must give back the same text: 2026-01-02T04:04:05+01:00 is a real
  // instant but formats as 2026-01-02T03:04:05Z, so it is refused.
  if (!t || base::FormatRFC3339Seconds(*t) != text) return Refuse("session_time");
  return *t;
}

base::Result<Reservation> VerifyNet(const base::Context& ctx, std::string_view text,
                                    const VerifyConfig& config, const Claims& claims) {
  if (config.trust == nullptr || config.clock == nullptr) return Refuse("noise_state");
  Q_ASSIGN_OR_RETURN(SessionOpen open, ParseOpen(text));
  if (open.t != kSessionOpenDomain) return Refuse("session_type");
  if (open.node != config.node) return Refuse("session_node");
  if (!secret::Secret(open.sid).Equal(config.sid)) return Refuse("session_sid");

  auto device_key = config.trust->ActiveDevice(ctx, open.dev);
  // An unknown device, an inactive one and an unreadable copy all end in this one code.
  if (!device_key) return Refuse("session_device");
  if (!sig::Verify(kSessionOpenDomain, text, *device_key, open.sig)) {
    return Refuse("session_signature");
  }

  Q_ASSIGN_OR_RETURN(base::Bytes sx, DecodeKey(open.sx));
  Q_ASSIGN_OR_RETURN(base::Bytes eph, DecodeKey(open.eph));
  // All four sizes are settled before either comparison, so a 16-byte eph gives "noise_key" even
  // when sx differs too.
  if (sx.size() != 32 || eph.size() != 32 || claims.static_key.size() != 32 ||
      claims.ephemeral.size() != 32) {
    return Refuse("noise_key");
  }
  if (!crypto::ConstantTimeEqual(sx, claims.static_key)) return Refuse("session_sx");
  if (!crypto::ConstantTimeEqual(eph, claims.ephemeral)) return Refuse("session_eph");

  auto ts = ParseTime(open.ts);
  if (!ts) return base::Fail(ts.error());
  const base::Duration skew = config.clock->Now() - *ts;
  // Both edges are inside the window: a skew of exactly 120 seconds either way passes, 121 does
  // not.
  if (skew < -kSessionClockWindow || skew > kSessionClockWindow) return Refuse("session_time");

  Reservation reservation{secret::Secret(open.sid), open.dev, open.user};
  return reservation;
}

}  // namespace quorlet::noisex
