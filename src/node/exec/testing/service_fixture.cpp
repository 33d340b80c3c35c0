/*
 * Writes a builder-made trust chain into a temporary directory and runs the exec service over that
 * file and an audit log beside it. NewService opens whichever stores are closed and Stop closes
 * them but leaves the directory, so a later Start reads back what the earlier run left. Request
 * fills in a session-open without signing it, Begin signs it and hands it to the service, and the
 * session ID it carries is what Call needs afterwards.
 */
#include "node/exec/testing/service_fixture.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/fs.h"
#include "node/exec/trust_copy.h"
#include "sig/sig.h"

namespace quorlet::node::exec::testing {

using noisex::testing::TestDevice;

TestDevice DeviceOf(const trust::testing::TestKey& key) {
  TestDevice device;
  device.seed.assign(key.seed.begin(), key.seed.end());
  device.public_key = key.pub;
  device.id = key.device_id;
  auto static_key = noisex::ImportKey(secret::Secret(
      std::string(key.x25519_private.begin(), key.x25519_private.end())));
  EXPECT_TRUE(static_key);
  device.static_key = *static_key;
  return device;
}

// Members are initialised in the header's order, so k_ and tmp_ must stay declared above the
// devices and paths derived from them. Nothing reaches the disk here; a test can still extend b_
// before the first Start.
ServiceFixture::ServiceFixture()
    : clock_(trust::testing::kBuilderStart),
      b_("ws_1"),
      exec_dir_(tmp_.Join("exec")),
      audit_dir_(tmp_.Join("exec/audit")),
      root_(DeviceOf(k_.root)),
      dev2_(DeviceOf(k_.dev2)) {
  // Genesis goes first because PinnedGenesis accepts only a genesis entry with seq 0 on the file's
  // first line.
  b_.Genesis(k_.root, k_.recovery);
  b_.AddNode(trust::testing::ByDevice(k_.root), k_.node1);
  b_.AddDevice(trust::testing::ByDevice(k_.root), k_.dev2);
}

ServiceFixture::~ServiceFixture() { Stop(); }

// Opens the store itself when needed, so a test can call it before Start. NewService then finds
// files_ set and leaves the text as written instead of saving the builder's chain.
void ServiceFixture::WriteTrustFile(const std::string& text) {
  if (!files_) {
    auto files = audit::OpenFiles(exec_dir_);
    ASSERT_TRUE(files) << files.error().Text();
    files_ = std::move(*files);
  }
  ASSERT_TRUE(files_->WriteAtomic(base::Context(), kTrustFile, text));
}

base::Result<std::unique_ptr<Service>> ServiceFixture::NewService() {
  base::Context ctx;
  if (!files_) {
    Q_ASSIGN_OR_RETURN(files_, audit::OpenFiles(exec_dir_));
    // The builder's chain is saved only when the read succeeds and finds no file. After a Stop the
    // file on disk therefore wins, even if b_ has grown since.
    auto present = files_->Read(ctx, kTrustFile);
    if (present && !*present) Q_TRY(files_->WriteAtomic(ctx, kTrustFile, b_.File()));
  }
  if (!audit_files_) {
    Q_ASSIGN_OR_RETURN(audit_files_, audit::OpenFiles(audit_dir_));
    Q_ASSIGN_OR_RETURN(log_, audit::Log::New(ctx, audit_files_.get(), &clock_));
  }
  // The pin comes from the stored file, not from b_, so text placed by WriteTrustFile brings its
  // own genesis hash or makes the build fail here.
  Q_ASSIGN_OR_RETURN(std::string genesis, PinnedGenesis(ctx, *files_));
  ServiceConfig config;
  config.workspace = b_.workspace();
  config.node = k_.node1.node_id;
  config.genesis_hash = genesis;
  config.clock = &clock_;
  // The config holds plain pointers to the clock, the store and the log. The fixture keeps
  // ownership, and all three must outlive the service.
  config.files = files_.get();
  config.audit = log_.get();
  config.users = users_;
  config.terminal = terminal_config_;
  return New(ctx, std::move(config));
}

void ServiceFixture::Start() {
  auto service = NewService();
  ASSERT_TRUE(service) << CodeOf(service);
  service_ = std::move(*service);
}

void ServiceFixture::Stop() {
  // Users go before what they point to: the service uses log_ and files_, and the log was built
  // over audit_files_.
  service_.reset();
  log_.reset();
  audit_files_.reset();
  files_.reset();
}

// Puts the low 16 bits of n in the first two of 16 bytes, low byte first. For n = 258 they are 2
// and 1, and the rest stay 0x5a. IDs are distinct for n from 0 to 65535.
std::string ServiceFixture::SessionID(int n) {
  base::Bytes id(16, 0x5a);
  id[0] = static_cast<uint8_t>(n);
  id[1] = static_cast<uint8_t>(n >> 8);
  return sig::Encode(id);
}

OpenRequest ServiceFixture::Request(const TestDevice& device, int n,
                                    std::optional<std::string> user) {
  OpenRequest r;
  // The ephemeral key is one byte repeated 32 times, so session 1 gets 0x41 throughout. The same
  // keys go raw into the claims and encoded into the fields; changing one side alone gives a
  // mismatch.
  base::Bytes eph(32, static_cast<uint8_t>(0x40 + n));
  const auto static_key = device.static_key.Public();
  r.claims.ephemeral = eph;
  r.claims.static_key.assign(static_key.begin(), static_key.end());
  r.fields.node = k_.node1.node_id;
  r.fields.sid = SessionID(n);
  r.fields.dev = device.id;
  r.fields.ts = trust::testing::TimeText(clock_.Now());
  r.fields.eph = sig::Encode(eph);
  r.fields.sx = sig::Encode(static_key);
  r.fields.user = std::move(user);
  // Only the address is kept, so the device must live until Begin has signed the request.
  r.signer = &device;
  r.sid = secret::Secret(r.fields.sid);
  return r;
}

// Signs the fields as they are now, so edits made after Request are covered by the signature. The
// claims and sid travel beside the signed object and can be made to disagree with it.
base::Result<ipc::SessionResult> ServiceFixture::Begin(const OpenRequest& request,
                                                       const base::Context& ctx) {
  Q_ASSIGN_OR_RETURN(std::string object, noisex::testing::SignOpen(*request.signer, request.fields));
  return service_->Begin(ctx, request.sid, secret::Secret(std::move(object)), request.claims);
}

secret::Secret ServiceFixture::Admit(const TestDevice& device, int n) {
  OpenRequest request = Request(device, n);
  auto admitted = Begin(request);
  EXPECT_TRUE(admitted) << CodeOf(admitted);
  return request.sid;
}

base::Result<nlohmann::ordered_json> ServiceFixture::Call(const secret::Secret& sid,
                                                          std::string method,
                                                          std::optional<wire::Value> params) {
  const RPCRequest request{
      .id = wire::Value::Uint(7), .method = std::move(method), .params = std::move(params)};
  return service_->DispatchRPC(base::Context(), sid, request);
}

base::Result<std::string> ServiceFixture::ApplyLines(const std::vector<std::string>& lines) {
  std::vector<base::Bytes> entries;
  for (const auto& line : lines) entries.push_back(base::ToBytes(line));
  return service_->Apply(base::Context(), entries);
}

std::vector<audit::Record> ServiceFixture::Records() {
  std::vector<audit::Record> records;
  std::optional<int64_t> before;
  // Pages run from newest to oldest, each starting below the last seq seen. With 450 records the
  // pages hold 200, 200 and 50, and a fourth, empty one ends the loop; the reverse then puts the
  // oldest first.
  for (;;) {
    auto page = log_->List(base::Context(), before, 200);
    EXPECT_TRUE(page) << CodeOf(page);
    if (!page || page->empty()) break;
    before = page->back().seq;
    records.insert(records.end(), page->begin(), page->end());
  }
  std::reverse(records.begin(), records.end());
  return records;
}

std::vector<std::string> ServiceFixture::Actions() {
  std::vector<std::string> actions;
  for (const auto& record : Records()) actions.push_back(record.action);
  return actions;
}

std::string ServiceFixture::ReadExec(const std::string& name) {
  auto text = base::ReadFile(exec_dir_ + "/" + name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

// Request stamps its time from clock_ while chain entries are made by b_, so moving one alone
// would let the two drift apart.
void ServiceFixture::Advance(base::Duration d) {
  b_.Advance(d);
  clock_.Advance(d);
}

}  // namespace quorlet::node::exec::testing
