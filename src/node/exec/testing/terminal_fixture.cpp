/*
 * Runs the exec service with real Linux terminals whose shell is a script supplied by the test.
 * StartWith must come before Open, because the terminal settings are read when the service is
 * built. Drain follows a terminal's queue to its end, and AwaitRecord then polls the audit log for
 * records that appear later. The service's timers follow the fake clock, while AwaitRecord
 * measures its patience on the steady clock.
 */
#include "node/exec/testing/terminal_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "node/ipc/error_code.h"
#include "node/term/linux_factory.h"
#include "noisex/testing/test_device.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::node::exec::testing {

using namespace std::chrono_literals;

std::string CodeText(const base::Error& err) {
  const std::string_view code = ipc::FindReplyCode(err);
  return code.empty() ? err.Text() : std::string(code);
}

// The 60 seconds of guard_ start here and are shared by the whole test, not renewed for each
// Drain.
TerminalFixture::TerminalFixture()
    : shells_dir_(tmp_.Join("shells")),
      home_(tmp_.Join("home")),
      timers_(std::make_shared<base::RealTimers>(clock_)),
      guard_(base::WithTimeout(base::Context(), 60s)) {
  // The test account must reach its shell and its home.
  ::chmod(tmp_.Path().c_str(), 0755);
  ::mkdir(shells_dir_.c_str(), 0755);
  ::mkdir(home_.c_str(), 0755);
  // Only root can give the directory away. Without the change of owner, mode 0755 would keep alice
  // from writing in her own home.
  if (IsRoot()) {
    EXPECT_EQ(::chown(home_.c_str(), kAliceUID, kAliceUID), 0) << home_;
  }
}

bool TerminalFixture::IsRoot() const { return ::geteuid() == 0; }

void TerminalFixture::StartWith(const std::string& shell) {
  const std::string path = shells_dir_ + "/shell.sh";
  // The temporary stream closes at the end of this statement, so the script is complete and no
  // longer open for writing before anything runs it; Linux refuses to execute a file that is open
  // for writing.
  std::ofstream(path) << "#!/bin/sh\n" << shell;
  ::chmod(path.c_str(), 0755);
  // The account "nobody-shell" names a script that is not created here, for tests of a shell that
  // cannot start. It shares alice's IDs, so the path is the only difference.
  auto accounts = std::make_shared<FixedAccounts>(std::vector<term::Account>{
      {"root", 0, 0, {0}, home_, path},
      {"alice", kAliceUID, kAliceUID, {kAliceUID}, home_, path},
      {"nobody-shell", kAliceUID, kAliceUID, {kAliceUID}, home_, shells_dir_ + "/missing.sh"},
  });
  // Has to be set before Start, since NewService copies terminal_config_ into the service's
  // config.
  terminal_config_ =
      TerminalConfig{accounts, std::make_shared<term::LinuxFactory>(), timers_, "", "C.UTF-8"};
  Start();
}

// The members are pasted in unescaped and without outer braces, so a test can pass altered or
// broken JSON and still have it go to signing. If signing fails, the test is marked failed and the
// text is empty.
std::string TerminalFixture::Command(const noisex::testing::TestDevice& device,
                                     const secret::Secret& sid, const std::string& members) {
  const std::string object = "{\"t\":\"command\",\"node\":\"" + k_.node1.node_id + "\",\"sid\":\"" +
                             sid.Reveal() + "\"," + members + "}";
  auto signed_object = noisex::testing::AddSignature(object, "command", device.seed);
  EXPECT_TRUE(signed_object) << signed_object.error().Text();
  return signed_object.value_or("");
}

std::string TerminalFixture::RootMembers(int64_t seq) {
  return "\"ts\":\"" + trust::testing::TimeText(clock_.Now()) + "\",\"op\":\"term.open\"," +
         "\"seq\":" + std::to_string(seq) + ",\"args\":{\"user\":\"root\"}";
}

base::Result<std::shared_ptr<term::EventQueue>> TerminalFixture::Open(
    const secret::Secret& sid, uint64_t channel, std::optional<std::string> user,
    std::string command, term::Size size) {
  TerminalRequest request{std::move(user), size, secret::Secret(std::move(command))};
  return service_->OpenTerminal(base::Context(), sid, channel, request);
}

std::vector<term::Exit> TerminalFixture::Drain(term::EventQueue& events) {
  std::vector<term::Exit> exits;
  for (;;) {
    auto event = events.Recv(guard_.first);
    EXPECT_TRUE(event.has_value()) << "the terminal never ended";
    // A failed Recv, such as when the guard runs out, fails the test; an empty event is the normal
    // close. Collecting every exit lets a test check that there was exactly one.
    if (!event || !*event) return exits;
    if ((*event)->exit) exits.push_back(*(*event)->exit);
  }
}

audit::Record TerminalFixture::AwaitRecord(const std::string& action, size_t n) {
  // The watcher writes the record after the pump has ended, and gives no
  // other sign of it.
  auto give_up = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    std::vector<audit::Record> matching;
    for (auto& record : Records()) {
      if (record.action == action) matching.push_back(std::move(record));
    }
    // Records come oldest first, so the last match is the newest, which may be later than the nth
    // if more have arrived.
    if (matching.size() >= n) return matching.back();
    // The fake clock does not move inside this loop, so a deadline taken from it would never pass.
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "no " << action << " record";
      return {};
    }
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace quorlet::node::exec::testing
