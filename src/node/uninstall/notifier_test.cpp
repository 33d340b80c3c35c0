/*
 * Drives the default notifier first with a dial that only records its arguments, then with DialTCP
 * against real listening sockets. The recorder shows which address was chosen and which limits
 * were applied, and lets a test decide how the dial ends. The socket tests show what the far end
 * sees of it. No call is expected to succeed: the checks tell the bare sentinel from the sentinel
 * joined with a dial error.
 */
#include "node/uninstall/notifier.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/uninstall/tcp_dial.h"
#include "node/uninstall/testing/listener.h"

namespace quorlet::node::uninstall {
namespace {

using namespace std::chrono_literals;
using testing::ClosedAddress;
using testing::Listener;

// One call as the dial saw it. Network and address arrive as views, so they are copied into
// strings to be read after the call has returned.
struct DialRecord {
  std::string network;
  std::string address;
  base::Duration timeout{};
  std::optional<base::WallTime> deadline;
};

// A dial that records what it was asked and fails with `err`, or gives a
// socket of a pair.
DialFunc RecordingDial(std::vector<DialRecord>& calls, std::optional<base::Error> err = {}) {
  // `calls` is held by reference and must outlive the returned function; `err` is copied.
  return [&calls, err](const base::Context& ctx, std::string_view network,
                       std::string_view address,
                       base::Duration timeout) -> base::Result<base::UniqueFd> {
    calls.push_back({std::string(network), std::string(address), timeout, ctx.Deadline()});
    if (err) return base::Fail(*err);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      return base::Fail(base::Error::Errno(errno));
    }
    // Closes the far end on return: the caller gets a valid descriptor whose peer is already gone,
    // enough for a notifier that only closes it.
    base::UniqueFd other(pair[1]);
    return base::UniqueFd(pair[0]);
  };
}

void ExpectUnavailableAlone(const base::Status& got) {
  ASSERT_FALSE(got.has_value());
  // Identity, not base::Is: a joined error would also match Is, and here nothing may be joined to
  // the sentinel.
  EXPECT_TRUE(got.error().SameNode(ErrTransportUnavailable)) << got.error().Text();
}

TEST(DefaultNotifier, DialsNothingWithoutAnAddressOrADial) {
  std::vector<DialRecord> calls;
  DefaultNotifier no_addresses;
  no_addresses.dial = RecordingDial(calls);
  ExpectUnavailableAlone(no_addresses.NotifySelfRemove(base::Context(), "n_x"));
  DefaultNotifier no_dial;
  no_dial.addrs = {"relay.example:443"};
  ExpectUnavailableAlone(no_dial.NotifySelfRemove(base::Context(), "n_x"));
  EXPECT_TRUE(calls.empty());
}

TEST(DefaultNotifier, DialsOnlyTheFirstAddressWithinItsTimeOut) {
  struct Case {
    base::Duration timeout;
    base::Duration want;
  };
  // Zero and negative both fall back to 3 s; 250 ms is passed through unchanged.
  for (const Case& c : {Case{0s, 3s}, Case{-1s, 3s}, Case{250ms, 250ms}}) {
    std::vector<DialRecord> calls;
    DefaultNotifier notifier;
    notifier.addrs = {"relay-a.example:443", "relay-b.example:443"};
    notifier.dial = RecordingDial(calls);
    notifier.timeout = c.timeout;
    const base::WallTime before = std::chrono::system_clock::now();
    ExpectUnavailableAlone(notifier.NotifySelfRemove(base::Context(), "n_x"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].network, "tcp");
    EXPECT_EQ(calls[0].address, "relay-a.example:443");
    EXPECT_EQ(calls[0].timeout, c.want);
    // The dial's context ends at the time-out, whatever the dial does.
    ASSERT_TRUE(calls[0].deadline.has_value());
    // The deadline was set between `before` and the clock read here. With 250 ms and a call that
    // takes 1 ms, it must lie 250 to 251 ms after `before`.
    EXPECT_LE(*calls[0].deadline, std::chrono::system_clock::now() + c.want);
    EXPECT_GE(*calls[0].deadline, before + c.want);
  }
}

TEST(DefaultNotifier, AnAddressThatIsNoHostAndPortFailsWithoutADial) {
  // Split at the last colon, "[::1]" yields host "[:" and port "1]", and the URL yields host
  // "wss". The second address in the list is valid, so an empty record also shows that a bad first
  // one is not passed over for the next.
  for (const std::string address :
       {"wss://relay.example/v1/node", "relay.example", "relay.example:", "[::1]", ":443"}) {
    std::vector<DialRecord> calls;
    DefaultNotifier notifier;
    notifier.addrs = {address, "relay.example:443"};
    notifier.dial = RecordingDial(calls);
    const base::Status got = notifier.NotifySelfRemove(base::Context(), "n_x");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), ErrTransportUnavailable));
    EXPECT_EQ(got.error().Text(), "uninstall: self-removal transport unavailable\ndial tcp \"" +
                                      address + "\": not a plain host:port address");
    EXPECT_TRUE(calls.empty()) << address;
  }
}

