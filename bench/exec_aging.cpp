// The execution daemon's memory as the node ages: the daemon put together in
// this process as `quorlet daemon exec` puts it together (stores, audit log,
// metrics, exec service, the socket server) over a node laid out under a
// test root, its clock moved on a minute at a time for 445 days. Each
// minute the metrics service's loop records a sample of this host, and
// each hour its rotation runs; this driver waits for every record before
// it moves on. Each day: a trust sync that leaves restricted mode, on two
// days of three an entry that renews the node's key, five device sessions,
// each over a connection of its own to the socket, and a late sync that
// enters restricted mode again; one new audit day file, some 13 records.
// The network daemon's side is a child process, so that nothing of it is
// counted here. The heap and the resident set after each day: what they
// hold more at the end than after the first day, per day, and over the
// second half of the days alone, which tells growth that goes on from
// growth that levels off. Needs root, like the daemon; without it,
// measures nothing and says why.
#include <malloc.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "cmd/quorlet/daemon/exec_daemon.h"
#include "cmd/quorlet/testing/daemon_host.h"
#include "node/ipc/testing/served_socket.h"
#include "node/net/ipc_client.h"
#include "noisex/testing/test_device.h"
#include "sig/sig.h"
#include "summary.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::bench {
namespace {

constexpr int kDays = 445;
constexpr int kMinutesPerDay = 24 * 60;
constexpr int kSessionsPerDay = 5;
constexpr auto kDay = std::chrono::hours(24);
constexpr auto kMinute = std::chrono::minutes(1);
// Held per day: the trust chain's growth (some 2.4 KiB of heap an entry,
// on two days of three; an entry's application builds a second chain
// beside the first, so the heap's high-water mark grows twice as fast) and
// the audit log's record of each day file.
constexpr double kTargetPerDay = 4096;

struct Memory {
  double heap = 0;      // in use
  double resident = 0;  // the process's resident set
};

Memory Measure() {
  const struct mallinfo2 m = ::mallinfo2();
  Memory memory{.heap = static_cast<double>(m.uordblks + m.hblkhd)};
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) memory.resident = std::stod(line.substr(6)) * 1024;
  }
  return memory;
}

// The trust entries of each day, made before anything is measured, each
// dated the first minute of its day: on two days of three, the node's key
// renewed for 180 days.
std::vector<std::string> TrustEntries(cmd::testing::DaemonHost& host) {
  trust::testing::ChainBuilder& chain = host.Chain();
  const auto node = trust::testing::TestKey::FromLabel("daemon-host-node");
  std::vector<std::string> entries(kDays);
  chain.Advance(kMinute);
  for (int day = 0; day < kDays; ++day, chain.Advance(kDay)) {
    if (day % 3 == 2) continue;
    const std::string expiry = trust::testing::TimeText(chain.Now() + 180 * kDay);
    entries[day] = chain.SetNode(trust::testing::ByDevice(host.RootKey()), node,
                                 trust::testing::Json{{"key_expires_at", expiry}});
  }
  return entries;
}

// What the network daemon's side is told to do, at the daemon's time.
struct Command {
  enum Kind : int { kSync, kApply, kSession } kind;
  int64_t unix_seconds;
  int day;  // of kApply: whose entry
};

// The network daemon's side: serves commands until the other end closes.
class NetSide {
 public:
  NetSide(const cmd::testing::DaemonHost& host, const std::vector<std::string>& entries,
          const std::string& socket)
      : host_(host),
        entries_(entries),
        client_(node::net::NewIPCClient(socket)),
        device_(noisex::testing::TestDeviceFromSeeds(host.RootKey().seed,
                                                     host.RootKey().x25519_private)
                    .value()) {}

  void Serve(int fd) {
    Command command;
    while (::read(fd, &command, sizeof command) == sizeof command) {
      const base::WallTime at{std::chrono::seconds(command.unix_seconds)};
      base::Status done = Do(command, at);
      if (!done) std::cerr << "exec_aging: " << done.error().Text() << "\n";
      const char ok = done ? 1 : 0;
      if (::write(fd, &ok, 1) != 1) return;
    }
  }

