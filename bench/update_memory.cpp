// The peak resident set of `update`'s two large steps, each run alone in a
// child process: keeping the installed executable as the previous one
// (a 128 MiB executable replaced by a small one), and downloading a body
// at and over the download bound from a loopback server. Each peak is the
// child's, less that of a child that only starts and ends; a download's is
// the highest of a few runs.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

#include "base/fd.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "node/platform/osfs.h"
#include "node/platform/paths/host_paths.h"
#include "node/update/http_get.h"
#include "node/update/installer.h"
#include "summary.h"

namespace quorlet::bench {
namespace {

namespace update = node::update;
namespace platform = node::platform;

constexpr uint64_t kCurrentBytes = uint64_t{128} << 20;
constexpr size_t kNewBytes = size_t{1} << 20;
constexpr size_t kPiece = 64 << 10;
// What neither step can do without beyond its own bytes: libcurl's and the
// allocator's buffers.
constexpr double kSlack = 8 << 20;
constexpr int kDownloadRuns = 3;

[[noreturn]] void Die(const std::string& what) {
  std::cerr << "update_memory: " << what << "\n";
  std::exit(1);
}

// The peak resident set of a child that runs `step` and ends, in bytes;
// the child's exit status 0 is the step's success.
double ChildPeak(const std::function<bool()>& step) {
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) std::_Exit(step() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) Die("wait4");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("a measured step failed");
  return static_cast<double>(usage.ru_maxrss) * 1024;
}

// A file of `size` bytes, written a piece at a time.
void WriteFileOf(const std::string& path, uint64_t size) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (!fd.Valid()) Die("create " + path);
  const std::string piece(kPiece, 'x');
  for (uint64_t left = size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
    if (base::WriteAll(fd.Get(), base::AsBytes(std::string_view(piece).substr(0, n))) != 0) {
      Die("write " + path);
    }
    left -= n;
  }
}

// Answers every request on the listening socket with a 200 whose body is
// as long as the request's path says ("/<bytes>"), written a piece at a
// time, until the process is killed.
[[noreturn]] void Serve(int listener) {
  const std::string piece(kPiece, 'b');
  for (;;) {
    base::UniqueFd conn(::accept(listener, nullptr, nullptr));
    if (!conn.Valid()) continue;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(conn.Get(), buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const size_t slash = request.find('/');
    const uint64_t size =
        slash == std::string::npos ? 0 : std::strtoull(&request[slash + 1], nullptr, 10);
    const std::string head =
        base::Format("HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n", size);
    if (base::WriteAll(conn.Get(), base::AsBytes(head)) != 0) continue;
    for (uint64_t left = size; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      if (base::WriteAll(conn.Get(), base::AsBytes(std::string_view(piece).substr(0, n))) != 0) {
        break;
      }
      left -= n;
    }
  }
}

struct Server {
  pid_t pid;
  int port;
};

Server StartServer() {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.Get(), 16) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Die("listen");
  }
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) Serve(fd.Get());
  return Server{pid, ntohs(addr.sin_port)};
}

std::string Verdict(bool met) { return met ? "yes" : "no"; }

std::string Ratio(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3gx", ratio);
  return text;
}

int Run() {
  const double baseline = ChildPeak([] { return true; });

  base::testing::TempDir root;
  auto fs = std::make_shared<platform::OSFS>(root.Path());
  const std::string current(platform::kInstalledExecutable);
  const std::string prev(platform::kPreviousExecutable);
  if (!fs->MkdirAll(base::DirName(current), 0755)) Die("mkdir");
  WriteFileOf(fs->Resolve(current), kCurrentBytes);
  auto installer = update::NewFileInstaller(fs, current, prev);
  if (!installer) Die(installer.error().Text());
  auto install_step = [&] {
    const base::Bytes next(kNewBytes, 'n');
    return static_cast<bool>((*installer)->Install(next, nullptr));
  };
  const double install = ChildPeak(install_step) - baseline;
  PrintRow(std::cout, "update install peak RSS, 128 MiB installed executable, 1 MiB new one",
           FormatBytes(install), FormatBytes(kNewBytes) + " (the new executable)", "-",
           "<= new executable + " + FormatBytes(kSlack), Verdict(install <= kNewBytes + kSlack));

  const Server server = StartServer();
  const double bound = static_cast<double>(update::kMaxDownloadBytes);
  struct Download {
    std::string label;
    uint64_t size;
    bool accepted;
  };
  const Download downloads[] = {
      {"update download peak RSS, body at the bound", update::kMaxDownloadBytes, true},
      {"update download peak RSS, body 1 MiB over the bound",
       update::kMaxDownloadBytes + (1 << 20), false},
  };
  for (const Download& d : downloads) {
    const std::string url = base::Format("http://127.0.0.1:%d/%d", server.port, d.size);
    auto fetch = [&] {
      auto got = update::HTTPFetcher(update::kHTTPTimeout, update::kMaxDownloadBytes)
                     .Fetch(base::Context(), url);
      return got.has_value() == d.accepted;
    };
    // Where the body's buffer grows depends on how the bytes arrive: the
    // highest of a few runs counts.
    double peak = 0;
    for (int run = 0; run < kDownloadRuns; ++run) {
      peak = std::max(peak, ChildPeak(fetch) - baseline);
    }
    PrintRow(std::cout, d.label, FormatBytes(peak), FormatBytes(bound) + " (the bound)",
             Ratio(peak / bound), "<= bound + " + FormatBytes(kSlack),
             Verdict(peak <= bound + kSlack));
  }
  ::kill(server.pid, SIGKILL);
  ::waitpid(server.pid, nullptr, 0);
  return 0;
}

}  // namespace
}  // namespace quorlet::bench

int main() { return quorlet::bench::Run(); }
