// Trust chains made from the fuzzer's bytes and signed with fixed test keys,
// so that what lies past the signature check is fuzzed: who may sign what,
// the transitions, forks and the undo records from which a chain rebuilds
// the state before a held entry. Every eight bytes are one Step, made into
// a signed line and offered to a chain, as a line from the relay (judged at
// the clock) or as one of a stored copy (judged without it). After each
// line:
// - the forked flag never clears, and a line that is not appended changes
//   nothing but that flag, which only "trust_fork" sets;
// - a new line is appended exactly when validation against the chain's
//   state, with the clock or without it as the line was offered, accepts
//   it and no fork refuses it as dangerous; it moves the sequence on by
//   one, its hash is the head, and the state is the one validation gave;
// - a line for a held sequence is judged as validation against the state
//   kept from before the held entry judges it;
// - a second chain, a replay from the start that is given only the
//   appended lines and the conflicting ones kept as evidence, each offered
//   the same way, accepts each as the first did and holds the same state.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/fake_clock.h"
#include "trust/chain.h"
#include "trust/code.h"
#include "trust/dangerous.h"
#include "trust/parsed_line.h"
#include "trust/state.h"
#include "trust/strict_time.h"
#include "trust/testing/chain_builder.h"
#include "trust/testing/test_keys.h"
#include "trust/validate.h"

namespace {

using namespace quorlet;
using namespace quorlet::trust;
using namespace quorlet::trust::testing;

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "trust chain invariant broken: %s\n", what);
  std::abort();
}

// Keys for this fuzzer alone, from fixed labels: anyone can sign with them.
const std::vector<TestKey>& Keys() {
  static const std::vector<TestKey> keys = [] {
    std::vector<TestKey> made;
    for (int i = 0; i < 6; ++i) {
      made.push_back(TestKey::FromLabel("fuzz test key " + std::to_string(i)));
    }
    return made;
  }();
  return keys;
}
const TestKey& Key(uint8_t b) { return Keys()[b % Keys().size()]; }

constexpr std::array<std::string_view, 9> kKinds = {
    "genesis",     "add_device",   "revoke_device",   "add_node",   "set_node",
    "remove_node", "set_approver", "rotate_recovery", "rename_node"};

// How far each entry's time moves: around the device cooldown and the
// node key lifetime.
constexpr std::array<int64_t, 10> kTimeSteps = {0,     1,     60,       3600,     86399,
                                                86400, 86401, 15551999, 15552000, 15552001};

// One entry as the input describes it; each field is read modulo its range.
struct Step {
  uint8_t kind;        // kKinds, the last of which is unknown
  uint8_t signer;      // device, node, recovery
  uint8_t signer_key;  // Keys()
  uint8_t subject;     // the key the entry is about: root, device, node or recovery key
  uint8_t other;       // the genesis recovery key, the node replaced
  // Bit 0: approver, or replaces; bit 1: a cooldown or key expiry one
  // second off, or a set_node expiry that is no time; bits 2-3 the set_node
  // expiry (none, null, a day on, a year on); bit 4: a set_node default
  // user; bit 5: an add_device via another signer type; bit 6: a new
  // record's id not its key's; bit 7: a device added at no strict time, a
  // node's x25519 key short.
  uint8_t options;
  // Bits 0-6: kTimeSteps; bit 7: the line is offered as a stored copy's.
  uint8_t time;
  uint8_t fault;  // see Harness::Fault
};
static_assert(sizeof(Step) == 8);

std::string_view CodeOf(const base::Status& st) {
  return st ? std::string_view("ok") : Code::FindIn(st.error());
}

class Harness {
 public:
  Harness() : clock_(kBuilderStart), builder_("ws_fuzz"), t_(AtSecond(kBuilderStart)) {
    chain_ = New();
    mirror_ = New();
  }

  void Offer(const Step& step) {
    t_ += std::chrono::seconds(kTimeSteps[(step.time & 0x7f) % kTimeSteps.size()]);
    clock_.SetWall(t_);
    stored_ = step.time & 0x80;
    int64_t seq = builder_.NextSeq();
    std::string line = Line(step, seq);
    const State before = chain_->Snapshot();
    Require(before_.size() == static_cast<size_t>(before.seq + 1), "one record per sequence");
    const base::Status st = Give(*chain_, line);
    const State after = chain_->Snapshot();
    Require(!before.forked || after.forked, "the forked flag cleared");
    auto parsed = ParseLine(line);
    Require(parsed.has_value(), "a made line parses");
    if (seq >= 0 && seq < builder_.NextSeq()) {
      Held(line, *parsed, static_cast<size_t>(seq), st, before, after);
    } else {
      Next(line, *parsed, st, before, after);
    }
  }

