/*
 * Checks validation from outside, by offering signed lines to a chain and comparing the resulting
 * code with the expected one. The fixture's builder holds the accepted history; an offered line is
 * drafted on top of it, often changed, sealed, and applied to a chain replayed from that history.
 * Offered lines are not added to the builder, so one offer does not influence the next. The tests
 * cover the order of the checks, the edges of time, cooldown and expiry, the approver limit, and
 * the state that accepted entries leave behind.
 */
#include "trust/validate.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/codec.h"
#include "sig/sig.h"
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
using testing::TimeText;

// A key text that is well formed but refused by the check on incoming keys with trust_id. It
// serves to show where that check stands among the others.
std::string SmallOrderKey() {
  return sig::Encode(
      base::DecodeHex("0100000000000000000000000000000000000000000000000000000000000000").value());
}

// Line and Draft build on the builder's history without adding to it, whereas the b_ methods named
// after entry kinds do add. A test therefore uses b_ for what has happened and Offer for what
// might happen next.
class ValidateTest : public testing::TrustFixture {
 protected:
  // Genesis, three nodes (the first two approvers) and a second device that
  // is still in its cooldown; all at the builder's start.
  void BuildBase() {
    // The genesis must come first, since it brings in the root that signs the rest. Seven entries
    // result, seq 0 to 6, so the next valid seq is 7.
    b_.Genesis(k_.root, k_.recovery);
    b_.AddNode(ByDevice(k_.root), k_.node1);
    b_.AddNode(ByDevice(k_.root), k_.node2);
    // This node stays without the approver right, and the rows use it as an active node that may
    // not sign for devices.
    b_.AddNode(ByDevice(k_.root), k_.node3);
    b_.SetApprover(ByDevice(k_.root), k_.node1, true);
    b_.SetApprover(ByDevice(k_.root), k_.node2, true);
    // With a device as signer the cooldown runs for 24 hours, and the clock does not move in this
    // set-up, so dev2 is still cooling down when a line is offered.
    b_.AddDevice(ByDevice(k_.root), k_.dev2);
  }

  Json Draft(std::string_view kind, Json body, const testing::By& by) {
    return b_.Draft(kind, std::move(body), by);
  }
  // A line signed by its own signer.
  std::string Line(std::string_view kind, Json body, const testing::By& by) {
    return ChainBuilder::Seal(Draft(kind, std::move(body), by), by.key);
  }
  // Each call replays the history into a new chain. An accepted offer is thus forgotten again, and
  // the rows of a table can come in any order.
  std::string Offer(const std::string& line) { return CodeOf(Replay()->Apply(line)); }

  base::WallTime t() const { return b_.Now(); }
};

