// HTTP requests over libcurl, the one place the program speaks HTTP. A
// request is bounded in time and in the body it reads, ends at once when
// its context ends, and its failure tells whether an answer came at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace quorlet::node::platform::http {

// The request could not be built: a malformed URL, a header that would
// break the request, no time limit.
inline const base::Error ErrRequest{"http: invalid request"};
// No answer came: resolving, connecting, TLS, sending, a refused redirect,
// or the time limit or the context ended before the answer's headers.
inline const base::Error ErrNoAnswer{"http: no answer"};
// The answer's headers came, reading its body failed.
inline const base::Error ErrBody{"http: reading the answer failed"};
// The body is longer than the request's limit; also an ErrBody.
inline const base::Error ErrBodyTooLarge =
    base::Error::Wrap("http: answer longer than its limit", {ErrBody});

struct Header {
  std::string name;
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};

enum class Method { kGet, kPost };

struct Request {
  Method method = Method::kGet;
  // http or https; a path is sent as written, dot segments included.
  std::string url;
  // Sent as given, after the Host and Accept lines libcurl writes; a name
  // given here replaces libcurl's own line. No line break may appear.
  std::vector<Header> headers;
  // The body of a POST, sent with its length; a GET sends none.
  std::string body;
  // Bounds the whole request, from the connection to the body's last byte.
  base::Duration timeout{};
  // The longest body read; a longer one fails with ErrBodyTooLarge, or,
  // when cut_at_limit is set, is cut there and the answer marked cut.
  uint64_t body_limit = 0;
  bool cut_at_limit = false;
  // Redirects followed; none when 0. An https request is redirected over
  // https only.
  long max_redirects = 0;
  // When not empty, only an answer with one of these statuses has its body
  // read; one with another status ends at its headers, with an empty body.
  std::vector<int> body_statuses;
};

struct Response {
  int status = 0;
  // The final answer's header lines in order: names as sent, values
  // trimmed.
  std::vector<Header> headers;
  base::Bytes body;
  // The body went on beyond the request's limit and was cut there.
  bool cut = false;
};

// Sends the request and reads its answer. A failure matches ErrRequest,
// ErrNoAnswer or ErrBody, its text is the cause alone, and it also matches
// the context's error when the context ended it.
base::Result<Response> Send(const base::Context& ctx, const Request& request);

// The status of the answer whose body could not be read, for a failure
// that matches ErrBody; none for any other.
std::optional<int> BodyFailureStatus(const base::Error& err);

}  // namespace quorlet::node::platform::http
