// What the tests expect the platform to run for the service account and the
// units, argument for argument, and where their committed files are.
#pragma once

#include <string>

#include "node/platform/testing/fake_runner.h"

namespace quorlet::node::platform::testing {

inline const RunnerCall kIdCall{"id", {"-u", "quorlet"}};
inline const RunnerCall kGroupaddCall{"groupadd", {"--system", "quorlet"}};
inline const RunnerCall kUseraddCall{
    "useradd",
    {"--system", "--no-create-home", "--home-dir", "/var/lib/quorlet", "-g", "quorlet", "-s",
     "/usr/sbin/nologin", "quorlet"}};
inline const RunnerCall kUserdelCall{"userdel", {"quorlet"}};
inline const RunnerCall kGroupdelCall{"groupdel", {"quorlet"}};
inline const RunnerCall kReloadCall{"systemctl", {"daemon-reload"}};

// A committed file of the tests (golden units and ledger). Only the test
// binary defines where they are.
inline std::string Testdata(const std::string& name) {
  return std::string(QUORLET_PLATFORM_TESTDATA) + "/" + name;
}

}  // namespace quorlet::node::platform::testing