// Pins the order of the checks. A row named "x beats y" carries both faults and expects the code
// of the earlier check; the other rows carry a fault whose code is expected by itself. Reordering
// ValidateInPlace or a transition makes such rows fail.
TEST_F(ValidateTest, PrecedenceOfChecks) {
  BuildBase();
  const auto& k = k_;
  auto root = ByDevice(k.root);
  // Takes the JSON by value and hands back the changed copy, so that a change can stand inside the
  // expression that seals it.
  auto with = [](Json d, auto change) {
    change(d);
    return d;
  };
  // The next add_node entry, changed, then signed by the root.
  auto add_node4 = [&](auto change) {
    // The change comes before sealing, so the signature is valid for the changed entry and cannot
    // be the cause of the refusal.
    Json d = Draft("add_node", testing::AddNodeBody(k.node4, t()), root);
    change(d);
    return ChainBuilder::Seal(d, k.root);
  };
  // Gives back an unsealed draft: the rows can still change it and choose the key that signs.
  // `via` is separate from the signer, so the two can disagree.
  auto add_device = [&](const testing::By& by, const TestKey& dev, std::string_view via) {
    return Draft("add_device", testing::AddDeviceBody(via, dev, t()), by);
  };
  // The line is a function and not a text, so it is built when the loop reaches its row.
  struct Row {
    std::string name;
    std::function<std::string()> line;
    std::string want;
  };
  std::vector<Row> rows = {
      {"not json", [] { return std::string("{"); }, "trust_json"},
      {"fraction beats version",
       [&] {
         // The fraction is added after signing. The signature no longer fits either, but parsing
         // refuses the number before version or signature is looked at.
         Json line = Json::parse(add_node4([](Json& d) { d["v"] = 2; }));
         line["x"] = 1.5;
         return line.dump();
       },
       "trust_json"},
      {"version", [&] { return add_node4([](Json& d) { d["v"] = 2; }); }, "trust_version"},
      {"version beats workspace",
       [&] {
         // Version 0 is refused like version 2: anything but 1 fails.
         return add_node4([](Json& d) {
           d["v"] = 0;
           d["ws"] = "ws_2";
         });
       },
       "trust_version"},
      {"workspace", [&] { return add_node4([](Json& d) { d["ws"] = "ws_2"; }); },
       "trust_workspace"},
      {"workspace beats sequence",
       [&] {
         return add_node4([](Json& d) {
           // Differs from "ws_1" only in case, which shows that workspace names are compared
           // exactly.
           d["ws"] = "WS_1";
           d["seq"] = 9;
         });
       },
       "trust_workspace"},
      {"sequence ahead", [&] { return add_node4([](Json& d) { d["seq"] = 8; }); },
       "trust_sequence"},
      {"sequence negative", [&] { return add_node4([](Json& d) { d["seq"] = -1; }); },
       "trust_sequence"},
      {"sequence beats previous",
       [&] {
         // The next seq is 7 here, so 9 leaves a gap; the null prev would be refused one check
         // later.
         return add_node4([](Json& d) {
           d["seq"] = 9;
           d["prev"] = nullptr;
         });
       },
       "trust_sequence"},
      {"previous wrong",
       [&] { return add_node4([&](Json& d) { d["prev"] = Hash(b_.Lines()[0]).value(); }); },
       "trust_previous"},
      {"previous null", [&] { return add_node4([](Json& d) { d["prev"] = nullptr; }); },
       "trust_previous"},
      {"previous beats time",
       [&] {
         // Both the link and the time are unusable, and the link is compared before the time is
         // parsed.
         return add_node4([](Json& d) {
           d["prev"] = "x";
           d["ts"] = "now";
         });
       },
       "trust_previous"},
      {"time", [&] { return add_node4([](Json& d) { d["ts"] = "2026-01-02T03:04:05.000Z"; }); },
       "trust_time"},
      {"time beats signer",
       [&] {
         // The stranger is no known device and the time ends in a lower-case "z". Its time is
         // refused before anyone looks for the signer.
         return ChainBuilder::Seal(
             with(Draft("add_node", testing::AddNodeBody(k.node4, t()), ByDevice(k.stranger)),
                  [](Json& d) { d["ts"] = "2026-01-02T03:04:05z"; }),
             k.stranger);
       },
       "trust_time"},
      {"signer unknown device",
       [&] { return Line("add_node", testing::AddNodeBody(k.node4, t()), ByDevice(k.stranger)); },
       "trust_signer"},
      {"signer of unknown type",
       [&] {
         // Id and key are the root's own and the signature is valid, so the unknown type alone
         // causes the refusal.
         return Line("add_node", testing::AddNodeBody(k.node4, t()),
                     testing::By{"admin", k.root.device_id, k.root});
       },
       "trust_signer"},
      {"recovery signer with another id",
       [&] {
         // The right key signs, but the id is not the exact word "recovery", the only id under
         // which the recovery key is looked up.
         return Line("add_device", testing::AddDeviceBody("recovery", k.dev3, t()),
                     testing::By{"recovery", "recover", k.recovery});
       },
       "trust_signer"},
      {"signer beats permission",
       [&] { return Line("add_node", testing::AddNodeBody(k.node4, t()), ByNode(k.stranger)); },
       "trust_signer"},
      {"signer beats kind",
       [&] {
         // An unknown kind still goes through the signer lookup, so an unknown device learns
         // nothing about whether the kind exists.
         return Line("grant_admin", Json{{"to", "me"}}, ByDevice(k.stranger));
       },
       "trust_signer"},
      {"approver",
       [&] { return ChainBuilder::Seal(add_device(ByNode(k.node3), k.dev3, "node"), k.node3); },
       "trust_approver"},
      {"approver on revoke",
       [&] { return Line("revoke_device", testing::RevokeDeviceBody(k.dev2), ByNode(k.node3)); },
       "trust_approver"},
      {"approver beats via",
       [&] { return ChainBuilder::Seal(add_device(ByNode(k.node3), k.dev3, "device"), k.node3); },
       "trust_approver"},
      {"permission node",
       [&] { return Line("add_node", testing::AddNodeBody(k.node4, t()), ByNode(k.node1)); },
       "trust_permission"},
      {"permission recovery",
       [&] {
         // The recovery key is limited to adding and revoking devices; other known kinds need a
         // device as signer.
         return Line("set_approver", testing::SetApproverBody(k.node3, true),
                     ByRecovery(k.recovery));
       },
       "trust_permission"},
      {"permission genesis later",
       [&] { return Line("genesis", testing::GenesisBody(k.root, k.recovery, t()), root); },
       "trust_permission"},
      {"permission genesis by node",
       [&] {
         // node1 is active and a genesis is no approver kind, so its key is found. The refusal
         // comes from the rule that a device must sign a genesis.
         return Line("genesis", testing::GenesisBody(k.root, k.recovery, t()), ByNode(k.node1));
       },
       "trust_permission"},
      {"kind",
       [&] {
         // The root is a valid signer, so this time the check gets as far as the kind.
         return Line("grant_admin", Json{{"to", "me"}}, root);
       },
       "trust_kind"},
      {"kind for a node signer",
       [&] { return Line("grant_admin", Json::object(), ByNode(k.node3)); }, "trust_kind"},
      {"via", [&] { return ChainBuilder::Seal(add_device(root, k.dev3, "node"), k.root); },
       "trust_via"},
      {"via for recovery",
       [&] {
         // The recovery key may add devices, but the body must then say "recovery" and not
         // "device".
         return ChainBuilder::Seal(add_device(ByRecovery(k.recovery), k.dev3, "device"),
                                   k.recovery);
       },
       "trust_via"},
      {"via beats cooldown",
       [&] { return ChainBuilder::Seal(add_device(ByDevice(k.dev2), k.dev3, "node"), k.dev2); },
       "trust_via"},
      {"cooldown",
       [&] { return Line("revoke_device", testing::RevokeDeviceBody(k.root), ByDevice(k.dev2)); },
       "trust_cooldown"},
      {"cooldown on set_approver",
       [&] {
         // Taking the approver right away counts as dangerous, so a device in its cooldown may not
         // do it.
         return Line("set_approver", testing::SetApproverBody(k.node1, false), ByDevice(k.dev2));
       },
       "trust_cooldown"},
      {"cooldown beats id",
       [&] {
         // Adding a device is dangerous as well, and the cooldown is part of the permission check,
         // which runs before the incoming keys are looked at.
         return ChainBuilder::Seal(
             with(add_device(ByDevice(k.dev2), k.dev3, "device"),
                  [](Json& d) { d["body"]["device"]["ed25519"] = SmallOrderKey(); }),
             k.dev2);
       },
       "trust_cooldown"},
      {"id small order",
       [&] {
         // The root has no cooldown and via fits, so the entry passes permission and its new key
         // is what gets refused.
         return ChainBuilder::Seal(
             with(add_device(root, k.dev3, "device"),
                  [](Json& d) { d["body"]["device"]["ed25519"] = SmallOrderKey(); }),
             k.root);
       },
       "trust_id"},
      {"id beats signature",
       [&] {
         // Signed with the wrong key too. The id check of the transition runs after the signature,
         // so trust_id here can come only from the check on incoming keys.
         return ChainBuilder::Seal(
             with(add_device(root, k.dev3, "device"),
                  [](Json& d) { d["body"]["device"]["ed25519"] = SmallOrderKey(); }),
             k.stranger);
       },
       "trust_id"},
      {"id of rotated recovery",
       [&] {
         // A recovery key carries no id that could fail to match, so trust_id again stands for the
         // check on the key itself.
         return Line(
             "rotate_recovery",
             Json{{"recovery_pub",
                   sig::Encode(
                       base::DecodeHex(
                           "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")
                           .value())}},
             root);
       },
       "trust_id"},
      {"signature",
       [&] {
         // The entry names the root as signer, so the root's key is looked up, and the stranger's
         // signature does not fit it.
         return ChainBuilder::Seal(Draft("add_node", testing::AddNodeBody(k.node4, t()), root),
                                   k.stranger);
       },
       "trust_signature"},
      {"signature over an added member",
       [&] {
         // Validation makes no use of "note", yet it is part of the signed bytes, so adding it
         // afterwards breaks the signature.
         Json line = Json::parse(Line("add_node", testing::AddNodeBody(k.node4, t()), root));
         line["body"]["note"] = "added later";
         return line.dump();
       },
       "trust_signature"},
      {"signature malformed",
       [&] {
         // Never sealed: the draft gets a "sig" by hand that is far too short to be a signature.
         // The code is the same as for a wrong one.
         return with(Draft("add_node", testing::AddNodeBody(k.node4, t()), root),
                     [](Json& d) { d["sig"] = "AAAA"; })
             .dump();
       },
       "trust_signature"},
      {"signature beats duplicate",
       [&] { return ChainBuilder::Seal(add_device(root, k.dev2, "device"), k.stranger); },
       "trust_signature"},
      {"duplicate device",
       [&] { return ChainBuilder::Seal(add_device(root, k.dev2, "device"), k.root); },
       "trust_duplicate"},
      {"duplicate root device",
       [&] { return ChainBuilder::Seal(add_device(root, k.root, "device"), k.root); },
       "trust_duplicate"},
      {"duplicate beats id",
       [&] {
         // The id belongs to dev2, which is in the state, and the key to dev3. The lookup by id
         // comes before the id is compared with the key.
         return ChainBuilder::Seal(
             with(add_device(root, k.dev3, "device"),
                  [&](Json& d) { d["body"]["device"]["id"] = k.dev2.device_id; }),
             k.root);
       },
       "trust_duplicate"},
      {"duplicate node", [&] { return Line("add_node", testing::AddNodeBody(k.node1, t()), root); },
       "trust_duplicate"},
      {"id not derived from the key",
       [&] {
         // dev4 is not in the state, so its id gets past the duplicate check and fails when it is
         // derived from dev3's key.
         return ChainBuilder::Seal(
             with(add_device(root, k.dev3, "device"),
                  [&](Json& d) { d["body"]["device"]["id"] = k.dev4.device_id; }),
             k.root);
       },
       "trust_id"},
      {"id of node form for a device",
       [&] {
         // The id comes from the right key but in the node form, so a device record does not
         // accept it.
         return ChainBuilder::Seal(
             with(add_device(root, k.dev3, "device"),
                  [&](Json& d) { d["body"]["device"]["id"] = k.dev3.node_id; }),
             k.root);
       },
       "trust_id"},
      {"id of a node key",
       [&] {
         // The reverse case: a node record that carries the device form of its own key's id.
         return Line("add_node",
                     with(testing::AddNodeBody(k.node4, t()),
                          [&](Json& body) { body["node"]["id"] = k.node4.device_id; }),
                     root);
       },
       "trust_id"},
      {"id x25519 short",
       [&] {
         // Valid base64url, but 31 bytes and not 32, so it is the length check that refuses it.
         return Line(
             "add_node",
             with(testing::AddNodeBody(k.node4, t()),
                  [&](Json& body) { body["node"]["x25519"] = sig::Encode(base::Bytes(31, 9)); }),
             root);
       },
       "trust_id"},
      {"id x25519 not base64url",
       [&] {
         // The key itself is right; the added padding makes the text invalid, since keys are
         // written without it.
         return Line("add_node",
                     with(testing::AddNodeBody(k.node4, t()),
                          [&](Json& body) { body["node"]["x25519"] = k.node4.x25519_pub + "="; }),
                     root);
       },
       "trust_id"},
      {"added_at",
       [&] {
         // The same instant as with "Z", but in a form that does not come out the same when
         // written back.
         return ChainBuilder::Seal(
             with(add_device(root, k.dev3, "device"),
                  [](Json& d) { d["body"]["device"]["added_at"] = "2026-01-02T03:04:05+00:00"; }),
             k.root);
       },
       "trust_added_at"},
      {"added_at beats cooldown_until",
       [&] {
         // Two faults at once: the device record is checked as a whole before the cooldown beside
         // it.
         return ChainBuilder::Seal(with(add_device(root, k.dev3, "device"),
                                        [](Json& d) {
                                          d["body"]["device"]["added_at"] = "";
                                          d["body"]["cooldown_until"] = nullptr;
                                        }),
                                   k.root);
       },
       "trust_added_at"},
      {"cooldown_until a second late",
       [&] {
         // A longer cooldown is refused too, because the value must equal the entry time plus 24
         // hours.
         return ChainBuilder::Seal(
             with(add_device(root, k.dev3, "device"),
                  [&](Json& d) { d["body"]["cooldown_until"] = TimeText(t() + 24h + 1s); }),
             k.root);
       },
       "trust_cooldown_until"},
      {"cooldown_until null via device",
       [&] {
         // Null is right only via "node"; via "device" the cooldown must be there.
         return ChainBuilder::Seal(with(add_device(root, k.dev3, "device"),
                                        [](Json& d) { d["body"]["cooldown_until"] = nullptr; }),
                                   k.root);
       },
       "trust_cooldown_until"},
      {"cooldown_until set via node",
       [&] {
         // node1 is an approver and via fits, so the entry reaches the cooldown rule, which wants
         // null for a node even though the time itself would be correct for a device.
         return ChainBuilder::Seal(
             with(add_device(ByNode(k.node1), k.dev3, "node"),
                  [&](Json& d) { d["body"]["cooldown_until"] = TimeText(t() + 24h); }),
             k.node1);
       },
       "trust_cooldown_until"},
      {"cooldown_until a second early via recovery",
       [&] {
         // Recovery follows the same exact rule as a device, here tried from the other side with
         // one second too few.
         return ChainBuilder::Seal(
             with(add_device(ByRecovery(k.recovery), k.dev3, "recovery"),
                  [&](Json& d) { d["body"]["cooldown_until"] = TimeText(t() + 24h - 1s); }),
             k.recovery);
       },
       "trust_cooldown_until"},
      {"expiry null",
       [&] {
         // A set_node entry may remove an expiry with null, but a new node has to start with one.
         return Line("add_node",
                     with(testing::AddNodeBody(k.node4, t()),
                          [](Json& body) { body["key_expires_at"] = nullptr; }),
                     root);
       },
       "trust_expiry"},
      {"expiry a second late",
       [&] {
         // 180 days and one second: like the cooldown, the expiry must match exactly.
         return Line(
             "add_node",
             with(testing::AddNodeBody(k.node4, t()),
                  [&](Json& body) { body["key_expires_at"] = TimeText(t() + 24h * 180 + 1s); }),
             root);
       },
       "trust_expiry"},
      {"expiry of set_node not strict",
       [&] {
         // A set_node entry may choose any time for the expiry, but it must still be in the strict
         // form.
         return Line("set_node", testing::SetNodeBody(k.node1, Json{{"key_expires_at", "soon"}}),
                     root);
       },
       "trust_expiry"},
      {"target beats expiry",
       [&] {
         // The node to be replaced is unknown and the expiry is null. The replaced node is looked
         // up first.
         return Line("add_node",
                     with(testing::AddNodeBody(k.node4, t(), k.stranger.node_id),
                          [](Json& body) { body["key_expires_at"] = nullptr; }),
                     root);
       },
       "trust_target"},
      {"target revoke unknown",
       [&] { return Line("revoke_device", testing::RevokeDeviceBody(k.stranger), root); },
       "trust_target"},
      {"target remove unknown",
       [&] { return Line("remove_node", testing::RemoveNodeBody(k.stranger), root); },
       "trust_target"},
      {"target set_node unknown",
       [&] { return Line("set_node", testing::SetNodeBody(k.stranger), root); }, "trust_target"},
      {"target set_approver unknown",
       [&] { return Line("set_approver", testing::SetApproverBody(k.stranger, true), root); },
       "trust_target"},
      {"target beats approver limit",
       [&] { return Line("set_approver", testing::SetApproverBody(k.node4, true), root); },
       "trust_target"},
      {"approver limit",
       [&] { return Line("set_approver", testing::SetApproverBody(k.node3, true), root); },
       "trust_approver_limit"},
  };
  // The row's name goes into the failure message, since the codes alone would not tell which row
  // went wrong.
  for (const auto& row : rows) {
    EXPECT_EQ(Offer(row.line()), row.want) << row.name;
  }
  // The base itself accepts well-formed next entries.
  EXPECT_EQ(Offer(Line("add_node", testing::AddNodeBody(k.node4, t()), root)), "ok");
}

