/*
 * Pins the base URL rules: which source wins, which URLs may be called at all, and how a value
 * becomes one path segment. Each test is a table walked by a single loop, and refusals are
 * compared with their full error text, the refused input quoted in it.
 */
#include "cmd/quorlet/console/base_url.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quorlet::cmd::console {
namespace {

TEST(BaseURL, TakesTheFirstGivenAndCutsTrailingSlashes) {
  struct Case {
    std::string_view given, env, builtin, want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/", "https://env", "https://built", "http://127.0.0.1:9"},
      {"", "https://env.example/api///", "https://built", "https://env.example/api"},
      {"", "", "https://built/", "https://built"},
      {"", "", "https://built", "https://built"},
      {"https://a//b//", "", "", "https://a//b"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseBaseURL(c.given, c.env, c.builtin), c.want) << c.given << "|" << c.env;
  }
}

TEST(BaseURL, AllowsHTTPSOrHTTPToThisMachineOnly) {
  struct Case {
    std::string_view url;
    bool ok;
  };
  // The host is checked as written and never resolved, which rules out localhost. The authority
  // runs up to the first "/", "?" or "#", so an "@" stays in it and spoils the last octet or the
  // port. 0177.0.0.1 and 127.1 are refused because other parsers read such forms differently.
  const Case cases[] = {
      {"https://console.example", true},
      {"HTTPS://console.example/prefix", true},
      {"https://10.0.0.1:8443", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1", true},
      {"HTTP://127.255.0.9:1/api", true},
      {"http://[::1]:9000", true},
      {"http://[::1]", true},
      {"http://127.0.0.1:8080?x#y", true},
      {"http://console.example", false},
      {"http://10.0.0.1", false},
      {"http://localhost:8080", false},
      {"http://127.0.0.1@evil.example", false},
      {"http://127.0.0.1:80@evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://0177.0.0.1", false},
      {"http://127.1", false},
      {"http://127.0.0.01", false},
      {"http://127.0.0.256", false},
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:", false},
      {"http://[::1]x", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8080", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto got = CheckBaseURL(c.url);
    EXPECT_EQ(got.has_value(), c.ok) << c.url;
    if (!got) {
      EXPECT_EQ(got.error().Text(), "central URL \"" + std::string(c.url) +
                                        "\" refused: it must be https, or http to a loopback "
                                        "address");
    }
  }
}

TEST(BaseURL, EncodesOneSegment) {
  struct Case {
    std::string_view value;
    std::optional<std::string> want;
  };
  // Encoding goes byte by byte: the three-byte character becomes three escapes. Only "." and ".."
  // are refused; "..." and ".a" are ordinary names, and an empty value stays empty.
  const Case cases[] = {
      {"ABCD-EFGH", "ABCD-EFGH"},
      {"A/B", "A%2FB"},
      {"a;b,c?d#e%f g", "a%3Bb%2Cc%3Fd%23e%25f%20g"},
      {"ws_1.x~", "ws_1.x~"},
      {"...", "..."},
      {".a", ".a"},
      {"\xea\xb0\x80\n", "%EA%B0%80%0A"},
      {"", ""},
      {".", std::nullopt},
      {"..", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = PathSegment("pair code", c.value);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().Text(),
                "pair code \"" + std::string(c.value) + "\" cannot be sent as a path segment");
    }
  }
}

}  // namespace
}  // namespace quorlet::cmd::console
