/*
 * Sets up a host already enrolled as approver and the dependencies that run approval against it.
 * The constructor writes the trust copy, state and key under the temporary directory, and the
 * dependencies name those same paths. One scripted console is shared by the host and the clients
 * made for it, so a test sets answers and reads recorded calls in one place. Later changes to the
 * chain reach the file only through another WriteTrust.
 */
#include "cmd/quorlet/device/testing/device_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "cmd/quorlet/testing/command_harness.h"

namespace quorlet::cmd::testing {
namespace {

// Records each call, then returns the scripted answer. The methods are const, yet they can record
// because the shared pointer's target stays mutable.
class ScriptedApproveClient final : public console::DeviceApproveClient {
 public:
  explicit ScriptedApproveClient(std::shared_ptr<ScriptedConsole> console)
      : console_(std::move(console)) {}

  base::Result<console::PendingDevice> LookupPending(const base::Context&,
                                                     std::string_view pair_code) const override {
    console_->codes.emplace_back(pair_code);
    return console_->pending;
  }
  base::Status SubmitTrust(const base::Context&, std::string_view workspace_id,
                           std::string_view entry) const override {
    console_->submissions.emplace_back(workspace_id, entry);
    return console_->submitted;
  }

 private:
  std::shared_ptr<ScriptedConsole> console_;
};

}  // namespace

DeviceTestHost::DeviceTestHost() {
  auto loaded = i18n::Load("en");
  if (!loaded) {
    std::cerr << "device test host: " << loaded.error().Text() << "\n";
    // A constructor cannot return the failure, so a catalogue that does not load ends the process.
    std::abort();
  }
  catalog = std::move(*loaded);
  const auto by_root = trust::testing::ByDevice(root);
  chain.Genesis(root, TestKey::FromLabel("recovery"));
  chain.AddNode(by_root, node);
  chain.SetApprover(by_root, node, true);
  // Writes the chain as it stands now, so this must follow the three entries above.
  WriteTrust();
  WriteState({.node_id = node.node_id, .workspace = kDeviceTestWorkspace});
  WriteFile("node.key", node::net::MarshalNodeKeys(NodeKeys()));
  // The expiry is fixed here from the current clock; a test that moves the clock past it has an
  // expired request.
  console->pending = Pending();
  SetInput("y\n");
}

DeviceDeps DeviceTestHost::Deps() {
  // The closures read this host's members when called, so a test may change euid or the clock
  // afterwards, and the host must outlive the record. The net trust path is set, but the
  // constructor writes no such file.
  return DeviceDeps{
      .out = &out,
      .err_out = &err_out,
      .in = &in_,
      .catalog = &catalog,
      .euid = [this] { return euid; },
      .paths = {.key = Path("node.key"),
                .state = Path("state.json"),
                .exec_trust = Path("exec-trust.jsonl"),
                .net_trust = Path("net-trust.jsonl")},
      .new_client = [console = console](const node::net::NodeKeys& keys)
          -> std::unique_ptr<console::DeviceApproveClient> {
        // Noted at creation, so a client that sends nothing still shows up.
        console->clients.push_back(keys.node_id);
        return std::make_unique<ScriptedApproveClient>(console);
      },
      .now = [this] { return clock.Now(); },
      .console_url = kDeviceTestConsole,
  };
}

void DeviceTestHost::WriteFile(const std::string& name, std::string_view content) const {
  // The temporary stream closes at the end of the statement, so the content is flushed before the
  // next read.
  std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << content;
}

void DeviceTestHost::WriteTrust() const { WriteFile("exec-trust.jsonl", chain.File()); }

void DeviceTestHost::WriteState(const node::net::State& state) const {
  WriteFile("state.json", node::net::MarshalState(state));
}

void DeviceTestHost::SetInput(std::string text) { SetInputSource(TextSource(std::move(text))); }

void DeviceTestHost::SetInputSource(InputReader::Source source) { source_ = std::move(source); }

node::net::NodeKeys DeviceTestHost::NodeKeys() const {
  auto keys = node::net::NewNodeKeysFromSecrets(
      secret::Secret(std::string(node.seed.begin(), node.seed.end())),
      secret::Secret(std::string(node.x25519_private.begin(), node.x25519_private.end())));
  if (!keys) {
    std::cerr << "device test host: " << keys.error().Text() << "\n";
    std::abort();
  }
  return *keys;
}

console::PendingDevice DeviceTestHost::Pending() const {
  return console::PendingDevice{
      .pending_id = "p_1",
      .pair_code = "ABCD-EFGH",
      .device = {.id = device.device_id,
                 .ed25519 = device.pub,
                 .name = "laptop",
                 .platform = "linux",
                 .added_at = "2026-01-02T03:00:00Z"},
      .expires_at = clock.Now() + std::chrono::minutes(10),
      .status = "pending",
  };
}

}  // namespace quorlet::cmd::testing
