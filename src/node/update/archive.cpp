#include "node/update/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "node/update/errors.h"

namespace quorlet::node::update {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr uint64_t kBlock = 512;
constexpr uint64_t kTypeFlagAt = 156;
// The tar reader is handed at most kChunk bytes at a time and holds back
// less than that of what it was handed, so an entry's own header block is
// still in a window of a few chunks once libarchive has read it.
constexpr uint64_t kWindow = 4 * kChunk;

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

base::Error LibError(archive* a) {
  const char* text = archive_error_string(a);
  return base::Error(text != nullptr ? text : "unknown archive error");
}

// The tar stream: the gzip reader's own output blocks, handed to the tar
// reader in place, at most a chunk at a time, with the latest kWindow bytes
// kept while entries are looked for. libarchive does not tell an entry's
// tar type flag, and reads types it does not know as regular files, so the
// flag is read from the entry's header block here.
class TarStream {
 public:
  explicit TarStream(archive* gzip) : gzip_(gzip), window_(kWindow) {}

  static la_ssize_t Read(archive* tar, void* self, const void** out) {
    return static_cast<TarStream*>(self)->Next(tar, out);
  }

  // The byte at `offset` of the tar stream, while it is kept.
  std::optional<uint8_t> At(uint64_t offset) const {
    if (offset >= delivered_ || delivered_ - offset > kWindow) return std::nullopt;
    return window_[offset % kWindow];
  }

  // Once the entry to read is found no header is looked at again, and its
  // content need not pass through the window.
  void StopKeeping() { keeping_ = false; }

 private:
  la_ssize_t Next(archive* tar, const void** out) {
    // A block stays valid until the next read of the gzip reader, which is
    // no earlier than the tar reader's next call here.
    while (left_ == 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int got = archive_read_data_block(gzip_, &block, &size, &offset);
      if (got == ARCHIVE_EOF) return 0;
      if (got != ARCHIVE_OK) {
        const int err = archive_errno(gzip_);
        archive_set_error(tar, err != 0 ? err : EIO, "%s", LibError(gzip_).Text().c_str());
        return ARCHIVE_FATAL;
      }
      next_ = static_cast<const uint8_t*>(block);
      left_ = size;
    }
    const size_t size = std::min(left_, kChunk);
    if (keeping_) {
      const size_t at = delivered_ % kWindow;
      const size_t first = std::min<size_t>(size, kWindow - at);
      std::memcpy(window_.data() + at, next_, first);
      std::memcpy(window_.data(), next_ + first, size - first);
    }
    *out = next_;
    next_ += size;
    left_ -= size;
    delivered_ += size;
    return static_cast<la_ssize_t>(size);
  }

  archive* gzip_;
  std::vector<uint8_t> window_;
  bool keeping_ = true;
  const uint8_t* next_ = nullptr;  // what is left of the gzip reader's block
  size_t left_ = 0;
  uint64_t delivered_ = 0;
};

// A plain regular file: libarchive reads it as one, without link or holes,
// and its header block, the one right before its data, has type flag "0"
// or none (libarchive already reads the latter as a directory when the
// name ends in "/").
base::Result<bool> IsRegularFile(archive* tar, archive_entry* entry, const TarStream& stream) {
  if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
      archive_entry_symlink(entry) != nullptr || archive_entry_sparse_count(entry) != 0) {
    return false;
  }
  const la_int64_t data_at = archive_filter_bytes(tar, 0);
  const std::optional<uint8_t> flag =
      data_at >= static_cast<la_int64_t>(kBlock)
          ? stream.At(static_cast<uint64_t>(data_at) - kBlock + kTypeFlagAt)
          : std::nullopt;
  if (!flag) return base::Fail(base::Error("entry header out of reach"));
  return *flag == '0' || *flag == '\0';
}

// The entry's path; null only when libarchive could convert it to neither
// form.
const char* PathOf(archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  return path != nullptr ? path : archive_entry_pathname_utf8(entry);
}

