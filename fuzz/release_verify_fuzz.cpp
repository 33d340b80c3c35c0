// Fuzzes the release verification inputs: the public key text, the
// minisign signature file and the checksum file. The input is cut at NUL
// bytes into the key, the signature file, the signed checksum file, the
// artifact and the artifact's name.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "node/update/checksums.h"
#include "node/update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace update = quorlet::node::update;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() < 4) {
    const size_t cut = rest.find('\0');
    if (cut == std::string_view::npos) break;
    parts.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  parts.push_back(rest);
  parts.resize(5);
  const auto bytes = [](std::string_view s) { return quorlet::base::AsBytes(s); };
  auto signature = update::VerifyMinisign(parts[0], bytes(parts[1]), bytes(parts[2]));
  auto checksum = update::VerifyChecksums(bytes(parts[2]), bytes(parts[3]), parts[4]);
  (void)signature;
  (void)checksum;
  return 0;
}