TEST(DefaultNotifier, AFailedDialIsJoinedWithTheSentinel) {
  const base::Error dial_error("dial tcp relay.example:443: i/o timeout");
  std::vector<DialRecord> calls;
  DefaultNotifier notifier;
  notifier.addrs = {"relay.example:443"};
  notifier.dial = RecordingDial(calls, dial_error);
  const base::Status got = notifier.NotifySelfRemove(base::Context(), "n_x");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrTransportUnavailable));
  EXPECT_TRUE(base::Is(got.error(), dial_error));
  EXPECT_EQ(got.error().Text(),
            "uninstall: self-removal transport unavailable\ndial tcp relay.example:443: i/o "
            "timeout");
}

TEST(DefaultNotifier, OpensOneConnectionAndSendsNothing) {
  Listener first;
  Listener second;
  DefaultNotifier notifier;
  notifier.addrs = {first.Address(), second.Address()};
  notifier.dial = DialTCP;
  ExpectUnavailableAlone(notifier.NotifySelfRemove(base::Context(), "n_x"));
  // The kernel completes the handshake without accept, so the connection is still waiting here
  // although the notifier has already closed its end.
  base::UniqueFd conn = first.AcceptWaiting();
  ASSERT_TRUE(conn.Valid());
  // Closed without a byte: the first read ends the stream.
  ASSERT_TRUE(base::WaitFd(base::Context(), conn.Get(), POLLIN).has_value());
  char byte = 0;
  // 0 is the end of the stream. A byte sent would give 1, and a connection still open -1 with
  // EAGAIN.
  EXPECT_EQ(::recv(conn.Get(), &byte, 1, MSG_DONTWAIT), 0);
  EXPECT_FALSE(first.AcceptWaiting().Valid());
  EXPECT_FALSE(second.AcceptWaiting().Valid());
}

TEST(DefaultNotifier, ARefusedOrSilentAddressGivesTheDialError) {
  DefaultNotifier refused;
  refused.addrs = {ClosedAddress()};
  refused.dial = DialTCP;
  const base::Status got = refused.NotifySelfRemove(base::Context(), "n_x");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrTransportUnavailable));
  EXPECT_EQ(base::FindErrno(got.error()), ECONNREFUSED);
  EXPECT_EQ(got.error().Text(), "uninstall: self-removal transport unavailable\ndial tcp " +
                                    refused.addrs[0] + ": connect: connection refused");

  Listener full(0);
  // Fills the backlog and stays open in `queued`, so the next connect gets no answer and runs into
  // the 100 ms.
  auto queued = DialTCP(base::Context(), "tcp", full.Address(), 5s);
  ASSERT_TRUE(queued.has_value()) << queued.error().Text();
  DefaultNotifier silent;
  silent.addrs = {full.Address()};
  silent.dial = DialTCP;
  silent.timeout = 100ms;
  const base::Status timed_out = silent.NotifySelfRemove(base::Context(), "n_x");
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(base::Is(timed_out.error(), ErrTransportUnavailable));
  EXPECT_TRUE(base::Is(timed_out.error(), base::kDeadlineExceeded)) << timed_out.error().Text();

  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  // Back to the 3 s default: the end must come from the context cancelled before the call, and be
  // told apart from a time-out.
  silent.timeout = 0s;
  const base::Status cancelled = silent.NotifySelfRemove(ctx, "n_x");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(base::Is(cancelled.error(), base::kCanceled)) << cancelled.error().Text();
}

}  // namespace
}  // namespace quorlet::node::uninstall
