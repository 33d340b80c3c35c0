#include "node/update/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/format.h"

namespace quorlet::node::update {
namespace {

constexpr char kUserAgent[] = "quorlet-update/1";
constexpr long kMaxRedirects = 10;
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

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* easy = nullptr;
  uint64_t limit = 0;
  base::Bytes body;
  bool too_large = false;
  // The status of the last response whose header block ended; a failure
  // after a 200 block is a failure to read the body.
  long headers_status = 0;
  long refused_status = 0;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->headers_status = 0;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->headers_status = code;
  }
  return size * n;
}

// Only the final response's body arrives here; a body under any status
// other than 200 is not read.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) {
    t->refused_status = code;
    return CURL_WRITEFUNC_ERROR;
  }
  if (len > t->limit - t->body.size()) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.insert(t->body.end(), data, data + len);
  return len;
}

template <class T>
bool SetOpt(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

HTTPFetcher::HTTPFetcher(base::Duration timeout, uint64_t body_limit)
    : timeout_(timeout), body_limit_(body_limit) {}

base::Result<base::Bytes> HTTPFetcher::Fetch(const base::Context& ctx,
                                             std::string_view url) const {
  GlobalInit();
  const std::string url_text(url);
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!parsed || !easy || !multi) {
    return base::Fail(base::Errorf("build download request: %w",
                                   base::Error("cannot allocate a transfer")));
  }
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url_text.c_str(), 0)) {
    return base::Fail(
        base::Errorf("build download request: %w", base::Error(curl_url_strerror(uc))));
  }
  char* scheme = nullptr;
  std::string protocols = "https";
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    if (std::string_view(scheme) == "http") protocols = "http,https";
    curl_free(scheme);
  }

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.limit = body_limit_;
  char error_text[CURL_ERROR_SIZE] = {};
  const long timeout_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count());
  CURL* h = easy.get();
  const bool configured =
      SetOpt(h, CURLOPT_CURLU, parsed.get()) && SetOpt(h, CURLOPT_NOSIGNAL, 1L) &&
      SetOpt(h, CURLOPT_HTTPGET, 1L) && SetOpt(h, CURLOPT_USERAGENT, kUserAgent) &&
      SetOpt(h, CURLOPT_TIMEOUT_MS, timeout_ms) &&
      SetOpt(h, CURLOPT_FOLLOWLOCATION, 1L) && SetOpt(h, CURLOPT_MAXREDIRS, kMaxRedirects) &&
      SetOpt(h, CURLOPT_PROTOCOLS_STR, protocols.c_str()) &&
      SetOpt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str()) &&
      SetOpt(h, CURLOPT_ERRORBUFFER, error_text) &&
      SetOpt(h, CURLOPT_HEADERFUNCTION, OnHeader) &&
      SetOpt(h, CURLOPT_HEADERDATA, &transfer) &&
      SetOpt(h, CURLOPT_WRITEFUNCTION, OnBody) && SetOpt(h, CURLOPT_WRITEDATA, &transfer);
  if (!configured || curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return base::Fail(base::Errorf("build download request: %w",
                                   base::Error("cannot configure the transfer")));
  }

  // A failure once a 200 header block was in is a failure to read the body.
  auto failed = [&](base::Error cause) -> base::Result<base::Bytes> {
    curl_multi_remove_handle(multi.get(), h);
    if (transfer.headers_status == 200) {
      return base::Fail(base::Errorf("read download: %w", cause));
    }
    return base::Fail(base::Errorf("download: %w", cause));
  };

  // The multi interface lets the wait include the context's wake-up
  // descriptor, so a cancellation ends the transfer at once.
  CURLcode result = CURLE_OK;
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
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl_multi_remove_handle(multi.get(), h);

  if (transfer.too_large) {
    return base::Fail(base::Errorf("download %s: exceeds %d bytes", url, body_limit_));
  }
  if (transfer.refused_status != 0) {
    return base::Fail(base::Errorf("download %s: HTTP %d", url, transfer.refused_status));
  }
  if (result != CURLE_OK) {
    return failed(base::Error(error_text[0] != '\0' ? error_text : curl_easy_strerror(result)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return base::Fail(base::Errorf("download %s: HTTP %d", url, status));
  return std::move(transfer.body);
}

}  // namespace quorlet::node::update
