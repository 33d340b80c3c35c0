#include "node/platform/http/request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/format.h"

namespace quorlet::node::platform::http {
namespace {

// How long one wait for socket activity may last before libcurl's own
// timers get another look.
constexpr int kPollMillis = 1000;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// The easy handle leaves the multi handle before either is cleaned up.
struct Attached {
  CURLM* multi;
  CURL* easy;
  ~Attached() { curl_multi_remove_handle(multi, easy); }
};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Carries the status of an answer whose body failed.
inline const base::CodeDomain kBodyStatusDomain{"http body status"};

base::Error Failure(const base::Error& kind, const base::Error& cause) {
  return base::Error::Wrap(cause.Text(), {cause, kind});
}

base::Error BodyFailure(const base::Error& kind, const base::Error& cause, int status) {
  return base::Error::Wrap(
      cause.Text(), {cause, kind, base::Error::Code(kBodyStatusDomain, std::to_string(status))});
}

base::Error Invalid(std::string text) { return Failure(ErrRequest, base::Error(std::move(text))); }

std::string_view Trim(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool Has(const std::vector<Header>& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const Header& h) { return SameName(h.name, name); });
}

// What the callbacks see of one transfer.
struct Transfer {
  const base::Context* ctx = nullptr;
  const Request* request = nullptr;
  CURL* easy = nullptr;
  Response response;
  // The final answer's header block has ended: a failure from here on is a
  // failure to read its body.
  bool answered = false;
  // The answer's status is not the one whose body is read.
  bool body_skipped = false;
  bool too_large = false;
};

// An interim answer (1xx) or a redirect about to be followed is not the
// answer.
bool IsFinal(const Transfer& t, long status) {
  if (status < 200) return false;
  const bool redirect = status >= 300 && status < 400 && Has(t.response.headers, "Location");
  return !(redirect && t.request->max_redirects > 0);
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // Lines after the final block are trailers.
  if (t->answered) return len;
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    return len;
  }
  if (const std::string_view text = Trim(line); !text.empty()) {
    if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
      t->response.headers.push_back(
          {std::string(Trim(text.substr(0, colon))), std::string(Trim(text.substr(colon + 1)))});
    }
    return len;
  }
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!IsFinal(*t, status)) return len;
  t->answered = true;
  t->response.status = static_cast<int>(status);
  const std::vector<int>& read = t->request->body_statuses;
  if (!read.empty() && std::ranges::find(read, status) == read.end()) {
    t->body_skipped = true;
    return 0;  // ends the transfer here
  }
  return len;
}

// Room for `need` bytes of a body of at most `limit`: the limit halved as
// often as it still holds them. A body thus never takes more than its limit,
// and the move to a larger buffer never holds more than that in all.
size_t BodyCapacity(uint64_t need, uint64_t limit) {
  uint64_t capacity = limit;
  while (capacity / 2 >= need) capacity /= 2;
  return static_cast<size_t>(capacity);
}

void AppendBody(base::Bytes& body, const char* data, size_t len, uint64_t limit) {
  if (body.capacity() - body.size() < len) body.reserve(BodyCapacity(body.size() + len, limit));
  body.insert(body.end(), data, data + len);
}

// Only the final answer's body arrives here: libcurl drops the body of a
// redirect it follows.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  base::Bytes& body = t->response.body;
  const uint64_t limit = t->request->body_limit;
  const uint64_t room = limit - body.size();
  if (len > room) {
    if (t->request->cut_at_limit) {
      AppendBody(body, data, static_cast<size_t>(room), limit);
      t->response.cut = true;
    } else {
      t->too_large = true;
    }
    return CURL_WRITEFUNC_ERROR;
  }
  AppendBody(body, data, len, limit);
  return len;
}

// Stops libcurl inside its own work once the context ended.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

