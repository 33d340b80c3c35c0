// The exec socket's two readers over arbitrary bytes; the first byte picks
// one. The server's request decoder may only accept a body that is one
// deterministic CBOR map it would write back unchanged, and a begin
// request's session ID must then come out as 16 bytes or a session code.
// The client's reply reader must take any decoded map without a crash and
// report an id only when the map holds it as an unsigned integer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "node/ipc/protocol.h"
#include "node/ipc/request.h"
#include "node/ipc/session_sid.h"
#include "noisex/session.h"
#include "sig/sig.h"
#include "wire/cbor.h"

namespace {

using quorlet::base::ByteView;
namespace ipc = quorlet::node::ipc;

void Require(bool ok) {
  if (!ok) std::abort();
}

void FuzzRequest(ByteView body) {
  auto request = ipc::DecodeRequest(body);
  if (!request) return;
  auto value = ipc::DecodeBody(body);
  Require(value.has_value() && value->IsMap() && value->AsMap()->size() == 3);
  auto again = quorlet::wire::EncodeCBOR(*value, static_cast<int64_t>(ipc::kMaxBodySize));
  Require(again.has_value() && std::equal(body.begin(), body.end(), again->begin(), again->end()));
  Require(request->id <= ipc::kMaxRequestID);
  if (auto* begin = std::get_if<ipc::BeginRequest>(&request->data)) {
    Require(begin->eph.size() == 32 && begin->initiator_static.size() == 32);
    auto sid = ipc::SessionSID(begin->session_open.Reveal());
    if (sid) {
      auto id = quorlet::sig::Decode(*sid);
      Require(id.has_value() && id->size() == 16);
    } else {
      Require(quorlet::noisex::IsSessionCode(sid.error().Text()));
    }
  }
  if (auto* apply = std::get_if<ipc::ApplyRequest>(&request->data)) {
    Require(!apply->entries.empty());
  }
}

void FuzzReply(ByteView body) {
  auto value = ipc::DecodeBody(body);
  if (!value || !value->IsMap()) return;
  const quorlet::wire::Value* id = value->AsMap()->Find("id");
  const bool has_id = id != nullptr && id->AsUint().has_value();
  ipc::IPCReply reply = ipc::ReadReply(*value->AsMap());
  Require(reply.id.has_value() == has_id);
  if (has_id) Require(*reply.id == *id->AsUint());
  if (reply.ok) Require(reply.code.empty() || value->AsMap()->Contains("e"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView body(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    FuzzRequest(body);
  } else {
    FuzzReply(body);
  }
  return 0;
}
