/*
 * Keeps one token in one file. Set trims the token, makes the directory and replaces the whole
 * file; Get trims again and treats a missing and a blank file alike as no token. With shared_dir_
 * set, both go through variants that check ownership on an open descriptor before they use it:
 * ReadShared that of the file, WriteShared that of the directory.
 */
#include "cmd/quorlet/auth/token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/codec.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/replace_file.h"
#include "crypto/random.h"

namespace quorlet::cmd {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

// ".token." and 16 random hexadecimal digits and ".tmp", beside the file.
base::ReplaceOptions PrivateFile(std::string name) {
  return {.temp_name = [name = std::move(name)](int) -> base::Result<std::string> {
            // New random bytes are drawn at each call, so asking again gives another name.
            std::array<uint8_t, 8> nonce;
            Q_TRY(crypto::RandomBytes(nonce));
            return "." + name + "." + base::EncodeHex(nonce) + ".tmp";
          },
          .mode = 0600};
}

base::Error ReplaceError(const base::ReplaceFailure& failure) {
  return base::Errorf("write token file: %w", failure.cause);
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  const size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  // A character to keep exists by now, so the second search cannot fail. For " ab " it finds 2 and
  // start is 1, which gives a length of 2.
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

base::Result<std::string> FileTokenStore::Get() {
  base::Result<std::string> content = shared_dir_ ? ReadShared() : base::ReadFile(path_);
  if (!content) {
    if (base::Is(content.error(), base::kErrNotExist)) return base::Fail(ErrNoToken);
    return base::Fail(base::Errorf("read token file: %w", content.error()));
  }
  std::string_view token = TrimSpace(*content);
  if (token.empty()) return base::Fail(ErrNoToken);
  return std::string(token);
}

base::Result<std::string> FileTokenStore::ReadShared() const {
  // O_NOFOLLOW makes the open fail on a link in the last part of the path, and O_NONBLOCK keeps it
  // from hanging on a FIFO.
  base::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::PathError("open", path_, errno));
  struct stat st {};
  // The descriptor is examined and not the path, so the file checked is the one read below, even
  // if the path is changed in between.
  if (::fstat(fd.Get(), &st) != 0) return base::Fail(base::PathError("stat", path_, errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != owner_) {
    return base::Fail(base::Errorf("%s is not a regular file owned by user %d", path_, owner_));
  }
  std::string content;
  if (int err = base::ReadAll(fd.Get(), content); err != 0) {
    return base::Fail(base::PathError("read", path_, err));
  }
  return content;
}

base::Status FileTokenStore::Set(std::string_view token) {
  const std::string dir = base::DirName(path_);
  if (auto made = base::MkdirAll(dir, 0700); !made) {
    return base::Fail(base::Errorf("create token dir: %w", made.error()));
  }
  // A token of white space alone is stored as "\n", which Get reports as ErrNoToken.
  const std::string content = std::string(TrimSpace(token)) + "\n";
  if (shared_dir_) return WriteShared(content);
  auto replaced = base::ReplaceFile(path_, content, PrivateFile(base::BaseName(path_)));
  if (!replaced) return base::Fail(ReplaceError(replaced.error()));
  return base::Ok();
}

base::Status FileTokenStore::WriteShared(std::string_view content) const {
  const std::string dir = base::DirName(path_);
  // The descriptor stays open for the replacement, which works relative to it, so the directory
  // that passed the checks is the one written to.
  base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.Valid()) {
    return base::Fail(base::Errorf("create token dir: %w", base::PathError("open", dir, errno)));
  }
  struct stat st {};
  if (::fstat(dir_fd.Get(), &st) != 0) {
    return base::Fail(base::Errorf("create token dir: %w", base::PathError("stat", dir, errno)));
  }
  // The mask keeps the set-ID and sticky bits, so 01700 is refused as well as 0750. A directory
  // that was already there is not adjusted, only refused.
  if (st.st_uid != owner_ || (st.st_mode & 07777) != 0700) {
    return base::Fail(base::Errorf(
        "create token dir: %s must be a directory of mode 0700 owned by user %d", dir, owner_));
  }
  const std::string name = base::BaseName(path_);
  auto replaced = base::ReplaceFileAt(dir_fd.Get(), dir, name, content, PrivateFile(name));
  if (!replaced) return base::Fail(ReplaceError(replaced.error()));
  return base::Ok();
}

base::Status FileTokenStore::Delete() {
  // unlink removes a link itself and not its target. A file already gone counts as deleted.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(
        base::Errorf("delete token file: %w", base::PathError("remove", path_, errno)));
  }
  return base::Ok();
}

}  // namespace quorlet::cmd
