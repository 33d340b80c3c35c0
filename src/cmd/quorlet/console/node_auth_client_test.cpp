/*
 * Runs both signed console calls against a loopback server that answers from a script, then checks
 * the requests the server recorded and the results the client returned. The status tests are
 * tables, and each case starts a server of its own, so the recorded requests belong to that case
 * alone. The clock and the key secrets are fixed, which leaves the nonce as the changing part of a
 * signature. The signing test rebuilds the signed bytes from the recorded headers and has the
 * openssl program verify them, so the client's signature is not judged by the client's own code.
 */
#include "cmd/quorlet/console/node_auth_client.h"

#include <stdlib.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/codec.h"
#include "base/format.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "cmd/quorlet/console/errors.h"
#include "cmd/quorlet/console/testing/fake_console.h"
#include "node/platform/runner.h"
#include "sig/sig.h"

namespace quorlet::cmd::console {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::ClosedConsoleURL;
using testing::RecordedRequest;
using testing::Reply;
using testing::StartConsole;
namespace http = node::platform::http;

// 2026-01-02T03:04:05.750Z
const base::WallTime kSigningTime = base::FromUnixMillis(1767323045750);

// Both secrets are constant 32-byte strings, so every call yields the same keys. The signing test
// depends on this when it calls the function again to learn the expected node ID and public key.
node::net::NodeKeys TestKeys() {
  auto keys = node::net::NewNodeKeysFromSecrets(secret::Secret(std::string(32, '\x11')),
                                                secret::Secret(std::string(32, '\x22')));
  EXPECT_TRUE(keys.has_value()) << keys.error().Text();
  return *keys;
}

// The first address given to NewCentralClient refuses connections, so a call that went there
// instead of to `url` would fail its test rather than pass unnoticed.
NodeAuthClient NodeClientFor(const std::string& url, base::WallTime now = kSigningTime) {
  return NodeAuthClient(NewCentralClient(ClosedConsoleURL(), url), TestKeys(),
                        [now] { return now; });
}

// The arguments go into the JSON text without escaping, so they must hold no quotes or
// backslashes.
std::string ErrorBody(std::string_view code, std::string_view msg_key) {
  return base::Format(R"({"error":{"code":"%s","msg_key":"%s"}})", code, msg_key);
}

// The last character must stay the closing brace of the outer object, because the size test cuts
// it off to append a member. The half second in expires_at shows that fractions survive parsing:
// it is expected back as 1767323645500 ms.
const std::string kPending = R"({"pending_id":"p1","pair_code":"ABCD-EFGH","status":"pending",
    "expires_at":"2026-01-02T03:14:05.5Z","device":{"id":"d_1","ed25519":"k","name":"laptop",
    "platform":"linux","added_at":"2026-01-02T03:00:00Z"}})";

