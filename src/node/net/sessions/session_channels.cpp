/*
 * Routes decrypted messages and runs the terminal channels. The session task looks up the channel
 * and queues the message; the channel's worker takes it and calls the execution daemon, while a
 * second task pumps the terminal's output back to the device. The channel map is shared between
 * these tasks under ch_mu_, and the detached flag tells the pump to stop forwarding.
 */
#include <string>

#include "node/ipc/protocol.h"
#include "node/net/sessions/error_kind.h"
#include "node/net/sessions/session.h"
#include "node/net/sessions/term_open.h"

namespace quorlet::node::net {

// Channel 0 carries requests only; anything else on it, or a request whose data is not a map, is
// dropped without an answer.
void Session::Dispatch(wire::TransportMessage& msg) {
  if (msg.channel != 0) {
    DispatchStream(msg);
  } else if (msg.type == wire::kTransportReq && msg.data.IsMap()) {
    Rpc(std::move(*msg.data.AsMap()));
  }
}

std::shared_ptr<Channel> Session::OpenChannelFor(uint64_t c) {
  std::lock_guard lock(ch_mu_);
  auto it = channels_.find(c);
  // A worker closes its queue shortly before it leaves the map. An entry in that state counts as
  // not open, so the device can already open the number again.
  if (it == channels_.end() || it->second->in.Closed()) return nullptr;
  return it->second;
}

void Session::DispatchStream(wire::TransportMessage& msg) {
  const uint64_t c = msg.channel;
  // Copied because the message is moved into the queue below, and the type is still needed after
  // that.
  const std::string t = msg.type;
  std::shared_ptr<Channel> ch = OpenChannelFor(c);
  if (t == wire::kTransportTermOpen) {
    // A second open for a channel that is already open is ignored.
    if (!ch) OpenChannel(c, msg.data);
    return;
  }
  if (t == wire::kTransportMetricsSub) {
    if (!ch) {
      Warn("channel open failed", "metrics_unsupported");
      SendClose(c);
    }
    return;
  }
  if (t != wire::kTransportClose && t != wire::kTransportTermIn &&
      t != wire::kTransportTermResize) {
    return;
  }
  if (ch) {
    // A full queue stops the session task until the worker takes one.
    base::Status queued = ch->in.Send(ctx_, WipedMessage(std::move(msg)));
    // A worker that has ended closed its queue: the channel is no longer open.
    if (queued || !base::Is(queued.error(), base::kErrChanClosed)) return;
  }
  // Input or a resize for a channel that is not open is answered with a close, so the device
  // learns that it is gone. A close gets no such answer.
  if (t != wire::kTransportClose) SendClose(c);
}

void Session::OpenChannel(uint64_t c, const wire::Value& d) {
  auto ch = std::make_shared<Channel>();
  {
    std::lock_guard lock(ch_mu_);
    // With 31 entries one more fits; with 32 the open is answered with a close.
    if (channels_.size() >= kMaxChannels)
      ch = nullptr;
    else
      channels_[c] = ch;
  }
  if (!ch) {
    SendClose(c);
    return;
  }
  // The worker takes its own copy of the data, since the session task wipes the message as soon as
  // the dispatch returns.
  workers_.Go([this, c, d = wire::Value(d), ch]() mutable {
    RunTerminal(c, d, ch);
    ipc::Wipe(d);
    // Whoever waits for room in the queue wakes and finds the channel gone.
    ch->in.Close();
    RemoveChannel(c, ch);
  });
}

// Compares the channel and not just its number. Suppose the device closes channel 5 and opens it
// again while the old worker still waits for its terminal: when that worker finishes, 5 belongs to
// the new channel and must stay.
void Session::RemoveChannel(uint64_t c, const std::shared_ptr<Channel>& ch) {
  std::lock_guard lock(ch_mu_);
  auto it = channels_.find(c);
  if (it != channels_.end() && it->second == ch) channels_.erase(it);
}

// Returns only after the output pump has ended, so the channel's worker outlives its terminal. A
// refused open is answered with a close and starts no pump.
void Session::RunTerminal(uint64_t c, const wire::Value& d, const std::shared_ptr<Channel>& ch) {
  std::optional<TermOpen> open = ParseTermOpen(d);
  if (!open) {
    SendClose(c);
    return;
  }
  base::Result<std::shared_ptr<base::Chan<TermEvent>>> events = exec_->OpenTerminal(ctx_, c, *open);
  if (!events) {
    Warn("channel open failed", ErrorKind(events.error()));
    SendClose(c);
    return;
  }
  // Ends with the session or with the output pump, whichever comes first.
  auto [wake, wake_cancel] = base::WithCancel(ctx_);
  auto pump_end = std::make_shared<base::Event>();
  auto detached = std::make_shared<std::atomic<bool>>(false);
  // Output needs a task of its own, because the loop below blocks on the device's messages. When
  // the output ends, the cancel wakes that loop.
  workers_.Go([this, c, queue = std::move(*events), pump_end, detached, cancel = wake_cancel] {
    PumpOutput(c, queue, *detached);
    pump_end->Set();
    cancel();
  });
  TerminalLoop(c, ch, wake, *detached);
  // The terminal ends when the execution daemon closes its events, at the
  // latest when the session's exec connection closes.
  (void)pump_end->Wait(base::Context());
}

void Session::TerminalLoop(uint64_t c, const std::shared_ptr<Channel>& ch,
                           const base::Context& wake, std::atomic<bool>& detached) {
  while (!wake.Done()) {
    base::Result<std::optional<WipedMessage>> next = ch->in.Recv(wake);
    if (!next || !next->has_value()) return;
    const wire::TransportMessage& msg = ***next;
    if (msg.type == wire::kTransportTermIn) {
      const base::Bytes* bytes = msg.data.AsBytes();
      // Input whose data is not bytes goes on as empty input.
      secret::Secret input(bytes == nullptr ? std::string() : std::string(base::AsText(*bytes)));
      base::Status written = exec_->TerminalInput(ctx_, c, input);
      if (!written) {
        Warn("terminal input failed", ErrorKind(written.error()));
        // Failed input gives up the channel: the flag makes the pump drop what it takes from now
        // on, and leaving the map before the close is sent means the device can reuse the number
        // once it hears of it.
        detached = true;
        RemoveChannel(c, ch);
        SendClose(c);
        return;
      }
    } else if (msg.type == wire::kTransportTermResize) {
      const wire::Map* size = msg.data.AsMap();
      std::optional<uint16_t> cols = size ? TermDimension(*size, "cols") : std::nullopt;
      std::optional<uint16_t> rows = size ? TermDimension(*size, "rows") : std::nullopt;
      // A resize lacking either dimension is skipped. One that the execution daemon fails is only
      // logged; both leave the channel open.
      if (!cols || !rows) continue;
      base::Status resized = exec_->TerminalResize(ctx_, c, *cols, *rows);
      if (!resized) Warn("terminal resize failed", ErrorKind(resized.error()));
    } else if (msg.type == wire::kTransportClose) {
      // The device ended the channel itself, so no close is sent back.
      detached = true;
      RemoveChannel(c, ch);
      return;
    }
  }
}

void Session::PumpOutput(uint64_t c, const std::shared_ptr<base::Chan<TermEvent>>& events,
                         const std::atomic<bool>& detached) {
  // Drains the events until the execution daemon closes them.
  for (;;) {
    base::Result<std::optional<TermEvent>> next = events->Recv(base::Context());
    if (!next || !next->has_value()) return;
    TermEvent event = std::move(**next);
    // Events are still taken but dropped. Returning instead would report the pump's end while the
    // terminal is still open.
    if (ctx_.Done() || detached) continue;
    // An exit does not end the loop; the closing of the events does. Exit code 0 without a signal
    // is sent as code 0 and signal null.
    if (event.exit) {
      const std::optional<std::string>& signal = event.exit->signal;
      (void)Send(c, wire::kTransportTermExit,
                 wire::Map{{"code", wire::Value::Int(event.exit->code)},
                           {"signal", signal ? wire::Value(*signal) : wire::Value::Null()}});
    } else {
      (void)Send(c, wire::kTransportTermOut, wire::Value(base::ToBytes(event.data.Reveal())));
    }
  }
}

}  // namespace quorlet::node::net