// Validate must work on a copy. `before` is read again after an accepted and after a refused line.
TEST_F(ValidateTest, LeavesTheGivenStateAlone) {
  BuildBase();
  auto chain = Replay();
  State before = chain->Snapshot();
  // Removing node1 flips a flag inside an existing record, so a state shared with the copy would
  // show it in `before`.
  std::string line = Line("remove_node", testing::RemoveNodeBody(k_.node1), ByDevice(k_.root));
  auto after = Validate(line, clock_.Now(), before);
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_TRUE(before.nodes.at(k_.node1.node_id).active);
  EXPECT_FALSE(after->nodes.at(k_.node1.node_id).active);
  EXPECT_EQ(after->seq, before.seq + 1);
  EXPECT_EQ(after->head, before.head);  // the chain sets the head

  // Refused for its kind, and a refused line must leave the given state alone as well.
  std::string bogus = Line("bogus", Json::object(), ByDevice(k_.root));
  ASSERT_FALSE(Validate(bogus, clock_.Now(), before));
  EXPECT_TRUE(before.nodes.at(k_.node1.node_id).active);
}

TEST_F(ValidateTest, TimeEdges) {
  BuildBase();
  // Only the clock moves, not the builder. That opens a range between the last entry's time and
  // 120 seconds after the clock, and its two ends are tried below.
  clock_.Advance(1000s);  // the clock runs ahead of the last entry
  auto root = ByDevice(k_.root);
  base::WallTime last = b_.Now();
  base::WallTime now = clock_.Now();
  // The key expiry follows the time the entry claims.
  auto at = [&](base::WallTime t, std::string ts) {
    // The body is built for the same `t` that goes into ts. Otherwise an accepted time would still
    // fail on the key expiry.
    Json d = Draft("add_node", testing::AddNodeBody(k_.node4, t), root);
    d["ts"] = std::move(ts);
    return Offer(ChainBuilder::Seal(d, k_.root));
  };
  auto at_time = [&](base::WallTime t) { return at(t, TimeText(t)); };
  EXPECT_EQ(at_time(last), "ok");  // equal to the previous entry
  EXPECT_EQ(at_time(last - 1s), "trust_time");
  EXPECT_EQ(at_time(now + 120s), "ok");
  // One second past the allowance, while the line before it sits exactly on the limit and passes.
  EXPECT_EQ(at_time(now + 121s), "trust_time");
  // A fraction, an offset, a lower-case "z", a day that 2023 did not have, and no zone at all.
  // Apart from the February date they are near misses of the last entry's time, so the form is
  // what gets refused.
  for (std::string form : {"2026-01-02T03:04:05.0Z", "2026-01-02T03:04:05+00:00",
                           "2026-01-02T03:04:05z", "2023-02-29T00:00:00Z", "2026-01-02T03:04:05"}) {
    EXPECT_EQ(at(last, form), "trust_time") << form;
  }
}

