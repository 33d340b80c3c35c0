// The execution daemon's start-up and shutdown in this process, on a node
// laid out under a test root. Runs as root, like the daemon.
#include "cmd/quorlet/daemon/exec_daemon.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "cmd/quorlet/testing/child_process.h"
#include "cmd/quorlet/clocks.h"
#include "cmd/quorlet/testing/daemon_host.h"
#include "cmd/quorlet/daemon/service_user.h"
#include "node/metrics/file_date.h"
#include "node/metrics/service.h"

namespace quorlet::cmd {
namespace {

namespace fs = std::filesystem;
using testing::DaemonHost;
using testing::HangsUpOnRoot;
using testing::ModeOf;
using trust::testing::TestKey;

// The directory iterator's own descriptor is in this count too. It is there in both counts of a
// comparison, so it cancels out, but the bare number is one too high.
size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Whether malloc is glibc's: a sanitizer brings its own, which neither
// mallopt nor glibc's statistics reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcMalloc = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in an inner #if because a preprocessor without __has_feature cannot parse
// the call, even behind a failed defined() on the same line.
constexpr bool kGlibcMalloc = false;
#else
constexpr bool kGlibcMalloc = true;
#endif
#else
constexpr bool kGlibcMalloc = true;
#endif

// What a block of `size` bytes, made now, adds to the blocks the allocator
// has mapped from the system.
size_t MappedFor(size_t size) {
  // hblkhd is the total of bytes in mapped blocks, so a block served from an arena adds 0, and a
  // mapped one adds at least `size`, rounded up to whole pages.
  const size_t before = ::mallinfo2().hblkhd;
  void* block = std::malloc(size);
  // The empty asm takes the pointer as an input, which stops the optimiser from dropping a malloc
  // and free pair whose block is never used.
  asm volatile("" : : "r"(block) : "memory");
  // Read before the free, which would unmap the block and take its bytes out of the total again.
  const size_t mapped = ::mallinfo2().hblkhd - before;
  std::free(block);
  return mapped;
}

// The allocator's arenas, as it lists them.
int Arenas() {
  // -1 when the stream cannot be made, which the caller's check for a positive count turns into a
  // failure.
  char* text = nullptr;
  size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return -1;
  ::malloc_info(0, out);
  // open_memstream sets the buffer and size for good only on a flush or close, so the close comes
  // before the copy. The buffer is then the caller's to free.
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  int arenas = 0;
  // malloc_info writes one heap element per arena. Stepping `at` by one moves the search past the
  // match just counted.
  for (size_t at = 0; (at = info.find("<heap nr=", at)) != std::string::npos; ++at) ++arenas;
  return arenas;
}

// Made anew for each open, since OpenExecDaemon takes the config by value and moves it into the
// service.
node::exec::TerminalConfig Terminal() {
  auto config = node::exec::SystemTerminalConfig();
  EXPECT_TRUE(config.has_value());
  return std::move(*config);
}

// Gives each test an enrolled host of its own and a real clock. The daemon keeps a pointer to the
// clock, so a test holds its daemon in a local, which goes away before these members do.
class ExecDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the execution daemon runs as root";
    host_.Enrol();
  }
  base::Result<std::unique_ptr<ExecDaemon>> Open() {
    return OpenExecDaemon(base::Context(), clock_, Terminal(), host_.Paths(),
                          base::Logger::Stderr());
  }
  // The error's text, or "opened" if the open succeeds, so that an unexpected success shows up as
  // a plain mismatch. A daemon that did open is closed on return.
  std::string OpenError() {
    auto daemon = Open();
    return daemon ? std::string("opened") : daemon.error().Text();
  }

  DaemonHost host_;
  NodeClock clock_ = SystemNodeClock();
};

