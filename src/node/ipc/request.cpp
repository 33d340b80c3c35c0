/*
 * Turns the bytes of one request body into a typed request, or into nothing. The body is decoded
 * to a generic value, Envelope checks the outer map and picks a reader by kind, and that reader
 * copies its members out of the data map. Because the readers copy, DecodeRequest can wipe the
 * decoded tree afterwards and still return a whole request. A wrong type, size or member count
 * ends the same way as an unknown kind, in nullopt.
 */
#include "node/ipc/request.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/time.h"
#include "base/zero.h"
#include "node/ipc/protocol.h"

namespace quorlet::node::ipc {
namespace {

using wire::Map;
using wire::Value;

constexpr size_t kKeySize = 32;

const base::Bytes* BytesOf(const Map& d, std::string_view key) {
  const Value* v = d.Find(key);
  return v != nullptr ? v->AsBytes() : nullptr;
}

const std::string* TextOf(const Map& d, std::string_view key) {
  const Value* v = d.Find(key);
  return v != nullptr ? v->AsText() : nullptr;
}

std::optional<BeginRequest> Begin(const Map& d) {
  // The exact count, together with successful lookups of three different keys, leaves no room for
  // an extra member. The other readers do the same with their own counts.
  if (d.size() != 3) return std::nullopt;
  const base::Bytes* object = BytesOf(d, "session_open_obj");
  if (object == nullptr) return std::nullopt;
  const base::Bytes* eph = BytesOf(d, "eph");
  if (eph == nullptr || eph->size() != kKeySize) return std::nullopt;
  const base::Bytes* initiator_static = BytesOf(d, "initiator_static");
  if (initiator_static == nullptr || initiator_static->size() != kKeySize) return std::nullopt;
  return BeginRequest{secret::Secret(std::string(base::AsText(*object))), *eph,
                      *initiator_static};
}

std::optional<SessionRPCRequest> RPC(const Map& d) {
  if (d.size() != 2) return std::nullopt;
  const std::string* sid = TextOf(d, "sid");
  const Value* req = d.Find("req");
  if (sid == nullptr || req == nullptr || !req->IsMap()) return std::nullopt;
  return SessionRPCRequest{secret::Secret(*sid), *req->AsMap()};
}

std::optional<EndRequest> End(const Map& d) {
  if (d.size() != 1) return std::nullopt;
  const std::string* sid = TextOf(d, "sid");
  if (sid == nullptr) return std::nullopt;
  return EndRequest{secret::Secret(*sid)};
}

std::optional<ApplyRequest> Apply(const Map& d) {
  if (d.size() != 1) return std::nullopt;
  const Value* entries = d.Find("entries");
  if (entries == nullptr || !entries->IsList() || entries->AsList()->empty()) {
    return std::nullopt;
  }
  ApplyRequest out;
  out.entries.reserve(entries->AsList()->size());
  for (const Value& entry : *entries->AsList()) {
    // One entry of another type rejects the whole request; the entries copied before it are zeroed
    // when out is destroyed.
    if (!entry.IsBytes()) return std::nullopt;
    out.entries.push_back(*entry.AsBytes());
  }
  return out;
}

// Only the whole-second UTC form comes back unchanged from a re-format.
std::optional<SyncRequest> Sync(const Map& d) {
  if (d.size() != 1) return std::nullopt;
  const std::string* text = TextOf(d, "last_sync");
  if (text == nullptr) return std::nullopt;
  std::optional<base::WallTime> t = base::ParseRFC3339(*text);
  // 2024-05-01T10:00:00Z passes, while 2024-05-01T10:00:00.5Z names a valid time but formats back
  // without its fraction and is refused.
  if (!t || base::FormatRFC3339Seconds(*t) != *text) return std::nullopt;
  return SyncRequest{*t};
}

template <class Data>
std::optional<Request> Make(uint64_t id, std::optional<Data> data) {
  if (!data) return std::nullopt;
  return Request{id, std::move(*data)};
}

std::optional<Request> Envelope(Value& decoded) {
  const Map* top = decoded.AsMap();
  if (top == nullptr || top->size() != 3) return std::nullopt;
  const Value* id_value = top->Find("id");
  const std::string* kind = TextOf(*top, "t");
  const Value* d_value = top->Find("d");
  if (id_value == nullptr || kind == nullptr || d_value == nullptr || !d_value->IsMap()) {
    return std::nullopt;
  }
  std::optional<uint64_t> id = id_value->AsUint();
  if (!id || *id > kMaxRequestID) return std::nullopt;
  // This refers into decoded, so the readers must have copied what they need before DecodeRequest
  // wipes it.
  const Map& d = *d_value->AsMap();
  if (*kind == "session.begin") return Make(*id, Begin(d));
  if (*kind == "rpc") return Make(*id, RPC(d));
  if (*kind == "session.end") return Make(*id, End(d));
  if (*kind == "trust.apply") return Make(*id, Apply(d));
  if (*kind == "sync") return Make(*id, Sync(d));
  return std::nullopt;
}

}  // namespace

ApplyRequest::~ApplyRequest() {
  // After a move construction the source vector is empty, so its destructor zeroes nothing and the
  // moved entries stay intact.
  for (base::Bytes& entry : entries) base::SecureZero(entry);
}

std::optional<Request> DecodeRequest(base::ByteView body) {
  base::Result<Value> decoded = DecodeBody(body);
  if (!decoded) return std::nullopt;
  std::optional<Request> request = Envelope(*decoded);
  // Rejected envelopes are wiped too, since Envelope reports them by its return value and control
  // still passes here.
  Wipe(*decoded);
  return request;
}

}  // namespace quorlet::node::ipc