// Walks dev2 up to the last second of its cooldown and then over the edge, with entries that are
// dangerous and entries that are not.
TEST_F(ValidateTest, CooldownEdges) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddDevice(root, k_.dev2);
  b_.AddDevice(root, k_.dev3);
  b_.AddNode(root, k_.node1);
  auto dev2 = ByDevice(k_.dev2);

  // One second short of the 86400 that the cooldown lasts.
  Advance(86399s);
  EXPECT_EQ(Offer(Line("revoke_device", testing::RevokeDeviceBody(k_.dev3), dev2)),
            "trust_cooldown");
  EXPECT_EQ(
      Offer(Line("set_node",
                 testing::SetNodeBody(k_.node1, Json{{"key_expires_at", TimeText(b_.Now() + 1h)}}),
                 dev2)),
      "trust_cooldown");  // shortening an expiry
  EXPECT_EQ(Offer(Line("set_node",
                       testing::SetNodeBody(k_.node1, Json{{"key_expires_at", nullptr}}), dev2)),
            "trust_cooldown");  // removing it
  EXPECT_EQ(
      Offer(Line("add_node", testing::AddNodeBody(k_.node2, b_.Now(), k_.node1.node_id), dev2)),
      "trust_cooldown");  // a replacement
  // The same entry without a replacement passes: adding a node takes nothing away from an existing
  // one.
  EXPECT_EQ(Offer(Line("add_node", testing::AddNodeBody(k_.node2, b_.Now()), dev2)), "ok");
  // node1's key runs until 180 days after the start. 200 days from now is later than that, so the
  // change extends the key.
  EXPECT_EQ(Offer(Line("set_node",
                       testing::SetNodeBody(
                           k_.node1, Json{{"default_user", "ops"},
                                          {"key_expires_at", TimeText(b_.Now() + 24h * 200)}}),
                       dev2)),
            "ok");  // a later expiry is no danger

  // Now exactly 24 hours after dev2 was added: the cooldown is over at its end time, not one
  // second later.
  Advance(1s);
  EXPECT_EQ(Offer(Line("revoke_device", testing::RevokeDeviceBody(k_.dev3), dev2)), "ok");
}

