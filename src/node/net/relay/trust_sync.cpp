#include "node/net/relay/trust_sync.h"

#include <optional>
#include <span>

#include "node/net/relay/on_exit.h"
#include "node/net/remote_error.h"
#include "trust/code.h"
#include "trust/entry.h"

namespace quorlet::node::net {
namespace {

bool IsFork(const base::Error& err) {
  return trust::kTrustFork.Matches(err) || err.Text().find("trust_fork") != std::string::npos;
}

// A batch the client refuses as too large for one socket message goes in
// halves, in order, each half split again as needed. A single line is never
// split: the socket's bound holds any line a relay frame can carry.
base::Result<std::string> ApplyInBatches(ExecClient& exec, const base::Context& ctx,
                                         std::span<const base::Bytes> entries) {
  base::Result<std::string> head =
      exec.ApplyTrust(ctx, std::vector<base::Bytes>(entries.begin(), entries.end()));
  if (head || entries.size() < 2 || !RemoteError("ipc_size").Matches(head.error())) return head;
  const size_t half = entries.size() / 2;
  Q_TRY(ApplyInBatches(exec, ctx, entries.first(half)));
  return ApplyInBatches(exec, ctx, entries.subspan(half));
}

}  // namespace

TrustPosition AdoptedPosition(const TrustPosition& before, const std::vector<base::Bytes>& entries,
                              const std::string& head) {
  std::optional<uint64_t> top_seq;
  size_t top = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    base::Result<trust::Entry> entry = trust::Parse(base::AsText(entries[i]));
    if (!entry || entry->seq < 0) continue;
    const auto seq = static_cast<uint64_t>(entry->seq);
    if (!top_seq || seq > *top_seq) {
      top_seq = seq;
      top = i;
    }
  }
  if (!top_seq || *top_seq <= before.seq) return TrustPosition{before.seq, head};
  // The execution daemon holds every entry it accepted. A head other than
  // the newest entry's means its copy reaches further than this batch (as
  // after a restart, when the in-memory copy starts at enrolment): keep the
  // batch's own position, so the relay's head still differs and the rest
  // is fetched.
  base::Result<std::string> top_hash = trust::HashParsed(base::AsText(entries[top]));
  if (top_hash && *top_hash != head) return TrustPosition{*top_seq, *top_hash};
  return TrustPosition{*top_seq, head};
}

base::Result<std::string> TrustSync::ApplyTrust(const base::Context& ctx,
                                                const std::vector<base::Bytes>& entries) {
  std::lock_guard trust_lock(trust_mu_);
  if (entries.empty()) return cfg_.status->Head().head;
  if (cfg_.trust_copy != nullptr) {
    for (const base::Bytes& entry : entries) {
      if (!cfg_.trust_copy->Apply(entry)) break;
    }
  }
  // Sessions of devices the copy no longer holds active end whatever the
  // execution daemon answers, before the trust lock is released.
  OnExit check_sessions([&] {
    if (cfg_.trust_changed) cfg_.trust_changed(base::WithoutCancel(ctx));
  });
  const TrustPosition before = cfg_.status->Head();
  base::Result<std::string> head = ApplyInBatches(*cfg_.exec, ctx, entries);
  if (!head) {
    if (IsFork(head.error())) {
      cfg_.status->SetForked(true);
      cfg_.save_state();
    }
    return base::Fail(head.error());
  }
  TrustPosition adopted = AdoptedPosition(before, entries, *head);
  cfg_.status->SetHead(adopted.seq, std::move(adopted.head));
  cfg_.save_state();
  return head;
}

}  // namespace quorlet::node::net
