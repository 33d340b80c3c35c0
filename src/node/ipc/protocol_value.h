// Turns a backend's result record, in its JSON form, into the plain values
// the deterministic CBOR writer takes.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "wire/value.h"

namespace quorlet::node::ipc {

// Objects become text-keyed maps, arrays lists; integers are signed 64-bit,
// or unsigned 64-bit beyond that. A fraction, an exponent or anything with
// no JSON form fails with "trust_state". Texts that are not valid UTF-8 get
// U+FFFD for each bad byte, as a JSON writer emits them.
base::Result<wire::Value> ProtocolValue(const nlohmann::ordered_json& result);

}  // namespace quorlet::node::ipc