// The limit counts approvers that are usable at the entry's time. Nothing offered here is kept, so
// node1 and node2 stay the two approvers throughout.
TEST_F(ValidateTest, ApproverLimit) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(root, k_.node1);
  b_.AddNode(root, k_.node2);
  b_.AddNode(root, k_.node3);
  b_.SetApprover(root, k_.node1, true);
  b_.SetApprover(root, k_.node2, true);
  EXPECT_EQ(Offer(Line("set_approver", testing::SetApproverBody(k_.node3, true), root)),
            "trust_approver_limit");
  // Saying it again, or taking the right away, needs no count.
  EXPECT_EQ(Offer(Line("set_approver", testing::SetApproverBody(k_.node1, true), root)), "ok");
  EXPECT_EQ(Offer(Line("set_approver", testing::SetApproverBody(k_.node1, false), root)), "ok");
  // node3 never had the right; taking it away is accepted and changes nothing.
  EXPECT_EQ(Offer(Line("set_approver", testing::SetApproverBody(k_.node3, false), root)), "ok");

  // An approver whose key has expired does not count.
  b_.SetNode(root, k_.node2, Json{{"key_expires_at", TimeText(b_.Now() + 1h)}});
  // Ends on the very second at which node2's key expires. node1 is then the only approver left in
  // the count, so there is room for node3.
  Advance(1h);
  EXPECT_EQ(Offer(Line("set_approver", testing::SetApproverBody(k_.node3, true), root)), "ok");
  // ... nor can it sign for devices any more.
  EXPECT_EQ(Offer(Line("add_device", testing::AddDeviceBody("node", k_.dev2, b_.Now()),
                       ByNode(k_.node2))),
            "trust_signer");
}

