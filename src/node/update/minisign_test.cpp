/*
 * Checks VerifyMinisign against one message signed in two ways, hashed (ED) and legacy (Ed). Each
 * test loads the fixture texts, cuts them into lines, changes a line or its decoded bytes, joins
 * the lines again and passes key, signature and message to the verifier. One test expects
 * acceptance of harmless variations in layout, the other one and the same error for each kind of
 * damage. The edits rely on the line order of a signature file: index 1 is the signature, 2 the
 * trusted comment and 3 the global signature.
 */
#include "node/update/minisign.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/fs.h"
#include "node/update/errors.h"

namespace quorlet::node::update {
namespace {

// A file that cannot be read fails the test without ending it, since a function that returns a
// value cannot use ASSERT. The text is then empty, and the line counts asserted by the tests stop
// them before they index into it.
std::string Fixture(const std::string& name) {
  auto text = base::ReadFile(std::string(QUORLET_UPDATE_TESTDATA) + "/" + name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

// A final line end adds no empty line: "a\nb\n" and "a\nb" both give two lines, and an empty text
// gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Without a further line end, `end` is npos and the length far exceeds the rest, which substr
    // cuts to the end of the text.
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// The last line gets `end` as well. An `end` of "\n \n" therefore puts a line holding one space
// after each line.
std::string Join(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// Works on its own copy, so one set of lines can serve many cases. The index must be below the
// number of lines.
std::vector<std::string> Without(std::vector<std::string> lines, size_t index) {
  lines.erase(lines.begin() + static_cast<long>(index));
  return lines;
}

// Replaces a line in a copy, with the same bound on the index as Without.
std::vector<std::string> With(std::vector<std::string> lines, size_t index, std::string line) {
  lines[index] = std::move(line);
  return lines;
}

// The payload line re-encoded after `edit` changed its bytes.
template <class Edit>
std::string Edited(const std::string& line, Edit edit) {
  base::Bytes bytes = *base::DecodeBase64Std(line);
  edit(bytes);
  // An edit may change the length too. The result is still well-formed base64, so such a case
  // reaches the check of the decoded size instead of failing in the decoder.
  return base::EncodeBase64Std(bytes);
}

// A signature of 74 bytes leaves 2 over a multiple of three and ends in "=", a global signature of
// 64 leaves 1 and ends in "==". A key of 42 bytes has no padding, so there is no such case for it.
std::string Unpadded(std::string line) {
  while (line.ends_with('=')) line.pop_back();
  return line;
}

// The fixtures, as minisign wrote them: the key file is an untrusted
// comment and the key line; a signature file is an untrusted comment,
// the signature line, the trusted comment and the global signature.
struct Fixtures {
  std::string key = Fixture("test.pub");
  std::string message = Fixture("checksums.txt");
  std::string hashed = Fixture("checksums.txt.minisig");
  std::string legacy = Fixture("checksums.txt.legacy.minisig");
};

TEST(VerifyMinisign, AcceptsWhatMinisignSigned) {
  const Fixtures f;
  const std::vector<std::string> key = Lines(f.key);
  // Guards the indexing below, here and for the signature lines.
  ASSERT_EQ(key.size(), 2u);
  for (const std::string* sig_text : {&f.hashed, &f.legacy}) {
    const std::vector<std::string> sig = Lines(*sig_text);
    ASSERT_EQ(sig.size(), 4u);
    // Pins the words that the "comment spacing" case wraps in a tab and spaces; the global
    // signature covers exactly these.
    ASSERT_EQ(sig[2], "trusted comment: quorlet 1.4.0 test release");
    struct Case {
      std::string name, key, sig;
    };
    // In "later comment wins" the signed comment comes last, so the case passes only if the last
    // one is used. The two cases with one payload line show that the global signature may be
    // absent when there is no comment text for it to cover.
    const Case cases[] = {
        {"as written", f.key, *sig_text},
        {"key line alone", key[1], *sig_text},
        {"key line with spaces", "  " + key[1] + " \t", *sig_text},
        {"more untrusted comments", "untrusted comment: a\n" + f.key,
         "untrusted comment: b\n" + *sig_text + "untrusted comment: c\n"},
        {"CRLF", Join(key, "\r\n"), Join(sig, "\r\n")},
        {"blank lines", "\n" + Join(key, "\n\n"), Join(sig, "\n \n")},
        {"no last line end", f.key, sig_text->substr(0, sig_text->size() - 1)},
        // The comment is trimmed before the global signature is checked.
        {"comment spacing", f.key,
         Join(With(sig, 2, "trusted comment:\tquorlet 1.4.0 test release  "))},
        {"later comment wins", f.key,
         Join({sig[0], sig[1], "trusted comment: other", sig[2], sig[3]})},
        {"empty comment, one payload line", f.key,
         Join(With(Without(sig, 3), 2, "trusted comment:"))},
        {"no comment, one payload line", f.key, Join({sig[0], sig[1]})},
    };
    for (const Case& c : cases) {
      auto got = VerifyMinisign(c.key, base::AsBytes(c.sig), base::AsBytes(f.message));
      // The first base64 characters name the signature kind in a failure: the bytes "ED" encode to
      // a line beginning "RU", "Ed" to one beginning "RW".
      EXPECT_TRUE(got.has_value()) << sig[1].substr(0, 3) << " " << c.name;
    }
  }
}

// Each case damages an otherwise valid set of key, signature and message, and must end in the same
// error with the same text, so that the answer does not tell which check failed.
TEST(VerifyMinisign, RefusesEveryFlawAlike) {
  const Fixtures f;
  const std::vector<std::string> key = Lines(f.key);
  const std::vector<std::string> hashed = Lines(f.hashed);
  const std::vector<std::string> legacy = Lines(f.legacy);
  ASSERT_EQ(key.size(), 2u);
  ASSERT_EQ(hashed.size(), 4u);
  ASSERT_EQ(legacy.size(), 4u);
  const std::string& msg = f.message;
  // Overwrites bytes in place and keeps the length. The captured view points at a string literal,
  // which outlives the lambda.
  auto set_bytes = [](size_t at, std::string_view text) {
    return [at, text](base::Bytes& b) { std::copy(text.begin(), text.end(), b.begin() + at); };
  };
  // Flipping one bit always changes the byte. Both payloads hold the algorithm at 0 to 1 and the
  // key ID at 2 to 9, and from 10 on the key or the signature: flip(2) and flip(9) hit the ID,
  // flip(40) the signature.
  auto flip = [](size_t at) { return [at](base::Bytes& b) { b[at] ^= 0x01; }; };
  // Drops bytes from the end or appends zero bytes, so the leading fields stay valid and the
  // length is what is wrong.
  auto resize = [](size_t size) { return [size](base::Bytes& b) { b.resize(size, 0); }; };
  // RFC 8032 section 7.1, TEST 1: a valid key that is not the signer's.
  const std::string other_key =
      Edited(key[1], [](base::Bytes& b) {
        // The 32 bytes fill offsets 10 to 41, the rest of the 42-byte key. Algorithm and key ID
        // stay as they were, so the ID still matches and only the signature check can refuse.
        const base::Bytes other = *base::DecodeHex(
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
        std::copy(other.begin(), other.end(), b.begin() + 10);
      });

  struct Case {
    std::string name, key, sig, message;
  };
  // Relabelling ED as Ed, or the reverse, leaves the signature bytes intact but has them checked
  // over the wrong input: ED signs a hash of the message, Ed the message itself.
  const Case cases[] = {
      {"ED: other message", f.key, f.hashed, msg + " "},
      {"Ed: other message", f.key, f.legacy, msg.substr(1)},
      {"ED: altered trusted comment", f.key,
       Join(With(hashed, 2, "trusted comment: quorlet 1.4.1 test release")), msg},
      {"Ed: altered trusted comment", f.key,
       Join(With(legacy, 2, "trusted comment: quorlet 1.4.0 test releases")), msg},
      {"earlier comment does not count", f.key,
       Join({hashed[0], hashed[1], hashed[2], hashed[3], "trusted comment: other"}), msg},
      {"comment line removed, global signature kept", f.key, Join(Without(hashed, 2)), msg},
      {"empty comment, global signature kept", f.key,
       Join(With(hashed, 2, "trusted comment:   ")), msg},
      {"global signature removed, comment kept", f.key, Join(Without(hashed, 3)), msg},
      {"Ed: global signature removed, comment kept", f.key, Join(Without(legacy, 3)), msg},
      {"global signature altered", f.key, Join(With(hashed, 3, Edited(hashed[3], flip(5)))),
       msg},
      {"global signature of the other file", f.key,
       Join({hashed[0], hashed[1], hashed[2], legacy[3]}), msg},
      {"third payload line", f.key, f.hashed + hashed[3] + "\n", msg},
      {"signature altered", f.key, Join(With(hashed, 1, Edited(hashed[1], flip(40)))), msg},
      {"signature key ID differs", f.key,
       Join(With(hashed, 1, Edited(hashed[1], flip(2)))), msg},
      // The signature itself would verify with this key.
      {"key ID differs from the key's", Join(With(key, 1, Edited(key[1], flip(9)))), f.hashed,
       msg},
      {"other key, same ID", other_key, f.hashed, msg},
      {"ED read as Ed", f.key, Join(With(hashed, 1, Edited(hashed[1], set_bytes(0, "Ed")))),
       msg},
      {"Ed read as ED", f.key, Join(With(legacy, 1, Edited(legacy[1], set_bytes(0, "ED")))),
       msg},
      {"unknown signature algorithm", f.key,
       Join(With(hashed, 1, Edited(hashed[1], set_bytes(0, "EE")))), msg},
      {"key algorithm ED", Join(With(key, 1, Edited(key[1], set_bytes(0, "ED")))), f.hashed,
       msg},
      {"key algorithm ed", Join(With(key, 1, Edited(key[1], set_bytes(0, "ed")))), f.hashed,
       msg},
      {"key of 41 bytes", Join(With(key, 1, Edited(key[1], resize(41)))), f.hashed, msg},
      {"key of 43 bytes", Join(With(key, 1, Edited(key[1], resize(43)))), f.hashed, msg},
      {"signature of 73 bytes", f.key, Join(With(hashed, 1, Edited(hashed[1], resize(73)))),
       msg},
      {"signature of 75 bytes", f.key, Join(With(hashed, 1, Edited(hashed[1], resize(75)))),
       msg},
      {"global signature of 63 bytes", f.key,
       Join(With(hashed, 3, Edited(hashed[3], resize(63)))), msg},
      {"global signature of 65 bytes", f.key,
       Join(With(hashed, 3, Edited(hashed[3], resize(65)))), msg},
      {"signature without padding", f.key, Join(With(hashed, 1, Unpadded(hashed[1]))), msg},
      {"global signature without padding", f.key, Join(With(hashed, 3, Unpadded(hashed[3]))),
       msg},
      {"signature in base64url", f.key,
       Join(With(hashed, 1, [&] {
         // Only these two characters differ between the alphabets, so the signature line needs at
         // least one of them for this case to differ from the valid file.
         std::string s = hashed[1];
         for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
         return s;
       }())),
       msg},
      {"space inside the signature line", f.key,
       Join(With(hashed, 1, hashed[1].substr(0, 20) + " " + hashed[1].substr(20))), msg},
      {"two key lines", f.key + key[1] + "\n", f.hashed, msg},
      {"empty key", "", f.hashed, msg},
      {"key of comments only", key[0] + "\ntrusted comment: x\n", f.hashed, msg},
      {"empty signature file", f.key, "", msg},
      {"signature file of comments only", f.key, Join({hashed[0], hashed[2]}), msg},
  };
  for (const Case& c : cases) {
    auto got = VerifyMinisign(c.key, base::AsBytes(c.sig), base::AsBytes(c.message));
    // Ends the test at an accepted case, as there is no error to inspect then.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(base::Is(got.error(), ErrSignature)) << c.name;
    // Comparing the whole text also catches a cause wrapped around ErrSignature, which the check
    // above would let pass.
    EXPECT_EQ(got.error().Text(), "update: minisign signature verification failed") << c.name;
  }
}

}  // namespace
}  // namespace quorlet::node::update
