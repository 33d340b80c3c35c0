// The install ledger: the host's record of what installations created, so
// that removal takes away exactly that. One JSON file, root's, mode 0600,
// in the execution daemon's directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorlet::node::platform {

// Something further that uninstall offers to remove one by one.
struct LedgerItem {
  std::string kind;  // "db", "account" or "firewall"
  std::string name;  // not blank
  std::string path;  // anything; written only when not empty

  friend bool operator==(const LedgerItem&, const LedgerItem&) = default;
};

struct Ledger {
  int64_t version = 0;  // only 1 is valid
  // Managed paths, each clean and absolute.
  std::vector<std::string> created;
  // An installation created the service account; written only when true.
  bool user_created = false;
  // Written only when not empty.
  std::vector<LedgerItem> items;

  friend bool operator==(const Ledger&, const Ledger&) = default;
};

inline constexpr int64_t kLedgerVersion = 1;

// Whether kind is one an item may have, compared exactly.
bool ValidItemKind(std::string_view kind);

// The first rule the ledger breaks: a version other than 1, a created path
// that is not absolute, not clean or not managed (kErrPathOutsideAllowlist),
// an item of unknown kind or with a blank name (kErrInvalidLedgerContent).
base::Status ValidateLedger(const Ledger& ledger);

// The file's bytes: two-space-indented JSON, members in their fixed order,
// one line end after the closing brace. The same ledger always gives the
// same bytes. Fails for a text that is not UTF-8.
base::Result<std::string> EncodeLedger(const Ledger& ledger);

// Reads a ledger file's bytes. A member name matches its field exactly or,
// when no member does, without regard to case; of several matches the
// last one counts. Unknown members are ignored, absent ones keep their
// empty value, null keeps it too (a null list is empty). Refused: malformed
// JSON, a byte-order mark, an empty text, text after the value, a value of
// the wrong type, a version that is not an integer.
base::Result<Ledger> DecodeLedger(std::string_view text);

}  // namespace quorlet::node::platform