// The builder is still empty, so these lines are offered to a chain without entries, where the
// signer's key has to come from the genesis body.
TEST_F(ValidateTest, GenesisSigners) {
  auto genesis = [&](const testing::By& by) {
    return Line("genesis", testing::GenesisBody(k_.root, k_.recovery, b_.Now()), by);
  };
  // The signature is valid, but dev2 is not the root device that the body names.
  EXPECT_EQ(Offer(genesis(ByDevice(k_.dev2))), "trust_signer");
  // The body does hold this recovery key, but the state has none yet, and the lookup uses the
  // state.
  EXPECT_EQ(Offer(genesis(ByRecovery(k_.recovery))), "trust_signer");
  // The right key under the wrong type: as a node it is looked up among the nodes, of which there
  // are none.
  EXPECT_EQ(Offer(genesis(ByNode(k_.root))), "trust_signer");
  // The root device names itself, but another key signed.
  EXPECT_EQ(Offer(ChainBuilder::Seal(
                b_.Draft("genesis", testing::GenesisBody(k_.root, k_.recovery, b_.Now()),
                         ByDevice(k_.root)),
                k_.dev2)),
            "trust_signature");
  EXPECT_EQ(Offer(genesis(ByDevice(k_.root))), "ok");
  // A genesis must come first, and the first entry must be a genesis.
  EXPECT_EQ(Offer(Line("add_node", testing::AddNodeBody(k_.node1, b_.Now()), ByDevice(k_.root))),
            "trust_signer");
  // The id and the signature are right, so the root's record is refused for its date alone, by the
  // same check that add_device uses.
  Json bad_root = testing::GenesisBody(k_.root, k_.recovery, b_.Now());
  bad_root["root_device"]["added_at"] = "2026-01-02";
  EXPECT_EQ(Offer(Line("genesis", bad_root, ByDevice(k_.root))), "trust_added_at");
  // Built anew so that the bad date is gone and the recovery key is the only fault.
  bad_root = testing::GenesisBody(k_.root, k_.recovery, b_.Now());
  bad_root["recovery_pub"] = SmallOrderKey();
  EXPECT_EQ(Offer(Line("genesis", bad_root, ByDevice(k_.root))), "trust_id");
}

