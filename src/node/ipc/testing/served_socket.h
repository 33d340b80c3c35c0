// The real server on a socket in a temporary directory, serving a backend
// to any peer as if it were the network daemon's account, for tests of the
// client against it. Root only: the socket's directory must be root's.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/temp_dir.h"
#include "node/ipc/runtime_dir.h"
#include "node/ipc/server.h"

namespace quorlet::node::ipc::testing {

// Runs a real server on a background thread from Start until destruction. Start makes the run
// directory, builds the server, prepares the directory, opens the listener and only then launches
// the thread, stopping at the first failure with the reason in its result. The thread borrows the
// server and listener this object owns, so the destructor cancels the shared context and joins
// before they go away. The backend is held by reference and must outlive the object.
class ServedSocket {
 public:
  explicit ServedSocket(Backend& backend) : backend_(backend) {}
  ~ServedSocket() {
    // Cancelling comes first: joining a thread still inside Serve, with its context live, could
    // wait forever.
    cancel_();
    if (serving_.joinable()) serving_.join();
  }

  ::testing::AssertionResult Start() {
    if (::geteuid() != 0) return ::testing::AssertionFailure() << "the socket's directory must be root's";
    // mkdir's mode is cut by the umask (0750 under 077 becomes 0700), so chmod sets it exactly.
    if (::mkdir(run_.c_str(), 0750) != 0 || ::chmod(run_.c_str(), 0750) != 0) {
      return ::testing::AssertionFailure() << "cannot make " << run_;
    }
    auto server = New(Config{kPeerUID, &backend_, &peers_});
    if (!server) return ::testing::AssertionFailure() << server.error().Text();
    server_ = std::move(*server);
    if (auto prepared = internal::PrepareRuntimeDirectoryAt(run_, 0); !prepared) {
      return ::testing::AssertionFailure() << prepared.error().Text();
    }
    auto listener = internal::ListenAt(run_, 0);
    if (!listener) return ::testing::AssertionFailure() << listener.error().Text();
    listener_ = std::move(*listener);
    serving_ = std::jthread([this, ctx = ctx_] { (void)server_->Serve(ctx, listener_.get()); });
    return ::testing::AssertionSuccess();
  }

  std::string Path() const { return run_ + "/exec.sock"; }

 private:
  static constexpr uint32_t kPeerUID = 4242;
  class AnyPeer : public PeerCredentials {
   public:
    // The same UID that Start puts in the Config, whatever the descriptor, so the test process's
    // own account does not matter.
    base::Result<uint32_t> UID(int) override { return kPeerUID; }
  };

  Backend& backend_;
  base::testing::TempDir tmp_;
  std::string run_ = tmp_.Join("run");
  AnyPeer peers_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<Listener> listener_;
  std::pair<base::Context, base::CancelFunc> ctx_cancel_ = base::WithCancel(base::Context());
  base::Context ctx_ = ctx_cancel_.first;
  base::CancelFunc cancel_ = ctx_cancel_.second;
  std::jthread serving_;
};

}  // namespace quorlet::node::ipc::testing
