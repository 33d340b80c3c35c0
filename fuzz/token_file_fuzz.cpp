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
  static const std::string dir = [] {
    char templ[] = "/tmp/token-fuzz-XXXXXX";
    if (::mkdtemp(templ) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(dir); });
    return std::string(templ);
  }();
  const std::string path = dir + "/token";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (bool shared : {false, true}) {
    FileTokenStore store(path, shared);
    auto token = store.Get();
    if (!token) continue;
    if (token->empty() || quorlet::cmd::TrimSpace(*token) != *token) std::abort();
    const std::string read = *token;
    FileTokenStore again(dir + "/again", shared);
    if (!again.Set(read)) std::abort();
    auto back = again.Get();
    if (!back || *back != read) std::abort();
  }
  return 0;
}
