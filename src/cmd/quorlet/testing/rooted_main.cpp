// quorlet-rooted: the command line and daemons of a test host whose node
// files lie under $QUORLET_TEST_ROOT instead of the system's paths, and
// which reaches nothing beyond loopback: the release check goes to
// $QUORLET_TEST_RELEASE_URL, the test's own server, and `update` trusts
// releases signed with $QUORLET_TEST_RELEASE_KEY (none when unset).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/quorlet/builtin_endpoints.h"
#include "cmd/quorlet/exit_codes.h"
#include "cmd/quorlet/process.h"

namespace {

// Loopback ports nobody listens on, in place of the built-in hosts. The
// relay's keeps the built-in scheme and path, which a central address that
// names only a host takes.
constexpr char kClosedRelayURL[] = "wss://127.0.0.1:1/v1/node";
constexpr char kClosedConsoleURL[] = "https://127.0.0.1:1";
constexpr char kClosedReleaseURL[] = "http://127.0.0.1:1/releases/latest";

}  // namespace

int main(int argc, char** argv) {
  const char* root = std::getenv("QUORLET_TEST_ROOT");
  if (root == nullptr || root[0] != '/') {
    std::fputs("quorlet-rooted: QUORLET_TEST_ROOT must name an absolute directory\n", stderr);
    return quorlet::cmd::kExitUsage;
  }
  const char* release_url = std::getenv("QUORLET_TEST_RELEASE_URL");
  const char* release_key = std::getenv("QUORLET_TEST_RELEASE_KEY");
  const quorlet::cmd::Endpoints endpoints{
      .relay_url = kClosedRelayURL,
      .console_url = kClosedConsoleURL,
      .release_url = release_url != nullptr && release_url[0] != '\0' ? release_url
                                                                      : kClosedReleaseURL,
      .release_key = release_key != nullptr ? release_key : "",
  };
  return quorlet::cmd::Main(std::vector<std::string>(argv + 1, argv + argc), root, endpoints);
}
