/*
 * Drives Chain through its public calls and checks the code each call returns and the snapshot it
 * leaves. A ChainBuilder signs lines, and a chain takes them one by one through Apply or through
 * the fixture's Replay. Conflicts come from a second builder that has accepted only the first
 * lines of b_, so its next line competes with one the chain already holds. Time comes from clock_,
 * which the tests move by hand, so limits such as cooldown, sync age and key expiry can be tested
 * to the second.
 */
#include "trust/chain.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/time.h"
#include "trust/entry.h"
#include "trust/testing/trust_fixture.h"

namespace quorlet::trust {
namespace {

using namespace std::chrono_literals;
using testing::ByDevice;
using testing::ByNode;
using testing::ByRecovery;
using testing::ChainBuilder;
using testing::CodeOf;
using testing::Json;
using testing::TestKey;

class ChainTest : public testing::TrustFixture {
 protected:
  // Signs a draft at the next sequence of b_ without adding it there. A line the chain refuses
  // therefore leaves b_ and the chain at the same head.
  std::string Line(std::string_view kind, Json body, const testing::By& by) {
    return ChainBuilder::Seal(b_.Draft(kind, std::move(body), by), by.key);
  }
};

TEST_F(ChainTest, NewNeedsWorkspaceAndClock) {
  auto no_workspace = Chain::New("", &clock_);
  ASSERT_FALSE(no_workspace);
  EXPECT_TRUE(kTrustState.Matches(no_workspace.error()));
  auto no_clock = Chain::New("ws_1", nullptr);
  ASSERT_FALSE(no_clock);
  EXPECT_TRUE(kTrustState.Matches(no_clock.error()));

  auto chain = Chain::New("ws_1", &clock_);
  ASSERT_TRUE(chain);
  State s = (*chain)->Snapshot();
  EXPECT_EQ(s.ws, "ws_1");
  // Sequences start at 0, so -1 marks a chain that holds nothing, and its head is empty.
  EXPECT_EQ(s.seq, -1);
  EXPECT_EQ(s.head, "");
  EXPECT_TRUE(s.devices.empty() && s.nodes.empty() && !s.forked);
}

// Writes the golden chain: every kind a node meets in practice, a minute
// apart, with keys from fixed labels.
std::vector<std::string> GoldenChain(const testing::Keys& k) {
  ChainBuilder b("ws_golden");
  auto root = ByDevice(k.root);
  b.Genesis(k.root, k.recovery);
  b.Advance(60s);
  b.AddDevice(root, k.dev2);
  b.Advance(60s);
  b.AddNode(root, k.node1);
  b.Advance(60s);
  b.AddNode(root, k.node2);
  b.Advance(60s);
  b.SetApprover(root, k.node1, true);
  b.Advance(60s);
  b.SetApprover(root, k.node2, true);
  b.Advance(60s);
  // node1 may sign this only because the entry at sequence 4 made it an approver; moving that step
  // below this one would change what the line is allowed to do.
  b.AddDevice(ByNode(k.node1), k.dev3);
  b.Advance(60s);
  b.RevokeDevice(ByDevice(k.dev3), k.dev2);  // approved by a node: no cooldown
  b.Advance(60s);
  b.RotateRecovery(root, k.recovery2);
  // Nine entries with eight steps of 60 seconds between them: the last has sequence 8 and lies
  // eight minutes after the builder's start.
  return b.Lines();
}

// The entry hashes of the golden chain. They pin the line format, the
// canonical form and the hash: a change here breaks every stored chain.
// (Checked once against an independent JCS, SHA-256 and Ed25519.)
const std::vector<std::string> kGoldenHeads = {
    "KnYvWFcXDmU2pukYjqSn7sgp8VO7uYZjOLIZhl09Vm8", "WpsiJGjKEfvDvKTu1c8jJcZ6k7v_WI3nsWXDwuYL4tQ",
    "L3OKqRJzTtX3o8x0T6M_U_MAWyZC0E_5UA0dp-0EwA0", "DbBkVt5zt5h5LEnDWu2iQp_O8Y02OMj90alWQzqQANQ",
    "sb9YX5SzcQc4HbJd7RpZpR_C13RDjr1N3wNtzg0pnmc", "VBaI8wk8KLUnwcoV-9FTakUN9SKYkuPq49kkleItDEk",
    "lPKn7UyO89fbdIAut-L7do8HuxARwVva9duRiNYfq2I", "HINAh-s6OZM2B04RkR2An_0dF8ASdf8NYKe4WA9lTuI",
    "pKZb2WboCBCJEzhANm34fieSH2yoc6D2mmW4uKIe_ss",
};

TEST_F(ChainTest, GoldenChainReplaysWithTheExpectedHeads) {
  auto lines = GoldenChain(k_);
  ASSERT_EQ(lines.size(), kGoldenHeads.size());
  // The entries reach eight minutes past the builder's start, and a line stamped ahead of the
  // chain's clock can be refused with trust_time, so the clock moves on before the replay.
  clock_.Advance(10min);
  auto chain = Chain::New("ws_golden", &clock_).value();
  for (size_t i = 0; i < lines.size(); ++i) {
    // Stops at the first refused line, since every later line names its predecessor's hash and
    // would fail as well.
    ASSERT_EQ(CodeOf(chain->Apply(lines[i])), "ok") << "line " << i;
    State s = chain->Snapshot();
    EXPECT_EQ(s.seq, static_cast<int64_t>(i));
    EXPECT_EQ(s.head, kGoldenHeads[i]) << "line " << i;
  }
  State s = chain->Snapshot();
  EXPECT_EQ(s.ts, testing::kBuilderStart + 8min);
  EXPECT_EQ(s.recovery_pub, k_.recovery2.pub);
  EXPECT_TRUE(s.devices.at(k_.root.device_id).active);
  // A revoked device keeps its record and only loses its active flag, so at() still finds it.
  EXPECT_FALSE(s.devices.at(k_.dev2.device_id).active);
  EXPECT_TRUE(s.devices.at(k_.dev3.device_id).active);
  EXPECT_TRUE(s.nodes.at(k_.node1.node_id).approver);
  EXPECT_TRUE(s.nodes.at(k_.node2.node_id).approver);
  EXPECT_FALSE(s.forked);

  // The same entries re-serialised: same hashes, nothing changes.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string variant = Json::parse(lines[i]).dump(1, '\t');
    variant.replace(variant.find("\"v\""), 3, "\"\\u0076\"");
    EXPECT_EQ(Hash(variant).value(), kGoldenHeads[i]);
    EXPECT_EQ(CodeOf(chain->Apply(variant)), "ok");
  }
  EXPECT_EQ(chain->Snapshot().head, kGoldenHeads.back());
  EXPECT_EQ(chain->Snapshot().seq, 8);
}

TEST_F(ChainTest, AppliesALineAtMostOnce) {
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(ByDevice(k_.root), k_.node1);
  auto chain = Replay();
  State before = chain->Snapshot();
  for (const auto& line : b_.Lines()) {
    // A line already held answers ok just like a fresh append, so the code alone cannot show that
    // nothing was added. The snapshots compared below do.
    EXPECT_EQ(CodeOf(chain->Apply(line)), "ok");
    Json reordered = Json::object();
    Json parsed = Json::parse(line);
    for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) reordered[it.key()] = it.value();
    // The newline and spaces around the object are plain JSON whitespace and do not reach the
    // hash.
    EXPECT_EQ(CodeOf(chain->Apply("\n " + reordered.dump() + " ")), "ok");
  }
  State after = chain->Snapshot();
  EXPECT_EQ(after.seq, before.seq);
  EXPECT_EQ(after.head, before.head);
  EXPECT_FALSE(after.forked);
  // Repeating a held line must not count as a conflict, or every resend would mark the chain as
  // forked.
  EXPECT_TRUE(chain->Evidence(1).empty());
}

