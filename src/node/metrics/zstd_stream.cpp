#include "node/metrics/zstd_stream.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/format.h"
#include "base/fs.h"

namespace quorlet::node::metrics {
namespace {

base::Error ZstdError(size_t code) {
  return base::Errorf("zstd: %s", ZSTD_getErrorName(code));
}

}  // namespace

struct ZstdWriter::State {
  int fd = -1;
  ZSTD_CCtx* cctx = nullptr;
  std::vector<uint8_t> out = std::vector<uint8_t>(ZSTD_CStreamOutSize());

  ~State() { ZSTD_freeCCtx(cctx); }

  // Runs the compressor over `in` with `op` and writes all it produces.
  base::Status Drive(ZSTD_inBuffer& in, ZSTD_EndDirective op) {
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      size_t left = ZSTD_compressStream2(cctx, &o, &in, op);
      if (ZSTD_isError(left)) return base::Fail(ZstdError(left));
      if (int err = base::WriteAll(fd, base::ByteView(out.data(), o.pos))) {
        return base::Fail(base::Error::Errno(err));
      }
      bool done = op == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return {};
    }
  }
};

ZstdWriter::ZstdWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZstdWriter::~ZstdWriter() = default;

base::Result<std::unique_ptr<ZstdWriter>> ZstdWriter::New(int fd) {
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->cctx = ZSTD_createCCtx();
  if (state->cctx == nullptr) return base::Fail(base::Error("zstd: out of memory"));
  size_t r = ZSTD_CCtx_setParameter(state->cctx, ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(state->cctx, ZSTD_c_checksumFlag, 1);
  if (ZSTD_isError(r)) return base::Fail(ZstdError(r));
  return std::unique_ptr<ZstdWriter>(new ZstdWriter(std::move(state)));
}

base::Status ZstdWriter::Write(base::ByteView data) {
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  return state_->Drive(in, ZSTD_e_continue);
}

base::Status ZstdWriter::Close() {
  ZSTD_inBuffer in{nullptr, 0, 0};
  return state_->Drive(in, ZSTD_e_end);
}

struct ZstdReader::State {
  ByteStream* src = nullptr;
  ZSTD_DCtx* dctx = nullptr;
  const size_t in_cap = ZSTD_DStreamInSize();
  // Filled before it is read, so not cleared.
  const std::unique_ptr<uint8_t[]> in_buf = std::make_unique_for_overwrite<uint8_t[]>(in_cap);
  ZSTD_inBuffer in{in_buf.get(), 0, 0};
  bool src_done = false;
  // The last ZSTD_decompressStream result: 0 when a frame has just ended
  // (or none has begun), so the source may end there and nowhere else.
  size_t pending = 0;
  // The last call filled the caller's buffer: the decoder may hold more
  // output and must run again before the input counts as used up.
  bool flush = false;

  ~State() { ZSTD_freeDCtx(dctx); }
};

ZstdReader::ZstdReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZstdReader::~ZstdReader() = default;

base::Result<std::unique_ptr<ZstdReader>> ZstdReader::New(ByteStream& src) {
  auto state = std::make_unique<State>();
  state->src = &src;
  state->dctx = ZSTD_createDCtx();
  if (state->dctx == nullptr) return base::Fail(base::Error("zstd: out of memory"));
  return std::unique_ptr<ZstdReader>(new ZstdReader(std::move(state)));
}

base::Result<size_t> ZstdReader::Read(uint8_t* buf, size_t n) {
  State& s = *state_;
  for (;;) {
    const bool drained = s.in.pos == s.in.size && !s.flush;
    if (drained && !s.src_done) {
      Q_ASSIGN_OR_RETURN(size_t got, s.src->Read(s.in_buf.get(), s.in_cap));
      s.in = ZSTD_inBuffer{s.in_buf.get(), got, 0};
      s.src_done = got == 0;
      continue;
    }
    if (drained) {
      if (s.pending != 0) return base::Fail(base::Errorf("zstd: %w", kErrUnexpectedEOF));
      return size_t{0};
    }
    ZSTD_outBuffer out{buf, n, 0};
    const size_t in_before = s.in.pos;
    size_t r = ZSTD_decompressStream(s.dctx, &out, &s.in);
    if (ZSTD_isError(r)) return base::Fail(ZstdError(r));
    // A call that moved nothing (a flush after a frame ended) says nothing
    // about where the frame stands.
    if (out.pos > 0 || s.in.pos != in_before) s.pending = r;
    s.flush = out.pos == out.size;
    if (out.pos > 0) return out.pos;
  }
}

}  // namespace quorlet::node::metrics