TEST(NodeAuthClient, LookupPendingMapsEveryStatus) {
  struct Case {
    std::string name;
    std::string status;
    std::string body;
    // Left empty for failures that are checked by their text alone.
    std::optional<base::Error> sentinel;
    std::string text;  // empty for a success
    bool cut = false;  // the answer ends halfway through its body
  };
  // The 401 and 410 cases carry the "expired" key to show that it counts only under 400 and 404.
  // "404 other key" puts pending_expired in the code instead, which must not be taken for the
  // message key.
  const Case cases[] = {
      {"found", "200 OK", kPending, {}, ""},
      {"404 expired", "404 Not Found", ErrorBody("gone", "errors.pending_expired"),
       ErrPendingExpired, "pending device request expired"},
      {"400 expired", "400 Bad Request", ErrorBody("", "errors.pending_expired"),
       ErrPendingExpired, "pending device request expired"},
      {"404 empty body", "404 Not Found", "", ErrPendingNotFound,
       "pending device request not found"},
      {"404 other key", "404 Not Found", ErrorBody("pending_expired", "errors.not_found"),
       ErrPendingNotFound, "pending device request not found"},
      {"400 malformed", "400 Bad Request", "{\"error\":", ErrPendingNotFound,
       "pending device request not found"},
      {"401", "401 Unauthorized", ErrorBody("", "errors.pending_expired"), ErrNodeAuthRejected,
       "central rejected node authentication"},
      {"410", "410 Gone", ErrorBody("", "errors.pending_expired"), {},
       "lookup pending device: status 410"},
      {"bad expiry", "200 OK", R"({"expires_at":"soon"})", {},
       "decode pending expiry: \"soon\" is not an RFC 3339 date-time"},
      {"bad record", "200 OK", R"({"device":[]})", {},
       "decode pending device: json: member \"device\" is not an object"},
      {"404 cut short", "404 Not Found", ErrorBody("", "errors.pending_expired"),
       ErrPendingNotFound, "pending device request not found", true},
      {"400 cut short", "400 Bad Request", "{", ErrPendingNotFound,
       "pending device request not found", true},
      {"200 cut short", "200 OK", kPending, {},
       "decode pending device: transfer closed with 10 bytes remaining to read", true},
  };
  for (const Case& c : cases) {
    Reply reply = Answer(c.status, c.body);
    // The body is still sent whole; only its announced length is 10 too large, hence the "10 bytes
    // remaining" in the 200 case. In "404 cut short" the JSON received is complete and says
    // "expired", yet the result is ErrPendingNotFound, because the transfer did not finish.
    if (c.cut) {
      // Ten bytes more promised than sent.
      reply = Reply{"HTTP/1.1 " + c.status + "\r\nContent-Length: " +
                    std::to_string(c.body.size() + 10) + "\r\nConnection: close\r\n\r\n" +
                    c.body};
    }
    auto server = StartConsole(reply);
    auto got = NodeClientFor(server->URL("")).LookupPending(base::Context(), "ABCD-EFGH");
    // Has to stop the test on failure, since the next lines index the first request. A count of
    // exactly one also shows that no answer leads to a retry.
    ASSERT_EQ(server->Requests().size(), 1u) << c.name;
    EXPECT_EQ(server->Requests()[0].method, "GET") << c.name;
    EXPECT_EQ(server->Requests()[0].target, "/devices/pending/ABCD-EFGH") << c.name;
    if (c.text.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->pending_id, "p1");
      EXPECT_EQ(got->device.name, "laptop");
      EXPECT_EQ(got->expires_at, base::FromUnixMillis(1767323645500));
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.text) << c.name;
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(got.error(), *c.sentinel)) << c.name;
    }
  }
}

// The limit is 64 * 1024 = 65536 bytes. A body of that size is read whole, while one of 65537
// loses its last byte, the closing brace, and is no longer valid JSON.
TEST(NodeAuthClient, LookupPendingReadsAtMost64KiB) {
  struct Case {
    std::string status;
    size_t size;
    bool decodes;
  };
  for (const Case& c : {Case{"200 OK", 65536, true}, Case{"200 OK", 65537, false},
                        Case{"404 Not Found", 65536, true}, Case{"404 Not Found", 65537, false}}) {
    // One object of exactly `size` bytes, padded inside a string.
    std::string body = c.status.starts_with("200")
                           ? kPending.substr(0, kPending.size() - 1) + R"(,"pad":"")" + "}"
                           : R"({"error":{"msg_key":"errors.pending_expired","pad":""}})";
    // The sizes are unsigned, so a body longer than the target would make the padding length below
    // wrap around to a huge number.
    ASSERT_LT(body.size(), c.size);
    // "pad" is the last member and its value is empty, so the last quote in the body is the one
    // that closes it. Inserting before that quote puts the filler inside the string and keeps the
    // JSON valid.
    body.insert(body.rfind('"'), c.size - body.size(), 'p');
    ASSERT_EQ(body.size(), c.size);
    auto server = StartConsole(Answer(c.status, body));
    auto got = NodeClientFor(server->URL("")).LookupPending(base::Context(), "ABCD");
    // Stops when a 404 yields a value, so the else branch below can read the error.
    ASSERT_FALSE(got.has_value() && !c.status.starts_with("200"));
    if (c.status.starts_with("200")) {
      EXPECT_EQ(got.has_value(), c.decodes) << c.size;
      if (!got) {
        EXPECT_EQ(got.error().Text(),
                  "decode pending device: json: malformed or cut-off answer");
      }
    } else {
      // Cut off at the limit, the error answer no longer says "expired".
      EXPECT_TRUE(base::Is(got.error(), c.decodes ? ErrPendingExpired : ErrPendingNotFound))
          << c.size << ": " << got.error().Text();
    }
  }
}