TEST_F(ChainTest, RefusesGapsAndNegativeSequences) {
  b_.Genesis(k_.root, k_.recovery);
  auto chain = Replay();
  Json d = b_.Draft("add_node", testing::AddNodeBody(k_.node1, b_.Now()), ByDevice(k_.root));
  // The chain holds only sequence 0, so 1 is the one number that would extend it: 2 and 5 leave
  // gaps, and -1 lies before the genesis. Each draft is sealed after the change, so its signature
  // fits and the sequence alone is at fault.
  for (int seq : {2, 5, -1}) {
    d["seq"] = seq;
    EXPECT_EQ(CodeOf(chain->Apply(ChainBuilder::Seal(d, k_.root))), "trust_sequence") << seq;
  }
  EXPECT_EQ(chain->Snapshot().seq, 0);
}

TEST_F(ChainTest, ForkScript) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  // Kept because the evidence later must show this exact line as the first of the pair.
  std::string held = b_.AddNode(root, k_.node1);
  b_.AddDevice(root, k_.dev2);
  auto chain = Replay();

  // Lines that conflict with the held entry of sequence 1.
  ChainBuilder other("ws_1");
  // Taking in the genesis alone puts this builder at sequence 1 with the same previous hash as the
  // held entry, so its lines are true rivals and not gaps.
  other.Accept(b_.Lines()[0]);
  // Draft does not move the builder on, so both calls give a line for sequence 1.
  auto conflicting = [&](const TestKey& node) {
    return ChainBuilder::Seal(
        other.Draft("add_node", testing::AddNodeBody(node, other.Now()), root), k_.root);
  };
  std::string second = conflicting(k_.node2);
  std::string third = conflicting(k_.node3);
  Json forged_line = Json::parse(second);
  forged_line["body"]["default_user"] = "admin";  // no longer matches its signature

  // An invalid conflicting line is no fork.
  EXPECT_EQ(CodeOf(chain->Apply(forged_line.dump())), "trust_signature");
  EXPECT_FALSE(chain->Snapshot().forked);
  EXPECT_TRUE(chain->Evidence(1).empty());

  EXPECT_EQ(CodeOf(chain->Apply(second)), "trust_fork");
  State forked = chain->Snapshot();
  EXPECT_TRUE(forked.forked);
  // The rival is recorded but not adopted: the chain keeps its own entry at 1 and stays at
  // sequence 2.
  EXPECT_EQ(forked.seq, 2);
  // Evidence is filed under the sequence in conflict, with the held line first and the rival
  // second. The sequences on either side stay empty.
  EXPECT_EQ(chain->Evidence(1), (std::vector<std::string>{held, second}));
  EXPECT_TRUE(chain->Evidence(0).empty());
  EXPECT_TRUE(chain->Evidence(2).empty());

  // A further rival is still reported as a fork, but the first pair stays as the evidence.
  EXPECT_EQ(CodeOf(chain->Apply(third)), "trust_fork");
  EXPECT_EQ(chain->Evidence(1), (std::vector<std::string>{held, second}));
  // Once stored as evidence, the second line is a known one, so offering it again is ok and
  // appends nothing. The held line is answered the same way.
  EXPECT_EQ(CodeOf(chain->Apply(second)), "ok");
  EXPECT_EQ(CodeOf(chain->Apply(held)), "ok");
  EXPECT_EQ(chain->Snapshot().seq, 2);

  // While forked: a plain entry is appended, a dangerous one refused, and
  // an invalid dangerous one gets its own code.
  std::string add_node = b_.AddNode(root, k_.node4);
  EXPECT_EQ(CodeOf(chain->Apply(add_node)), "ok");
  EXPECT_EQ(chain->Snapshot().seq, 3);
  EXPECT_TRUE(chain->Snapshot().forked);
  State before_revoke = chain->Snapshot();
  // This line would extend the chain at sequence 4 and dev2 is active, so the fork is the only
  // reason to refuse it.
  EXPECT_EQ(CodeOf(chain->Apply(Line("revoke_device", testing::RevokeDeviceBody(k_.dev2), root))),
            "trust_fork");
  // The stranger was never added, so the target check fails. Validation runs before the fork
  // refusal, which is why its code wins.
  EXPECT_EQ(
      CodeOf(chain->Apply(Line("revoke_device", testing::RevokeDeviceBody(k_.stranger), root))),
      "trust_target");
  // Both refusals must leave no trace: sequence, head and time stand still and dev2 stays active.
  State after_revoke = chain->Snapshot();
  EXPECT_EQ(after_revoke.seq, before_revoke.seq);
  EXPECT_EQ(after_revoke.head, before_revoke.head);
  EXPECT_EQ(after_revoke.ts, before_revoke.ts);
  EXPECT_TRUE(after_revoke.devices.at(k_.dev2.device_id).active);
  EXPECT_EQ(CodeOf(chain->CheckDangerous(k_.root.device_id, clock_.Now())), "trust_fork");
}

