// The login token of the PC commands: the desktop secret store when it can
// serve, else a file of the user's own.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace quorlet::cmd {

inline const base::Error ErrNoToken{"token store: no token stored"};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual base::Status Delete() = 0;
  virtual base::Result<std::string> Get() = 0;
  virtual base::Status Set(std::string_view token) = 0;
};

// The token file: the token without white space at its ends and one "\n",
// mode 0600, in a directory created with mode 0700. The file is replaced
// through a temporary file created exclusively beside it, never written
// through a link. In a shared directory (the temporary directory's
// fallback) the directory must also be a real directory of mode 0700
// owned by `owner`, and reading refuses a link or a file owned by anyone
// else, so another local user cannot plant or catch a token.
class FileTokenStore final : public TokenStore {
 public:
  explicit FileTokenStore(std::string path, bool shared_dir = false, uid_t owner = ::geteuid())
      : path_(std::move(path)), shared_dir_(shared_dir), owner_(owner) {}

  base::Status Delete() override;
  base::Result<std::string> Get() override;
  base::Status Set(std::string_view token) override;

  const std::string& Path() const { return path_; }

 private:
  base::Result<std::string> ReadShared() const;
  base::Status WriteShared(std::string_view content) const;

  std::string path_;
  bool shared_dir_;
  uid_t owner_;
};

// White space (blank, tab, line ends, vertical tab, form feed) cut from
// both ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace quorlet::cmd
