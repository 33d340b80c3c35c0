// The release host of the scenarios, on loopback: the latest-release
// listing and the assets of the release it serves. Until it is given a
// release it answers as for a repository without releases.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "node/platform/http/testing/test_server.h"
#include "node/update/testing/test_release.h"

namespace quorlet::e2e {

namespace http_testing = node::platform::http::testing;

// Where the daemons and `update` ask for the latest release.
inline constexpr char kReleasePath[] = "/repos/quorlet/quorlet/releases/latest";

class ReleaseServer {
 public:
  static std::unique_ptr<ReleaseServer> Start();
  ~ReleaseServer();

  std::string ListingURL() const;
  // From now on the listing names the release and offers its assets below
  // /download/<tag>/; a release without an archive is a tag alone.
  void Serve(node::update::testing::TestRelease release);
  // Every request, recorded before its answer.
  node::platform::http::testing::TestServer& Http() { return *server_; }

 private:
  ReleaseServer() = default;
  // Traces the exchange of AnswerLocked.
  node::platform::http::testing::Reply Answer(
      const node::platform::http::testing::RecordedRequest& request);
  node::platform::http::testing::Reply AnswerLocked(
      const node::platform::http::testing::RecordedRequest& request);

  std::unique_ptr<node::platform::http::testing::TestServer> server_;
  std::mutex mu_;  // guards release_
  std::optional<node::update::testing::TestRelease> release_;
};

}  // namespace quorlet::e2e
