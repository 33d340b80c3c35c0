// The archive itself, written with libarchive: ustar headers (a pax header
// only for a name too long for them), no owner, whole-second times, and a
// Zstandard stream of the compressor's default level around it.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/time.h"
#include "node/uninstall/backup.h"

namespace quorlet::node::uninstall {
namespace {

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// Where the compressed bytes go. Keeps the file's own failure, so that a
// full disk stays recognisable behind libarchive's report.
struct Sink {
  platform::TempFile* out;
  std::optional<base::Error> failed;
};

la_ssize_t WriteOut(archive* a, void* data, const void* buf, size_t n) {
  auto* sink = static_cast<Sink*>(data);
  auto written = sink->out->Write(base::ByteView(static_cast<const uint8_t*>(buf), n));
  if (!written) {
    if (!sink->failed) sink->failed = written.error();
    archive_set_error(a, EIO, "%s", written.error().Text().c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

base::Error Cause(archive* a, const Sink& sink) {
  if (sink.failed) return *sink.failed;
  const char* text = archive_error_string(a);
  return base::Error(text != nullptr ? text : "unknown archive error");
}

// A header with no owner: user and group 0, no names.
Entry Header(const std::string& name, mode_t type, mode_t perm, int64_t size, int64_t mtime) {
  Entry entry(archive_entry_new());
  if (!entry) return entry;
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), type);
  archive_entry_set_perm(entry.get(), perm);
  archive_entry_set_size(entry.get(), size);
  archive_entry_set_mtime(entry.get(), mtime, 0);
  archive_entry_set_uid(entry.get(), 0);
  archive_entry_set_gid(entry.get(), 0);
  return entry;
}

// libarchive warns about a name it writes as raw bytes; the entry is
// written all the same.
bool HeaderWritten(int rc) { return rc == ARCHIVE_OK || rc == ARCHIVE_WARN; }

}  // namespace

base::Status WriteArchive(platform::TempFile& out, platform::FS& fs, std::string_view root,
                          const std::set<std::string>& dirs,
                          const std::vector<RecordFile>& records) {
  Sink sink{.out = &out, .failed = std::nullopt};
  std::unique_ptr<archive, WriterFree> tar(archive_write_new());
  if (!tar) return base::Fail(base::Errorf("zstd writer: %w", base::Error::Errno(ENOMEM)));
  archive* a = tar.get();
  // Only the two end blocks after the last entry, no padding to a tape's
  // record size.
  if (archive_write_add_filter_zstd(a) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open2(a, &sink, nullptr, WriteOut, nullptr, nullptr) != ARCHIVE_OK) {
    return base::Fail(base::Errorf("zstd writer: %w", Cause(a, sink)));
  }
  const auto now = [] { return base::UnixSeconds(base::SystemClock().Now()); };

  for (const std::string& dir : dirs) {
    Entry entry = Header(dir + "/", AE_IFDIR, 0700, 0, now());
    if (!entry || !HeaderWritten(archive_write_header(a, entry.get()))) {
      return base::Fail(base::Errorf("tar dir header %s: %w", dir, Cause(a, sink)));
    }
  }
  const std::string prefix = std::string(root) + "/";
  for (const RecordFile& record : records) {
    if (record.dir) continue;  // the directory entries cover it
    if (!record.path.starts_with(prefix) || record.path.size() == prefix.size()) {
      return base::Fail(base::Errorf("rel %s: %w", record.path,
                                     base::Errorf("not below %s", root)));
    }
    const std::string name = record.path.substr(prefix.size());
    auto content = fs.ReadFile(record.path);
    if (!content) {
      // Dropped by its store since the walk.
      if (base::Is(content.error(), base::kErrNotExist)) continue;
      return base::Fail(base::Errorf("read %s: %w", record.path, content.error()));
    }
    if (static_cast<int64_t>(content->size()) != record.size) {
      return base::Fail(base::Errorf("%w %s", ErrSizeChanged, record.path));
    }
    Entry entry = Header(name, AE_IFREG, 0600, record.size, now());
    if (!entry || !HeaderWritten(archive_write_header(a, entry.get()))) {
      return base::Fail(base::Errorf("tar header %s: %w", record.path, Cause(a, sink)));
    }
    if (!content->empty() &&
        archive_write_data(a, content->data(), content->size()) !=
            static_cast<la_ssize_t>(content->size())) {
      return base::Fail(base::Errorf("tar write %s: %w", record.path, Cause(a, sink)));
    }
  }
  // One call ends both: the end blocks go into the compressor, which then
  // finishes its frame. What the file refused is the frame's failure.
  if (archive_write_close(a) != ARCHIVE_OK) {
    if (sink.failed) return base::Fail(base::Errorf("close zstd: %w", *sink.failed));
    return base::Fail(base::Errorf("close tar: %w", Cause(a, sink)));
  }
  return base::Ok();
}

}  // namespace quorlet::node::uninstall
