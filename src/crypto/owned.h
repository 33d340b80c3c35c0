// Owning handles of the OpenSSL objects the wrappers create.
#pragma once

#include <openssl/evp.h>

#include <memory>

namespace quorlet::crypto {

struct OpenSSLFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, OpenSSLFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, OpenSSLFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, OpenSSLFree>;

}  // namespace quorlet::crypto