// Reserved characters in a pair code are percent-encoded, so "A/B" stays one segment instead of
// becoming two. "." and ".." cannot be protected that way, because URL handling treats an encoded
// dot like a plain one; they are refused before sending.
TEST(NodeAuthClient, PairCodeIsOnePathSegment) {
  auto server = StartConsole(Answer("200 OK", kPending));
  const NodeAuthClient client = NodeClientFor(server->URL(""));
  ASSERT_TRUE(client.LookupPending(base::Context(), "A/B").has_value());
  ASSERT_TRUE(client.LookupPending(base::Context(), "x?y;z,w#").has_value());
  for (const std::string dots : {".", ".."}) {
    auto got = client.LookupPending(base::Context(), dots);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "pair code \"" + dots + "\" cannot be sent as a path segment");
  }
  // Four lookups were made but two requests arrived, so the dot codes never reached the server.
  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/devices/pending/A%2FB");
  EXPECT_EQ(requests[1].target, "/devices/pending/x%3Fy%3Bz%2Cw%23");
}

TEST(NodeAuthClient, SubmitTrustMapsEveryStatus) {
  struct Case {
    std::string name;
    std::string status;
    std::string body;
    // Set only where a TrustRejectedError is expected, with the code it must carry.
    std::optional<std::string> rejected_code;
    std::string text;  // empty for a success
  };
  // The broken body under 201 shows that a success answer is not parsed. The 401 and 409 cases
  // carry trust_fork to show that the code counts only under 400, and the 400 with unclosed JSON
  // falls back to the plain status text.
  const Case cases[] = {
      {"200", "200 OK", "", {}, ""},
      {"201", "201 Created", "{broken", {}, ""},
      {"400 trust code", "400 Bad Request", ErrorBody("trust_fork", ""), "trust_fork",
       "trust entry rejected: trust_fork"},
      {"400 other code", "400 Bad Request", ErrorBody("bad_request", "errors.x"), {},
       "submit trust entry: status 400"},
      {"400 no body", "400 Bad Request", "", {}, "submit trust entry: status 400"},
      {"400 malformed", "400 Bad Request", R"({"error":{"code":"trust_fork")", {},
       "submit trust entry: status 400"},
      {"401", "401 Unauthorized", ErrorBody("trust_fork", ""), {},
       "central rejected node authentication"},
      {"409", "409 Conflict", ErrorBody("trust_fork", ""), {}, "submit trust entry: status 409"},
  };
  // The space after the first comma, the member order and the bare < and & would be likely to
  // change if the client parsed the entry and wrote it out again.
  const std::string entry = R"({"v":1, "ws":"w1","seq":3,"name":"a<b&c"})";
  for (const Case& c : cases) {
    auto server = StartConsole(Answer(c.status, c.body));
    const base::Status got = NodeClientFor(server->URL("")).SubmitTrust(base::Context(), "w1", entry);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/workspaces/w1/trust");
    EXPECT_EQ(requests[0].Find("Content-Type"), "application/json");
    // The entry's bytes as they are, spaces and order kept.
    EXPECT_EQ(requests[0].body, "{\"entry\":" + entry + "}");
    if (c.text.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.text) << c.name;
    // Compared for every failing case, so the other statuses are also shown not to match the 401
    // error.
    EXPECT_EQ(base::Is(got.error(), ErrNodeAuthRejected), c.status.starts_with("401")) << c.name;
    // The extra wrapping makes the search go below the outermost error, as it must when a caller
    // has added its own context.
    const auto rejected = TrustRejectedError::FindIn(base::Errorf("approve: %w", got.error()));
    EXPECT_EQ(rejected.has_value(), c.rejected_code.has_value()) << c.name;
    if (rejected) {
      EXPECT_EQ(rejected->code, *c.rejected_code);
    }
  }
}