TEST_F(ExecDaemonTest, OpensAndCloses) {
  const size_t before = OpenDescriptors();
  auto daemon = Open();
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  const DaemonPaths& paths = host_.Paths();
  EXPECT_EQ(ModeOf(fs::path(paths.exec_dir).parent_path()).mode, 0755);
  EXPECT_EQ(ModeOf(paths.audit_dir).mode, 0700);
  // The audit log and the metrics service make their files and directories during the open; the
  // host was only enrolled beforehand.
  EXPECT_TRUE(fs::exists(paths.audit_dir + "/checkpoint.json"));
  EXPECT_TRUE(fs::is_directory(paths.metrics_dir));
  const auto json = nlohmann::json::parse(std::ifstream(paths.exec_dir + "/settings.json"));
  EXPECT_EQ(json["default_user"], "root");
  EXPECT_TRUE(json["key_expires_at"].is_string());
  EXPECT_EQ((*daemon)->Service().Snapshot().seq, 1);

  (*daemon)->Close();
  // The destructor calls Close a second time. By then service_ is null, so the terminals are not
  // stopped twice.
  daemon->reset();
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ExecDaemonTest, RemovesWhatACrashLeftOfItsReplacements) {
  const DaemonPaths& paths = host_.Paths();
  fs::create_directories(paths.audit_dir);
  // Mode 0700, the one the audit store has when the daemon makes it; with another mode the open
  // would be refused before any clean-up.
  fs::permissions(paths.audit_dir, fs::perms::owner_all);
  // Three names to tell apart: a regular file named by 32 hex digits, which must go; a file with
  // the same ending but another kind of name, which must stay; and a matching name that is a
  // symbolic link, which must stay as well.
  const std::string leftover = ".0123456789abcdef0123456789abcdef.tmp";
  const std::string foreign = ".quorlet-notes.tmp";
  const std::string link = ".fedcba9876543210fedcba9876543210.tmp";
  const std::string outside = fs::path(paths.exec_dir).parent_path() / "outside";
  std::ofstream(outside) << "keep";
  for (const std::string& dir : {paths.exec_dir, paths.audit_dir}) {
    std::ofstream(dir + "/" + leftover) << "cut";
    std::ofstream(dir + "/" + foreign) << "x";
    fs::create_symlink(outside, dir + "/" + link);
  }

  auto daemon = Open();
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  for (const std::string& dir : {paths.exec_dir, paths.audit_dir}) {
    EXPECT_FALSE(fs::exists(dir + "/" + leftover)) << dir;
    EXPECT_TRUE(fs::exists(dir + "/" + foreign)) << dir;
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(dir + "/" + link)) << dir;
  }
  std::ifstream kept(outside);
  // The full content is compared, so a clean-up that emptied the file through the link would fail
  // here even though the file still exists.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

// Each case damages one thing on a fresh host and names the exact error of the step that meets it.
// `want` is a function because the messages hold paths under that host's own root.
TEST_F(ExecDaemonTest, RefusedSteps) {
  struct Case {
    std::string name;
    std::function<void(DaemonHost&)> prepare;
    std::function<std::string(const DaemonPaths&)> want;
    bool prefix = false;
  } cases[] = {
      {"no trust copy",
       [](DaemonHost& h) { fs::remove(h.Paths().exec_dir + "/trust.jsonl"); },
       [](const DaemonPaths&) {
         return "daemon exec: no enrolled trust copy (run `quorlet auth login`): trust_storage";
       }},
      {"state directory is a file",
       [](DaemonHost& h) {
         // The whole parent is replaced by a regular file, so EnsureStateParent fails before any
         // store is opened.
         const std::string parent = fs::path(h.Paths().exec_dir).parent_path();
         fs::remove_all(parent);
         std::ofstream(parent) << "x";
       },
       [](const DaemonPaths& p) {
         return "daemon exec: state dir: " + fs::path(p.exec_dir).parent_path().string() +
                " is not a directory";
       }},
      {"exec store of another mode",
       [](DaemonHost& h) { ::chmod(h.Paths().exec_dir.c_str(), 0755); },
       [](const DaemonPaths& p) { return "daemon exec: open " + p.exec_dir + ": trust_storage"; }},
      {"node key missing",
       [](DaemonHost& h) { fs::remove(h.Paths().node_key); },
       [](const DaemonPaths& p) {
         return "daemon exec: node key: read node key file: open " + p.node_key +
                ": no such file or directory";
       }},
      // The key file belongs to the service account, which may grow it.
      {"node key grown to 16 GiB",
       [](DaemonHost& h) { ASSERT_EQ(::truncate(h.Paths().node_key.c_str(), off_t{16} << 30), 0); },
       [](const DaemonPaths& p) {
         // The file is extended to 16 << 30 = 17179869184 bytes by truncate, which writes no data,
         // so where sparse files are supported the case takes hardly any disk space. The refusal
         // has to come without reading it all into memory.
         return "daemon exec: node key: read node key file: read " + p.node_key +
                ": file too large";
       }},
      {"node key followed by zero bytes",
       [](DaemonHost& h) {
         // The string is built from a count and streamed by its length, so all 1000 NUL bytes
         // reach the file. The file stays small enough to be read, and it is the JSON parser that
         // refuses it.
         std::ofstream(h.Paths().node_key, std::ios::binary | std::ios::app)
             << std::string(1000, '\0');
       },
       [](const DaemonPaths&) {
         return "daemon exec: node key: net: invalid node key file: json unmarshal: NUL byte in "
                "JSON text";
       }},
      {"node key is a FIFO",
       [](DaemonHost& h) {
         // A plain blocking open of a FIFO with no writer would wait for ever, so this case would
         // hang the daemon's start-up if the loader opened the key that way.
         fs::remove(h.Paths().node_key);
         ASSERT_EQ(::mkfifo(h.Paths().node_key.c_str(), 0600), 0);
       },
       [](const DaemonPaths& p) {
         return "daemon exec: node key: read node key file: read " + p.node_key +
                ": not a regular file";
       }},
      {"audit store of another mode",
       [](DaemonHost& h) {
         // The exec store is already open at this step, so the descriptor count below also checks
         // that it is closed again.
         fs::create_directories(h.Paths().audit_dir);
         ::chmod(h.Paths().audit_dir.c_str(), 0750);
       },
       [](const DaemonPaths& p) { return "daemon exec: open " + p.audit_dir + ": trust_storage"; }},
      {"metrics directory is a file",
       [](DaemonHost& h) { std::ofstream(h.Paths().metrics_dir) << "x"; },
       [](const DaemonPaths&) {
         // The cause after this prefix is not compared, hence the `true` that follows.
         return "daemon exec: metrics: trust_storage: failed to open metrics storage: ";
       },
       true},
      {"trust copy without its final line end",
       [](DaemonHost& h) {
         // The genesis and workspace checks read the start of the copy and let it pass. The fault
         // surfaces at the last step, with both stores, the audit log and the metrics already
         // open.
         std::string content = h.Chain().File();
         content.pop_back();
         h.WriteExecTrust(content);
       },
       [](const DaemonPaths&) { return "daemon exec: start service: trust_storage"; }},
  };
  for (const auto& c : cases) {
    DaemonHost host;
    host.Enrol();
    c.prepare(host);
    // Counted after the damage is done, so that only the open itself can change the number.
    const size_t before = OpenDescriptors();
    auto daemon = OpenExecDaemon(base::Context(), clock_, Terminal(), host.Paths(),
                                 base::Logger::Stderr());
    const std::string got = daemon ? std::string("opened") : daemon.error().Text();
    // Overwriting the result destroys a daemon that opened against expectation, so its descriptors
    // do not blur the count. The text was copied out just before.
    daemon = base::Fail(base::Error("dropped"));
    const std::string want = c.want(host.Paths());
    if (c.prefix) {
      EXPECT_TRUE(got.starts_with(want)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, want) << c.name;
    }
    // What was opened is closed again.
    EXPECT_EQ(OpenDescriptors(), before) << c.name;
  }
}

