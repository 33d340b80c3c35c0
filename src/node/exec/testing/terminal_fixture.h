// The exec service with terminals: real shells on real pseudo-terminals,
// started as root or as the test account "alice" (IDs only; a shell needs
// no passwd entry), with the pump's and the watchers' timers on the
// fixture's fake clock. Starting shells as other users needs root.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "node/exec/testing/service_fixture.h"
#include "node/exec/terminals.h"

namespace quorlet::node::exec::testing {

inline constexpr uint32_t kAliceUID = 61234;

// The code an error reply would carry, or the error's text when it has none.
std::string CodeText(const base::Error& err);
template <class T>
std::string CodeText(const base::Result<T>& r) {
  return r ? "ok" : CodeText(r.error());
}

class FixedAccounts final : public term::Accounts {
 public:
  explicit FixedAccounts(std::vector<term::Account> accounts) : accounts_(std::move(accounts)) {}
  base::Result<std::vector<term::Account>> List(const base::Context&) override { return accounts_; }

 private:
  std::vector<term::Account> accounts_;
};

class TerminalFixture : public ServiceFixture {
 protected:
  TerminalFixture();

  // Builds the service; `shell` is the script every account runs.
  void StartWith(const std::string& shell);
  bool IsRoot() const;

  // A signed "term.open" command for the session, with its members
  // spliced in as JSON text; `device` signs it.
  std::string Command(const noisex::testing::TestDevice& device, const secret::Secret& sid,
                      const std::string& members);
  // The usual members: op "term.open", args {"user":"root"}, the time now.
  std::string RootMembers(int64_t seq);

  base::Result<std::shared_ptr<term::EventQueue>> Open(const secret::Secret& sid, uint64_t channel,
                                                       std::optional<std::string> user,
                                                       std::string command = "",
                                                       term::Size size = term::Size{80, 24});
  // Takes events until the queue closes; the exit events.
  std::vector<term::Exit> Drain(term::EventQueue& events);
  // Waits until the audit log holds `n` records of `action`; the last.
  audit::Record AwaitRecord(const std::string& action, size_t n = 1);

  std::string shells_dir_;
  std::string home_;
  std::shared_ptr<base::Timers> timers_;
  std::pair<base::Context, base::CancelFunc> guard_;
};

#define REQUIRE_ROOT()                                                        \
  if (!IsRoot()) GTEST_SKIP() << "starting shells as other users needs root"; \
  static_assert(true)

}  // namespace quorlet::node::exec::testing
