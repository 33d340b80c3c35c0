/*
 * Lists the accounts of a passwd file that pass the account rule and agree with the system user
 * database. List pulls lines from a bounded reader, parses each one, drops those that are
 * malformed or not allowed, and has Confirm check the IDs and fetch the groups. Dropped lines cost
 * no database lookup, but a read error, an overlong line or a failed confirmation ends the listing
 * without a partial result.
 */
#include "node/term/os_accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "base/fd.h"
#include "base/format.h"
#include "node/term/code.h"
#include "node/term/passwd.h"

namespace quorlet::node::term {
namespace {

constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxPwBuffer = 1 << 20;
constexpr int kMaxGroups = 65536;

// Reads a file as lines split at line feeds, none longer than kMaxLine.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed; nothing at the end of the file.
  base::Result<std::optional<std::string>> Next() {
    for (;;) {
      // Starts at scanned_, not start_, so a long line arriving over several reads is not searched
      // again from its beginning.
      size_t newline = buffer_.find('\n', scanned_);
      if (newline != std::string::npos) {
        // The limit excludes the line feed: 65536 bytes pass, 65537 fail.
        if (newline - start_ > kMaxLine) return base::Fail(kErrTermUser);
        std::string line = buffer_.substr(start_, newline - start_);
        start_ = scanned_ = newline + 1;
        return line;
      }
      // Applies the same limit before a line feed turns up, so a file without any cannot grow the
      // buffer without bound.
      if (buffer_.size() - start_ > kMaxLine) return base::Fail(kErrTermUser);
      if (eof_) {
        // Nothing is left over, so the file ended with a line feed or was empty; otherwise the
        // rest is returned as a last, unterminated line.
        if (start_ == buffer_.size()) return std::optional<std::string>();
        std::string line = buffer_.substr(start_);
        start_ = scanned_ = buffer_.size();
        return line;
      }
      buffer_.erase(0, start_);
      start_ = 0;
      // Must be set before the buffer grows: the bytes held now are searched, the ones about to be
      // read are not.
      scanned_ = buffer_.size();
      size_t held = buffer_.size();
      buffer_.resize(held + kReadChunk);
      ssize_t n = ::read(fd_, buffer_.data() + held, kReadChunk);
      // Cuts the buffer back to the bytes really read, so the zero padding never reaches a line,
      // even after a failed read.
      buffer_.resize(held + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(kErrTermUser);
      if (n == 0) eof_ = true;
    }
  }

 private:
  int fd_;
  std::string buffer_;
  size_t start_ = 0;    // where the next line begins in buffer_
  size_t scanned_ = 0;  // buffer_ before this holds no line feed of the next line
  bool eof_ = false;
};

struct DatabaseUser {
  uid_t uid;
  gid_t gid;
};

base::Result<DatabaseUser> LookupUser(const std::string& name) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit; 1024 bytes is then the start, doubled on ERANGE
  // up to 1 MiB.
  std::string buffer(hint > 0 ? static_cast<size_t>(hint) : 1024, '\0');
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < kMaxPwBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A zero rc with a null result means that no such user exists.
    if (rc != 0 || found == nullptr) return base::Fail(kErrTermUser);
    return DatabaseUser{pw.pw_uid, pw.pw_gid};
  }
}

base::Result<std::vector<uint32_t>> LookupGroups(const std::string& name, gid_t gid) {
  std::vector<gid_t> groups(64);
  for (;;) {
    // getgrouplist takes the capacity in count and puts the number of groups there.
    int count = static_cast<int>(groups.size());
    if (getgrouplist(name.c_str(), gid, groups.data(), &count) >= 0) {
      return std::vector<uint32_t>(groups.begin(), groups.begin() + count);
    }
    if (groups.size() >= static_cast<size_t>(kMaxGroups)) return base::Fail(kErrTermUser);
    // Uses the reported need when it exceeds the capacity, else doubles, so each retry has more
    // room until kMaxGroups.
    size_t wanted = count > static_cast<int>(groups.size()) ? static_cast<size_t>(count)
                                                              : groups.size() * 2;
    groups.resize(std::min(wanted, static_cast<size_t>(kMaxGroups)));
  }
}

// Confirms a passwd line against the user database and fills its groups.
base::Status Confirm(PasswdEntry& entry) {
  Q_ASSIGN_OR_RETURN(DatabaseUser user, LookupUser(entry.account.name));
  // Compares text, not numbers: a field "00" parses as 0 but differs from "0" and is refused.
  if (std::to_string(user.uid) != entry.uid_field || std::to_string(user.gid) != entry.gid_field) {
    return base::Fail(kErrTermUser);
  }
  Q_ASSIGN_OR_RETURN(entry.account.groups, LookupGroups(entry.account.name, user.gid));
  return base::Ok();
}

}  // namespace

base::Result<std::vector<Account>> OSAccounts::List(const base::Context& ctx) {
  base::UniqueFd fd(::open(passwd_path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(kErrTermUser);
  LineReader reader(fd.Get());
  std::vector<Account> accounts;
  for (;;) {
    Q_ASSIGN_OR_RETURN(std::optional<std::string> line, reader.Next());
    if (!line) return accounts;
    // Checked once per line, after the end-of-file test, so cancellation can stop a long listing
    // between lookups.
    if (auto done = ctx.Err(); !done) {
      return base::Fail(base::Errorf("list terminal accounts: %w", done.error()));
    }
    std::optional<PasswdEntry> entry = ParsePasswdLine(*line);
    if (!entry || !Allowed(entry->account)) continue;
    Q_TRY(Confirm(*entry));
    accounts.push_back(std::move(entry->account));
  }
}

}  // namespace quorlet::node::term
