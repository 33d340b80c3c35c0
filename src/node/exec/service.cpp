/*
 * Builds the service from its configuration and the stored trust chain, and gives guarded reads
 * and updates of its state. New replays the stored entries, writes the settings they lead to, then
 * makes the session ID store and the verifier; a failure at one of these steps gives the caller an
 * error and no half-built service. Methods whose names end in Locked need mu_ held by the caller.
 */
#include "node/exec/service.h"

#include "node/exec/codes.h"
#include "node/exec/ip.h"
#include "node/exec/trust_copy.h"
#include "sig/sig.h"
#include "trust/code.h"

namespace quorlet::node::exec {
namespace {

constexpr size_t kGenesisHashBytes = 32;

bool ValidGenesisHash(const std::string& text) {
  auto decoded = sig::Decode(text);
  return decoded && decoded->size() == kGenesisHashBytes;
}

}  // namespace

base::Result<std::unique_ptr<Service>> New(const base::Context& ctx, ServiceConfig config) {
  // The constructor binds references through clock, files and audit, so null pointers must be
  // refused before it runs.
  if (!ValidGenesisHash(config.genesis_hash) || config.clock == nullptr ||
      config.files == nullptr || config.audit == nullptr || config.users == nullptr ||
      config.node.empty()) {
    return StateFailure();
  }
  Q_TRY(CheckTerminalConfig(config.terminal));
  auto text = config.files->Read(ctx, kTrustFile);
  if (!text) return StorageFailure();
  std::vector<std::string> entries;
  // Having no stored text is not a failure: the replay then runs on an empty list.
  if (*text) {
    auto lines = SplitTrustFile(**text);
    if (!lines) return StorageFailure();
    entries = std::move(*lines);
  }
  auto chain = Replay(Pin{config.workspace, config.genesis_hash, config.clock}, entries);
  if (!chain) return StorageFailure();

  // Copied out because config is moved from below, while the SID store and the verifier still need
  // the clock.
  trust::Clock* clock = config.clock;
  std::unique_ptr<Service> service(
      new Service(std::move(config), std::move(*chain), std::move(entries)));
  {
    // On an early return the inner block releases the lock before service, and the mutex in it, is
    // destroyed.
    std::lock_guard lock(service->mu_);
    Q_TRY(service->CacheLocked(ctx));
  }
  Q_ASSIGN_OR_RETURN(service->sids_, noisex::NewMemorySIDStore(clock));
  // The verifier is given plain pointers to the reader, the user policy and the SID store, so the
  // store must be made first.
  Q_ASSIGN_OR_RETURN(service->verifier_,
                     noisex::NewExecVerifier(
                         noisex::VerifyConfig{service->node_, secret::Secret(),
                                              &service->reader_, clock},
                         service->users_.get(), service->sids_.get()));
  return service;
}

Service::Service(ServiceConfig config, std::unique_ptr<trust::Chain> chain,
                 std::vector<std::string> entries)
    : workspace_(std::move(config.workspace)),
      node_(std::move(config.node)),
      genesis_hash_(std::move(config.genesis_hash)),
      clock_(*config.clock),
      files_(*config.files),
      audit_(*config.audit),
      users_(std::move(config.users)),
      chain_(std::move(chain)),
      entries_(std::move(entries)),
      reader_(*this),
      system_info_(std::move(config.system_info)),
      user_lister_(std::move(config.user_lister)),
      terminals_(std::make_unique<TerminalTable>(std::move(config.terminal))),
      metrics_(std::make_unique<MetricsBridge>(std::move(config.metrics))) {}

base::Result<std::string> Service::LockedReader::ActiveDevice(const base::Context& ctx,
                                                              std::string_view device_id) {
  // No lock is taken here: the caller holds mu_, and a std::mutex must not be locked twice by one
  // thread.
  return service_.chain_->ActiveDevice(ctx, device_id);
}

base::Status Service::CacheLocked(const base::Context& ctx) {
  Q_ASSIGN_OR_RETURN(std::string text, MarshalSettings(SettingsOf(chain_->Snapshot(), node_)));
  return files_.WriteAtomic(ctx, kSettingsFile, text);
}

trust::State Service::Snapshot() {
  std::lock_guard lock(mu_);
  return chain_->Snapshot();
}

base::Result<trust::State> Service::VerifiedState(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  // Unlike Snapshot, this refuses once storage has failed or the context has ended.
  if (ctx.Done() || storage_failed_) return base::Fail(trust::StorageError());
  return chain_->Snapshot();
}

exec::Settings Service::Settings() {
  std::lock_guard lock(mu_);
  return SettingsOf(chain_->Snapshot(), node_);
}

audit::VerifyResult Service::AuditVerify(const base::Context& ctx) { return audit_.Verify(ctx); }

void Service::UpdateNetworkStatus(const std::string& public_ip, int64_t clock_skew_ms) {
  std::lock_guard lock(mu_);
  // Cleared first, so an empty or invalid address removes the earlier one; the skew is stored
  // either way.
  public_ip_.reset();
  if (!public_ip.empty() && IsValidIP(public_ip)) public_ip_ = public_ip;
  clock_skew_ms_ = clock_skew_ms;
}

void Service::SetSystemInfoProvider(std::shared_ptr<SystemInfoProvider> provider) {
  std::lock_guard lock(mu_);
  system_info_ = std::move(provider);
}

void Service::SetUserLister(std::shared_ptr<UserLister> lister) {
  std::lock_guard lock(mu_);
  user_lister_ = std::move(lister);
}

}  // namespace quorlet::node::exec