TEST_F(ChainTest, AForeignGenesisIsNoFork) {
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(ByDevice(k_.root), k_.node1);
  auto chain = Replay();
  // Anyone can sign a genesis for this workspace with a fresh key.
  ChainBuilder foreign("ws_1");
  std::string own = foreign.Genesis(k_.stranger, k_.stranger);
  // A rival genesis with a valid signature gets trust_previous and not trust_fork. If it counted
  // as a fork, anyone with a fresh key could block dangerous entries on this chain.
  EXPECT_EQ(CodeOf(chain->Apply(own)), "trust_previous");
  EXPECT_FALSE(chain->Snapshot().forked);
  EXPECT_TRUE(chain->Evidence(0).empty());
  // Nor can the stranger go on from its own genesis.
  EXPECT_EQ(CodeOf(chain->Apply(foreign.AddNode(ByDevice(k_.stranger), k_.node2))),
            "trust_previous");
  EXPECT_FALSE(chain->Snapshot().forked);
  EXPECT_TRUE(chain->Evidence(1).empty());
  // The held genesis, re-serialised, is still the same entry.
  EXPECT_EQ(CodeOf(chain->Apply(Json::parse(b_.Lines()[0]).dump(2))), "ok");
}

TEST_F(ChainTest, ConflictsAreCheckedAgainstTheStateBeforeThem) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(root, k_.node1);     // 1
  b_.AddDevice(root, k_.dev2);    // 2
  b_.RemoveNode(root, k_.node1);  // 3
  // The fillers take sequences 4 to 43, so the states before 2 and 3 lie some forty entries behind
  // the head and differ from the current one.
  for (int i = 0; i < 40; ++i) b_.AddNode(root, TestKey::FromLabel("filler-" + std::to_string(i)));
  b_.AddNode(root, k_.node2);  // 44
  auto chain = Replay();
  State now = chain->Snapshot();

  ChainBuilder at2("ws_1");
  for (int i = 0; i < 2; ++i) at2.Accept(b_.Lines()[i]);
  // Valid before sequence 2, though node2 exists later and node1 is gone:
  // a fork.
  Json uses_node1 =
      at2.Draft("set_node", testing::SetNodeBody(k_.node1, Json{{"default_user", "x"}}), root);
  EXPECT_EQ(CodeOf(chain->Apply(ChainBuilder::Seal(uses_node1, k_.root))), "trust_fork");
  // Invalid before sequence 2: node2 does not exist yet there.
  ChainBuilder at3("ws_1");
  // One more line is accepted here, so this draft takes sequence 3, against the held removal of
  // node1.
  for (int i = 0; i < 3; ++i) at3.Accept(b_.Lines()[i]);
  Json uses_node2 =
      at3.Draft("set_node", testing::SetNodeBody(k_.node2, Json{{"default_user", "x"}}), root);
  EXPECT_EQ(CodeOf(chain->Apply(ChainBuilder::Seal(uses_node2, k_.root))), "trust_target");
  // dev2 is held at sequence 2; adding it again at 2 is valid there.
  ChainBuilder dup("ws_1");
  for (int i = 0; i < 2; ++i) dup.Accept(b_.Lines()[i]);
  Json dev2_again =
      dup.Draft("add_device", testing::AddDeviceBody("device", k_.dev2, b_.Now()), root);
  // The new name makes the hash differ from the held entry's. An identical line would be ok and
  // not a fork. It is set before sealing, so the signature covers it.
  dev2_again["body"]["device"]["name"] = "phone";
  EXPECT_EQ(CodeOf(chain->Apply(ChainBuilder::Seal(dev2_again, k_.root))), "trust_fork");

  // Rebuilding earlier states left the current one as it was.
  State after = chain->Snapshot();
  EXPECT_EQ(after.seq, now.seq);
  EXPECT_EQ(after.head, now.head);
  EXPECT_EQ(after.nodes.size(), now.nodes.size());
  // Removing a node clears its active flag and keeps the record, so node1 can still be looked up.
  EXPECT_FALSE(after.nodes.at(k_.node1.node_id).active);
  EXPECT_TRUE(after.forked);
}

