/*
 * Runs the execution service against real files: a test writes a trust copy, starts a service over
 * it, applies entry lines, then compares the returned code, the stored trust.jsonl and
 * settings.json, the snapshot and the audit records. The builder b_ keeps its own chain and
 * extends it as soon as an entry is built. After entries are accepted, b_.File() and b_.Head() are
 * therefore the expected results. A restart, Stop followed by Start, checks that what was stored
 * also replays.
 */
#include "node/exec/service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "node/exec/testing/service_fixture.h"
#include "node/exec/trust_copy.h"
#include "trust/entry.h"

namespace quorlet::node::exec {
namespace {

using testing::CodeOf;
using trust::testing::ByDevice;
using trust::testing::ChainBuilder;
using trust::testing::Json;

class ServiceTest : public testing::ServiceFixture {};

TEST_F(ServiceTest, NewRefusesAnIncompleteConfiguration) {
  // The trust copy, audit log and genesis hash are all good here, so the spoiled field is the one
  // reason for New to fail.
  WriteTrustFile(b_.File());
  auto audit_files = audit::OpenFiles(audit_dir_);
  ASSERT_TRUE(audit_files);
  auto log = audit::Log::New(base::Context(), audit_files->get(), &clock_);
  ASSERT_TRUE(log);
  auto genesis = PinnedGenesis(base::Context(), *files_);
  ASSERT_TRUE(genesis);

  struct Case {
    std::string name;
    std::function<void(ServiceConfig&)> spoil;
  };
  // Both hash cases test the form of the text. 40 base64 characters hold 40 * 6 / 8 = 30 bytes,
  // too short for a SHA-256 hash, and padding is refused even when the hash before it is right.
  const std::vector<Case> cases = {
      {"no clock", [](ServiceConfig& c) { c.clock = nullptr; }},
      {"no store", [](ServiceConfig& c) { c.files = nullptr; }},
      {"no audit log", [](ServiceConfig& c) { c.audit = nullptr; }},
      {"no user policy", [](ServiceConfig& c) { c.users = nullptr; }},
      {"empty node", [](ServiceConfig& c) { c.node.clear(); }},
      {"genesis hash of 30 bytes", [](ServiceConfig& c) { c.genesis_hash.resize(40); }},
      {"padded genesis hash", [](ServiceConfig& c) { c.genesis_hash += "="; }},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that the damage of one case does not reach the next.
    ServiceConfig config{b_.workspace(), k_.node1.node_id, *genesis, &clock_, files_.get(),
                         log->get(),     users_};
    c.spoil(config);
    EXPECT_EQ(CodeOf(New(base::Context(), std::move(config))), "trust_state") << c.name;
  }
}

TEST_F(ServiceTest, NewRefusesABrokenTrustCopy) {
  const std::string file = b_.File();
  // Same workspace name but another root key, so its genesis is well formed and yet is not the
  // pinned one.
  ChainBuilder other("ws_1");
  other.Genesis(k_.stranger, k_.recovery);
  struct Case {
    std::string name;
    std::string text;
  };
  // Each text departs from the valid file in one place. The first drops just the final line feed,
  // so even a complete last entry counts as broken when its line is not ended.
  const std::vector<Case> cases = {
      {"last line without line end", file.substr(0, file.size() - 1)},
      {"empty line", b_.Lines()[0] + "\n\n" + b_.Lines()[1] + "\n"},
      {"a line that does not verify", file + "{\"v\":1}\n"},
      // Another genesis of the workspace after the pinned one.
      {"second genesis", file + other.Lines()[0] + "\n"},
  };
  for (const auto& c : cases) {
    WriteTrustFile(c.text);
    EXPECT_EQ(CodeOf(NewService()), "trust_storage") << c.name;
  }
}

TEST_F(ServiceTest, NewWritesSettingsFromTheNodeRecord) {
  Start();
  // No entry has been applied yet: the start alone writes the file.
  EXPECT_EQ(ReadExec("settings.json"),
            R"({"default_user":"root","key_expires_at":"2026-07-01T03:04:05Z"})");
  EXPECT_EQ(service_->Settings().default_user, "root");
  struct stat st;
  ASSERT_EQ(::stat((exec_dir_ + "/settings.json").c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode must be
  // 0600 exactly.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ServiceTest, SettingsAreNullWithoutANodeRecord) {
  // A chain of one genesis holds no record for node1. The members must then be written as null,
  // not left out.
  ChainBuilder only_genesis("ws_1");
  only_genesis.Genesis(k_.root, k_.recovery);
  WriteTrustFile(only_genesis.File());
  Start();
  EXPECT_EQ(ReadExec("settings.json"), R"({"default_user":null,"key_expires_at":null})");
}

TEST_F(ServiceTest, ApplyAcceptsNewEntriesAndStoresThem) {
  Start();
  Advance(std::chrono::minutes(1));
  const std::string a = b_.AddDevice(ByDevice(k_.root), k_.dev3);
  const std::string c = b_.SetNode(ByDevice(k_.root), k_.node1, Json{{"default_user", "alice"}});
  auto head = ApplyLines({a, c});
  ASSERT_TRUE(head) << CodeOf(head);
  // b_ took both entries when they were built, so its head is the one the service must reach.
  EXPECT_EQ(*head, b_.Head());
  EXPECT_EQ(ReadExec("trust.jsonl"), b_.File());
  EXPECT_EQ(ReadExec("settings.json"),
            R"({"default_user":"alice","key_expires_at":"2026-07-01T03:04:05Z"})");
  EXPECT_EQ(Actions().back(), "trust.apply");
  // The count is the length of the whole chain, not of the call: 3 stored entries and 2 new ones
  // make 5.
  EXPECT_EQ(Records().back().detail, nlohmann::json({{"count", 5}}));
}

TEST_F(ServiceTest, ApplyOfHeldEntriesChangesOnlySettings) {
  Start();
  struct stat before;
  ASSERT_EQ(::stat((exec_dir_ + "/trust.jsonl").c_str(), &before), 0);
  // Removed so that its return shows that Apply writes the settings even when it adds no entry.
  ASSERT_EQ(::unlink((exec_dir_ + "/settings.json").c_str()), 0);
  auto head = ApplyLines({b_.Lines()[1], b_.Lines()[2]});
  ASSERT_TRUE(head) << CodeOf(head);
  EXPECT_EQ(*head, b_.Head());
  struct stat after;
  ASSERT_EQ(::stat((exec_dir_ + "/trust.jsonl").c_str(), &after), 0);
  // Replacing the file by renaming a new one over it would change the inode, so an equal number
  // shows that the copy was not replaced.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(ReadExec("settings.json").empty());
  EXPECT_EQ(Records().back().action, "trust.apply");
  // Two lines were sent and none was new, so the count stays at the 3 entries held.
  EXPECT_EQ(Records().back().detail, nlohmann::json({{"count", 3}}));
}

TEST_F(ServiceTest, ApplyStoresCompactLines) {
  Start();
  const std::string line = b_.AddDevice(ByDevice(k_.root), k_.dev3);
  // The same entry spread over lines, as a JSON writer may send it.
  std::string spaced = Json::parse(line).dump(2);
  // The search resumes 2 characters on, behind the inserted pair. A feed at 5 moves to 6 and the
  // search goes on from 7; resuming at 6 would find the same feed forever.
  for (size_t at = spaced.find('\n'); at != std::string::npos; at = spaced.find('\n', at + 2)) {
    spaced.replace(at, 1, "\r\n");
  }
  // Guards the test itself: equal texts would prove nothing about compacting.
  ASSERT_NE(spaced, line);
  ASSERT_TRUE(ApplyLines({spaced}));
  EXPECT_EQ(ReadExec("trust.jsonl"), b_.File());
  // The stored copy replays at the next start.
  Stop();
  Start();
  EXPECT_EQ(service_->Snapshot().head, b_.Head());
}

TEST_F(ServiceTest, ApplyRefusals) {
  struct Case {
    std::string name;
    // Gives the entries of the call, on a builder holding the stored copy.
    std::function<std::vector<std::string>(ChainBuilder&)> entries;
    // The code the call returns.
    std::string code;
    std::string reject;  // the code of the "trust.reject" record
  };
  const std::vector<Case> cases = {
      {"two valid, one invalid",
       [&](ChainBuilder& b) {
         // Braced initialisers run from left to right, so the dev3 entry is linked before the dev4
         // entry.
         std::vector<std::string> lines{b.AddDevice(ByDevice(k_.root), k_.dev3),
                                        b.AddDevice(ByDevice(k_.root), k_.dev4)};
         // Linked correctly but signed by a key that is not in the chain. It must take the two
         // valid entries before it down too, since a call is applied whole or not at all.
         lines.push_back(b.AddNode(ByDevice(k_.stranger), k_.node2));
         return lines;
       },
       "trust_signer", "trust_signer"},
      {"unparsable", [](ChainBuilder&) { return std::vector<std::string>{"{"}; }, "trust_json",
       "trust_json"},
      // An attempt to install a foreign chain is recorded like any refusal.
      {"self-made genesis for the workspace",
       [&](ChainBuilder&) {
         ChainBuilder other("ws_1");
         return std::vector<std::string>{other.Genesis(k_.stranger, k_.recovery)};
       },
       "trust_previous", "trust_previous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from the same stored copy. The service is stopped before its file is
    // rewritten.
    Stop();
    WriteTrustFile(b_.File());
    Start();
    // The log may already hold records from earlier cases, so only the growth is compared.
    const size_t records = Records().size();
    // The case extends a copy, which leaves b_ as the stored chain to compare with below.
    ChainBuilder b = b_;
    auto head = ApplyLines(c.entries(b));
    EXPECT_EQ(CodeOf(head), c.code);
    EXPECT_EQ(ReadExec("trust.jsonl"), b_.File());
    EXPECT_EQ(service_->Snapshot().head, b_.Head());
    auto records_after = Records();
    // One record for the whole call, however many entries it carried.
    ASSERT_EQ(records_after.size(), records + 1);
    EXPECT_EQ(records_after.back().action, "trust.reject");
    EXPECT_EQ(records_after.back().detail, nlohmann::json({{"code", c.reject}}));
  }
}

TEST_F(ServiceTest, SelfMadeGenesisNeverBecomesForkEvidence) {
  Start();
  ChainBuilder other("ws_1");
  const std::string foreign = other.Genesis(k_.stranger, k_.recovery);
  // The foreign genesis competes with the entry at sequence 0, yet it is refused as trust_previous
  // and not kept as a conflict. Otherwise a stranger's key could mark the chain as forked.
  EXPECT_EQ(CodeOf(ApplyLines({foreign})), "trust_previous");
  EXPECT_FALSE(service_->Snapshot().forked);
  Stop();
  Start();
  EXPECT_FALSE(service_->Snapshot().forked);
  EXPECT_EQ(ReadExec("trust.jsonl"), b_.File());
}

// A service over an empty copy, pinned to the builder's genesis.
TEST_F(ServiceTest, EmptyCopyTakesOnlyThePinnedGenesis) {
  WriteTrustFile("");
  auto audit_files = audit::OpenFiles(audit_dir_);
  ASSERT_TRUE(audit_files);
  auto log = audit::Log::New(base::Context(), audit_files->get(), &clock_);
  ASSERT_TRUE(log);
  // The hash comes from the builder's line, because PinnedGenesis fails on an empty copy.
  ServiceConfig config{b_.workspace(), k_.node1.node_id, *trust::Hash(b_.Lines()[0]), &clock_,
                       files_.get(),   log->get(),       users_};
  auto service = New(base::Context(), std::move(config));
  ASSERT_TRUE(service) << CodeOf(service);
  // -1 stands for no entry at all; the genesis has sequence 0.
  EXPECT_EQ((*service)->Snapshot().seq, -1);

  ChainBuilder other("ws_1");
  const std::string foreign = other.Genesis(k_.stranger, k_.recovery);
  EXPECT_EQ(CodeOf((*service)->Apply(base::Context(), {base::ToBytes(foreign)})),
            "trust_previous");
  // The refusal must leave the copy empty, or the pinned genesis could not be taken below.
  EXPECT_EQ(ReadExec("trust.jsonl"), "");
  EXPECT_EQ((*service)->Snapshot().seq, -1);

  auto head = (*service)->Apply(base::Context(), {base::ToBytes(b_.Lines()[0])});
  ASSERT_TRUE(head) << CodeOf(head);
  EXPECT_EQ(ReadExec("trust.jsonl"), b_.Lines()[0] + "\n");
}

TEST_F(ServiceTest, NewRefusesACopyOfAnotherGenesis) {
  ChainBuilder other("ws_1");
  other.Genesis(k_.stranger, k_.recovery);
  WriteTrustFile(b_.File());
  auto audit_files = audit::OpenFiles(audit_dir_);
  ASSERT_TRUE(audit_files);
  auto log = audit::Log::New(base::Context(), audit_files->get(), &clock_);
  ASSERT_TRUE(log);
  // The stored chain is valid in itself and only the pin differs. The head of a chain of one entry
  // is the hash of its genesis.
  ServiceConfig config{b_.workspace(), k_.node1.node_id, other.Head(), &clock_,
                       files_.get(),   log->get(),       users_};
  EXPECT_EQ(CodeOf(New(base::Context(), std::move(config))), "trust_storage");
}

TEST_F(ServiceTest, ConflictIsStoredAsForkEvidenceAndSurvivesARestart) {
  Start();
  // Copied before b_ grows, so both builders extend the same head: the chain holds sequences 0 to
  // 2, and each side then signs its own entry 3.
  ChainBuilder theirs = b_;
  const std::string ours = b_.AddDevice(ByDevice(k_.root), k_.dev3);
  ASSERT_TRUE(ApplyLines({ours}));
  const std::string conflict = theirs.AddDevice(ByDevice(k_.root), k_.dev4);
  const std::string after = theirs.AddNode(ByDevice(k_.root), k_.node2);

  EXPECT_EQ(CodeOf(ApplyLines({conflict, after})), "trust_fork");
  // Only the conflicting entry is appended as evidence. The entry that follows it on the other
  // branch is not stored.
  EXPECT_EQ(ReadExec("trust.jsonl"), b_.File() + conflict + "\n");
  EXPECT_TRUE(service_->Snapshot().forked);
  // The service stays on the branch it took first.
  EXPECT_EQ(service_->Snapshot().head, b_.Head());
  EXPECT_EQ(Records().back().action, "trust.fork");
  // 4 entries of the own chain and 1 of evidence make 5.
  EXPECT_EQ(Records().back().detail, nlohmann::json({{"code", "trust_fork"}, {"count", 5}}));

  // A second, different conflict for the same sequence is not stored, but
  // the call still records the fork.
  ChainBuilder base_of_third("ws_1");
  // Replays all but the last entry, so the next one built claims sequence 3 again, now with a
  // third content.
  for (size_t i = 0; i + 1 < b_.Lines().size(); ++i) base_of_third.Accept(b_.Lines()[i]);
  const std::string second = base_of_third.AddNode(ByDevice(k_.root), k_.node3);
  ASSERT_TRUE(ReadExec("settings.json").size() > 0);
  // Removed to show that the settings are written even by a call that stores nothing.
  ASSERT_EQ(::unlink((exec_dir_ + "/settings.json").c_str()), 0);
  EXPECT_EQ(CodeOf(ApplyLines({second})), "trust_fork");
  EXPECT_EQ(ReadExec("trust.jsonl"), b_.File() + conflict + "\n");
  EXPECT_FALSE(ReadExec("settings.json").empty());
  EXPECT_EQ(Records().back().action, "trust.fork");

  Stop();
  Start();
  EXPECT_TRUE(service_->Snapshot().forked);
  EXPECT_EQ(service_->Snapshot().head, b_.Head());
  const auto actions = Actions();
  // One for each of the two calls: replaying the stored evidence at the restart adds no third
  // record.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "trust.fork"), 2);
}

TEST_F(ServiceTest, ForkedChainRefusesNewDangerousEntries) {
  Start();
  ChainBuilder theirs = b_;
  ASSERT_TRUE(ApplyLines({b_.AddDevice(ByDevice(k_.root), k_.dev3)}));
  ASSERT_EQ(CodeOf(ApplyLines({theirs.AddDevice(ByDevice(k_.root), k_.dev4)})), "trust_fork");
  const std::string stored = ReadExec("trust.jsonl");

  // This one extends the service's own branch and has a valid signer, so the refusal comes from
  // the fork alone.
  const std::string revoke = b_.RevokeDevice(ByDevice(k_.root), k_.dev3);
  EXPECT_EQ(CodeOf(ApplyLines({revoke})), "trust_fork");
  EXPECT_EQ(ReadExec("trust.jsonl"), stored);
  // The code equals that of a conflict, but the record is a rejection, since the entry is no new
  // evidence.
  EXPECT_EQ(Records().back().action, "trust.reject");
  EXPECT_EQ(Records().back().detail, nlohmann::json({{"code", "trust_fork"}}));
}

// The clock went back an hour since the copy was written. Its entries were
// accepted once: they replay at start and under each application, while a
// new entry still may not lie ahead of the clock.
TEST_F(ServiceTest, StoredEntriesAheadOfTheClockStillReplay) {
  // Moves the builder's time and not the service's clock, so the entries built from here on lie an
  // hour ahead.
  b_.Advance(std::chrono::hours(1));
  b_.AddDevice(ByDevice(k_.root), k_.dev3);
  WriteTrustFile(b_.File());
  // A fatal assertion inside Start would return from Start only; this form ends the test as well.
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(service_->Snapshot().head, b_.Head());
  EXPECT_EQ(CodeOf(ApplyLines({b_.Lines().back()})), "ok");
  EXPECT_EQ(CodeOf(ApplyLines({b_.AddDevice(ByDevice(k_.root), k_.dev4)})), "trust_time");
  // The full list is compared, so the start itself must not add a record.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"trust.apply", "trust.reject"}));
}

TEST_F(ServiceTest, FailedTrustWriteFailsStorageForGood) {
  Start();
  // The owner could still write to a file of mode 0644, but the service fails on a mode that is
  // not 0600.
  ASSERT_EQ(::chmod((exec_dir_ + "/trust.jsonl").c_str(), 0644), 0);
  EXPECT_EQ(CodeOf(ApplyLines({b_.AddDevice(ByDevice(k_.root), k_.dev3)})), "trust_storage");
  // With the mode restored, the failures below come from the remembered error and not from the
  // file.
  ASSERT_EQ(::chmod((exec_dir_ + "/trust.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(CodeOf(ApplyLines({b_.Lines()[0]})), "trust_storage");
  EXPECT_EQ(CodeOf(Begin(Request(root_, 1))), "trust_storage");
  EXPECT_EQ(CodeOf(service_->VerifiedState(base::Context())), "trust_storage");
  // The previous chain stays.
  EXPECT_EQ(service_->Snapshot().seq, 2);
  // Sync still works.
  EXPECT_TRUE(service_->Sync(base::Context(), clock_.Now()));
}

TEST_F(ServiceTest, FailedSettingsWriteKeepsTheNewEntries) {
  Start();
  ASSERT_EQ(::chmod((exec_dir_ + "/settings.json").c_str(), 0644), 0);
  const std::string line = b_.AddDevice(ByDevice(k_.root), k_.dev3);
  EXPECT_EQ(CodeOf(ApplyLines({line})), "trust_storage");
  // Unlike after a failed trust write, the new chain is in place: the entries are stored before
  // the settings are written.
  EXPECT_EQ(service_->Snapshot().head, b_.Head());
  EXPECT_EQ(ReadExec("trust.jsonl"), b_.File());
  EXPECT_EQ(CodeOf(ApplyLines({line})), "trust_storage");
}

TEST_F(ServiceTest, ApplyWithAnEndedContext) {
  Start();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  // The line is already held and would be accepted, which leaves the ended context as the cause.
  EXPECT_EQ(CodeOf(service_->Apply(ctx, {base::ToBytes(b_.Lines()[0])})), "trust_storage");
  EXPECT_EQ(CodeOf(service_->Sync(ctx, clock_.Now())), "trust_storage");
}

TEST_F(ServiceTest, SyncRecordsOnlyTransitions) {
  Start();
  const size_t start = Records().size();
  // The first sync already records a leave, because a service that has not synced yet is
  // restricted.
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  Advance(std::chrono::seconds(30));
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  Advance(std::chrono::seconds(30));
  // 601 s is just over the limit and enters; 700 s and a time 1 s ahead stay restricted and add
  // nothing; 600 s is still allowed and leaves.
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now() - std::chrono::seconds(601)));
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now() - std::chrono::seconds(700)));
  // A sync time in the future is restricted too.
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now() + std::chrono::seconds(1)));
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now() - std::chrono::seconds(600)));
  auto actions = Actions();
  // Drops the records made before the first sync.
  actions.erase(actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(start));
  EXPECT_EQ(actions, (std::vector<std::string>{"restricted.leave", "restricted.enter",
                                               "restricted.leave"}));
}

TEST_F(ServiceTest, PinnedGenesisNeedsAGenesisFirstLine) {
  WriteTrustFile(b_.File());
  auto pinned = PinnedGenesis(base::Context(), *files_);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(*pinned, *trust::Hash(b_.Lines()[0]));
  // An empty copy, a real entry that is not a genesis, and an object that is no entry.
  for (const std::string& text : {std::string(), b_.Lines()[1] + "\n", std::string("{}\n")}) {
    WriteTrustFile(text);
    EXPECT_EQ(CodeOf(PinnedGenesis(base::Context(), *files_)), "trust_storage") << text;
  }
  ASSERT_EQ(::unlink((exec_dir_ + "/trust.jsonl").c_str()), 0);
  EXPECT_EQ(CodeOf(PinnedGenesis(base::Context(), *files_)), "trust_storage");
}

}  // namespace
}  // namespace quorlet::node::exec
