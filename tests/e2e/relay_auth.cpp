/*
 * Plays the relay in a node's log-in and in the trust exchange after it, over a RelayEnd.
 * AuthenticateNode sends a fresh challenge, rebuilds the signed object from the answer's own
 * fields to verify the signature, and only then sends the verdict. Failures are recorded in the
 * running test, and an empty optional tells the caller that the exchange stopped.
 */
#include "tests/e2e/relay_auth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/codec.h"
#include "base/time.h"
#include "crypto/random.h"
#include "sig/sig.h"
#include "version/version.h"

namespace quorlet::e2e {

namespace {

// The object the node signs in the "node-auth" domain.
std::string AuthObject(const wire::NodeAuthMessage& auth) {
  // The signature covers the exact bytes of this dump, so the keys must keep their insertion
  // order, which a plain json object would sort. The millisecond time is signed as text in whole
  // seconds.
  nlohmann::ordered_json object;
  object["node_id"] = auth.node_id;
  object["nonce"] = sig::Encode(auth.nonce);
  object["ts"] =
      base::FormatRFC3339Seconds(base::FromUnixMillis(static_cast<int64_t>(auth.ts)));
  return object.dump();
}

}  // namespace

std::optional<wire::NodeAuthMessage> AuthenticateNode(RelayEnd& relay,
                                                      const node::net::NodeKeys& keys,
                                                      const std::string& head,
                                                      std::string_view version) {
  base::Bytes nonce(32);
  EXPECT_TRUE(crypto::RandomBytes(nonce));
  const auto now = static_cast<uint64_t>(base::UnixMillis(std::chrono::system_clock::now()));
  if (!relay.Send(wire::ChallengeMessage{.nonce = nonce, .server_time = now, .proto = {1}})) {
    ADD_FAILURE() << "challenge not sent";
    return std::nullopt;
  }
  std::optional<wire::NodeAuthMessage> auth = relay.Await<wire::NodeAuthMessage>();
  if (!auth) {
    ADD_FAILURE() << "no auth";
    return std::nullopt;
  }
  // These checks do not end the exchange: a mismatch fails the test, but the signature is still
  // verified.
  EXPECT_EQ(auth->node_id, keys.node_id);
  EXPECT_EQ(auth->nonce, nonce);
  EXPECT_EQ(auth->proto, 1u);
  EXPECT_EQ(auth->version, version);
  const base::Status verified =
      sig::Verify("node-auth", AuthObject(*auth), keys.public_ed25519, sig::Encode(auth->sig));
  // The streamed text is evaluated only on failure, so error() is not called on a good status.
  EXPECT_TRUE(verified.has_value()) << "auth signature: " << verified.error().Text();
  if (!verified) return std::nullopt;

  std::optional<base::Bytes> head_bytes = base::DecodeBase64URL(head);
  EXPECT_TRUE(head_bytes && head_bytes->size() == 32) << head;
  if (!head_bytes) return std::nullopt;
  if (!relay.Send(wire::AuthOKMessage{.server_time = now, .trust_head = *head_bytes})) {
    ADD_FAILURE() << "auth_ok not sent";
    return std::nullopt;
  }
  return auth;
}

std::optional<uint64_t> AnswerTrustFetch(RelayEnd& relay, const std::vector<std::string>& lines) {
  std::optional<wire::TrustFetchMessage> fetch = relay.Await<wire::TrustFetchMessage>();
  if (!fetch) {
    ADD_FAILURE() << "no trust_fetch";
    return std::nullopt;
  }
  EXPECT_LE(fetch->from_seq, lines.size());
  // Asking from the very end is allowed and gets an empty append. With 3 lines, from_seq 1 sends
  // the last two, 3 sends none, and 4 stops here before the iterator could pass the end.
  if (fetch->from_seq > lines.size()) return std::nullopt;
  wire::TrustAppendMessage append;
  append.entries.assign(lines.begin() + static_cast<long>(fetch->from_seq), lines.end());
  EXPECT_TRUE(relay.Send(append));
  return fetch->from_seq;
}

}  // namespace quorlet::e2e
