/*
 * Answers HTTP requests for the latest-release listing and for a release's archive, checksums and
 * signature, all from one release held in memory. The test server's callback runs Answer, which
 * gets the reply from AnswerLocked and then traces both directions. Serve replaces the release
 * under the mutex that AnswerLocked holds, so a reply never mixes two releases.
 */
#include "tests/e2e/release_server.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tests/e2e/trace.h"

namespace quorlet::e2e {

namespace {

std::string DownloadPath(const std::string& tag) { return "/download/" + tag; }

}  // namespace

std::unique_ptr<ReleaseServer> ReleaseServer::Start() {
  std::unique_ptr<ReleaseServer> releases(new ReleaseServer());
  // The callback keeps this raw pointer; the object stays where it is on the heap when the
  // unique_ptr is returned to the caller.
  ReleaseServer* self = releases.get();
  auto server = http_testing::TestServer::Start(
      [self](const http_testing::RecordedRequest& request) { return self->Answer(request); });
  EXPECT_TRUE(server.has_value()) << server.error().Text();
  if (!server) return nullptr;
  // A request that arrives before this assignment finds no release and gets the 404, so
  // AnswerLocked doesn't touch server_ while it is still null.
  releases->server_ = std::move(*server);
  return releases;
}

// The server stops first: no answer runs while the release goes.
ReleaseServer::~ReleaseServer() { server_.reset(); }

std::string ReleaseServer::ListingURL() const { return server_->URL(kReleasePath); }

void ReleaseServer::Serve(node::update::testing::TestRelease release) {
  std::lock_guard lock(mu_);
  release_ = std::move(release);
}

http_testing::Reply ReleaseServer::Answer(const http_testing::RecordedRequest& request) {
  http_testing::Reply reply = AnswerLocked(request);
  Trace("cli", "releases", request.method + " " + request.target);
  // Shows the status line and the body size. The 4 is the length of the blank-line separator: 50
  // bytes with the separator at 43 give 50 - 43 - 4 = 3 body bytes.
  Trace("releases", "cli",
        reply.bytes.substr(0, reply.bytes.find("\r\n")) + ", " +
            std::to_string(reply.bytes.size() - reply.bytes.find("\r\n\r\n") - 4) + " bytes");
  return reply;
}

http_testing::Reply ReleaseServer::AnswerLocked(const http_testing::RecordedRequest& request) {
  std::lock_guard lock(mu_);
  if (!release_) return http_testing::Answer("404 Not Found", R"({"message":"Not Found"})");
  const node::update::testing::TestRelease& release = *release_;
  if (request.target == kReleasePath) {
    if (release.archive.empty()) {
      return http_testing::Answer(
          "200 OK", base::Format(R"({"tag_name":%q,"name":%q,"assets":[]})", release.tag,
                                 release.tag));
    }
    return http_testing::Answer("200 OK", release.Listing(server_->URL(DownloadPath(release.tag))));
  }
  // The tag is part of the path, so once Serve has moved from v1 to v2, a request below
  // /download/v1/ falls through to the final 404.
  const std::string prefix = DownloadPath(release.tag) + "/";
  if (request.target == prefix + release.archive_name) {
    return http_testing::Answer("200 OK", release.archive);
  }
  if (request.target == prefix + "checksums.txt") {
    return http_testing::Answer("200 OK", release.checksums);
  }
  if (request.target == prefix + "checksums.txt.minisig") {
    return http_testing::Answer("200 OK", release.signature);
  }
  return http_testing::Answer("404 Not Found", R"({"message":"Not Found"})");
}

}  // namespace quorlet::e2e