TEST_F(ChainTest, SnapshotIsACopy) {
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(ByDevice(k_.root), k_.node1);
  auto chain = Replay();
  State s = chain->Snapshot();
  // Changes a whole map, a value inside a map and a plain flag, so storage shared with the chain
  // at any of these depths would show in the second snapshot.
  s.nodes.clear();
  s.devices.at(k_.root.device_id).active = false;
  s.forked = true;
  State again = chain->Snapshot();
  EXPECT_EQ(again.nodes.size(), 1u);
  EXPECT_TRUE(again.devices.at(k_.root.device_id).active);
  EXPECT_FALSE(again.forked);
}

// A source whose query fails with an error unrelated to trust_storage, to show that Reader reports
// any such failure as StorageError.
class FailingSource : public StateSource {
 public:
  base::Result<State> VerifiedState(const base::Context&) const override {
    return base::Fail(base::Error("disk on fire"));
  }
};

TEST_F(ChainTest, ActiveDevice) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddDevice(root, k_.dev2);  // in its cooldown
  b_.AddDevice(root, k_.dev3);
  b_.RevokeDevice(root, k_.dev3);
  std::shared_ptr<Chain> chain = Replay();
  base::Context background;

  // A cooldown only holds back dangerous operations, so a cooling device still yields its key.
  auto key = chain->ActiveDevice(background, k_.dev2.device_id);
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(*key, k_.dev2.pub);
  // A revoked device and one never added give the same code, so a caller cannot tell them apart by
  // it.
  for (const auto& id : {k_.dev3.device_id, k_.stranger.device_id}) {
    auto inactive = chain->ActiveDevice(background, id);
    ASSERT_FALSE(inactive);
    EXPECT_EQ(CodeOf(inactive.error()), "trust_inactive_device");
  }

  auto [ended, cancel] = base::WithCancel(background);
  // From here on the context has ended. dev2 is active and would be found, so the storage error
  // below comes from the context alone.
  cancel();
  auto storage = chain->ActiveDevice(ended, k_.dev2.device_id);
  ASSERT_FALSE(storage);
  EXPECT_EQ(storage.error().Text(), "trust_storage");
  EXPECT_TRUE(base::Is(storage.error(), StorageError()));
  EXPECT_TRUE(kTrustStorage.Matches(storage.error()));
  auto state = chain->VerifiedState(ended);
  ASSERT_FALSE(state);
  EXPECT_TRUE(base::Is(state.error(), StorageError()));
  // Four entries were replayed, so the sequence is 3, and the query with the ended context did no
  // harm to the chain.
  EXPECT_EQ(chain->VerifiedState(background).value().seq, 3);

  Reader reader(chain);
  EXPECT_EQ(reader.ActiveDevice(background, k_.dev2.device_id).value(), k_.dev2.pub);
  EXPECT_TRUE(base::Is(reader.ActiveDevice(ended, k_.dev2.device_id).error(), StorageError()));
  // A reader without a source answers with an error instead of reaching through the null pointer.
  EXPECT_TRUE(base::Is(Reader(nullptr).ActiveDevice(background, k_.dev2.device_id).error(),
                       StorageError()));
  Reader failing(std::make_shared<FailingSource>());
  EXPECT_TRUE(
      base::Is(failing.ActiveDevice(background, k_.dev2.device_id).error(), StorageError()));
}