 private:
  base::Status Do(const Command& command, base::WallTime at) {
    const base::Context ctx;
    switch (command.kind) {
      case Command::kSync:
        return client_->Sync(ctx, at);
      case Command::kApply: {
        const std::string& entry = entries_[command.day];
        auto head = client_->ApplyTrust(ctx, {base::Bytes(entry.begin(), entry.end())});
        if (!head) return base::Fail(head.error());
        return base::Ok();
      }
      case Command::kSession:
        return Session(at);
    }
    return base::Fail(base::Error("unknown command"));
  }

  // One device session, begun and ended over a connection of its own.
  base::Status Session(base::WallTime at) {
    std::array<uint8_t, 16> sid{};
    ++sessions_;
    for (size_t i = 0; i < 4; ++i) sid[i] = static_cast<uint8_t>(sessions_ >> (8 * i));
    const base::Bytes ephemeral(32, 0x40);
    const auto static_key = device_.static_key.Public();
    noisex::testing::OpenFields fields;
    fields.node = host_.Keys().node_id;
    fields.sid = sig::Encode(sid);
    fields.dev = device_.id;
    fields.ts = base::FormatRFC3339Seconds(at);
    fields.eph = sig::Encode(ephemeral);
    fields.sx = sig::Encode(static_key);
    Q_ASSIGN_OR_RETURN(std::string object, noisex::testing::SignOpen(device_, fields));
    const base::Context ctx;
    Q_ASSIGN_OR_RETURN(
        auto admitted,
        client_->Sessions().Begin(
            ctx, secret::Secret(fields.sid), secret::Secret(std::move(object)),
            noisex::Claims{.static_key = base::Bytes(static_key.begin(), static_key.end()),
                           .ephemeral = ephemeral}));
    return admitted.session->Close(ctx);
  }

  const cmd::testing::DaemonHost& host_;
  const std::vector<std::string>& entries_;
  const std::unique_ptr<node::net::IPCClient> client_;
  const noisex::testing::TestDevice device_;
  uint32_t sessions_ = 0;
};

// The metrics service's records as they land: each append closes the day
// file it wrote to.
class Records {
 public:
  explicit Records(const std::string& dir)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watch_(fd_.Valid() ? ::inotify_add_watch(fd_.Get(), dir.c_str(), IN_CLOSE_WRITE) : -1) {}

  bool Ok() const { return watch_ >= 0; }

  // Until a record has been appended, 10 s of real time at most.
  bool Wait() {
    for (;;) {
      alignas(struct inotify_event) char buf[4096];
      const ssize_t n = ::read(fd_.Get(), buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
        // Not the temporary files of a compression or an expansion.
        if (event->len > 0 && std::string_view(event->name).ends_with(".cbor")) return true;
        at += static_cast<ssize_t>(sizeof *event + event->len);
      }
      if (n > 0) continue;
      struct pollfd p{.fd = fd_.Get(), .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
    }
  }

 private:
  base::UniqueFd fd_;
  int watch_;
};

class Node {
 public:
  Node(base::testing::FakeClock& clock, int net, const std::string& metrics_dir)
      : clock_(clock), net_(net), records_(metrics_dir) {}

  bool Ok() const { return records_.Ok(); }

  // One day, a minute at a time.
  base::Status Day(int day, bool entry) {
    for (int minute = 1; minute <= kMinutesPerDay; ++minute) {
      clock_.Advance(kMinute);
      if (!records_.Wait()) return base::Fail(base::Error("no metrics record"));
      if (minute == 1) {
        Q_TRY(Tell(Command::kSync));
        if (entry) Q_TRY(Tell(Command::kApply, day));
      }
      if (minute > 1 && minute % 10 == 1 && minute / 10 <= kSessionsPerDay) {
        Q_TRY(Tell(Command::kSession));
      }
      // The network daemon's syncs stop for a while: restricted again.
      if (minute == 66) Q_TRY(Tell(Command::kSync, 0, std::chrono::minutes(15)));
    }
    return base::Ok();
  }

