// A store that hands every operation to another one, for tests that step in
// on a few of them.
#pragma once

#include "node/audit/storage.h"

namespace quorlet::node::audit::testing {

class ForwardingStore : public Storage {
 public:
  explicit ForwardingStore(Storage& inner) : inner_(inner) {}

  base::Result<std::vector<std::string>> Names(const base::Context& ctx) override {
    return inner_.Names(ctx);
  }
  base::Result<std::optional<std::string>> Read(const base::Context& ctx,
                                                std::string_view name) override {
    return inner_.Read(ctx, name);
  }
  base::Result<std::unique_ptr<StoredFile>> Open(const base::Context& ctx,
                                                 std::string_view name) override {
    return inner_.Open(ctx, name);
  }
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                           std::string_view data) override {
    return inner_.WriteAtomic(ctx, name, data);
  }
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name, StoredFile& head,
                           std::string_view tail) override {
    return inner_.WriteAtomic(ctx, name, head, tail);
  }
  base::Status Remove(const base::Context& ctx, std::string_view name) override {
    return inner_.Remove(ctx, name);
  }

 protected:
  Storage& inner_;
};

}  // namespace quorlet::node::audit::testing