TEST_F(ChainTest, CheckDangerous) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddDevice(root, k_.dev2);
  b_.AddDevice(root, k_.dev3);
  b_.RevokeDevice(root, k_.dev3);
  auto chain = Replay();
  base::WallTime now = clock_.Now();
  struct Case {
    std::string name;
    std::string device;
    std::optional<base::WallTime> last_sync;
    std::string want;
  };
  // The cases fix both limits and order. A sync may be 0 to 600 seconds old, so 601 seconds, a
  // future time or none at all is restricted. The sync is judged before the device, and an unknown
  // or revoked device is refused before any cooldown is looked at.
  std::vector<Case> cases = {
      {"cooled root", k_.root.device_id, now, "ok"},
      {"sync 600 s ago", k_.root.device_id, now - 600s, "ok"},
      {"never synced", k_.root.device_id, std::nullopt, "trust_restricted"},
      {"stale sync", k_.root.device_id, now - 601s, "trust_restricted"},
      {"sync in the future", k_.root.device_id, now + 1s, "trust_restricted"},
      {"restricted beats unknown", k_.stranger.device_id, std::nullopt, "trust_restricted"},
      {"unknown device", k_.stranger.device_id, now, "trust_inactive_device"},
      {"revoked device", k_.dev3.device_id, now, "trust_inactive_device"},
      {"cooling device", k_.dev2.device_id, now, "trust_cooldown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(chain->CheckDangerous(c.device, c.last_sync)), c.want) << c.name;
  }
  // One second short of a full day, dev2 is still cooling; the next second completes 24 hours and
  // ends the cooldown, so the bound itself is free. The sync time is read anew for each call, or
  // it would be far too old.
  clock_.Advance(24h - 1s);
  EXPECT_EQ(CodeOf(chain->CheckDangerous(k_.dev2.device_id, clock_.Now())), "trust_cooldown");
  clock_.Advance(1s);
  EXPECT_EQ(CodeOf(chain->CheckDangerous(k_.dev2.device_id, clock_.Now())), "ok");
}

