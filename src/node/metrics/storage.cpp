#include "node/metrics/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <set>

#include "base/codec.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/replace_file.h"
#include "crypto/random.h"
#include "node/metrics/day_file.h"
#include "node/metrics/file_date.h"
#include "node/metrics/zstd_stream.h"
#include "trust/code.h"

namespace quorlet::node::metrics {
namespace {

constexpr std::string_view kPlainSuffix = ".cbor";
constexpr std::string_view kZstSuffix = ".cbor.zst";
constexpr std::string_view kTmpSuffix = ".tmp";

base::Error StorageErr(std::string_view format, const base::Error& cause) {
  return base::Errorf(format, trust::kTrustStorage.Err(), cause);
}

// Whether a file exists; a failure other than its absence is returned.
base::Result<bool> Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return base::Fail(base::Error::Errno(errno));
}

base::Result<base::UniqueFd> OpenFile(const std::string& path, int flags) {
  base::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  if (!fd.Valid()) return base::Fail(base::PathError("open", path, errno));
  return fd;
}

base::Status Write(int fd, base::ByteView data) {
  if (int err = base::WriteAll(fd, data)) return base::Fail(base::Error::Errno(err));
  return {};
}

base::Status SyncDir(const std::string& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::PathError("open", dir, errno));
  return base::SyncDir(fd.Get(), dir);
}

// Temporary names beside `target`: its name, "." and 16 random hexadecimal
// digits, then ".tmp", so that no two writers ever share one.
base::TempFile::NameFn TempNameFor(const std::string& target) {
  return [name = base::BaseName(target)](int) -> base::Result<std::string> {
    std::array<uint8_t, 8> nonce;
    Q_TRY(crypto::RandomBytes(nonce));
    return name + "." + base::EncodeHex(nonce) + std::string(kTmpSuffix);
  };
}

// The compression's text for the step of the archive's replacement that
// failed; the failures met while compressing carry their own.
base::Error CompressFailure(const base::ReplaceFailure& failure) {
  switch (failure.step) {
    case base::ReplaceStep::kOpenDir:
    case base::ReplaceStep::kCreate:
    case base::ReplaceStep::kChown:
    case base::ReplaceStep::kChmod:
      return StorageErr("%w: open tmp zst failed: %w", failure.cause);
    case base::ReplaceStep::kWrite:
      return failure.cause;
    case base::ReplaceStep::kSync:
      return StorageErr("%w: sync tmp zst failed: %w", failure.cause);
    case base::ReplaceStep::kSyncDir:
      return StorageErr("%w: sync dir failed: %w", failure.cause);
    case base::ReplaceStep::kClose:
    case base::ReplaceStep::kCheck:
    case base::ReplaceStep::kRename:
      break;
  }
  return StorageErr("%w: rename zst failed: %w", failure.cause);
}

// Expands the compressed file src into dst through a temporary file.
base::Status DecompressFile(const std::string& src, const std::string& dst) {
  Q_ASSIGN_OR_RETURN(base::UniqueFd in, OpenFile(src, O_RDONLY));
  FdStream in_stream(in.Get());
  Q_ASSIGN_OR_RETURN(auto reader, ZstdReader::New(in_stream));
  auto copy = [&](base::TempFile& out) -> base::Status {
    uint8_t buf[64 * 1024];
    for (;;) {
      Q_ASSIGN_OR_RETURN(size_t got, reader->Read(buf, sizeof buf));
      if (got == 0) return {};
      Q_TRY(Write(out.Fd(), base::ByteView(buf, got)));
    }
  };
  auto replaced = base::ReplaceFile(
      dst, copy, base::ReplaceOptions{.temp_name = TempNameFor(dst), .sync_file = true});
  if (!replaced) return base::Fail(std::move(replaced).error().cause);
  return {};
}

base::Result<std::vector<Point>> ReadPlainFile(const std::string& path) {
  Q_ASSIGN_OR_RETURN(base::UniqueFd fd, OpenFile(path, O_RDONLY));
  FdStream stream(fd.Get());
  return ReadPointsFromStream(stream);
}

base::Result<std::vector<Point>> ReadZstFile(const std::string& path) {
  Q_ASSIGN_OR_RETURN(base::UniqueFd fd, OpenFile(path, O_RDONLY));
  FdStream stream(fd.Get());
  Q_ASSIGN_OR_RETURN(auto reader, ZstdReader::New(stream));
  return ReadPointsFromStream(*reader);
}

