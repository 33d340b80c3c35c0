/*
 * Builds and parses the two kinds of relay frame, copying payloads so that results own their
 * bytes. Control frames delegate the message to the control codec and add or strip one lead byte.
 * Node frames are checked for type, size and, when they close a session, the form of their
 * payload.
 */
#include "wire/frame.h"

#include <algorithm>

#include "wire/close_payload.h"
#include "wire/errors.h"
#include "wire/limits.h"

namespace quorlet::wire {
namespace {

bool KnownNodeFrameType(uint8_t type) { return type >= kFrameHandshake1 && type <= kFrameClose; }

}  // namespace

base::Result<base::Bytes> EncodeControlFrame(const ControlMessage& msg) {
  // No size check is needed here: a message is limited to kMaxMessageSize, which leaves room for
  // the lead byte.
  Q_ASSIGN_OR_RETURN(base::Bytes message, EncodeControlMessage(msg));
  base::Bytes frame;
  frame.reserve(1 + message.size());
  frame.push_back(kControlFrameByte);
  frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

base::Result<ControlMessage> DecodeControlFrame(base::ByteView frame) {
  if (frame.size() > kMaxFrameSize) return base::Fail(kErrFrameTooLarge);
  // The length test must come first, as it guards the read of frame[0].
  if (frame.size() < 2 || frame[0] != kControlFrameByte) return base::Fail(kErrUnknownMessageType);
  return DecodeControlMessage(frame.subspan(1));
}

base::Result<base::Bytes> EncodeNodeFrame(const NodeFrame& frame) {
  if (!KnownNodeFrameType(frame.type)) return base::Fail(kErrUnknownMessageType);
  // Checked before the close payload is parsed, so an oversized one is reported by size.
  if (frame.payload.size() > kMaxNodePayloadSize) return base::Fail(kErrFrameTooLarge);
  if (frame.type == kFrameClose) Q_TRY(DecodeClosePayload(frame.payload));
  base::Bytes out;
  out.reserve(kNodeFrameHeaderSize + frame.payload.size());
  out.push_back(frame.type);
  out.insert(out.end(), frame.sid.begin(), frame.sid.end());
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

base::Result<NodeFrame> DecodeNodeFrame(base::ByteView frame) {
  if (frame.size() > kMaxFrameSize) return base::Fail(kErrFrameTooLarge);
  // A frame of exactly the header size passes and has an empty payload.
  if (frame.size() < kNodeFrameHeaderSize) return base::Fail(kErrInvalidCBOR);
  NodeFrame out;
  out.type = frame[0];
  if (!KnownNodeFrameType(out.type)) return base::Fail(kErrUnknownMessageType);
  std::copy_n(frame.begin() + 1, out.sid.size(), out.sid.begin());
  base::ByteView payload = frame.subspan(kNodeFrameHeaderSize);
  out.payload.assign(payload.begin(), payload.end());
  if (out.type == kFrameClose) Q_TRY(DecodeClosePayload(out.payload));
  return out;
}

}  // namespace quorlet::wire