TEST_F(ChainTest, CheckDangerousOnAForkedChain) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(root, k_.node1);
  auto chain = Replay();
  ChainBuilder other("ws_1");
  other.Accept(b_.Lines()[0]);
  ASSERT_EQ(CodeOf(chain->Apply(other.AddNode(root, k_.node2))), "trust_fork");
  // Either argument would be refused on its own, as an unknown device or a missing sync, so the
  // fork must be checked before both.
  EXPECT_EQ(CodeOf(chain->CheckDangerous(k_.stranger.device_id, clock_.Now())), "trust_fork");
  EXPECT_EQ(CodeOf(chain->CheckDangerous(k_.root.device_id, std::nullopt)), "trust_fork");
}

TEST_F(ChainTest, ExpiredNodeStaysActiveInTheState) {
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(ByDevice(k_.root), k_.node1);
  auto chain = Replay();
  // A node added by the builder has a key that lasts 180 days from its addition; the clock then
  // goes one day beyond.
  base::WallTime expiry = b_.Now() + 24h * 180;
  clock_.Advance(24h * 181);
  State s = chain->Snapshot();
  const Node& node = s.nodes.at(k_.node1.node_id);
  // The flag records only what entries did, and no entry is written when a key runs out. Callers
  // must ask ActiveAt for the moment they care about.
  EXPECT_TRUE(node.active);
  // AtSecond drops the fraction, so one nanosecond before the expiry becomes the whole second
  // before it. The key is good there and no longer good at the expiry itself.
  EXPECT_TRUE(node.ActiveAt(AtSecond(expiry - 1ns)));
  EXPECT_FALSE(node.ActiveAt(AtSecond(expiry)));
  EXPECT_FALSE(node.ActiveAt(AtSecond(clock_.Now())));
}

