// A throw-away certificate authority and server certificate for TLS tests.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace quorlet::node::net::testing {

struct TestPKI {
  std::string ca_pem;    // the authority's certificate, to be trusted by clients
  std::string cert_pem;  // the server's certificate, issued by the authority
  std::string key_pem;   // the server's private key
};

// A new P-256 authority and a server certificate valid for the given DNS
// names and IP addresses, from an hour ago to a day ahead.
base::Result<TestPKI> MakeTestPKI(const std::vector<std::string>& dns_names,
                                  const std::vector<std::string>& ip_addresses);

}  // namespace quorlet::node::net::testing
