// Where the token file lies when the secret store cannot serve.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/quorlet/auth/token_store.h"

namespace quorlet::cmd {

struct TokenPath {
  std::string path;
  // Under the temporary directory, which other users share.
  bool shared_dir = false;
};

struct TokenPathEnv {
  // An environment variable; empty when unset.
  std::function<std::string(const char* name)> getenv;
  // The current user's home from the account database; empty when none.
  std::function<std::string()> account_home;
};

// The process's own environment and account database.
TokenPathEnv SystemTokenPathEnv();

// QUORLET_CONFIG_DIR/token; else HOME (or the account's home)
// /.config/quorlet/token; else TMPDIR (or /tmp)/.quorlet/token. Cleaned.
TokenPath DefaultTokenPath(const TokenPathEnv& env = SystemTokenPathEnv());

// The secret store over a token file at DefaultTokenPath(), computed now.
std::unique_ptr<TokenStore> NewDefaultTokenStore();

}  // namespace quorlet::cmd
