/*
 * Plays the device's side of a session over a RelayEnd. SendMessage1 creates the initiator that
 * later reads message 2, seals outgoing messages and opens incoming ones, so it has to succeed
 * before any of those calls; Open runs the opening steps in order. Outgoing messages are encoded,
 * sealed and sent in a node frame under the session ID, and incoming ones take the reverse path. A
 * step that fails to encode, decode, seal or decrypt marks the test failed and returns false or
 * nothing.
 */
#include "tests/e2e/device_session.h"

#include <gtest/gtest.h>

#include <chrono>

#include "crypto/random.h"
#include "sig/sig.h"
#include "tests/e2e/trace.h"

namespace quorlet::e2e {
namespace {

// Fails the test with the error's text unless `result` holds a value.
template <class Result>
bool Holds(const Result& result) {
  // The streamed text is evaluated only on failure, when there is an error to read.
  EXPECT_TRUE(result) << result.error().Text();
  return result.has_value();
}

}  // namespace

DeviceSession::DeviceSession(RelayEnd& relay, const noisex::testing::TestDevice& device,
                             std::string node_id, const crypto::X25519Key& node_static)
    : relay_(relay), device_(device), node_id_(std::move(node_id)), node_static_(node_static) {
  EXPECT_TRUE(crypto::RandomBytes(sid_));
}

// The initiator gets this text form, while node frames and the announcement carry the same ID as
// raw bytes.
std::string DeviceSession::IDText() const { return sig::Encode(sid_); }

bool DeviceSession::Announce() {
  return relay_.Send(wire::SessionOpenMessage{.sid = base::Bytes(sid_.begin(), sid_.end()),
                                              .device_id = device_.id});
}

bool DeviceSession::SendMessage1(base::WallTime now) {
  // Each call starts a new handshake, and its initiator replaces the one before.
  auto initiator = noisex::testing::Initiator::New(device_, node_id_, node_static_, IDText());
  if (!Holds(initiator)) return false;
  initiator_ = std::move(*initiator);
  auto message = initiator_->WriteOpen(now);
  if (!Holds(message)) return false;
  Trace("device", "node", "Noise message 1 with the session-open object signed by " + device_.id);
  return relay_.SendNode(wire::kFrameHandshake1, sid_, std::move(*message));
}

std::optional<std::string> DeviceSession::AwaitMessage2() {
  std::optional<wire::NodeFrame> frame = relay_.AwaitNode(sid_, wire::kFrameHandshake2);
  if (!frame) return std::nullopt;
  return ReadMessage2(*frame);
}

// Shared by AwaitMessage2 and AwaitAnswer; needs the initiator that SendMessage1 left behind. The
// status text is returned as it is, for the caller to judge.
std::optional<std::string> DeviceSession::ReadMessage2(const wire::NodeFrame& frame) {
  auto status = initiator_->ReadMessage2(frame.payload);
  if (!Holds(status)) return std::nullopt;
  std::string text(base::AsText(*status));
  Trace("node", "device", "Noise message 2, status " + text);
  return text;
}

std::optional<std::string> DeviceSession::Open() {
  // The session is announced before its first frame is sent, and a failure in either step returns
  // here without waiting for an answer.
  if (!Announce() || !SendMessage1(std::chrono::system_clock::now())) return std::nullopt;
  return AwaitMessage2();
}

bool DeviceSession::Send(const wire::TransportMessage& msg) {
  auto encoded = wire::EncodeTransportMessage(msg);
  if (!Holds(encoded)) return false;
  auto sealed = initiator_->Seal(base::AsText(*encoded));
  if (!Holds(sealed)) return false;
  Trace("device", "node",
        "channel " + std::to_string(msg.channel) + " " + msg.type + " " + Describe(msg.data));
  return relay_.SendNode(wire::kFrameTransport, sid_, std::move(*sealed));
}

std::optional<wire::TransportMessage> DeviceSession::Next() {
  std::optional<wire::NodeFrame> frame = relay_.AwaitNode(sid_, wire::kFrameTransport);
  if (!frame) return std::nullopt;
  auto plaintext = initiator_->Open(frame->payload);
  if (!Holds(plaintext)) return std::nullopt;
  auto msg = wire::DecodeTransportMessage(base::AsBytes(*plaintext));
  if (!Holds(msg)) return std::nullopt;
  Trace("node", "device",
        "channel " + std::to_string(msg->channel) + " " + msg->type + " " + Describe(msg->data));
  return std::move(*msg);
}

std::optional<wire::TransportMessage> DeviceSession::Call(uint64_t id, std::string_view method,
                                                          wire::Value params) {
  wire::Map request{{"id", wire::Value::Uint(id)},
                    {"m", wire::Value(std::string(method))},
                    {"p", std::move(params)}};
  // A failed send returns at once, since waiting for its answer would only run into the time
  // limit.
  if (!Send({.channel = 0, .type = std::string(wire::kTransportReq), .data = std::move(request)})) {
    return std::nullopt;
  }
  // Takes the next transport message whatever its type or id; matching it to the request is left
  // to the caller, for which ResultOf has the checks.
  return Next();
}

bool DeviceSession::Close(std::string_view code, std::string_view reason) {
  // The close payload goes out as encoded, not sealed, so a device can close before or without a
  // handshake.
  auto payload = wire::EncodeClosePayload(code, reason);
  if (!Holds(payload)) return false;
  Trace("device", "node", "close " + std::string(code) + " " + std::string(reason));
  return relay_.SendNode(wire::kFrameClose, sid_, std::move(*payload));
}

std::optional<DeviceSession::Answer> DeviceSession::AwaitAnswer() {
  // Waiting for both types at once lets a refusal by close be seen when it comes, where a wait for
  // message 2 alone would not return it.
  std::optional<wire::NodeFrame> frame =
      relay_.AwaitNode(sid_, {wire::kFrameHandshake2, wire::kFrameClose});
  if (!frame) return std::nullopt;
  if (frame->type == wire::kFrameClose) {
    std::optional<wire::ClosePayload> closed = ReadClose(*frame);
    if (!closed) return std::nullopt;
    return Answer(std::move(*closed));
  }
  std::optional<std::string> status = ReadMessage2(*frame);
  if (!status) return std::nullopt;
  return Answer(std::move(*status));
}

std::optional<wire::ClosePayload> DeviceSession::AwaitClose(std::chrono::milliseconds limit) {
  std::optional<wire::NodeFrame> frame = relay_.AwaitNode(sid_, wire::kFrameClose, limit);
  if (!frame) return std::nullopt;
  return ReadClose(*frame);
}

// Decodes the frame's payload directly, with no initiator involved, so a close can be read at any
// stage of the session.
std::optional<wire::ClosePayload> DeviceSession::ReadClose(const wire::NodeFrame& frame) {
  auto payload = wire::DecodeClosePayload(frame.payload);
  if (!Holds(payload)) return std::nullopt;
  Trace("node", "device", "close " + payload->code + " " + payload->reason);
  return std::move(*payload);
}

}  // namespace quorlet::e2e
