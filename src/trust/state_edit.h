// In-place changes to a State that can be undone. The chain keeps one undo
// record per entry instead of a copy of the whole state before it, so its
// memory grows with the number of entries, not with their square, and the
// state before any entry can still be rebuilt to check a conflicting line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trust/state.h"

namespace quorlet::trust {

// What one entry overwrote. The forked flag is not part of it: nothing that
// rebuilds an earlier state depends on it.
struct StateUndo {
  int64_t seq = -1;
  std::string head;
  Time ts{};
  std::optional<std::string> recovery_pub;  // set when the entry replaced it
  // The earlier values of every device and node the entry touched; null
  // for those it added. Held apart, as most entries only add: the chain
  // keeps one undo record per entry.
  std::vector<std::pair<std::string, std::unique_ptr<const Device>>> devices;
  std::vector<std::pair<std::string, std::unique_ptr<const Node>>> nodes;
};

class StateEdit {
 public:
  explicit StateEdit(State& state);

  const State& state() const { return state_; }
  // The device or node under id, created empty when absent; its earlier
  // value is remembered on first touch.
  Device& MutableDevice(const std::string& id);
  Node& MutableNode(const std::string& id);
  void SetRecoveryPub(std::string pub);
  void SetPosition(int64_t seq, Time ts);

  StateUndo Finish() && { return std::move(undo_); }

 private:
  State& state_;
  StateUndo undo_;
};

// Turns the state back to what it was before the edit that gave `undo`.
void Undo(State& state, const StateUndo& undo);

}  // namespace quorlet::trust
