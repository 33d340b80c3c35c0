/*
 * Connects a command environment to fakes the harness owns and runs command lines against it.
 * Run() hands that environment to Execute; RunUser() builds the user commands' environment from
 * the same streams, endpoints and language variables, with node and account dependencies that use
 * the fakes. Both empty the kept output first, while the clock, the input and the files under the
 * root carry over from run to run.
 */
#include "cmd/quorlet/testing/command_harness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "cmd/quorlet/auth/testing/node_test_host.h"
#include "cmd/quorlet/execute.h"
#include "cmd/quorlet/process.h"
#include "cmd/quorlet/user_commands.h"

namespace quorlet::cmd::testing {

CommandHarness::CommandHarness() {
  env_.out = &out_;
  env_.err_out = &err_out_;
  env_.runner = &runner_;
  SetInput("");
  env_.paths = DefaultCLIPaths();
  PlaceUnder(Root(), env_);
  // Both functions read the harness's members when called, so a later clock change or SetEuid
  // takes effect without touching env_.
  env_.now = [this] { return clock_.Now(); };
  env_.euid = [this] { return euid_; };
  // The file seam too, so that a test may call a handler's parts directly.
  FillDefaults(env_);
}

// The source owns the text and its offset. With "y\n\n" and a two-byte buffer it returns 2, then
// 1, then 0, and 0 is the end of input.
InputReader::Source TextSource(std::string text) {
  return [text = std::move(text), at = size_t{0}](std::span<char> buf) mutable
         -> base::Result<size_t> {
    const size_t n = std::min(buf.size(), text.size() - at);
    std::copy_n(text.data() + at, n, buf.data());
    at += n;
    return n;
  };
}

void CommandHarness::SetInput(std::string text) {
  // Replacing the reader destroys the old one along with its unread input, so env_.in must be
  // pointed at the new one right after.
  in_ = std::make_unique<InputReader>(TextSource(std::move(text)));
  env_.in = in_.get();
}

HandlerResult CommandHarness::Run(std::vector<std::string> args) {
  // Only the harness's own writers are emptied; a writer a test put into env_ keeps its earlier
  // text.
  out_.text.clear();
  err_out_.text.clear();
  return Execute(base::Context(), std::move(args), &env_);
}

HandlerResult CommandHarness::RunUser(std::vector<std::string> args, const base::Context& ctx) {
  out_.text.clear();
  err_out_.text.clear();
  // The node_deps function below captures this by reference, so it has to live until the dispatch
  // returns.
  const NodeTestSeams seams{.euid = [this] { return euid_; }, .clock = &clock_, .waits = &waits_};
  // The environment's streams, so that a test's own writer serves here too.
  UserCommandEnv user{
      .out = env_.out,
      .err_out = env_.err_out,
      .endpoints = env_.endpoints,
      .node_deps = [&](const console::NodeEnrollClient& client, const i18n::Catalog& catalog) {
        return FakeNodeDeps(host_, seams, client, catalog, *env_.out, *env_.err_out);
      },
      .account_deps = [&](const console::CentralClient& client, const i18n::Catalog& catalog) {
        // Starts from the regular account dependencies, then replaces the host name, the browser
        // and the timers, which would otherwise depend on the host or on real time.
        AccountDeps deps = NewAccountDeps(client, tokens_, catalog, *env_.out, *env_.err_out);
        deps.hostname = [] { return std::string("test-pc"); };
        deps.open_browser = [this](const base::Context&, std::string_view url) {
          opened_.emplace_back(url);
        };
        deps.timers = &tickers_;
        return deps;
      }};
  const std::string language = i18n::Select("", env_.quorlet_lang, env_.lang);
  UserDispatch result = DispatchUserCommands(ctx, args, language, user);
  return {result.code, result.err};
}

void CommandHarness::WriteFile(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string CommandHarness::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // For a file that could not be opened this inserts nothing, and the result stays empty.
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace quorlet::cmd::testing