// A strict time of any year is a time in every place a line carries one,
// and compares exactly with the entries' times and with now.
TEST_F(ChainTest, StrictTimesOfEveryYear) {
  const auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(root, k_.node1);
  const Time now = AtSecond(clock_.Now());
  struct Case {
    std::string text;
    std::optional<int64_t> unix;  // its Unix seconds; none for a near miss
  };
  // The near misses each break one rule: a fraction, a numeric offset, a small z, a space for the
  // T, 29 February in a common year, second 60, a fifth year digit, a sign. As for the limits,
  // 9223372037 seconds in nanoseconds is just above the largest int64, 9223372036854775807.
  const std::vector<Case> cases = {
      {"0001-01-01T00:00:00Z", -62135596800},
      // The first and last whole seconds a nanosecond WallTime cannot hold.
      {"1677-09-21T00:12:43Z", -9223372037},
      {"1678-01-01T00:00:00Z", -9214560000},
      {"2261-12-31T23:59:59Z", 9214646399},
      {"2262-04-11T23:47:17Z", 9223372037},
      {"2300-01-01T00:00:00Z", 10413792000},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"0001-01-01T00:00:00.000Z", std::nullopt},
      {"2300-01-01T00:00:00+00:00", std::nullopt},
      {"9999-12-31T23:59:59z", std::nullopt},
      {"2262-04-11 23:47:17Z", std::nullopt},
      {"1677-02-29T00:00:00Z", std::nullopt},
      {"9999-12-31T23:59:60Z", std::nullopt},
      {"10000-01-01T00:00:00Z", std::nullopt},
      {"-0001-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Time> t =
        c.unix ? std::optional(Time(std::chrono::seconds(*c.unix))) : std::nullopt;

    // The entry's own time: one from the past starts the chain, and the
    // next entry is not before it.
    ChainBuilder g("ws_1");
    Json genesis = g.Draft("genesis", testing::GenesisBody(k_.root, k_.recovery, g.Now()), root);
    // Overwritten before sealing, so the signature is valid and the time is the only thing that
    // can be refused.
    genesis["ts"] = c.text;
    auto fresh = Chain::New("ws_1", &clock_);
    ASSERT_TRUE(fresh);
    // False for a near miss as well as for a future time; both end in trust_time.
    const bool past = t && *t <= now;
    EXPECT_EQ(CodeOf((*fresh)->Apply(ChainBuilder::Seal(genesis, k_.root))),
              past ? "ok" : "trust_time");
    if (past) {
      EXPECT_EQ((*fresh)->Snapshot().ts, *t);
      // Moves the builder past the altered genesis, so the next entry gets sequence 1 and the
      // right previous hash.
      g.Accept(ChainBuilder::Seal(genesis, k_.root));
      EXPECT_EQ(CodeOf((*fresh)->Apply(g.AddNode(root, k_.node1))), "ok");
    }

    // A device's time of addition.
    auto chain = Replay();
    // Works on a copy, so b_ stays at its two entries and each case starts from the same chain.
    ChainBuilder b = b_;
    Json body = testing::AddDeviceBody("device", k_.dev2, b.Now());
    // Unlike the entry's own time, this one may lie in the future: even the year 9999 is accepted.
    body["device"]["added_at"] = c.text;
    EXPECT_EQ(CodeOf(chain->Apply(b.Append("add_device", body, root))),
              t ? "ok" : "trust_added_at");

    // A node's key expiry: the node is usable exactly while it lies ahead.
    chain = Replay();
    b = b_;
    EXPECT_EQ(CodeOf(chain->Apply(b.SetNode(root, k_.node1, Json{{"key_expires_at", c.text}}))),
              t ? "ok" : "trust_expiry");
    // A refused expiry was never applied, so there is nothing to read back.
    if (!t) continue;
    const Node node = chain->Snapshot().nodes.at(k_.node1.node_id);
    EXPECT_EQ(node.key_expires_at, t);
    EXPECT_EQ(base::FormatRFC3339Seconds(*node.key_expires_at), c.text);
    EXPECT_EQ(node.ActiveAt(now), *t > now);
    // An expired node is no valid target, even for an unrelated change. With the 1678 expiry this
    // gives trust_target, with 2300 it gives ok. The comparison uses the entry's time, not the
    // clock's.
    EXPECT_EQ(CodeOf(chain->Apply(b.SetNode(root, k_.node1, Json{{"default_user", "ops"}}))),
              *t > AtSecond(b.Now()) ? "ok" : "trust_target");
  }
}

}  // namespace
}  // namespace quorlet::trust
