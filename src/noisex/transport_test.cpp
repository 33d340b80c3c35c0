/*
 * Tests the node's transport against a device played by two plain cipher states that hold the same
 * keys with the directions swapped. Pair sets up both ends and a fake clock; messages go through
 * SendTo or Recv on one side and EncryptWithAd or DecryptWithAd on the other, so a counter out of
 * step shows as a failed decryption. The failure tests make one bad call, check its code, and then
 * expect "noise_state" from a good call, which proves that the transport stays closed.
 */
#include "noisex/transport.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/testing/fake_clock.h"
#include "noisex/testing/expect_code.h"

namespace quorlet::noisex {
namespace {

using namespace std::chrono_literals;

// A cipher state whose key bytes all equal `fill`, so that two calls with the same fill give
// matching ends.
CipherState StateWith(uint8_t fill) {
  CipherKey key;
  key.fill(fill);
  CipherState state;
  state.InitializeKey(key);
  return state;
}

// A transport whose send key is all `send_fill` and receive key all
// `recv_fill`, and the device's two ciphers.
struct Pair {
  // Declared before `node`, which keeps a reference to it: members are destroyed in reverse order,
  // so the clock outlives the transport.
  base::testing::FakeClock clock;
  std::unique_ptr<Transport> node;
  CipherState device_send;  // device to node
  CipherState device_recv;  // node to device
  base::Context ctx;

  // The fills cross over: with the defaults the node sends under 1s and the device receives under
  // 1s, while the other direction uses 2s at both ends.
  explicit Pair(uint8_t send_fill = 1, uint8_t recv_fill = 2)
      : device_send(StateWith(recv_fill)), device_recv(StateWith(send_fill)) {
    node = SplitTransport(StateWith(send_fill), StateWith(recv_fill), clock, clock.Now());
  }

  // Seals one message on the node and returns the ciphertext that the send function was given, or
  // the error of SendTo.
  base::Result<base::Bytes> Send(std::string_view plaintext) {
    base::Bytes sent;
    auto status = node->SendTo(ctx, plaintext, [&](const base::Context&, base::ByteView ct) {
      sent.assign(ct.begin(), ct.end());
      return base::Ok();
    });
    if (!status) return base::Fail(status.error());
    return sent;
  }
};

using testing::ExpectCode;

TEST(Transport, GcmTestCases13And14ThroughTheFirstMessage) {
  struct Case {
    std::string plaintext_hex, want_hex;
  };
  const Case cases[] = {
      {"", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
  };
  for (const Case& c : cases) {
    // A new Pair for each case keeps the counter at 0; a second message on the same transport
    // would be sealed with counter 1 and would not match. The output is the ciphertext followed by
    // the 16-byte tag, so 16 bytes of plaintext give 32.
    Pair pair(0, 0);
    auto plaintext = base::DecodeHex(c.plaintext_hex);
    ASSERT_TRUE(plaintext.has_value());
    auto sent = pair.Send(base::AsText(*plaintext));
    ASSERT_TRUE(sent.has_value()) << sent.error().Text();
    EXPECT_EQ(base::EncodeHex(*sent), c.want_hex);
  }
}

// Both directions advance together here, three messages each, and the empty text uses up a counter
// like the others.
TEST(Transport, NoncesCountFromZeroInEachDirection) {
  Pair pair;
  // The device's cipher states use nonces 0, 1, ... too.
  for (const char* text : {"first", "second", ""}) {
    auto sent = pair.Send(text);
    ASSERT_TRUE(sent.has_value());
    auto opened = pair.device_recv.DecryptWithAd({}, *sent);
    ASSERT_TRUE(opened.has_value()) << text;
    EXPECT_EQ(base::AsText(*opened), text);

    auto from_device = pair.device_send.EncryptWithAd({}, base::AsBytes(text));
    ASSERT_TRUE(from_device.has_value());
    auto received = pair.node->Recv(pair.ctx, *from_device);
    ASSERT_TRUE(received.has_value()) << text;
    EXPECT_EQ(*received, text);
  }
  // The second message's nonce ends in the byte 1.
  auto cipher = TransportCipher(StateWith(1).Key(), 1);
  ASSERT_TRUE(cipher.has_value());
  crypto::AesGcmNonce want{};
  // The nonce has 12 bytes with the counter at the end, lowest byte last, so counter 1 sets index
  // 11.
  want[11] = 1;
  EXPECT_EQ(cipher->nonce, want);
  auto first = TransportCipher(StateWith(1).Key(), 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->nonce, crypto::AesGcmNonce{});
}

// Each direction carries four messages. "in-3" is opened with receive counter 2 although "out-1"
// went out just before it, under send counter 0. The two keys differ, so a GCM used for the wrong
// direction would fail to open or be opened.
TEST(Transport, KeptCiphersStayInStepWithTheDevice) {
  // Uneven runs in each direction: the ciphers built at first use serve
  // every later counter of their own direction only.
  const std::vector<std::pair<bool, std::string>> steps = {
      {false, "in-1"}, {false, "in-2"}, {true, "out-1"}, {false, "in-3"},
      {true, "out-2"}, {true, "out-3"}, {true, ""},      {false, std::string(4096, 'x')},
  };
  Pair pair(7, 9);
  for (const auto& [outgoing, text] : steps) {
    if (outgoing) {
      auto sent = pair.Send(text);
      ASSERT_TRUE(sent.has_value()) << text;
      auto opened = pair.device_recv.DecryptWithAd({}, *sent);
      ASSERT_TRUE(opened.has_value()) << text;
      EXPECT_EQ(base::AsText(*opened), text);
    } else {
      auto from_device = pair.device_send.EncryptWithAd({}, base::AsBytes(text));
      ASSERT_TRUE(from_device.has_value());
      auto received = pair.node->Recv(pair.ctx, *from_device);
      ASSERT_TRUE(received.has_value()) << text;
      EXPECT_EQ(*received, text);
    }
  }
}

TEST(Transport, EmptyPlaintextGivesATagOnly) {
  Pair pair;
  auto from_device = pair.device_send.EncryptWithAd({}, {});
  ASSERT_TRUE(from_device.has_value());
  EXPECT_EQ(from_device->size(), 16u);
  auto received = pair.node->Recv(pair.ctx, *from_device);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, "");
}

// 65519 bytes plus the 16-byte tag make exactly 65535. One byte more is refused, and the short
// message after it fails too because the refusal closed the transport.
TEST(Transport, PlaintextLimit) {
  Pair pair;
  auto largest = pair.Send(std::string(65519, 'a'));
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->size(), 65535u);