struct DirEntry {
  std::string name;
  bool is_dir;
};

base::Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", dir, errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return base::Fail(base::PathError("readdir", dir, err));
  }
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return base::Fail(base::PathError("readdir", dir, err));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::move(name), is_dir});
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

base::Result<std::unique_ptr<Storage>> OpenStorage(const std::string& dir) {
  if (!dir.empty()) {
    if (auto s = base::MkdirAll(dir, 0700); !s) {
      return base::Fail(StorageErr("%w: %w", s.error()));
    }
  }
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return base::Fail(trust::kTrustStorage.Err());
  }
  return std::make_unique<Storage>(dir);
}

void Storage::SetLogger(base::Logger logger) {
  std::lock_guard lock(mu_);
  logger_ = std::move(logger);
}

base::Status Storage::Load(base::WallTime now) {
  std::lock_guard lock(mu_);
  active_day_ = DayOf(now);
  if (auto s = RotateLocked(now); !s) {
    return base::Fail(StorageErr("%w: read metrics dir failed: %w", s.error()));
  }
  return {};
}

base::Status Storage::Append(const base::Context& ctx, const Point& point, base::WallTime now) {
  Q_TRY(ctx.Err());
  std::lock_guard lock(mu_);
  const std::string day = DayOf(now);
  if (!active_day_.empty() && active_day_ != day) (void)CompressDayLocked(active_day_);
  active_day_ = day;

  const std::string path = PathOf(day + std::string(kPlainSuffix));
  const std::string zst = PathOf(day + std::string(kZstSuffix));
  struct stat st;
  const bool plain_missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
  if (plain_missing && ::stat(zst.c_str(), &st) == 0) {
    // A day that receives records again continues its archive. Should the
    // archive not expand, the day takes no records: a fresh plain file
    // would later replace the intact archive on compression.
    if (auto s = DecompressFile(zst, path); !s) {
      return base::Fail(StorageErr("%w: expand compressed day failed: %w", s.error()));
    }
    tail_checked_.clear();
    // Only once the new name is on the disk may the archive go.
    if (SyncDir(dir_)) ::unlink(zst.c_str());
  }

  const base::Bytes record = EncodePoint(point);
  if (record.size() > kMaxRecordLength) {
    // The reader refuses such a record, and with it the whole day.
    return base::Fail(base::Errorf(
        "%w: cbor marshal failed: %w", trust::kTrustState.Err(),
        base::Errorf("record of %d bytes exceeds %d", record.size(), kMaxRecordLength)));
  }

  auto fd = OpenFile(path, O_RDWR | O_CREAT | O_APPEND);
  if (!fd) return base::Fail(StorageErr("%w: open metric file failed: %w", fd.error()));
  if (tail_checked_ != path) {
    if (auto s = TrimPartialTail(fd->Get()); !s) {
      return base::Fail(StorageErr("%w: trim partial record failed: %w", s.error()));
    }
    tail_checked_ = path;
  }
  const off_t before = ::lseek(fd->Get(), 0, SEEK_END);
  // A record cut short would make the whole day unreadable: undo it.
  auto roll_back = [&](std::string_view format, const base::Error& err) {
    if (before < 0 || ::ftruncate(fd->Get(), before) != 0) tail_checked_.clear();
    return base::Fail(StorageErr(format, err));
  };
  const uint32_t n = static_cast<uint32_t>(record.size());
  const uint8_t prefix[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  if (auto s = Write(fd->Get(), prefix); !s) {
    return roll_back("%w: write length prefix failed: %w", s.error());
  }
  if (auto s = Write(fd->Get(), record); !s) {
    return roll_back("%w: write cbor record failed: %w", s.error());
  }
  if (::fsync(fd->Get()) != 0) {
    return base::Fail(StorageErr("%w: sync failed: %w", base::PathError("sync", path, errno)));
  }
  return {};
}

base::Status Storage::CompressDay(const std::string& day) {
  std::lock_guard lock(mu_);
  return CompressDayLocked(day);
}

base::Status Storage::CompressDayLocked(const std::string& day) {
  const std::string path = PathOf(day + std::string(kPlainSuffix));
  auto content = base::ReadFile(path);
  if (!content) {
    if (base::Is(content.error(), base::kErrNotExist)) return {};
    return base::Fail(StorageErr("%w: read cbor failed: %w", content.error()));
  }
  if (!content->empty()) {
    const std::string zst = PathOf(day + std::string(kZstSuffix));
    auto compress = [&](base::TempFile& out) -> base::Status {
      auto writer = ZstdWriter::New(out.Fd());
      if (!writer) {
        return base::Fail(StorageErr("%w: create zstd writer failed: %w", writer.error()));
      }
      if (auto s = (*writer)->Write(base::AsBytes(*content)); !s) {
        return base::Fail(StorageErr("%w: write zstd failed: %w", s.error()));
      }
      if (auto s = (*writer)->Close(); !s) {
        return base::Fail(StorageErr("%w: close zstd writer failed: %w", s.error()));
      }
      return {};
    };
    // The plain file may go only once the archive's name is on the disk.
    auto replaced = base::ReplaceFile(
        zst, compress,
        base::ReplaceOptions{.temp_name = TempNameFor(zst), .sync_file = true, .sync_dir = true});
    if (!replaced) return base::Fail(CompressFailure(replaced.error()));
  }
  ::unlink(path.c_str());
  if (tail_checked_ == path) tail_checked_.clear();
  return {};
}

base::Status Storage::Rotate(base::WallTime now) {
  std::lock_guard lock(mu_);
  return RotateLocked(now);
}

base::Status Storage::RotateLocked(base::WallTime now) {
  Q_ASSIGN_OR_RETURN(std::vector<DirEntry> entries, ListDir(dir_));
  const std::string today = DayOf(now);
  std::vector<std::pair<std::string, std::string>> dated;  // name, date
  std::set<std::string> days;
  for (const DirEntry& e : entries) {
    if (e.is_dir) continue;
    if (auto date = ParseFileDate(e.name)) {
      days.insert(*date);
      dated.emplace_back(e.name, std::move(*date));
    }
  }
  // A file expires once its day is a week before today and not one of the
  // eight newest days on record: with the clock ahead, the newest day on
  // record is a wrong today, and the days before it are the only true
  // history there is. A today on record without the day before it may be
  // such a wrong today, so it takes none of the eight places from the days
  // before it. A store in use every day has yesterday on record, and a
  // today that has it counts as before.
  if (days.contains(today) && !days.contains(DayOf(now - std::chrono::hours(24)))) {
    days.erase(today);
  }
  constexpr size_t kKeptDays = kRetentionDays + 1;
  const std::string cutoff =
      days.size() < kKeptDays ? std::string()
                              : std::min(DayOf(now - std::chrono::hours(24 * kRetentionDays)),
                                         *std::prev(days.end(), kKeptDays));
  for (const auto& [name, date] : dated) {
    if (date < cutoff) {
      const std::string path = PathOf(name);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        logger_.Warn("metrics: failed to delete expired file",
                     {{"file", name}, {"err", base::PathError("remove", path, errno)}});
      }
    } else if (name.ends_with(kPlainSuffix) && date < today) {
      (void)CompressDayLocked(date);
    }
  }
  return {};
}

