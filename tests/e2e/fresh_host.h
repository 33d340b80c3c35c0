// A host the command line enrols itself, as an operator does: the test
// build installed at the executable's place, the machine ID, and a console
// that approves the enrolment; then both daemons started as their units
// say and the node logged in at the test relay.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "node/net/node_keys.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/fake_console.h"

namespace quorlet::e2e {

class FreshHostTest : public E2ETest {
 protected:
  void SetUp() override;

  // The answers of the enrolment polls before "approved"; none by default.
  virtual std::vector<std::string> WaitingPolls() const { return {}; }

  // A command line of the installed executable on this host.
  CommandRun Cli(const std::vector<std::string>& args, const std::string& input = "");
  // A host path under the test's root.
  std::string Path(std::string_view host_path) const;
  // systemctl and the account tools, as the host would have run them.
  std::string Recorded() const;

  // `auth login --name web1`, which must succeed.
  void Enrol();
  // Both daemons started as their unit files say, and the node logged in
  // and in step with the relay.
  void StartEnrolled();
  // The key enrolment made.
  node::net::NodeKeys EnrolledKeys() const;
  // A session of the workspace's device to the enrolled node.
  std::unique_ptr<DeviceSession> EnrolledSession();

  std::unique_ptr<FakeConsole> console_;
};

}  // namespace quorlet::e2e
