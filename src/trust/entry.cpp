/*
 * Turns one JSON line into an Entry, its parsed body, the bytes its signature covers and its hash.
 * ParseLine does the full work, while Parse and Hash run it and keep one part of the result.
 * HashParsed only canonicalises and hashes. A line that fails at any step gives kTrustJson, and no
 * signature is checked here.
 */
#include "trust/entry.h"

#include "crypto/hash.h"
#include "sig/jcs/jcs.h"
#include "sig/jcs/raw_members.h"
#include "sig/sig.h"
#include "trust/body.h"
#include "trust/code.h"
#include "trust/parsed_line.h"

namespace quorlet::trust {
namespace {

using sig::jcs::DecodeInteger;
using sig::jcs::DecodeString;
using sig::jcs::IsRawInteger;
using sig::jcs::IsRawNull;
using sig::jcs::IsRawObject;
using sig::jcs::IsRawString;
using sig::jcs::SplitObject;

// The type may be any text at this point; it is not compared with the known signer types.
std::optional<Signer> ParseSigner(std::string_view raw) {
  auto members = SplitObject(raw);
  if (!members) return std::nullopt;
  const std::string_view* type = members->Find("type");
  const std::string_view* id = members->Find("id");
  if (type == nullptr || id == nullptr) return std::nullopt;
  auto type_text = DecodeString(*type);
  auto id_text = DecodeString(*id);
  if (!type_text || !id_text) return std::nullopt;
  return Signer{std::move(*type_text), std::move(*id_text)};
}

std::optional<Entry> Decode(std::string_view line) {
  auto members = SplitObject(line);
  if (!members) return std::nullopt;
  const std::string_view* v = members->Find("v");
  const std::string_view* ws = members->Find("ws");
  const std::string_view* seq = members->Find("seq");
  const std::string_view* prev = members->Find("prev");
  const std::string_view* ts = members->Find("ts");
  const std::string_view* kind = members->Find("kind");
  const std::string_view* body = members->Find("body");
  const std::string_view* signer = members->Find("signer");
  const std::string_view* sig = members->Find("sig");
  // All nine members must be present. An entry without a predecessor still has to write prev as
  // null.
  if (!v || !ws || !seq || !prev || !ts || !kind || !body || !signer || !sig) return std::nullopt;
  // Types are checked on the raw text, so a quoted number such as "1" for seq is refused and not
  // converted.
  if (!IsRawInteger(*v) || !IsRawString(*ws) || !IsRawInteger(*seq) ||
      !(IsRawString(*prev) || IsRawNull(*prev)) || !IsRawString(*ts) || !IsRawString(*kind) ||
      !IsRawObject(*body) || !IsRawObject(*signer) || !IsRawString(*sig)) {
    return std::nullopt;
  }
  Entry entry;
  auto v_value = DecodeInteger(*v);
  auto seq_value = DecodeInteger(*seq);
  auto ws_text = DecodeString(*ws);
  auto ts_text = DecodeString(*ts);
  auto kind_text = DecodeString(*kind);
  auto sig_text = DecodeString(*sig);
  auto signer_value = ParseSigner(*signer);
  if (!v_value || !seq_value || !ws_text || !ts_text || !kind_text || !sig_text || !signer_value) {
    return std::nullopt;
  }
  // A null prev leaves the field as constructed.
  if (IsRawString(*prev)) {
    auto prev_text = DecodeString(*prev);
    if (!prev_text) return std::nullopt;
    entry.prev = std::move(*prev_text);
  }
  entry.v = *v_value;
  entry.ws = std::move(*ws_text);
  entry.seq = *seq_value;
  entry.ts = std::move(*ts_text);
  entry.kind = std::move(*kind_text);
  // Stays raw JSON text, which ParseBody reads later.
  entry.body = *body;
  entry.signer = std::move(*signer_value);
  entry.sig = std::move(*sig_text);
  return entry;
}

// The 32 bytes of the digest become 43 characters of text, the form in which heads are compared.
std::string HashOf(std::string_view canonical) {
  return sig::Encode(crypto::Sha256(base::AsBytes(canonical)));
}

}  // namespace

base::Result<ParsedLine> ParseLine(std::string_view line) {
  // The signing form first: it refuses repeated names at any depth,
  // non-integers and everything that is not one JSON object. The hashed
  // form comes from the same pass.
  auto forms = sig::SigningBytesAndCanonical(kEntryDomain, line);
  if (!forms) return base::Fail(kTrustJson);
  auto entry = Decode(line);
  if (!entry) return base::Fail(kTrustJson);
  auto body = ParseBody(*entry);
  if (!body) return base::Fail(kTrustJson);
  return ParsedLine{std::move(*entry), std::move(*body), std::move(forms->signed_bytes),
                    HashOf(forms->canonical)};
}

base::Result<Entry> Parse(std::string_view line) {
  Q_ASSIGN_OR_RETURN(ParsedLine parsed, ParseLine(line));
  return std::move(parsed.entry);
}

base::Result<std::string> Hash(std::string_view line) {
  Q_ASSIGN_OR_RETURN(ParsedLine parsed, ParseLine(line));
  return std::move(parsed.hash);
}

// Skips the field and body checks, so it also hashes JSON that is no entry, which Hash would
// refuse. It suits lines that have already passed ParseLine.
base::Result<std::string> HashParsed(std::string_view line) {
  auto canonical = sig::jcs::Canonicalize(line);
  if (!canonical) return base::Fail(kTrustJson);
  return HashOf(*canonical);
}

}  // namespace quorlet::trust