 private:
  std::unique_ptr<Chain> New() {
    auto chain = Chain::New(builder_.workspace(), &clock_);
    Require(chain.has_value(), "a chain can be made");
    return std::move(*chain);
  }

  // Offers the line as the step says: from the relay, or from a stored copy.
  base::Status Give(Chain& chain, const std::string& line) const {
    return stored_ ? chain.ApplyStored(line) : chain.Apply(line);
  }

  By Signer(const Step& step) const {
    const TestKey& key = Key(step.signer_key);
    switch (step.signer % 3) {
      case 0:
        return ByDevice(key);
      case 1:
        return ByNode(key);
      default:
        return ByRecovery(key);
    }
  }

  Json Body(std::string_view kind, const Step& step, const By& by) const {
    const TestKey& subject = Key(step.subject);
    const TestKey& other = Key(step.other);
    const bool flag = step.options & 1;
    const bool off = step.options & 2;
    const base::WallTime t = t_;
    if (kind == "genesis") {
      Json body = GenesisBody(subject, other, t);
      Spoil(body["root_device"], step, other.device_id, "added_at", "2026-01-02");
      return body;
    }
    if (kind == "add_device") {
      std::string via = by.type;
      if (step.options & 32) via = via == "node" ? "device" : "node";
      Json body = AddDeviceBody(via, subject, t);
      if (off) body["cooldown_until"] = TimeText(t + std::chrono::seconds(86401));
      Spoil(body["device"], step, other.device_id, "added_at", "2026-01-02");
      return body;
    }
    if (kind == "revoke_device") return RevokeDeviceBody(subject);
    if (kind == "add_node") {
      Json body = AddNodeBody(subject, t, flag ? std::optional(other.node_id) : std::nullopt);
      if (off) body["key_expires_at"] = TimeText(t + std::chrono::seconds(15552001));
      Spoil(body["node"], step, other.node_id, "x25519", "AAAA");
      return body;
    }
    if (kind == "set_node") {
      Json changes = Json::object();
      if (step.options & 16) changes["default_user"] = "ops";
      switch ((step.options >> 2) & 3) {
        case 1:
          changes["key_expires_at"] = nullptr;
          break;
        case 2:
          changes["key_expires_at"] = TimeText(t + std::chrono::hours(24));
          break;
        case 3:
          changes["key_expires_at"] = TimeText(t + std::chrono::hours(24 * 365));
          break;
        default:
          break;
      }
      if (off) changes["key_expires_at"] = "2026-02-30T00:00:00Z";
      return SetNodeBody(subject, std::move(changes));
    }
    if (kind == "remove_node") return RemoveNodeBody(subject);
    if (kind == "set_approver") return SetApproverBody(subject, flag);
    if (kind == "rotate_recovery") return RotateRecoveryBody(subject);
    return RemoveNodeBody(subject);
  }

  // Options bits 6 and 7 on a record the entry brings in.
  static void Spoil(Json& record, const Step& step, const std::string& other_id,
                    std::string_view member, std::string_view value) {
    if (step.options & 64) record["id"] = other_id;
    if (step.options & 128) record[member] = value;
  }

  // The signed line of a step; seq is set to the sequence the line claims.
  std::string Line(const Step& step, int64_t& seq) {
    const std::string_view kind = kKinds[step.kind % kKinds.size()];
    const By by = Signer(step);
    Json draft = builder_.Draft(kind, Body(kind, step, by), by);
    draft["ts"] = TimeText(t_);
    const TestKey* signing = &by.key;
    Fault(step, draft, seq, signing);
    return ChainBuilder::Seal(std::move(draft), *signing);
  }

  // Faults 1 to 7 by step.fault modulo 32, the rest none; step.fault / 32
  // is their parameter.
  void Fault(const Step& step, Json& draft, int64_t& seq, const TestKey*& signing) {
    const int param = step.fault / 32;
    const int64_t held = builder_.NextSeq();
    switch (step.fault % 32) {
      case 1:  // an entry for a held sequence, linked to the one before it
        if (held == 0) break;
        seq = held - 1 - param % held;
        draft["seq"] = seq;
        draft["prev"] = seq == 0 ? Json(nullptr) : Json(hashes_[seq - 1]);
        break;
      case 2:  // a gap or a negative sequence
        seq = param & 1 ? -1 : held + 1;
        draft["seq"] = seq;
        break;
      case 3:  // a broken link
        draft["prev"] = held == 0 ? Json(builder_.workspace()) : Json(nullptr);
        break;
      case 4:  // a time before the last entry's, or one not in strict form
        draft["ts"] =
            held == 0 ? "2026-01-02T03:04:05.5Z" : TimeText(last_ts_ - std::chrono::seconds(1));
        break;
      case 5:  // beyond the clock's allowance
        draft["ts"] = TimeText(t_ + std::chrono::seconds(param & 1 ? 120 : 121));
        break;
      case 6:  // signed by another key than the signer's
        signing = &Key(step.other);
        break;
      case 7:  // another workspace or format version
        if (param & 1) {
          draft["ws"] = "ws_other";
        } else {
          draft["v"] = 2;
        }
        break;
      default:
        break;
    }
  }

