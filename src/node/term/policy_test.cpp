/*
 * Tests the choice of a terminal account and the user policy built on it. Most cases use a fake
 * listing with a fixed result and a call counter, so they do not depend on the host's accounts. A
 * few use OSAccounts, to show that one contradicting line or an unreadable file refuses every
 * name, while a request without a name still passes.
 */
#include "node/term/policy.h"

#include <gtest/gtest.h>

#include "node/term/code.h"
#include "node/term/os_accounts.h"

namespace quorlet::node::term {
namespace {

// Returns one fixed result for each listing unless the context is cancelled, and counts the calls
// so that tests can tell whether a lookup happened.
class FakeAccounts : public Accounts {
 public:
  explicit FakeAccounts(base::Result<std::vector<Account>> result) : result_(std::move(result)) {}
  base::Result<std::vector<Account>> List(const base::Context& ctx) override {
    // Counted before the context check, so a cancelled listing counts too.
    ++calls;
    Q_TRY(ctx.Err());
    return result_;
  }
  int calls = 0;

 private:
  base::Result<std::vector<Account>> result_;
};

const Account kAlice{"alice", 1000, 1000, {1000, 27}, "/home/alice", "/bin/bash"};
const Account kBob{"bob", 1001, 1001, {1001}, "/home/bob", "/bin/sh"};
// A listing does not have to apply the rule; ResolveAccount does.
const Account kDaemon{"daemon", 1, 1, {1}, "/usr/sbin", "/bin/sh"};

using Name = std::optional<std::string>;

TEST(ResolveAccountTest, Choice) {
  struct Case {
    std::string label;
    Name requested, session, fallback;
    std::string want;  // an account name, or the error code
  };
  // Each row sets the three name sources and the outcome. An empty string is a present name and
  // blocks the sources after it, whereas {} is an absent one and lets the next source decide.
  const Case cases[] = {
      {"requested only", "alice", {}, {}, "alice"},
      {"requested equals session", "bob", "bob", "alice", "bob"},
      {"requested differs from session", "alice", "bob", {}, "err.term_user"},
      {"session only", {}, "bob", "alice", "bob"},
      {"default only", {}, {}, "alice", "alice"},
      {"nothing", {}, {}, {}, "err.no_default_user"},
      {"empty requested beats default", "", {}, "alice", "err.no_default_user"},
      {"empty session beats default", {}, "", "alice", "err.no_default_user"},
      {"empty default", {}, {}, "", "err.no_default_user"},
      {"unknown name", "carol", {}, {}, "err.term_user"},
      {"listed but breaks the rule", "daemon", {}, {}, "err.term_user"},
      {"names match exactly", "Alice", {}, {}, "err.term_user"},
  };
  for (const Case& c : cases) {
    // The daemon account is in the listing, so its refusal must come from the rule and not from a
    // missing name.
    FakeAccounts accounts(std::vector<Account>{kDaemon, kAlice, kBob});
    auto got = ResolveAccount(base::Context(), &accounts, c.requested, c.session, c.fallback);
    if (got) {
      // Also catches a wrong success: if "carol" resolved, her name would not equal the expected
      // error code.
      EXPECT_EQ(got->name, c.want) << c.label;
    } else {
      EXPECT_EQ(got.error().Text(), c.want) << c.label;
    }
  }
}

TEST(ResolveAccountTest, GivesTheWholeAccount) {
  FakeAccounts accounts(std::vector<Account>{kAlice});
  auto got = ResolveAccount(base::Context(), &accounts, {}, {}, "alice");
  ASSERT_TRUE(got.has_value());
  // Compares the whole account, so groups, home and shell must survive the resolution along with
  // the name.
  EXPECT_EQ(*got, kAlice);
}

TEST(ResolveAccountTest, ListingFailures) {
  auto [cancelled, cancel] = base::WithCancel(base::Context());
  cancel();
  // The error text differs from the expected code, which shows that the listing's own error is
  // replaced.
  FakeAccounts listing_fails(base::Fail(base::Error("disk on fire")));
  FakeAccounts fine(std::vector<Account>{kAlice});

  auto failed = ResolveAccount(base::Context(), &listing_fails, "alice", {}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "err.term_user");

  // This fake does list alice, so only the cancelled context can make the lookup fail.
  auto cancelled_list = ResolveAccount(cancelled, &fine, "alice", {}, {});
  ASSERT_FALSE(cancelled_list.has_value());
  EXPECT_EQ(cancelled_list.error().Text(), "err.term_user");

  // A null listing is a supported input that refuses the name instead of being dereferenced.
  auto no_accounts = ResolveAccount(base::Context(), nullptr, "alice", {}, {});
  ASSERT_FALSE(no_accounts.has_value());
  EXPECT_EQ(no_accounts.error().Text(), "err.term_user");
}

TEST(ResolveAccountTest, WholeListingFailsOnOneContradiction) {
  // root is valid on its own, but the second line's user ID contradicts the
  // user database, so not even root can be chosen.
  OSAccounts accounts(std::string(QUORLET_TERM_TESTDATA) + "/passwd_uid_mismatch");
  auto got = ResolveAccount(base::Context(), &accounts, "root", {}, {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "err.term_user");
}

TEST(AccountsPolicyTest, CheckUser) {
  // The test shares ownership with the policy so that it can still read the call counter.
  auto accounts = std::make_shared<FakeAccounts>(std::vector<Account>{kAlice});
  AccountsPolicy policy(accounts);

  EXPECT_TRUE(policy.CheckUser(base::Context(), std::nullopt).has_value());
  // No name must pass without touching the listing at all.
  EXPECT_EQ(accounts->calls, 0);

  EXPECT_TRUE(policy.CheckUser(base::Context(), "alice").has_value());
  EXPECT_EQ(accounts->calls, 1);

  auto unknown = policy.CheckUser(base::Context(), "bob");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(), "err.term_user");

  // An empty name is not the same as no name: it is refused, and with the code for a missing
  // default.
  auto empty = policy.CheckUser(base::Context(), "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "err.no_default_user");
}

TEST(AccountsPolicyTest, NoUserNeedsNoPasswd) {
  // The path cannot be opened, so passing without a name proves that the file is not read in that
  // case.
  AccountsPolicy policy(std::make_shared<OSAccounts>("/nonexistent/passwd"));
  EXPECT_TRUE(policy.CheckUser(base::Context(), std::nullopt).has_value());
  auto named = policy.CheckUser(base::Context(), "root");
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().Text(), "err.term_user");
}

TEST(AccountsPolicyTest, IsTheVerifiersUserPolicy) {
  auto accounts = std::make_shared<FakeAccounts>(std::vector<Account>{kAlice});
  // Calls go through the base interface, so this also checks that the policy can stand in where a
  // noisex::UserPolicy is expected.
  std::unique_ptr<noisex::UserPolicy> policy = std::make_unique<AccountsPolicy>(accounts);
  EXPECT_TRUE(policy->CheckUser(base::Context(), "alice").has_value());
  EXPECT_FALSE(policy->CheckUser(base::Context(), "bob").has_value());
}

TEST(AccountsPolicyTest, WithoutAccountsEveryNameIsRefused) {
  AccountsPolicy policy(nullptr);
  // Absence of a name is decided before the listing is needed, so it passes even here.
  EXPECT_TRUE(policy.CheckUser(base::Context(), std::nullopt).has_value());
  EXPECT_FALSE(policy.CheckUser(base::Context(), "alice").has_value());
}

}  // namespace
}  // namespace quorlet::node::term
