// The token file's reader over arbitrary file contents: no crash; a token
// it gives has no white space at its ends, and stored again it reads the
// same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cmd/quorlet/auth/token_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorlet::cmd::FileTokenStore;
  // Removed at exit, after the statics are gone: a plain array outlives them.
  static char dir[] = "/tmp/token-fuzz-XXXXXX";
  static const bool made = [] {
    if (::mkdtemp(dir) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(dir); });
    return true;
  }();
  (void)made;
  const std::string path = std::string(dir) + "/token";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (bool shared : {false, true}) {
    FileTokenStore store(path, shared);
    auto token = store.Get();
    if (!token) continue;
    if (token->empty() || quorlet::cmd::TrimSpace(*token) != *token) std::abort();
    const std::string read = *token;
    FileTokenStore again(std::string(dir) + "/again", shared);
    if (!again.Set(read)) std::abort();
    auto back = again.Get();
    if (!back || *back != read) std::abort();
  }
  return 0;
}
