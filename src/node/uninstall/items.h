// The ledger's extra items, offered one by one.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "node/platform/ledger.h"
#include "node/uninstall/deps.h"
#include "node/uninstall/uninstall.h"

namespace quorlet::node::uninstall {

// Each item after its confirmation (a database item also after its exact
// name) goes to the remover; the names end in result's removed or kept
// list, in ledger order.
void RemoveItems(const base::Context& ctx, const Options& options, const Deps& deps,
                 const std::vector<platform::LedgerItem>& items, Result& result);

}  // namespace quorlet::node::uninstall
