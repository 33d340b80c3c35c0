// Validation of one entry against the state of the chain before it: who may
// sign what, and how each kind of entry changes the state.
#pragma once

#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "trust/entry.h"
#include "trust/parsed_line.h"
#include "trust/state.h"
#include "trust/state_edit.h"
#include "trust/strict_time.h"

namespace quorlet::trust {

// The state after the entry `line` holds, built on a copy of `state`, or the
// code of the first failing check (kTrustJson when the line does not
// parse); the head is left for the caller to set.
base::Result<State> Validate(std::string_view line, base::WallTime now, const State& state);

// Validate for the chain, on a line it has parsed with ParseLine: applies
// the entry to `state` itself and returns what undoes it. Every check runs
// before the first change, so on failure `state` is as it was. Without
// `now` an entry time ahead of the clock is no refusal.
base::Result<StateUndo> ValidateInPlace(const ParsedLine& parsed, std::optional<Time> now,
                                        State& state);

}  // namespace quorlet::trust
