// The exec service over real stores in a temporary directory: a trust copy
// made by the chain builder (genesis by "root", this node added, a second
// device added), a fake clock, and devices that sign session-open objects.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "node/audit/files.h"
#include "node/audit/log.h"
#include "node/exec/service.h"
#include "noisex/testing/test_device.h"
#include "trust/testing/chain_builder.h"
#include "trust/testing/trust_fixture.h"

namespace quorlet::node::exec::testing {

// The trust or session code an error carries, or its whole text.
inline std::string CodeOf(const base::Error& err) {
  auto code = trust::Code::FindIn(err);
  if (code.empty()) code = noisex::Code::FindIn(err);
  return code.empty() ? "no code: " + err.Text() : std::string(code);
}
// "ok", or the code of the failure.
template <class T>
std::string CodeOf(const base::Result<T>& r) {
  return r ? "ok" : CodeOf(r.error());
}

// Refuses the account "mallory" and accepts every other request; a test
// may step in on each check.
class TestUsers final : public noisex::UserPolicy {
 public:
  base::Status CheckUser(const base::Context&, const std::optional<std::string>& user) override {
    if (checked) checked();
    if (user && *user == "mallory") return base::Fail(base::Error("test users: refused"));
    return base::Ok();
  }
  std::function<void()> checked;
};

// A device of the chain that opens sessions with the node.
noisex::testing::TestDevice DeviceOf(const trust::testing::TestKey& key);

// What one session-open asks for; each member can be spoiled by a test.
struct OpenRequest {
  noisex::testing::OpenFields fields;
  noisex::Claims claims;
  const noisex::testing::TestDevice* signer = nullptr;
  secret::Secret sid;  // the ID the request names
};

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture();
  ~ServiceFixture() override;

  // Opens the stores (when not open) and builds the service over them.
  void Start();
  // Closes the service and the stores, as a restart does.
  void Stop();
  base::Result<std::unique_ptr<Service>> NewService();

  // A fresh session ID text; distinct for each n.
  static std::string SessionID(int n);
  // A valid session-open by `device` for session n, now.
  OpenRequest Request(const noisex::testing::TestDevice& device, int n,
                      std::optional<std::string> user = std::nullopt);
  base::Result<ipc::SessionResult> Begin(const OpenRequest& request,
                                         const base::Context& ctx = base::Context());
  // Admits session n of `device` and gives its ID; fails the test otherwise.
  secret::Secret Admit(const noisex::testing::TestDevice& device, int n);

  // The method's record in its JSON form, before RPC makes plain values of it.
  base::Result<nlohmann::ordered_json> Call(const secret::Secret& sid, std::string method,
                                            std::optional<wire::Value> params = std::nullopt);
  base::Result<std::string> ApplyLines(const std::vector<std::string>& lines);

  // Actions of the audit records, oldest first.
  std::vector<std::string> Actions();
  std::vector<audit::Record> Records();
  std::string ReadExec(const std::string& name);
  void WriteTrustFile(const std::string& text);

  // Moves the builder and the clock together.
  void Advance(base::Duration d);

  trust::testing::Keys k_;
  base::testing::FakeClock clock_;
  trust::testing::ChainBuilder b_;
  base::testing::TempDir tmp_;
  std::string exec_dir_;
  std::string audit_dir_;
  noisex::testing::TestDevice root_;
  noisex::testing::TestDevice dev2_;
  std::shared_ptr<TestUsers> users_ = std::make_shared<TestUsers>();
  // Given to every service the fixture builds.
  std::optional<TerminalConfig> terminal_config_;

  std::unique_ptr<audit::Files> files_;
  std::unique_ptr<audit::Files> audit_files_;
  std::unique_ptr<audit::Log> log_;
  std::unique_ptr<Service> service_;
};

}  // namespace quorlet::node::exec::testing
