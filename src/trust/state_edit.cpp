/*
 * Changes a State in place while noting what each change overwrites. The StateEdit constructor
 * saves the position, and later calls log earlier values before anything is altered. Undo writes
 * one such record back, so several records must be undone newest first.
 */
#include "trust/state_edit.h"

#include <algorithm>

namespace quorlet::trust {
namespace {

template <class Map, class Log>
typename Map::mapped_type& Touch(Map& map, Log& log, const std::string& id) {
  bool seen = std::any_of(log.begin(), log.end(), [&](const auto& e) { return e.first == id; });
  // One search of the map, which can be large, finds or adds the member.
  auto [it, added] = map.try_emplace(id);
  using Member = typename Map::mapped_type;
  // The copy is made before the caller gets the reference; a later touch of the same id must not
  // log the changed value.
  if (!seen) log.emplace_back(id, added ? nullptr : std::make_unique<const Member>(it->second));
  return it->second;
}

template <class Map, class Log>
void Restore(Map& map, const Log& log) {
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->second) {
      map.insert_or_assign(it->first, *it->second);
    } else {
      map.erase(it->first);
    }
  }
}

}  // namespace

StateEdit::StateEdit(State& state) : state_(state) {
  undo_.seq = state.seq;
  undo_.head = state.head;
  undo_.ts = state.ts;
}

Device& StateEdit::MutableDevice(const std::string& id) {
  return Touch(state_.devices, undo_.devices, id);
}

Node& StateEdit::MutableNode(const std::string& id) { return Touch(state_.nodes, undo_.nodes, id); }

void StateEdit::SetRecoveryPub(std::string pub) {
  // Only the first call saves the key, so a second replacement cannot overwrite the original.
  if (!undo_.recovery_pub) undo_.recovery_pub = state_.recovery_pub;
  state_.recovery_pub = std::move(pub);
}

void StateEdit::SetPosition(int64_t seq, Time ts) {
  state_.seq = seq;
  state_.ts = ts;
}

void Undo(State& state, const StateUndo& undo) {
  Restore(state.devices, undo.devices);
  Restore(state.nodes, undo.nodes);
  if (undo.recovery_pub) state.recovery_pub = *undo.recovery_pub;
  state.seq = undo.seq;
  state.head = undo.head;
  state.ts = undo.ts;
}

}  // namespace quorlet::trust