TEST(NodeAuthClient, SubmitTrustSendsNothingForAnEntryThatIsNoJSON) {
  auto server = StartConsole(Answer("201 Created", ""));
  const NodeAuthClient client = NodeClientFor(server->URL(""));
  // In order: nothing at all, an unclosed object, two values in a row, single quotes, and a string
  // holding a byte that is not valid UTF-8.
  for (const std::string entry : {"", "{\"v\":1", "{\"v\":1} {}", "{'v':1}", "{\"n\":\"\xff\"}"}) {
    const base::Status got = client.SubmitTrust(base::Context(), "w1", entry);
    ASSERT_FALSE(got.has_value()) << entry;
    EXPECT_EQ(got.error().Text(), "encode trust entry: not one JSON value");
  }
  // The same client and server then deliver a valid entry, which proves that the silence came from
  // the refused entries and not from a broken connection.
  EXPECT_TRUE(server->Requests().empty());
  ASSERT_TRUE(client.SubmitTrust(base::Context(), "A/B", "{}").has_value());
  EXPECT_EQ(server->Requests().at(0).target, "/workspaces/A%2FB/trust");
}

// The bytes the console checks the signature over: the node-auth object
// rebuilt from the headers, its ts the header's time cut to the second.
std::string SignedBytes(const RecordedRequest& req) {
  int64_t ms = 0;
  const std::string ts = req.Find("ts");
  // from_chars stops at the first non-digit without reporting an error, so this catches only a
  // missing or oversized number. The signing test compares the whole header value itself.
  EXPECT_EQ(std::from_chars(ts.data(), ts.data() + ts.size(), ms).ec, std::errc());
  // A list of pairs that each begin with a string becomes a JSON object, and ordered_json keeps
  // the members in the order written here.
  nlohmann::ordered_json object = {{"node_id", req.Find("node_id")},
                                   {"nonce", req.Find("nonce")},
                                   {"ts", base::FormatRFC3339Seconds(base::FromUnixMillis(ms))}};
  auto bytes = sig::SigningBytes("node-auth", object.dump());
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(base::AsText(*bytes)) : "";
}

void WriteFile(const std::string& path, std::string_view data) {
  // The temporary stream is closed at the end of the statement, so the data is on file before
  // openssl is started.
  std::ofstream(path, std::ios::binary) << data;
}

// openssl's own Ed25519 check of a signature over `message`.
base::Status OpensslVerifies(const base::testing::TempDir& dir, std::string_view public_key_text,
                             std::string_view message, std::string_view signature_text) {
  auto key = sig::Decode(public_key_text);
  auto signature = sig::Decode(signature_text);
  EXPECT_TRUE(key && signature);
  // EXPECT_TRUE records the failure but lets the function go on, so this return is what keeps the
  // empty results from being dereferenced below.
  if (!key || !signature) return base::Fail(base::Error("undecodable key or signature"));
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed prefix, then the key.
  base::Bytes der = *base::DecodeHex("302a300506032b6570032100");
  // The 24 hex digits give 12 bytes, and with the 32-byte key that makes 44. Their base64 is 60
  // characters, which fits on one PEM line of at most 64.
  der.insert(der.end(), key->begin(), key->end());
  WriteFile(dir.Join("pub.pem"), "-----BEGIN PUBLIC KEY-----\n" + base::EncodeBase64Std(der) +
                                     "\n-----END PUBLIC KEY-----\n");
  WriteFile(dir.Join("msg"), message);
  // openssl expects the raw signature bytes here, not the base64url text of the header.
  WriteFile(dir.Join("sig"), base::AsText(*signature));
  node::platform::ExecRunner runner;
  // -rawin passes the message itself, since Ed25519 signs whole messages and not a digest made
  // beforehand.
  return runner
      .Run(base::Context(), "openssl",
           {"pkeyutl", "-verify", "-pubin", "-inkey", dir.Join("pub.pem"), "-rawin", "-in",
            dir.Join("msg"), "-sigfile", dir.Join("sig")})
      .status;
}