// The genesis check comes before the audit and metrics steps, so a refused node gets neither
// directory.
TEST_F(ExecDaemonTest, GenesisOfSequenceOneOpensNoAuditOrMetrics) {
  host_.WriteExecTrust(host_.Chain().Lines()[1] + "\n");
  EXPECT_EQ(OpenError(),
            "daemon exec: no enrolled trust copy (run `quorlet auth login`): trust_storage");
  EXPECT_FALSE(fs::exists(host_.Paths().audit_dir));
  EXPECT_FALSE(fs::exists(host_.Paths().metrics_dir));
}

TEST_F(ExecDaemonTest, MetricsRecordOnTheDaemonsClock) {
  // Declared before the daemon, whose metrics loops run on this clock's timers, and so destroyed
  // after it.
  base::testing::FakeClock clock(host_.Chain().Now());
  auto daemon = OpenExecDaemon(base::Context(), clock, Terminal(), host_.Paths(), base::Logger());
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  clock.Advance(node::metrics::kDefaultInterval);
  // The day is taken after the advance, in case the interval carries the clock past midnight.
  const std::string today =
      host_.Paths().metrics_dir + "/" + node::metrics::DayOf(clock.Now()) + ".cbor";
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        // On an error file_size returns the largest value, which is above 0, so the error code has
        // to be checked as well. The file is written by the service's own loop, hence the wait.
        std::error_code missing;
        return fs::file_size(today, missing) > 0 && !missing;
      },
      std::chrono::seconds(10)));
}

TEST_F(ExecDaemonTest, LargeBlocksComeFromTheSystemEvenAfterALargerOneWasFreed) {
  if (!kGlibcMalloc) GTEST_SKIP() << "a sanitizer's allocator";
  auto daemon = Open();
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  // Once freed, a 4 MiB block would lift the threshold above the next one.
  ASSERT_GE(MappedFor(4 << 20), size_t{4} << 20);
  // 1 MiB is above the fixed threshold of 128 KiB but below the 4 MiB just freed. Had the
  // threshold moved up to 4 MiB, this block would come from an arena and could add 0.
  EXPECT_GE(MappedFor(1 << 20), size_t{1} << 20);
}

