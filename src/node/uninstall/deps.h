// What the uninstall procedure reaches the host, the operator and the
// catalogue through: it knows no terminal and no catalogue of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "node/platform/fs.h"
#include "node/platform/ledger.h"
#include "node/platform/platform.h"
#include "node/uninstall/notifier.h"

namespace quorlet::node::uninstall {

// The operator's answers.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // A yes/no question; an empty answer is `default_yes`, an unknown one no.
  virtual base::Result<bool> Confirm(std::string_view question, bool default_yes) = 0;
  // A free-text question.
  virtual base::Result<std::string> Input(std::string_view prompt) = 0;
};

// Removes one ledger item.
class ItemRemover {
 public:
  virtual ~ItemRemover() = default;
  virtual base::Status RemoveItem(const base::Context& ctx, const platform::LedgerItem& item) = 0;
};

// A catalogue text, or a warning line, for a key and its text arguments.
using TextFunc =
    std::function<std::string(std::string_view key, const std::vector<std::string>& args)>;
using WarnFunc = std::function<void(std::string_view key, const std::vector<std::string>& args)>;

// Every seam is borrowed; a null one is absent.
struct Deps {
  // Required: the ledger, the teardown and the unit files.
  platform::Platform* platform = nullptr;
  // Required: every existence test, read and removal, and the backup.
  platform::FS* fs = nullptr;
  // Only the date in the backup's name; the system clock when absent.
  const base::Clock* clock = nullptr;
  // Required unless every question takes its default.
  Prompter* prompter = nullptr;
  // Absent: no notice and no warning.
  const Notifier* notifier = nullptr;
  // Absent or failing: an empty host name.
  std::function<base::Result<std::string>()> hostname;
  // Required.
  TextFunc text;
  // Absent: warnings are dropped.
  WarnFunc warn;
  // Absent: every removal fails with ErrNoRemover.
  ItemRemover* remover = nullptr;
};

// A warning through deps.warn, dropped when there is none.
inline void Emit(const Deps& deps, std::string_view key, const std::vector<std::string>& args) {
  if (deps.warn) deps.warn(key, args);
}

}  // namespace quorlet::node::uninstall
