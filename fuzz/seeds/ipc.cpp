// A "trust.apply" request whose body is as long as the socket takes, and
// one a byte longer, each after the byte that picks the request reader.
// Its one entry is the filler.
#include "base/bytes.h"
#include "node/ipc/protocol.h"
#include "node/ipc/request.h"
#include "seed_file.h"
#include "wire/cbor.h"

using quorlet::base::Bytes;
using quorlet::fuzz_seeds::Require;
namespace ipc = quorlet::node::ipc;
namespace wire = quorlet::wire;

namespace {

Bytes ApplyBody(size_t size) {
  return quorlet::fuzz_seeds::Fit(size, [](size_t n) {
    wire::Value request = ipc::RequestMessage(
        1, "trust.apply", wire::Map{{"entries", wire::Value(wire::List{Bytes(n, 'x')})}});
    auto body = wire::EncodeCBOR(request, 0);
    Require(body.has_value(), "the request encodes");
    return *body;
  });
}

// The target's input: the request reader's selector, then the body.
Bytes Input(Bytes body) {
  body.insert(body.begin(), 0);
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);
  const Bytes at = ApplyBody(ipc::kMaxBodySize);
  const Bytes past = ApplyBody(ipc::kMaxBodySize + 1);
  Require(ipc::DecodeRequest(at).has_value(), "a body at the bound is a request");
  Require(!ipc::DecodeBody(past).has_value(), "a body past the bound is refused");
  quorlet::fuzz_seeds::Write(dir, "at_bound", Input(at));
  quorlet::fuzz_seeds::Write(dir, "past_bound", Input(past));
  return 0;
}