TEST_F(ExecDaemonTest, ThreadsShareTheArenasThereAre) {
  if (!kGlibcMalloc) GTEST_SKIP() << "a sanitizer's allocator";
  auto daemon = Open();
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  // Compared with the count before, not with 1: the limit stops new arenas but does not remove
  // those the process made before this daemon was opened.
  const int before = Arenas();
  ASSERT_GT(before, 0);
  // Threads that allocate at the same time would each get an arena.
  constexpr int kThreads = 4;
  // Holds every thread at its block until all four have one. Without it a thread could finish
  // early and leave its arena to the next, hiding a missing limit.
  std::latch allocated(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&allocated] {
        // 1000 bytes is far below the mapping threshold, so the block has to come from an arena.
        void* block = std::malloc(1000);
        asm volatile("" : : "r"(block) : "memory");
        allocated.arrive_and_wait();
        std::free(block);
      });
    }
  }
  // The jthreads joined at the end of the block above. Arenas outlive their threads, so one made
  // there would still be listed.
  EXPECT_EQ(Arenas(), before);
}

class RunExecDaemonTest : public ExecDaemonTest {
 protected:
  void SetUp() override {
    ExecDaemonTest::SetUp();
    // A skip inside the base SetUp returns from that function alone; without this check the
    // account would still be set up for a test that will not run.
    if (IsSkipped()) return;
    ASSERT_TRUE(testing::EnsureServiceAccount());
    user_ = *DefaultServiceUser();
  }
  ServiceUser user_{};
};

TEST_F(RunExecDaemonTest, WithoutItsRuntimeDirectory) {
  fs::remove(host_.Paths().runtime_dir);
  // Returns without a cancel, because preparing the runtime directory fails before anything is
  // served.
  base::Status run = RunExecDaemon(base::Context(), host_.Paths(), base::Logger::Stderr());
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().Text(),
            "daemon exec: " + host_.Paths().runtime_dir +
                ": ipc: runtime directory must be a real root-owned directory with mode 0750: "
                "lstat " + host_.Paths().runtime_dir + ": no such file or directory");
  // Closed again: the service's settings were written before.
  EXPECT_TRUE(fs::exists(host_.Paths().exec_dir + "/settings.json"));
}

TEST_F(RunExecDaemonTest, ServesUntilCancelled) {
  const DaemonPaths& paths = host_.Paths();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Starts as an error, so the final check passes only if the daemon's thread stored a clean end.
  base::Status run = base::Fail(base::Error("not run"));
  // The context is copied by an init-capture, as a structured binding is not portably captured by
  // reference. `run` is shared with the thread and is read only after the join.
  std::thread daemon([&, ctx = ctx] { run = RunExecDaemon(ctx, paths, base::Logger::Stderr()); });
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(paths.socket); }));
  // It serves the service account only. Its accept loop runs once the
  // socket has its owner and mode: the socket file exists a moment earlier.
  EXPECT_TRUE(HangsUpOnRoot(paths.socket));

  const testing::FileMode socket = ModeOf(paths.socket);
  EXPECT_EQ(socket.mode, 0660);
  EXPECT_EQ(socket.uid, 0);
  EXPECT_EQ(socket.gid, static_cast<long>(user_.gid));
  const testing::FileMode dir = ModeOf(paths.runtime_dir);
  // The enrolled directory is handed to the service account's group before the socket is bound, so
  // that the account can reach the socket inside.
  EXPECT_EQ(dir.mode, 0750);
  EXPECT_EQ(dir.gid, static_cast<long>(user_.gid));

  cancel();
  daemon.join();
  EXPECT_TRUE(run.has_value()) << run.error().Text();
  EXPECT_FALSE(fs::exists(paths.socket));
}

TEST_F(RunExecDaemonTest, SignalDuringStartUpIsACleanEnd) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Cancelled before the start, the earliest a signal can come. The open ignores the cancel and
  // completes, which the settings file shows; serving then ends at once without an error, and the
  // socket is gone.
  cancel();
  base::Status run = RunExecDaemon(ctx, host_.Paths(), base::Logger::Stderr());
  EXPECT_TRUE(run.has_value()) << run.error().Text();
  EXPECT_TRUE(fs::exists(host_.Paths().exec_dir + "/settings.json"));
  EXPECT_FALSE(fs::exists(host_.Paths().socket));
}

}  // namespace
}  // namespace quorlet::cmd