base::Result<std::vector<Point>> Storage::ReadDay(const base::Context& ctx,
                                                  const std::string& day) {
  Q_TRY(ctx.Err());
  std::lock_guard lock(mu_);
  return ReadDayLocked(day);
}

base::Result<std::vector<Point>> Storage::ReadDayLocked(const std::string& day) {
  struct Source {
    std::string path;
    base::Result<std::vector<Point>> (*read)(const std::string&);
    const char* failure;
  };
  // The compressed file first: its points win over plain ones of the same TS.
  const Source sources[] = {
      {PathOf(day + std::string(kZstSuffix)), ReadZstFile,
       "%w: failed to read compressed file %s: %w"},
      {PathOf(day + std::string(kPlainSuffix)), ReadPlainFile, "%w: failed to read file %s: %w"},
  };
  std::vector<Point> kept;
  std::set<int64_t> seen;
  for (const Source& src : sources) {
    auto exists = Exists(src.path);
    if (!exists) {
      return base::Fail(base::Errorf("%w: stat %s failed: %w", trust::kTrustStorage.Err(),
                                     src.path, exists.error()));
    }
    if (!*exists) continue;
    auto points = src.read(src.path);
    if (!points) {
      return base::Fail(
          base::Errorf(src.failure, trust::kTrustStorage.Err(), src.path, points.error()));
    }
    for (Point& p : *points) {
      if (seen.insert(p.ts).second) kept.push_back(std::move(p));
    }
  }
  std::sort(kept.begin(), kept.end(),
            [](const Point& a, const Point& b) { return a.ts < b.ts; });
  return kept;
}

}  // namespace quorlet::node::metrics
