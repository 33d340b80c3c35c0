/*
 * Takes the ledger items in order and puts each name in exactly one of result's two lists. Without
 * options.yes the operator decides on each item; with it no question is asked, and databases are
 * kept because nobody types their names. A refusal or failed removal warns and moves on to the
 * next item.
 */
#include "node/uninstall/items.h"

namespace quorlet::node::uninstall {
namespace {

// Whether the operator agreed to remove the item.
bool Agreed(const Deps& deps, const platform::LedgerItem& item) {
  // A prompter error counts as a no, here and for the typed name, so the item is kept.
  auto agreed = deps.prompter->Confirm(
      deps.text("cli.uninstall.confirm_item", {item.kind, item.name}), true);
  if (!agreed || !*agreed) return false;
  if (item.kind != "db") return true;
  // A database goes only with its name typed exactly, letter case included.
  auto typed = deps.prompter->Input(deps.text("cli.uninstall.confirm_db_name", {item.name}));
  return typed && *typed == item.name;
}

}  // namespace

base::Status DefaultItemRemover::RemoveItem(const base::Context&, const platform::LedgerItem&) {
  return base::Fail(ErrNoRemover);
}

void RemoveItems(const base::Context& ctx, const Options& options, const Deps& deps,
                 const std::vector<platform::LedgerItem>& items, Result& result) {
  // Stands in for an absent remover, so its items take the ordinary failure path and are reported
  // as unsupported.
  DefaultItemRemover none;
  ItemRemover& remover = deps.remover != nullptr ? *deps.remover : none;
  for (const platform::LedgerItem& item : items) {
    if (options.yes && item.kind == "db") {
      Emit(deps, "cli.uninstall.item_db_needs_name", {item.name});
      result.items_kept.push_back(item.name);
      continue;
    }
    if (!options.yes && !Agreed(deps, item)) {
      Emit(deps, "cli.uninstall.item_kept", {item.name});
      result.items_kept.push_back(item.name);
      continue;
    }
    auto removed = remover.RemoveItem(ctx, item);
    if (removed) {
      result.items_removed.push_back(item.name);
      continue;
    }
    if (base::Is(removed.error(), ErrNoRemover)) {
      Emit(deps, "cli.uninstall.item_unsupported", {item.kind, item.name});
    } else {
      Emit(deps, "cli.uninstall.item_keep_failed", {item.name});
    }
    result.items_kept.push_back(item.name);
  }
}

}  // namespace quorlet::node::uninstall