// Follows accepted entries into the state they produce, then offers lines that the new state must
// refuse.
TEST_F(ValidateTest, Transitions) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(root, k_.node1);
  b_.SetApprover(root, k_.node1, true);
  b_.AddDevice(ByNode(k_.node1), k_.dev2);         // via node: no cooldown
  b_.AddDevice(ByRecovery(k_.recovery), k_.dev3);  // via recovery: a cooldown
  b_.SetNode(root, k_.node1);                      // changes nothing
  auto chain = Replay();
  State s = chain->Snapshot();
  // Six entries, counted from 0.
  EXPECT_EQ(s.seq, 5);
  EXPECT_FALSE(s.devices.at(k_.dev2.device_id).cooldown_until.has_value());
  // A device without a cooldown counts as cooled from the start.
  EXPECT_TRUE(s.devices.at(k_.dev2.device_id).CooledAt(AtSecond(clock_.Now())));
  EXPECT_EQ(s.devices.at(k_.dev3.device_id).cooldown_until, b_.Now() + 24h);
  // Added in the same second as dev2 but through recovery, so its 24 hours have yet to run.
  EXPECT_FALSE(s.devices.at(k_.dev3.device_id).CooledAt(AtSecond(clock_.Now())));
  const Node& node1 = s.nodes.at(k_.node1.node_id);
  EXPECT_TRUE(node1.active && node1.approver);
  EXPECT_EQ(node1.default_user, "root");
  EXPECT_EQ(node1.key_expires_at, b_.Now() + 24h * 180);
  EXPECT_EQ(node1.record.x25519, k_.node1.x25519_pub);

  // A replacement takes over: the old node is off and no approver.
  b_.AddNode(root, k_.node2, k_.node1.node_id);
  // The entry is signed by the root, not by the old recovery key, since only a device may rotate
  // it.
  b_.RotateRecovery(root, k_.recovery2);
  s = Replay()->Snapshot();
  EXPECT_FALSE(s.nodes.at(k_.node1.node_id).active);
  EXPECT_FALSE(s.nodes.at(k_.node1.node_id).approver);
  EXPECT_TRUE(s.nodes.at(k_.node2.node_id).active);
  // There is one recovery key at a time, found under the id "recovery". A line by the old key
  // therefore still names a valid signer and fails later, at the signature.
  EXPECT_EQ(s.recovery_pub, k_.recovery2.pub);
  // The old recovery key no longer signs; the new one does.
  EXPECT_EQ(
      Offer(Line("revoke_device", testing::RevokeDeviceBody(k_.dev3), ByRecovery(k_.recovery))),
      "trust_signature");
  EXPECT_EQ(
      Offer(Line("revoke_device", testing::RevokeDeviceBody(k_.dev3), ByRecovery(k_.recovery2))),
      "ok");
  // The replaced node can neither be replaced nor removed again.
  EXPECT_EQ(Offer(Line("remove_node", testing::RemoveNodeBody(k_.node1), root)), "trust_target");

  // Revoking keeps the record and its id; the refusals below all rest on that.
  b_.RevokeDevice(root, k_.dev2);
  s = Replay()->Snapshot();
  EXPECT_FALSE(s.devices.at(k_.dev2.device_id).active);
  // A revoked device cannot sign, be revoked again or come back.
  EXPECT_EQ(Offer(Line("add_node", testing::AddNodeBody(k_.node3, b_.Now()), ByDevice(k_.dev2))),
            "trust_signer");
  EXPECT_EQ(Offer(Line("revoke_device", testing::RevokeDeviceBody(k_.dev2), root)), "trust_target");
  EXPECT_EQ(Offer(Line("add_device", testing::AddDeviceBody("device", k_.dev2, b_.Now()), root)),
            "trust_duplicate");
}

