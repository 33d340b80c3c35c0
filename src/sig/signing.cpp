/*
 * Makes and checks signatures over a domain name joined to a canonical JSON object. Both
 * directions get their message from SigningBytes, so signer and verifier can't drift apart in what
 * is covered. Cheap checks on keys and texts come before the canonicalising, and the order of the
 * checks decides which error a caller sees. Nothing here keeps state between calls.
 */
#include <algorithm>
#include <array>

#include "crypto/ed25519.h"
#include "sig/jcs/jcs.h"
#include "sig/sig.h"

namespace quorlet::sig {
namespace {

// The closed list of what may be signed. No name contains a newline, so the "\n" after the domain
// marks its end without ambiguity.
constexpr std::array<std::string_view, 7> kDomains = {
    "command",        "node-auth",      "trust-entry",     "session-open",
    "account-delete", "enroll-approve", "identity-change",
};

// Compares length and bytes exactly: no trimming and no folding of case.
bool KnownDomain(std::string_view domain) {
  for (std::string_view d : kDomains) {
    if (d == domain) return true;
  }
  return false;
}

// As ReadKeyAndSignature fills it, the signature is exactly 64 bytes long.
struct KeyAndSignature {
  PublicKey key;
  base::Bytes signature;
};

// The texts are checked before any signed bytes are made.
base::Result<KeyAndSignature> ReadKeyAndSignature(std::string_view public_key_text,
                                                  std::string_view signature_text) {
  // The key is read in full first, so a bad key is reported even when the signature text is bad as
  // well.
  Q_ASSIGN_OR_RETURN(PublicKey key, ParsePublicKey(public_key_text));
  Q_ASSIGN_OR_RETURN(base::Bytes signature, Decode(signature_text));
  // Text that decodes but has the wrong length is an invalid signature, not an invalid encoding.
  if (signature.size() != 64) return base::Fail(kErrInvalidSignature);
  return KeyAndSignature{key, std::move(signature)};
}

// Every refusal by the curve code becomes the same error, whether the key or the signature is at
// fault.
base::Status Check(const KeyAndSignature& read, base::ByteView message) {
  if (!crypto::Ed25519Verify(read.key, message, read.signature)) {
    return base::Fail(kErrInvalidSignature);
  }
  return base::Ok();
}

// Prefix, domain, "\n" and the signing form.
base::Bytes Prefixed(std::string_view domain, std::string_view canonical) {
  // The size is exact, since the copies below write through iterators and never grow the buffer.
  base::Bytes out(kSigningPrefix.size() + domain.size() + 1 + canonical.size());
  auto at = std::copy(kSigningPrefix.begin(), kSigningPrefix.end(), out.begin());
  at = std::copy(domain.begin(), domain.end(), at);
  *at++ = '\n';
  std::copy(canonical.begin(), canonical.end(), at);
  return out;
}

}  // namespace

base::Result<base::Bytes> SigningBytes(std::string_view domain, std::string_view payload_json) {
  // Tested before the payload is read, so an unknown domain wins over malformed JSON.
  if (!KnownDomain(domain)) return base::Fail(kErrUnknownDomain);
  Q_ASSIGN_OR_RETURN(std::string canonical, jcs::SigningObject(payload_json));
  return Prefixed(domain, canonical);
}

base::Result<SignedPayload> SigningBytesAndCanonical(std::string_view domain,
                                                     std::string_view payload_json) {
  if (!KnownDomain(domain)) return base::Fail(kErrUnknownDomain);
  Q_ASSIGN_OR_RETURN(jcs::SignedObjectForms forms, jcs::SigningObjectForms(payload_json));
  // The signing form is copied into the new buffer, while the canonical text is moved out of the
  // forms.
  return SignedPayload{Prefixed(domain, forms.signing), std::move(forms.canonical)};
}

// The seed goes straight into the signing key, which lives only inside the
// crypto layer and is wiped there together with its expanded form; no copy
// of it is made here.
base::Result<std::string> Sign(std::string_view domain, std::string_view payload_json,
                               base::ByteView seed) {
  if (seed.size() != 32) return base::Fail(kErrInvalidKey);
  // Domain and payload errors return from here unchanged, before the seed is used.
  Q_ASSIGN_OR_RETURN(base::Bytes message, SigningBytes(domain, payload_json));
  Q_ASSIGN_OR_RETURN(crypto::Ed25519Signature signature, crypto::Ed25519Sign(seed, message));
  return Encode(signature);
}

base::Status Verify(std::string_view domain, std::string_view payload_json,
                    std::string_view public_key_text, std::string_view signature_text) {
  Q_ASSIGN_OR_RETURN(KeyAndSignature read, ReadKeyAndSignature(public_key_text, signature_text));
  Q_ASSIGN_OR_RETURN(base::Bytes message, SigningBytes(domain, payload_json));
  return Check(read, message);
}

// The bytes are taken as they stand, with no check of prefix or domain, so the caller must pass
// what SigningBytes made for the domain it expects.
base::Status VerifySigned(base::ByteView signed_bytes, std::string_view public_key_text,
                          std::string_view signature_text) {
  Q_ASSIGN_OR_RETURN(KeyAndSignature read, ReadKeyAndSignature(public_key_text, signature_text));
  return Check(read, signed_bytes);
}

}  // namespace quorlet::sig
