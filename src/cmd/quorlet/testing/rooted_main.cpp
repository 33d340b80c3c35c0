// quorlet-rooted: the command line and daemons of a test host whose node
// files lie under $QUORLET_TEST_ROOT instead of the system's paths, and
// which changes nothing outside it and reaches nothing beyond loopback:
// systemctl and the account tools are recorded in the root's
// host-commands.log instead of being run, the service account's IDs are
// $QUORLET_TEST_SERVICE_UID and $QUORLET_TEST_SERVICE_GID when both are
// set, the release check goes to $QUORLET_TEST_RELEASE_URL, the test's own
// server, and `update` trusts releases signed with $QUORLET_TEST_RELEASE_KEY
// (none when unset).
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/quorlet/builtin_endpoints.h"
#include "cmd/quorlet/exit_codes.h"
#include "cmd/quorlet/process.h"
#include "cmd/quorlet/testing/recording_runner.h"
#include "node/platform/paths/resolve_under.h"

namespace {

// Loopback ports nobody listens on, in place of the built-in hosts. The
// relay's keeps the built-in scheme and path, which a central address that
// names only a host takes.
constexpr char kClosedRelayURL[] = "wss://127.0.0.1:1/v1/node";
constexpr char kClosedConsoleURL[] = "https://127.0.0.1:1";
constexpr char kClosedReleaseURL[] = "http://127.0.0.1:1/releases/latest";

// A decimal ID, or none when the variable is unset; false when it is set
// to anything else.
bool EnvID(const char* name, std::optional<unsigned>& id) {
  const char* text = std::getenv(name);
  if (text == nullptr) return true;
  const std::string_view value(text);
  unsigned parsed = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return false;
  id = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* root = std::getenv("QUORLET_TEST_ROOT");
  if (root == nullptr || root[0] != '/') {
    std::fputs("quorlet-rooted: QUORLET_TEST_ROOT must name an absolute directory\n", stderr);
    return quorlet::cmd::kExitUsage;
  }
  std::optional<unsigned> uid;
  std::optional<unsigned> gid;
  if (!EnvID("QUORLET_TEST_SERVICE_UID", uid) || !EnvID("QUORLET_TEST_SERVICE_GID", gid) ||
      uid.has_value() != gid.has_value()) {
    std::fputs("quorlet-rooted: QUORLET_TEST_SERVICE_UID and QUORLET_TEST_SERVICE_GID must both "
               "be decimal IDs\n", stderr);
    return quorlet::cmd::kExitUsage;
  }
  quorlet::cmd::testing::RecordingRunner runner(quorlet::node::platform::ResolveUnder(
      root, "/" + std::string(quorlet::cmd::testing::kHostCommandsFile)));
  quorlet::cmd::HostOverrides host{.root = root, .runner = &runner, .service_account = std::nullopt};
  if (uid) host.service_account = quorlet::node::platform::UserIDs{*uid, *gid};

  const char* release_url = std::getenv("QUORLET_TEST_RELEASE_URL");
  const char* release_key = std::getenv("QUORLET_TEST_RELEASE_KEY");
  const quorlet::cmd::Endpoints endpoints{
      .relay_url = kClosedRelayURL,
      .console_url = kClosedConsoleURL,
      .release_url = release_url != nullptr && release_url[0] != '\0' ? release_url
                                                                      : kClosedReleaseURL,
      .release_key = release_key != nullptr ? release_key : "",
  };
  return quorlet::cmd::Main(std::vector<std::string>(argv + 1, argv + argc), host, endpoints);
}
