// The login token in the desktop secret store, reached through the
// `secret-tool` program; the token file stands in whenever the program is
// missing or its run fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "cmd/quorlet/auth/token_store.h"

namespace quorlet::cmd {

// Runs secret-tool with args and, when given, input on its standard input;
// gives its standard output.
using SecretTool = std::function<base::Result<std::string>(const std::vector<std::string>& args,
                                                           std::optional<std::string_view> input)>;

// The program found on the search path (the system's own for root), each
// run bounded by `limit` of its own, whatever the command's context; its
// standard error is dropped.
SecretTool SystemSecretTool(std::string program = "secret-tool",
                            base::Duration limit = std::chrono::seconds(5));

class OSKeyringStore final : public TokenStore {
 public:
  OSKeyringStore(FileTokenStore fallback, SecretTool tool = SystemSecretTool())
      : fallback_(std::move(fallback)), tool_(std::move(tool)) {}

  // Clears the secret store's entry, its result disregarded, then the file.
  base::Status Delete() override;
  base::Result<std::string> Get() override;
  // Once the secret store holds the token, an older token file goes, so
  // that a later failed lookup cannot fall back to another login's token.
  base::Status Set(std::string_view token) override;

  const FileTokenStore& Fallback() const { return fallback_; }

 private:
  FileTokenStore fallback_;
  SecretTool tool_;
};

}  // namespace quorlet::cmd
