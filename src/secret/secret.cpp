/*
 * Keeps a private string and overwrites its buffer whenever the value is replaced, moved away or
 * destroyed. The printing and JSON functions ignore the content and write the fixed text.
 */
#include "secret/secret.h"

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/zero.h"
#include "crypto/errors.h"
#include "crypto/hash.h"

namespace quorlet::secret {
namespace {

// Zeroes the whole buffer, not just the current length: a moved-from or
// shrunk string keeps old bytes in its spare capacity.
void Wipe(std::string& s) noexcept {
  // Growing to the capacity does not reallocate, so the bytes zeroed next are in the same buffer.
  s.resize(s.capacity());
  base::SecureZero(s);
  s.clear();
}

}  // namespace

// Moving a short string copies its characters, so the parameter is wiped too.
Secret::Secret(std::string value) : value_(std::move(value)) { Wipe(value); }

Secret::Secret(Secret&& other) noexcept : value_(std::move(other.value_)) {
  Wipe(other.value_);
}

Secret& Secret::operator=(const Secret& other) {
  // Without this check, assigning a secret to itself would wipe the value before copying it.
  if (this != &other) {
    Wipe(value_);
    value_ = other.value_;
  }
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe(value_);
    value_ = std::move(other.value_);
    Wipe(other.value_);
  }
  return *this;
}

Secret::~Secret() { Wipe(value_); }

// Digests have the same length whatever the inputs, and are zeroed because they derive from the
// secrets.
bool Secret::Equal(const Secret& other) const {
  crypto::Sha256Digest a = crypto::Sha256(base::AsBytes(value_));
  crypto::Sha256Digest b = crypto::Sha256(base::AsBytes(other.value_));
  const bool equal = crypto::ConstantTimeEqual(a, b);
  base::SecureZero(a);
  base::SecureZero(b);
  return equal;
}

std::ostream& operator<<(std::ostream& os, const Secret&) { return os << kRedacted; }

void to_json(nlohmann::json& j, const Secret&) { j = std::string(kRedacted); }

void to_json(nlohmann::ordered_json& j, const Secret&) { j = std::string(kRedacted); }

}  // namespace quorlet::secret