// A set_node entry has three cases for the expiry: not named, null, and a time. Each is applied on
// top of the one before.
TEST_F(ValidateTest, SetNodeChangesOnlyWhatItNames) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(root, k_.node1);
  b_.SetNode(root, k_.node1, Json{{"default_user", "ops"}});
  State s = Replay()->Snapshot();
  EXPECT_EQ(s.nodes.at(k_.node1.node_id).default_user, "ops");
  // The expiry was not named, so it is still the one set when the node was added.
  EXPECT_EQ(s.nodes.at(k_.node1.node_id).key_expires_at, b_.Now() + 24h * 180);
  // Null is a named value and removes the expiry; it must not be taken for a member left out.
  b_.SetNode(root, k_.node1, Json{{"key_expires_at", nullptr}});
  s = Replay()->Snapshot();
  EXPECT_FALSE(s.nodes.at(k_.node1.node_id).key_expires_at.has_value());
  EXPECT_EQ(s.nodes.at(k_.node1.node_id).default_user, "ops");
  // A node without an expiry can be given one again. The root signs, so shortening the key's life
  // meets no cooldown.
  b_.SetNode(root, k_.node1, Json{{"key_expires_at", TimeText(b_.Now() + 1h)}});
  s = Replay()->Snapshot();
  EXPECT_EQ(s.nodes.at(k_.node1.node_id).key_expires_at, b_.Now() + 1h);
}

// An expired node can no longer be changed, but it can still be removed or replaced, so a
// workspace is never stuck with it.
TEST_F(ValidateTest, ExpiredNodes) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(root, k_.node1);
  b_.AddNode(root, k_.node2);
  base::WallTime expiry = b_.Now() + 24h * 180;
  // A key is no longer valid at its expiry time itself, so this second already counts as expired.
  Advance(24h * 180);  // the very instant the keys expire
  EXPECT_EQ(
      Offer(Line("set_node", testing::SetNodeBody(k_.node1, Json{{"default_user", "x"}}), root)),
      "trust_target");
  EXPECT_EQ(Offer(Line("set_approver", testing::SetApproverBody(k_.node1, true), root)),
            "trust_target");
  // The builder takes these two lines without validating them; Replay below is what checks that
  // the chain accepts them.
  b_.RemoveNode(root, k_.node1);
  b_.AddNode(root, k_.node3, k_.node2.node_id);  // an expired node can be replaced
  State s = Replay()->Snapshot();
  const Node& node1 = s.nodes.at(k_.node1.node_id);
  EXPECT_FALSE(node1.active);
  EXPECT_FALSE(s.nodes.at(k_.node2.node_id).active);
  EXPECT_TRUE(s.nodes.at(k_.node3.node_id).ActiveAt(AtSecond(b_.Now())));
  // Removal switches the node off but leaves the rest of its record, the old expiry included.
  EXPECT_EQ(node1.key_expires_at, expiry);
}

// Unknown members may stand at any of the four levels tried here. They are ignored when the state
// changes but are bound by the signature and the hash.
TEST_F(ValidateTest, ExtraMembersAreSignedButHaveNoEffect) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  Json d = b_.Draft("add_node", testing::AddNodeBody(k_.node1, b_.Now()), root);
  // Added before sealing, so the signature covers the entry, signer, body and node with their
  // extra members.
  d["extra"] = {{"nested", {1, 2, 3}}};
  d["signer"]["note"] = "from the console";
  d["body"]["comment"] = "rack 4";
  d["body"]["node"]["rack"] = 4;
  std::string line = ChainBuilder::Seal(d, k_.root);
  auto chain = Replay();
  ASSERT_EQ(CodeOf(chain->Apply(line)), "ok");
  EXPECT_TRUE(chain->Snapshot().nodes.at(k_.node1.node_id).active);
  // The head is the hash of the line with its extra members, so the next entry links to those as
  // well.
  EXPECT_EQ(chain->Snapshot().head, Hash(line).value());

  Json changed = Json::parse(line);
  // Changes a value that the state never shows. Both the hash and the signature must still notice.
  changed["body"]["node"]["rack"] = 5;
  EXPECT_NE(Hash(changed.dump()).value(), Hash(line).value());
  EXPECT_EQ(CodeOf(Replay()->Apply(changed.dump())), "trust_signature");
}

TEST_F(ValidateTest, UnknownKindParsesButIsRefused) {
  b_.Genesis(k_.root, k_.recovery);
  std::string line = Line("grant_admin", Json{{"who", "me"}}, ByDevice(k_.root));
  // Parsing does not judge the kind. The code below therefore comes from the permission check and
  // is not trust_json.
  ASSERT_TRUE(Parse(line));
  EXPECT_EQ(Offer(line), "trust_kind");
}

}  // namespace
}  // namespace quorlet::trust
