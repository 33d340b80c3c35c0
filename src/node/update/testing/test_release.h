// Whole releases for tests: the archive with the executable, the checksum
// file and its minisign signature by the test key of testdata/, and the
// latest-release listing that names them.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::node::update::testing {

// The test key's public key, its one base64 line alone.
std::string TestPublicKey();

// A minisign signature file of `message` by the test key, "ED" (over the
// message's BLAKE2b-512) with the trusted comment, as minisign -S writes it.
std::string SignWithTestKey(std::string_view message, std::string_view trusted_comment);

struct TestRelease {
  std::string tag;
  std::string archive_name;
  std::string archive;  // gzip tar holding the executable as "quorlet"
  std::string checksums;
  std::string signature;

  // The latest-release answer, every asset at base_url + "/" + its name.
  std::string Listing(std::string_view base_url) const;
};

// The release `tag` of `executable`, in "quorlet_<archive_version>_linux_amd64.tar.gz";
// archive_version is the tag without its "v" unless given.
TestRelease MakeTestRelease(std::string_view tag, std::string_view executable,
                            std::string_view archive_version = "");

}  // namespace quorlet::node::update::testing
