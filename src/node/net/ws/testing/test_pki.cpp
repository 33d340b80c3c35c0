/*
 * Builds a small certificate chain in memory with OpenSSL: a self-signed authority, then a server
 * certificate signed with the authority's key. Issue fills and signs both kinds, AddExtension
 * turns textual settings into X.509 extensions, and ToPEM renders the results as strings. The
 * authority has to come first, because the server certificate takes its issuer name, key
 * identifier and signature from it. A failing step ends the whole construction with an error that
 * names the step.
 */
#include "node/net/ws/testing/test_pki.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/format.h"

namespace quorlet::node::net::testing {
namespace {

// One deleter for all the OpenSSL types used here; the overload is picked by pointer type, so each
// object gets its matching free function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

base::Error Failed(std::string_view what) {
  return base::Errorf("test pki: %s failed", what);
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives the extension code both certificates: "hash" is computed from the subject's
  // public key, and "keyid" is taken from the issuer's subject key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext stores a copy, so ext is still freed here; -1 appends it after those already
  // present.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

struct Extension {
  int nid;
  std::string value;
};

// Issues a certificate for key, signed by issuer_key; a null issuer makes it
// self-signed.
base::Result<Cert> Issue(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                         EVP_PKEY* issuer_key, const std::vector<Extension>& extensions) {
  Cert cert(X509_new());
  if (!cert) return base::Fail(Failed("X509_new"));
  // Points into the certificate, which keeps ownership: entries added through it change the
  // certificate directly.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The version field counts from zero, so 2 means X.509 v3, which extensions require. The common
  // name is added before the issuer name is set, because a self-signed certificate copies its own
  // subject there.
  const bool ok =
      X509_set_version(cert.get(), 2) == 1 &&
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                 0) == 1 &&
      X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1 &&
      X509_set_pubkey(cert.get(), key) == 1;
  if (!ok) return base::Fail(Failed("certificate fields"));
  for (const Extension& ext : extensions) {
    if (!AddExtension(cert.get(), issuer ? issuer : cert.get(), ext.nid, ext.value)) {
      return base::Fail(Failed("certificate extension"));
    }
  }
  // Signing comes last, as the signature covers all the fields and extensions above. X509_sign
  // returns the signature's size, hence 0 for failure.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) {
    return base::Fail(Failed("X509_sign"));
  }
  return cert;
}

template <class Write>
base::Result<std::string> ToPEM(Write write) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return base::Fail(Failed("PEM encoding"));
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO and goes away with it, so the string must copy it before
  // returning.
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

base::Result<TestPKI> MakeTestPKI(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return base::Fail(Failed("key generation"));
  // The subject key identifier is needed later: the server certificate's "keyid" is read from it.
  Q_ASSIGN_OR_RETURN(Cert ca, Issue(ca_key.get(), "quorlet test authority", 1, nullptr, nullptr,
                                    {{NID_basic_constraints, "critical,CA:TRUE"},
                                     {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                     {NID_subject_key_identifier, "hash"}}));
  std::string alt_names;
  const auto add_name = [&alt_names](std::string_view kind, const std::string& name) {
    if (!alt_names.empty()) alt_names += ',';
    alt_names.append(kind).append(name);
  };
  for (const std::string& dns : dns_names) add_name("DNS:", dns);
  for (const std::string& ip : ip_addresses) add_name("IP:", ip);
  std::vector<Extension> server_ext = {{NID_basic_constraints, "critical,CA:FALSE"},
                                       {NID_key_usage, "critical,digitalSignature"},
                                       {NID_ext_key_usage, "serverAuth"},
                                       {NID_authority_key_identifier, "keyid"}};
  if (!alt_names.empty()) server_ext.push_back({NID_subject_alt_name, alt_names});
  Q_ASSIGN_OR_RETURN(Cert server, Issue(server_key.get(), "quorlet test relay", 2, ca.get(),
                                        ca_key.get(), server_ext));
  TestPKI pki;
  Q_ASSIGN_OR_RETURN(pki.ca_pem, ToPEM([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); }));
  Q_ASSIGN_OR_RETURN(pki.cert_pem,
                     ToPEM([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); }));
  // No cipher and no passphrase callback: the key is written unencrypted, so it loads without a
  // prompt. The authority's key is not exported and is gone when this function returns.
  Q_ASSIGN_OR_RETURN(pki.key_pem, ToPEM([&](BIO* b) {
                       return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0,
                                                       nullptr, nullptr);
                     }));
  return pki;
}

}  // namespace quorlet::node::net::testing
