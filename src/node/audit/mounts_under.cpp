#include "node/audit/mounts_under.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <utility>

#include "base/format.h"

namespace quorlet::node::audit {
namespace {

// Far beyond any line the kernel writes: each of its two paths is at most
// PATH_MAX, four bytes per escaped character.
constexpr size_t kMaxLine = 64 * 1024;

// The field's text with the kernel's escapes (a backslash and three octal
// digits, for space, tab, line feed and backslash) undone; nullopt when an
// escape is cut short.
std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (i + 3 >= field.size()) return std::nullopt;
    int value = 0;
    for (size_t j = i + 1; j <= i + 3; ++j) {
      if (field[j] < '0' || field[j] > '7') return std::nullopt;
      value = value * 8 + (field[j] - '0');
    }
    if (value > 0xff) return std::nullopt;
    out += static_cast<char>(value);
    i += 3;
  }
  return out;
}

bool AtOrUnder(std::string_view path, std::string_view dir) {
  if (dir == "/") return true;
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

std::optional<std::string> MountsUnder::Entry(std::string_view line, std::string_view dir) {
  // ID, parent ID, major:minor, root, mount point, then the rest.
  std::array<std::string_view, 5> fields;
  for (std::string_view& field : fields) {
    const size_t end = line.find(' ');
    if (end == 0 || end == std::string_view::npos) return std::nullopt;
    field = line.substr(0, end);
    line.remove_prefix(end + 1);
  }
  auto mount_point = Unescape(fields[4]);
  if (!mount_point) return std::nullopt;
  if (!AtOrUnder(*mount_point, dir)) return std::string();
  return std::string(fields[0]) + " " + *mount_point;
}

base::Result<std::unique_ptr<MountsUnder>> MountsUnder::Open(int dir_fd) {
  std::array<char, PATH_MAX> path;
  const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
  const ssize_t n = ::readlink(link.c_str(), path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) == path.size() || path[0] != '/') {
    return base::Fail(
        base::Errorf("readlink %s: %w", link, base::Error::Errno(n < 0 ? errno : ENAMETOOLONG)));
  }
  base::UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table.Valid()) {
    return base::Fail(base::Errorf("open /proc/self/mountinfo: %w", base::Error::Errno(errno)));
  }
  std::unique_ptr<MountsUnder> mounts(
      new MountsUnder(std::move(table), std::string(path.data(), static_cast<size_t>(n))));
  auto seen = mounts->Look();
  if (!seen) return base::Fail(base::Error("cannot read /proc/self/mountinfo"));
  mounts->seen_ = std::move(*seen);
  return mounts;
}

bool MountsUnder::Changed() {
  struct pollfd p{.fd = table_.Get(), .events = POLLPRI, .revents = 0};
  // Each poll tells of the changes since the one before; the table is
  // read after it, so a change during the read is told at the next.
  if (::poll(&p, 1, 0) == 0) return false;
  auto now = Look();
  if (!now) return true;
  if (*now == seen_) return false;
  seen_ = std::move(*now);
  return true;
}

std::optional<std::string> MountsUnder::Look() const {
  if (::lseek(table_.Get(), 0, SEEK_SET) != 0) return std::nullopt;
  std::string under;
  std::string line;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(table_.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    std::string_view piece(buffer.data(), static_cast<size_t>(n));
    while (!piece.empty()) {
      const size_t end = piece.find('\n');
      line.append(piece.substr(0, end));
      if (line.size() > kMaxLine) return std::nullopt;
      if (end == std::string_view::npos) break;
      piece.remove_prefix(end + 1);
      auto entry = Entry(line, dir_);
      if (!entry) return std::nullopt;
      if (!entry->empty()) under.append(*entry).append("\n");
      line.clear();
    }
  }
  // The table ends each line with a line feed.
  if (!line.empty()) return std::nullopt;
  return under;
}

}  // namespace quorlet::node::audit
