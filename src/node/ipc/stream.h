// Blocking reads, writes and dials on a local stream socket that wake when
// their context ends, so a deadline or a shutdown is a context.
#pragma once

#include <span>
#include <string>

#include "base/bytes.h"
#include "base/context.h"
#include "base/fd.h"
#include "base/result.h"

namespace quorlet::node::ipc {

// The peer closed before the first byte.
inline const base::Error kErrEOF{"EOF"};
// The peer closed part way.
inline const base::Error kErrUnexpectedEOF{"unexpected EOF"};

// Fills `out` from the socket.
base::Status ReadFull(const base::Context& ctx, int fd, std::span<uint8_t> out);

// Writes all of `data`; on failure part of it may have gone out.
base::Status WriteFull(const base::Context& ctx, int fd, base::ByteView data);

// Connects a unix stream socket to `path`, waiting while the listener's
// queue is full for as long as ctx lives.
base::Result<base::UniqueFd> DialUnix(const base::Context& ctx, const std::string& path);

}  // namespace quorlet::node::ipc