bool Sendable(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The request's own lines, and the removal of two libcurl would add: a
// body is sent at once, never after "Expect: 100-continue", and a POST
// carries no form content type unless the caller names one.
base::Result<HeaderList> HeaderLines(const Request& request) {
  HeaderList list;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    list.reset(grown);
    return true;
  };
  std::vector<std::string> lines{"Expect:"};
  if (request.method == Method::kPost && !Has(request.headers, "Content-Type")) {
    lines.push_back("Content-Type:");
  }
  for (const Header& h : request.headers) {
    if (h.name.empty() || h.name.find_first_of(": \t") != std::string::npos ||
        !Sendable(h.name) || !Sendable(h.value)) {
      return base::Fail(Invalid(base::Format("header %q cannot be sent", h.name)));
    }
    // "Name;" is how libcurl sends a header with an empty value.
    lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  for (const std::string& line : lines) {
    if (!append(line)) return base::Fail(Invalid("cannot allocate the header list"));
  }
  return list;
}

template <class T>
bool SetOpt(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

base::Result<Response> Send(const base::Context& ctx, const Request& request) {
  GlobalInit();
  if (request.timeout <= base::Duration::zero()) return base::Fail(Invalid("no time limit"));
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!url || !multi || !easy) return base::Fail(Invalid("cannot allocate a transfer"));
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_PATH_AS_IS)) {
    return base::Fail(Invalid(curl_url_strerror(uc)));
  }
  // Plain http stays possible for a plain http request (tests on loopback);
  // an https one never steps down. Other schemes fail when sent.
  std::string protocols = "https";
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    if (std::string_view(scheme) == "http") protocols = "http,https";
    curl_free(scheme);
  }
  Q_ASSIGN_OR_RETURN(HeaderList headers, HeaderLines(request));

  Transfer transfer{.ctx = &ctx, .request = &request, .easy = easy.get()};
  char error_text[CURL_ERROR_SIZE] = {};
  const long timeout_ms = static_cast<long>(
      std::chrono::ceil<std::chrono::milliseconds>(request.timeout).count());
  CURL* h = easy.get();
  bool configured =
      SetOpt(h, CURLOPT_CURLU, url.get()) && SetOpt(h, CURLOPT_NOSIGNAL, 1L) &&
      SetOpt(h, CURLOPT_PROTOCOLS_STR, protocols.c_str()) &&
      SetOpt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str()) &&
      SetOpt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L) &&
      SetOpt(h, CURLOPT_MAXREDIRS, request.max_redirects) &&
      SetOpt(h, CURLOPT_PATH_AS_IS, 1L) && SetOpt(h, CURLOPT_TIMEOUT_MS, timeout_ms) &&
      SetOpt(h, CURLOPT_HTTPHEADER, headers.get()) &&
      SetOpt(h, CURLOPT_ERRORBUFFER, error_text) &&
      // A proxy's answer to CONNECT is not the answer.
      SetOpt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
      SetOpt(h, CURLOPT_HEADERFUNCTION, OnHeader) &&
      SetOpt(h, CURLOPT_HEADERDATA, &transfer) &&
      SetOpt(h, CURLOPT_WRITEFUNCTION, OnBody) && SetOpt(h, CURLOPT_WRITEDATA, &transfer) &&
      SetOpt(h, CURLOPT_NOPROGRESS, 0L) && SetOpt(h, CURLOPT_XFERINFOFUNCTION, OnProgress) &&
      SetOpt(h, CURLOPT_XFERINFODATA, &transfer);
  if (request.method == Method::kPost) {
    configured = configured && SetOpt(h, CURLOPT_POST, 1L) &&
                 SetOpt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body.size())) &&
                 SetOpt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    configured = configured && SetOpt(h, CURLOPT_HTTPGET, 1L);
  }
  if (!configured || curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return base::Fail(Invalid("cannot configure the transfer"));
  }
  const Attached attached{multi.get(), h};

  auto failed = [&](const base::Error& cause) -> base::Result<Response> {
    if (!transfer.answered) return base::Fail(Failure(ErrNoAnswer, cause));
    return base::Fail(BodyFailure(ErrBody, cause, transfer.response.status));
  };
  // The wait includes the context's wake-up descriptor, so an ended context
  // is seen at once; the check after each wait also covers the states in
  // which libcurl calls no progress callback.
  for (;;) {
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi.get(), &running)) {
      return failed(base::Error(curl_multi_strerror(mc)));
    }
    if (running == 0) break;
    curl_waitfd wake{ctx.WakeFd(), CURL_WAIT_POLLIN, 0};
    const unsigned extra = wake.fd >= 0 ? 1 : 0;
    if (CURLMcode mc = curl_multi_poll(multi.get(), extra ? &wake : nullptr, extra,
                                       kPollMillis, nullptr)) {
      return failed(base::Error(curl_multi_strerror(mc)));
    }
    if (auto done = ctx.Err(); !done) return failed(done.error());
  }
  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }

  if (transfer.too_large) {
    return base::Fail(BodyFailure(
        ErrBodyTooLarge,
        base::Error(base::Format("answer longer than %d bytes", request.body_limit)),
        transfer.response.status));
  }
  if (transfer.body_skipped || transfer.response.cut) return std::move(transfer.response);
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    if (auto done = ctx.Err(); !done) return failed(done.error());
  }
  if (result != CURLE_OK) {
    return failed(base::Error(error_text[0] != '\0' ? error_text : curl_easy_strerror(result)));
  }
  return std::move(transfer.response);
}

std::optional<int> BodyFailureStatus(const base::Error& err) {
  const std::string_view code = base::FindCode(err, kBodyStatusDomain);
  int status = 0;
  const std::from_chars_result read =
      std::from_chars(code.data(), code.data() + code.size(), status);
  if (code.empty() || read.ec != std::errc()) return std::nullopt;
  return status;
}

}  // namespace quorlet::node::platform::http