  // What validation makes of a line against a state: its code, or "ok"
  // and the state after it.
  std::string Judge(const ParsedLine& parsed, State& state) const {
    const std::optional<Time> now =
        stored_ ? std::nullopt : std::optional<Time>(AtSecond(clock_.Now()));
    auto undo = ValidateInPlace(parsed, now, state);
    return undo ? "ok" : std::string(Code::FindIn(undo.error()));
  }

  // A line for the next sequence or none held: appended as validation
  // judges it, unless the chain is forked and the line dangerous.
  void Next(const std::string& line, const ParsedLine& parsed, const base::Status& st,
            const State& before, const State& after) {
    State judged = before;
    std::string expected = Judge(parsed, judged);
    if (expected == "ok" && before.forked &&
        DangerousBody(before, parsed.entry.kind, parsed.body)) {
      expected = kTrustFork.Value();
    }
    Require(CodeOf(st) == expected, "a new line judged unlike validation and the fork rule");
    if (!st) {
      Require(after == before, "a refused line changed the state");
      return;
    }
    Require(after.seq == before.seq + 1, "an appended line moved the sequence by one");
    builder_.Accept(line);
    Require(after.head == builder_.Head(), "the head is the appended line's hash");
    judged.head = builder_.Head();
    Require(after == judged, "an appended line left another state than validation gave");
    before_.push_back(before);
    hashes_.push_back(builder_.Head());
    last_ts_ = after.ts;
    Require(Give(*mirror_, line).has_value(), "the second chain refused an appended line");
    Require(mirror_->Snapshot() == after, "the second chain holds another state");
  }

  // A line for a held sequence: judged against the state before the held
  // entry, which the chain rebuilds and this harness kept.
  void Held(const std::string& line, const ParsedLine& parsed, size_t seq, const base::Status& st,
            const State& before, const State& after) {
    const std::string& hash = parsed.hash;
    const std::string& held = builder_.Lines()[seq];
    std::string expected;
    if (hash == hashes_[seq]) {
      expected = "ok";
    } else if (seq == 0) {
      expected = kTrustPrevious.Value();
    } else if (auto kept = evidence_.find(seq);
               kept != evidence_.end() && kept->second.hash == hash) {
      expected = "ok";
    } else {
      State judged = before_[seq];
      expected = Judge(parsed, judged);
      if (expected == "ok") expected = kTrustFork.Value();
    }
    Require(CodeOf(st) == expected, "a held sequence's line judged unlike a plain validation");
    if (expected != kTrustFork.Value()) {
      Require(after == before, "a line for a held sequence changed the state");
      return;
    }
    State forked = before;
    forked.forked = true;
    Require(after == forked, "a fork changed more than the forked flag");
    evidence_.try_emplace(seq, Kept{hash, line});
    auto evidence = chain_->Evidence(static_cast<int64_t>(seq));
    Require(evidence.size() == 2 && evidence[0] == held && evidence[1] == evidence_[seq].line,
            "the evidence is the held line and the first conflicting one");
    Require(CodeOf(Give(*mirror_, line)) == kTrustFork.Value(),
            "the second chain judged a conflicting line otherwise");
    Require(mirror_->Snapshot() == after, "the second chain holds another state");
  }

  struct Kept {
    std::string hash;
    std::string line;
  };

  base::testing::FakeClock clock_;
  ChainBuilder builder_;  // the appended lines
  Time t_;                // the next entry's time
  Time last_ts_{};        // the last appended entry's
  bool stored_ = false;   // the line is offered as a stored copy's
  std::unique_ptr<Chain> chain_;
  std::unique_ptr<Chain> mirror_;
  std::vector<State> before_;        // the state before each appended line
  std::vector<std::string> hashes_;  // of each appended line
  std::map<size_t, Kept> evidence_;  // the first conflicting line of a sequence
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Harness harness;
  for (size_t at = 0; at + sizeof(Step) <= size; at += sizeof(Step)) {
    Step step;
    std::memcpy(&step, data + at, sizeof(Step));
    harness.Offer(step);
  }
  return 0;
}
