/*
 * Builds the chain of signed trust lines the scenarios use and writes the host's files from it.
 * The constructor appends the device to the host's chain, and revoking it or adding a second
 * device extends that same chain. A copy taken before the device was added serves to produce a
 * conflicting line.
 */
#include "tests/e2e/workspace.h"

#include <gtest/gtest.h>

#include "trust/entry.h"

namespace quorlet::e2e {

namespace {

noisex::testing::TestDevice DeviceOf(const trust::testing::TestKey& key) {
  auto device = noisex::testing::TestDeviceFromSeeds(key.seed, key.x25519_private);
  EXPECT_TRUE(device) << device.error().Text();
  return device.value_or(noisex::testing::TestDevice{});
}

}  // namespace

// before_device_ must be copied before the body adds the device.
Workspace::Workspace()
    : before_device_(host_.Chain()),
      device_key_(trust::testing::TestKey::FromLabel("e2e-device")),
      device_(DeviceOf(device_key_)) {
  host_.Chain().AddDevice(trust::testing::ByDevice(host_.RootKey()), device_key_);
}

std::string Workspace::Head() {
  auto head = trust::Hash(Lines().back());
  EXPECT_TRUE(head) << head.error().Text();
  return head.value_or("");
}

std::string Workspace::RevokeDevice() {
  return host_.Chain().RevokeDevice(trust::testing::ByDevice(host_.RootKey()), device_key_);
}

std::string Workspace::AddSecondDevice() {
  return host_.Chain().AddDevice(trust::testing::ByDevice(host_.RootKey()),
                                 trust::testing::TestKey::FromLabel("e2e-second-device"));
}

// Works on a fresh copy, so the host's chain does not grow.
std::string Workspace::ConflictingLine() {
  trust::testing::ChainBuilder rival = before_device_;
  return rival.AddDevice(trust::testing::ByDevice(host_.RootKey()),
                         trust::testing::TestKey::FromLabel("e2e-rival-device"));
}

void Workspace::Enrol(const std::string& relay_url, uid_t uid, gid_t gid, size_t enrolled_lines) {
  host_.Enrol({relay_url});
  // With lines A, B and C, a value of 2 writes A and B to both copies; it must not exceed
  // Lines().size().
  if (enrolled_lines != 0) {
    std::string copy;
    for (size_t i = 0; i < enrolled_lines; ++i) copy += Lines()[i] + "\n";
    host_.WriteExecTrust(copy);
    host_.WriteNetTrust(copy);
  }
  host_.GiveNetFiles(uid, gid);
}

}  // namespace quorlet::e2e