 private:
  base::Status Tell(Command::Kind kind, int day = 0, base::Duration ago = {}) {
    const Command command{kind, base::UnixSeconds(clock_.Now() - ago), day};
    char ok = 0;
    if (::write(net_, &command, sizeof command) != sizeof command || ::read(net_, &ok, 1) != 1 ||
        ok != 1) {
      return base::Fail(base::Error("the network daemon's side failed"));
    }
    return base::Ok();
  }

  base::testing::FakeClock& clock_;
  const int net_;
  Records records_;
};

std::string PerDay(double bytes) { return FormatBytes(bytes) + "/day"; }

int Run() {
  if (::geteuid() != 0) {
    std::printf("exec_aging: the execution daemon runs as root\n");
    return 0;
  }
  // A record a minute is 640,800 syncs of a file: the node's files go on a
  // memory file system when there is one, which changes nothing of what
  // the daemon holds.
  if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm")) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
  cmd::testing::DaemonHost host;
  host.Enrol();
  base::testing::FakeClock clock(host.Chain().Now());
  const std::vector<std::string> entries = TrustEntries(host);
  auto terminal = node::exec::SystemTerminalConfig();
  auto daemon = cmd::OpenExecDaemon(base::Context(), clock, std::move(*terminal), host.Paths(),
                                    base::Logger());
  if (!daemon) {
    std::cerr << "exec_aging: " << daemon.error().Text() << "\n";
    return 1;
  }
  node::ipc::testing::ServedSocket socket((*daemon)->Service());
  if (auto started = socket.Start(); !started) {
    std::cerr << "exec_aging: socket: " << started.message() << "\n";
    return 1;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    std::perror("exec_aging: socketpair");
    return 1;
  }
  // The child uses nothing that the daemon's threads hold, and leaves
  // without taking anything apart.
  const pid_t net = ::fork();
  if (net == 0) {
    ::close(pair[0]);
    NetSide(host, entries, socket.Path()).Serve(pair[1]);
    ::_exit(0);
  }
  ::close(pair[1]);
  const base::UniqueFd net_fd(pair[0]);
  Node node(clock, net_fd.Get(), host.Paths().metrics_dir);
  if (net < 0 || !node.Ok()) {
    std::cerr << "exec_aging: no network daemon's side, or no watch on the metrics directory\n";
    return 1;
  }
  std::vector<Memory> after(kDays);
  for (int day = 0; day < kDays; ++day) {
    if (auto done = node.Day(day, !entries[day].empty()); !done) {
      std::cerr << "exec_aging: day " << day + 1 << ": " << done.error().Text() << "\n";
      return 1;
    }
    after[day] = Measure();
    if (day % 37 == 0 || day + 1 == kDays) {
      std::printf("day %3d: heap %s, resident %s\n", day + 1, FormatBytes(after[day].heap).c_str(),
                  FormatBytes(after[day].resident).c_str());
    }
  }
  ::shutdown(net_fd.Get(), SHUT_RDWR);
  ::waitpid(net, nullptr, 0);

  const Memory& first = after[0];
  const Memory& middle = after[kDays / 2];
  const Memory& last = after[kDays - 1];
  const double days = kDays - 1;
  const double late_days = kDays - 1 - kDays / 2;
  const double resident = (last.resident - first.resident) / days;
  const double heap = (last.heap - first.heap) / days;
  const std::string label = std::to_string(kDays - 1) + " days";
  PrintRow(std::cout, "exec daemon resident set held per day of a node's life, " + label,
           PerDay(resident),
           FormatBytes(first.resident) + " after the first day, " + FormatBytes(last.resident) +
               " after the last; second half " +
               PerDay((last.resident - middle.resident) / late_days),
           "-", "<= " + PerDay(kTargetPerDay), resident <= kTargetPerDay ? "yes" : "no");
  PrintRow(std::cout, "exec daemon heap held per day of a node's life, " + label, PerDay(heap),
           FormatBytes(first.heap) + " after the first day, " + FormatBytes(last.heap) +
               " after the last; second half " + PerDay((last.heap - middle.heap) / late_days),
           "-", "<= " + PerDay(kTargetPerDay), heap <= kTargetPerDay ? "yes" : "no");
  return 0;
}

}  // namespace
}  // namespace quorlet::bench

int main() { return quorlet::bench::Run(); }
