#include "node/platform/temp_name.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/random.h"

namespace quorlet::node::platform {

base::Result<std::string> RandomNumberText() {
  std::array<uint8_t, sizeof(uint64_t)> bytes;
  Q_TRY(crypto::RandomBytes(bytes));
  uint64_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return std::to_string(value);
}

}  // namespace quorlet::node::platform