  ExpectCode(pair.Send(std::string(65520, 'a')), "noise_size");
  ExpectCode(pair.Send("after"), "noise_state");
}

// 0 and 15 are shorter than a tag, and 65536 is one above the largest ciphertext.
TEST(Transport, CiphertextSizeOutsideLimitsEndsTheTransport) {
  for (size_t size : {0u, 15u, 65536u}) {
    Pair pair;
    ExpectCode(pair.node->Recv(pair.ctx, base::Bytes(size, 7)), "noise_size");
    // This is the device's first message, under the counter 0 the transport would expect next, so
    // its refusal comes from the closed state and not from a wrong nonce.
    auto good = pair.device_send.EncryptWithAd({}, base::AsBytes("x"));
    ASSERT_TRUE(good.has_value());
    ExpectCode(pair.node->Recv(pair.ctx, *good), "noise_state");
    ExpectCode(pair.Send("x"), "noise_state");
  }
}

// Covers a changed message and a repeated one; both fail at the tag check.
TEST(Transport, FailedOpenEndsTheTransport) {
  struct Case {
    const char* name;
    bool flip;
  };
  for (const Case& c : {Case{"flipped bit", true}, Case{"replayed", false}}) {
    Pair pair;
    auto first = pair.device_send.EncryptWithAd({}, base::AsBytes("hello"));
    ASSERT_TRUE(first.has_value());
    base::Bytes bad = *first;
    if (c.flip) {
      // "hello" takes the first five bytes, so index 2 lies in the encrypted text, not in the tag.
      bad[2] ^= 0x10;
    } else {
      // The first delivery succeeds and moves the receive counter to 1. The same bytes were sealed
      // under 0, so the second delivery cannot be opened.
      ASSERT_TRUE(pair.node->Recv(pair.ctx, *first).has_value());
    }
    ExpectCode(pair.node->Recv(pair.ctx, bad), "noise_decrypt");
    auto next = pair.device_send.EncryptWithAd({}, base::AsBytes("next"));
    ASSERT_TRUE(next.has_value());
    ExpectCode(pair.node->Recv(pair.ctx, *next), "noise_state");
    ExpectCode(pair.Send("x"), "noise_state");
  }
}

// The callback's "relay gone" does not reach the caller, who sees "noise_crypto". The count of 1
// shows that the message is not tried again, and that the later Send stops before any callback.
TEST(Transport, FailedSendFunctionEndsTheTransport) {
  Pair pair;
  int calls = 0;
  auto status = pair.node->SendTo(pair.ctx, "x", [&](const base::Context&, base::ByteView) {
    ++calls;
    return base::Status(base::Fail(base::Error("relay gone")));
  });
  ExpectCode(status, "noise_crypto");
  EXPECT_EQ(calls, 1);
  ExpectCode(pair.Send("x"), "noise_state");
}

TEST(Transport, MissingSendFunctionEndsTheTransport) {
  Pair pair;
  ExpectCode(pair.node->SendTo(pair.ctx, "x", SendFunc()), "noise_state");
  ExpectCode(pair.Send("x"), "noise_state");
}

// One second before the limit a message still passes; at exactly 24 hours it is refused. Setting
// the clock back to 23 hours after the start does not revive the transport, since closed_ is
// checked as well as the age.
TEST(Transport, LivesTwentyFourHoursFromTheHandshake) {
  Pair pair;
  pair.clock.Advance(24h - 1s);
  ASSERT_TRUE(pair.Send("still").has_value());
  pair.clock.Advance(1s);
  ExpectCode(pair.Send("late"), "noise_state");
  pair.clock.SetWall(pair.clock.Now() - 1h);
  ExpectCode(pair.Send("closed for good"), "noise_state");
}

// The age becomes minus 48 hours, which is below the limit.
TEST(Transport, ClockSetBackDoesNotEndIt) {
  Pair pair;
  pair.clock.SetWall(pair.clock.Now() - 48h);
  EXPECT_TRUE(pair.Send("fine").has_value());
}

TEST(Transport, EndedContextAndCloseEndIt) {
  {
    Pair pair;
    auto [ctx, cancel] = base::WithCancel(pair.ctx);
    cancel();
    ExpectCode(pair.node->SendTo(ctx, "x",
                                 [&](const base::Context&, base::ByteView) { return base::Ok(); }),
               "noise_state");
    // This call uses the pair's own context, which was not cancelled, so the refusal shows that
    // the transport itself has ended.
    ExpectCode(pair.Send("x"), "noise_state");
  }
  {
    Pair pair;
    pair.node->Close();
    ExpectCode(pair.Send("x"), "noise_state");
    auto good = pair.device_send.EncryptWithAd({}, base::AsBytes("x"));
    ASSERT_TRUE(good.has_value());
    ExpectCode(pair.node->Recv(pair.ctx, *good), "noise_state");
  }
}

// Noise reserves the counter 2^64-1, so it must not be used for a message. A key of 31 bytes is
// one short.
TEST(TransportCipher, RefusesTheLastCounterAndBadKeys) {
  ExpectCode(TransportCipher(StateWith(1).Key(), UINT64_MAX), "noise_state");
  ExpectCode(TransportCipher(base::Bytes(31, 1), 0), "noise_key");
}

// Eight threads send 1000 messages each through one transport. The peer can open them only if they
// were handed on in the order in which they were sealed.
TEST(TransportConcurrency, ParallelSendsReachThePeerInCounterOrder) {
  Pair pair;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  std::vector<base::Bytes> wire;  // written only inside the send function
  {
    // The threads join when this block ends, so `wire` is complete before it is read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          std::string text = std::to_string(t) + ":" + std::to_string(i);
          auto status = pair.node->SendTo(pair.ctx, text,
                                          [&](const base::Context&, base::ByteView ct) {
                                            // Needs no lock of its own, because the send function
                                            // runs under the transport's mutex.
                                            wire.emplace_back(ct.begin(), ct.end());
                                            return base::Ok();
                                          });
          EXPECT_TRUE(status.has_value());
        }
      });
    }
  }
  ASSERT_EQ(wire.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const base::Bytes& ct : wire) {
    // The device's counter rises by one per message, so a single swap in `wire` would break the
    // decryption.
    auto opened = pair.device_recv.DecryptWithAd({}, ct);
    ASSERT_TRUE(opened.has_value());
    std::string text(base::AsText(*opened));
    const size_t colon = text.find(':');
    const int t = std::stoi(text.substr(0, colon));
    // A text such as "3:17" must be the eighteenth one seen from thread 3. This checks that each
    // thread's own messages kept their order.
    EXPECT_EQ(std::stoi(text.substr(colon + 1)), next[t]++);
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
}

}  // namespace
}  // namespace quorlet::noisex
