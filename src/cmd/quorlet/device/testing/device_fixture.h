// Device approval on a scratch server: the node's key, state file and exec
// trust copy under a temporary directory, a fake clock, scripted input,
// writers that keep the output and a scripted console that records what it
// was asked.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "cmd/quorlet/console/answers.h"
#include "cmd/quorlet/device/device_deps.h"
#include "cmd/quorlet/input_reader.h"
#include "cmd/quorlet/testing/test_writer.h"
#include "i18n/i18n.h"
#include "node/net/node_keys.h"
#include "node/net/state.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::cmd::testing {

using trust::testing::ChainBuilder;
using trust::testing::TestKey;

inline constexpr char kDeviceTestConsole[] = "https://console.example";
inline constexpr char kDeviceTestWorkspace[] = "ws_device";

// The console's side of the two calls: what it answers and what it got.
struct ScriptedConsole {
  base::Result<console::PendingDevice> pending;
  base::Status submitted = base::Ok();
  std::vector<std::string> codes;
  // Workspace and entry of each submission.
  std::vector<std::pair<std::string, std::string>> submissions;
  // The node ID of the keys each client was made with.
  std::vector<std::string> clients;
};

class DeviceTestHost {
 public:
  // An enrolled approver: the workspace's genesis by the root device, this
  // node added and designated approver by it.
  DeviceTestHost();

  DeviceDeps Deps();

  std::string Path(const std::string& name) const { return dir.Join(name); }
  void WriteFile(const std::string& name, std::string_view content) const;
  // The exec trust copy of the builder's lines.
  void WriteTrust() const;
  void WriteState(const node::net::State& state) const;
  void SetInput(std::string text);
  void SetInputSource(InputReader::Source source);

  // The node's keys as node.key holds them.
  node::net::NodeKeys NodeKeys() const;
  // A request for `device` that expires in 10 minutes.
  console::PendingDevice Pending() const;

  base::testing::TempDir dir;
  base::testing::FakeClock clock;
  int euid = 0;
  TestKey root = TestKey::FromLabel("root");
  TestKey node = TestKey::FromLabel("node");
  TestKey device = TestKey::FromLabel("new-device");
  ChainBuilder chain{kDeviceTestWorkspace};
  StringWriter out;
  StringWriter err_out;
  i18n::Catalog catalog;
  std::shared_ptr<ScriptedConsole> console = std::make_shared<ScriptedConsole>();

 private:
  // The reader reads whatever source was set last.
  InputReader::Source source_;
  InputReader in_{[this](std::span<char> buf) { return source_(buf); }};
};

}  // namespace quorlet::cmd::testing