TEST(NodeAuthClient, SignsEachCallWithAFreshNonce) {
  // Answers by method, so that one server can serve both the lookup and the submission.
  auto server = StartConsole([](const RecordedRequest& req) {
    return req.method == "GET" ? Answer("200 OK", kPending) : Answer("201 Created", "");
  });
  ::unsetenv("QUORLET_CENTRAL_URL");
  // Goes through the factory that the program uses. The variable is removed first because its
  // value would take the place of the address given here.
  const NodeAuthClient client =
      NewNodeAuthClient(server->URL("/"), TestKeys(), [] { return kSigningTime; });
  ASSERT_TRUE(client.LookupPending(base::Context(), "ABCD").has_value());
  ASSERT_TRUE(client.SubmitTrust(base::Context(), "w1", "{}").has_value());
  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const node::net::NodeKeys keys = TestKeys();
  base::testing::TempDir dir;
  for (const RecordedRequest& req : requests) {
    EXPECT_EQ(req.Find("node_id"), keys.node_id);
    // The header keeps the milliseconds; the signed ts is the whole second.
    EXPECT_EQ(req.Find("ts"), "1767323045750");
    // Unpadded base64 carries 6 bits per character: 32 bytes are 256 bits and need 43 characters,
    // and the 64-byte signature is 512 bits and needs 86.
    EXPECT_EQ(req.Find("nonce").size(), 43u);
    EXPECT_EQ(sig::Decode(req.Find("nonce"))->size(), 32u);
    EXPECT_EQ(req.Find("sig").size(), 86u);
    const std::string signed_bytes = SignedBytes(req);
    // The clock stands at 05.750 seconds, so rounding would give 06; the expected 05 shows that
    // the milliseconds are cut off.
    EXPECT_NE(signed_bytes.find(R"("ts":"2026-01-02T03:04:05Z")"), std::string::npos);
    auto verified = OpensslVerifies(dir, keys.public_ed25519, signed_bytes, req.Find("sig"));
    EXPECT_TRUE(verified.has_value()) << verified.error().Text();
    // The same check fails for bytes that were not signed.
    std::string other = signed_bytes;
    // Flips one bit of the last byte, which changes the message but not its length. The failure
    // means something only because the unchanged bytes were verified just before with the same key
    // and signature.
    other.back() ^= 1;
    EXPECT_FALSE(OpensslVerifies(dir, keys.public_ed25519, other, req.Find("sig")).has_value());
  }
  // Ed25519 is deterministic, and key and time are the same for both calls, so the signatures can
  // differ only because the nonce is part of what is signed.
  EXPECT_NE(requests[0].Find("nonce"), requests[1].Find("nonce"));
  EXPECT_NE(requests[0].Find("sig"), requests[1].Find("sig"));
}

TEST(NodeAuthClient, TransportFailuresAreUnreachable) {
  const NodeAuthClient client = NodeClientFor(ClosedConsoleURL());
  auto lookup = client.LookupPending(base::Context(), "ABCD");
  ASSERT_FALSE(lookup.has_value());
  const base::Status submit = client.SubmitTrust(base::Context(), "w1", "{}");
  ASSERT_FALSE(submit.has_value());
  // Both calls must keep two causes in the error chain: the console's own "unreachable" error and
  // the HTTP layer's ErrNoAnswer beneath it.
  for (const base::Error& err : {lookup.error(), submit.error()}) {
    EXPECT_TRUE(err.Text().starts_with("central server unreachable: ")) << err.Text();
    EXPECT_TRUE(base::Is(err, ErrCentralUnreachable));
    EXPECT_TRUE(base::Is(err, http::ErrNoAnswer));
  }
}

}  // namespace
}  // namespace quorlet::cmd::console
