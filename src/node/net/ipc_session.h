// The network daemon's exec sessions: one socket connection to the
// execution daemon per device session. Its first request is
// "session.begin"; the device's calls follow as "rpc", several in flight,
// their replies matched by id. Closing the connection ends the session on
// the execution daemon's side, which closes its end once it has.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/event.h"
#include "base/fd.h"
#include "node/ipc/protocol.h"
#include "node/net/exec_client.h"
#include "secret/secret.h"

namespace quorlet::node::net {

inline const base::Error kErrExecSessionClosed{"net: exec session closed"};

class IPCClient;

class IPCSessions final : public ExecSessions {
 public:
  explicit IPCSessions(IPCClient* client) : client_(client) {}
  // A failed dial is "noise_state"; its cause is not kept.
  base::Result<ExecAdmission> Begin(const base::Context& ctx, const secret::Secret& sid,
                                    const secret::Secret& session_open,
                                    const noisex::Claims& claims) override;

 private:
  IPCClient* client_;
};

class IPCSession final : public ExecSession {
 public:
  // Takes the connected socket and starts the reader.
  IPCSession(base::UniqueFd conn, secret::Secret sid);
  ~IPCSession() override;
  IPCSession(const IPCSession&) = delete;
  IPCSession& operator=(const IPCSession&) = delete;

  // Shuts the sending side and waits until the execution daemon, having
  // ended the session, closes its end; when ctx ends first, or after 10 s,
  // shuts the connection down at once and gives that error. Takes no new
  // calls. Safe to call more than once, and after the daemon closed its end.
  base::Status Close(const base::Context& ctx) override;
  base::Result<std::optional<wire::Value>> RPC(const base::Context& ctx,
                                               const wire::Map& request) override;
  // The socket carries no terminal requests: each is "term_unsupported".
  base::Result<std::shared_ptr<base::Chan<TermEvent>>> OpenTerminal(const base::Context& ctx,
                                                                   uint64_t channel,
                                                                   const TermOpen& open) override;
  base::Status TerminalInput(const base::Context& ctx, uint64_t channel,
                             const secret::Secret& data) override;
  base::Status TerminalResize(const base::Context& ctx, uint64_t channel, uint16_t cols,
                              uint16_t rows) override;

  // Sends one request and waits for its reply, the session's end or the
  // end of ctx. The payload is zeroed once sent.
  base::Result<std::optional<wire::Value>> Call(const base::Context& ctx, std::string kind,
                                                wire::Map payload);

 private:
  struct Slot {
    std::optional<ipc::IPCReply> reply;  // the first reply only
  };

  base::Status Write(const wire::Value& request);
  void ReadLoop();
  void DeliverResponse(ipc::IPCReply reply);
  void Shutdown();
  // Each shuts the socket down once, the sending side or both; 0, the errno
  // of the shutdown, or ENOTCONN when it was already shut down.
  int ShutWrite();
  int CloseConn();

  const base::UniqueFd conn_;  // closed only after the reader has ended
  const secret::Secret sid_;
  std::mutex write_mu_;  // one frame per write; never held with mu_
  std::mutex mu_;
  std::condition_variable_any cv_;                    // signals replies and done_
  uint64_t next_id_ = 0;                              // guarded by mu_
  std::map<uint64_t, std::shared_ptr<Slot>> pending_;  // guarded by mu_
  bool shut_down_ = false;                            // guarded by mu_; no new calls
  bool done_ = false;                                 // guarded by mu_
  std::atomic<bool> write_shut_{false};
  std::atomic<bool> conn_closed_{false};
  base::Event read_end_;
  std::jthread reader_;  // last, so it starts with everything above in place
};

}  // namespace quorlet::node::net