base::Result<base::Bytes> ReadEntry(archive* tar, archive_entry* entry) {
  uint64_t declared = 0;
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
    declared = static_cast<uint64_t>(archive_entry_size(entry));
  }
  if (declared > kMaxBinaryBytes) return base::Fail(ErrEntryTooLarge);
  base::Bytes content;
  content.reserve(declared);
  // The tar reader's blocks point into the tar stream's, so each byte is
  // copied once, into the reserved size. A regular file without a sparse
  // map comes in order from its start: the blocks are appended as they
  // come.
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int got = archive_read_data_block(tar, &block, &size, &offset);
    if (got == ARCHIVE_EOF) return content;
    if (got != ARCHIVE_OK) {
      return base::Fail(base::Errorf("read release archive entry: %w", LibError(tar)));
    }
    if (size > kMaxBinaryBytes - content.size()) return base::Fail(ErrEntryTooLarge);
    const auto* bytes = static_cast<const uint8_t*>(block);
    content.insert(content.end(), bytes, bytes + size);
  }
}

struct OpenedGzip {
  Reader reader;
  bool empty;
};

base::Result<OpenedGzip> OpenGzip(base::ByteView bytes) {
  Reader gzip(archive_read_new());
  if (!gzip) return base::Fail(base::Error("cannot allocate a reader"));
  if (archive_read_support_filter_gzip(gzip.get()) != ARCHIVE_OK ||
      archive_read_support_format_raw(gzip.get()) != ARCHIVE_OK ||
      archive_read_support_format_empty(gzip.get()) != ARCHIVE_OK ||
      archive_read_open_memory(gzip.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return base::Fail(LibError(gzip.get()));
  }
  // The raw reader takes any content except none at all; an empty tar
  // stream is an archive without entries.
  archive_entry* entry = nullptr;
  const int got = archive_read_next_header(gzip.get(), &entry);
  if (got != ARCHIVE_OK && got != ARCHIVE_EOF) return base::Fail(LibError(gzip.get()));
  // libarchive passes bytes it does not recognise through unchanged, and
  // would also undo a second gzip layer: exactly one is wanted.
  if (archive_filter_code(gzip.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return base::Fail(base::Error("not gzip data"));
  }
  if (archive_filter_count(gzip.get()) != 2) {
    return base::Fail(base::Error("gzip data inside gzip data"));
  }
  return OpenedGzip{std::move(gzip), got == ARCHIVE_EOF};
}

}  // namespace

base::Result<base::Bytes> ExtractBinary(base::ByteView bytes, std::string_view name) {
  auto gzip = OpenGzip(bytes);
  if (!gzip) return base::Fail(base::Errorf("open release archive: %w", gzip.error()));
  if (gzip->empty) return base::Fail(ErrNoBinaryEntry);
  TarStream stream(gzip->reader.get());
  Reader tar(archive_read_new());
  if (!tar || archive_read_support_format_tar(tar.get()) != ARCHIVE_OK ||
      archive_read_open(tar.get(), &stream, nullptr, &TarStream::Read, nullptr) != ARCHIVE_OK) {
    return base::Fail(base::Errorf("read release archive: %w",
                                   tar ? LibError(tar.get())
                                       : base::Error("cannot allocate a reader")));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int got = archive_read_next_header(tar.get(), &entry);
    if (got == ARCHIVE_EOF) return base::Fail(ErrNoBinaryEntry);
    if (got != ARCHIVE_OK && got != ARCHIVE_WARN) {
      return base::Fail(base::Errorf("read release archive: %w", LibError(tar.get())));
    }
    const char* path = PathOf(entry);
    if (path == nullptr || base::LastPathElement(path) != name) continue;
    auto regular = IsRegularFile(tar.get(), entry, stream);
    if (!regular) return base::Fail(base::Errorf("read release archive: %w", regular.error()));
    if (*regular) {
      stream.StopKeeping();
      return ReadEntry(tar.get(), entry);
    }
  }
}

}  // namespace quorlet::node::update
