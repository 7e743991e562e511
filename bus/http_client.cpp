/*
 * Wraps libcurl for URL handling and for https GET exchanges that stream the final response to an
 * HttpResponseHandler. Url owns a CURLU handle and deep-copies it on copy; Url::parse and the
 * client constructor both run libcurl's global init once first. send runs each exchange on a fresh
 * easy handle inside its own multi handle, so that context cancellation can wake the poll. The
 * header callback feeds an Exchange that resets at each status line of a redirect chain and hands
 * the final response's head to the handler once; the body callback forwards pieces, and a
 * handler's refusal makes a callback return 0, which aborts the transfer.
 */
#include "bus/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "bus/internal.h"
#include "core/text.h"

namespace brevane::bus {

using core::Error;

namespace {

// curl_global_init must run before any handle is made; call_once lets whichever of Url::parse or
// the client constructor runs first do it, from any thread.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error urlError(CURLUcode code) { return Error(core::toLower(curl_url_strerror(code))); }

// Owns one string that libcurl allocated, freed with curl_free when the holder leaves scope.
struct CurlString {
  char* text = nullptr;
  ~CurlString() { curl_free(text); }
  std::string value() const { return text ? std::string(text) : std::string(); }
};

// `prefix` must already be lower case; e.g. "HTTP/1.1 200" matches "http/".
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && core::toLower(s.substr(0, prefix.size())) == prefix;
}

}  // namespace

void Url::Deleter::operator()(Curl_URL* u) const { curl_url_cleanup(u); }

// CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch still parse; the text is copied to
// get the NUL-terminated string libcurl needs.
std::expected<Url, Error> Url::parse(std::string_view text) {
  initCurlOnce();
  Url url(curl_url());
  if (!url.handle_) return std::unexpected(Error("out of memory"));
  const std::string copy(text);
  if (CURLUcode rc = curl_url_set(url.handle_.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return std::unexpected(urlError(rc));
  }
  return url;
}

// curl_url_dup makes an independent handle; a moved-from Url has a null handle and copies as null.
Url::Url(const Url& other) : handle_(other.handle_ ? curl_url_dup(other.handle_.get()) : nullptr) {}

Url& Url::operator=(const Url& other) {
  if (this != &other) handle_.reset(other.handle_ ? curl_url_dup(other.handle_.get()) : nullptr);
  return *this;
}

Url::~Url() = default;

namespace {
// A part that is absent or fails to read gives "", as does a null handle, so absent and empty are
// not told apart.
std::string urlPart(Curl_URL* u, CURLUPart part, unsigned flags = 0) {
  CurlString s;
  if (!u || curl_url_get(u, part, &s.text, flags) != CURLUE_OK) return {};
  return s.value();
}
}  // namespace

std::string Url::scheme() const { return core::toLower(urlPart(handle_.get(), CURLUPART_SCHEME)); }
std::string Url::host() const { return urlPart(handle_.get(), CURLUPART_HOST); }
std::string Url::path() const { return urlPart(handle_.get(), CURLUPART_PATH); }
std::string Url::text() const { return urlPart(handle_.get(), CURLUPART_URL); }

std::expected<std::string, Error> Url::decodedPath() const {
  CurlString s;
  if (CURLUcode rc = curl_url_get(handle_.get(), CURLUPART_PATH, &s.text, CURLU_URLDECODE)) {
    return std::unexpected(urlError(rc));
  }
  return s.value();
}

// Escaped here and then set with no flags, so existing "%XX" escapes pass through unchanged.
Error Url::setPath(std::string_view path) {
  const std::string escaped = escapeUrlPath(path);
  if (CURLUcode rc = curl_url_set(handle_.get(), CURLUPART_PATH, escaped.c_str(), 0)) return urlError(rc);
  return {};
}

// E.g. "a b%2F/é" gives "a%20b%2F/%C3%A9": space and each non-ASCII byte become two upper-case hex
// digits, while "%" and "/" stay.
std::string escapeUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kReserved = " \"<>\\^`{|}?#";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte >= 0x7f || kReserved.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

// The request's url is libcurl's normalized rewrite of the input, not the input itself; a path
// whose escapes do not decode fails the whole request.
std::expected<HttpRequest, Error> newHttpGetRequest(std::string_view url) {
  auto parsed = Url::parse(url);
  if (!parsed) return std::unexpected(parsed.error());
  auto path = parsed->decodedPath();
  if (!path) return std::unexpected(path.error());
  return HttpRequest{.url = parsed->text(), .path = std::move(*path)};
}

// E.g. (404, " Not Found ") gives "404 Not Found", (404, "") looks up the same phrase, and (299,
// "") gives "299".
std::string httpStatusText(long status, std::string_view reason) {
  const std::string code = std::to_string(status);
  reason = core::trimSpace(reason);
  if (!reason.empty()) return code + " " + std::string(reason);
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear scan over a short table; the first equal code wins.
  for (const auto& [known, phrase] : kPhrases) {
    if (known == status) return code + " " + std::string(phrase);
  }
  return code;
}

// One shared value returned on every handler stop, so callers can tell a stop from a transport
// failure.
const Error& httpExchangeStopped() {
  static const Error err("HTTP exchange stopped by its response handler");
  return err;
}

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Keeps an easy handle in a multi handle for as long as it lives.
class MultiMember {
 public:
  // Records whether the add succeeded so the destructor removes only a handle that was added; it
  // must be destroyed before both handles, which its place in send guarantees.
  MultiMember(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiMember() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiMember(const MultiMember&) = delete;
  MultiMember& operator=(const MultiMember&) = delete;
  bool added() const { return added_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
};

// What one exchange has seen of the responses so far. Every response of a
// redirect chain passes through the header callback; libcurl drops the bodies
// of the redirects it follows, so the first body byte belongs to the final one.
struct Exchange {
  // Borrowed from send's caller and used only while send runs.
  HttpResponseHandler& handler;
  // Once set, further header lines are treated as trailers and later deliverHead calls only report
  // `stopped`.
  bool headDelivered = false;
  bool stopped = false;
  long status = 0;
  std::string reason;
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  bool location = false;

  // Every response of a redirect chain starts with a status line, so the per-response fields are
  // cleared first. Up to three digits after the first space form the code: "HTTP/2 404 " gives 404
  // and reason "", and a line without a space leaves status 0.
  void startResponse(std::string_view statusLine) {
    status = 0;
    reason.clear();
    contentLength.reset();
    chunked = false;
    location = false;
    // "HTTP/1.1 404 Not Found", "HTTP/2 404 "
    const size_t sp = statusLine.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view rest = statusLine.substr(sp + 1);
    size_t digits = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
      status = status * 10 + (rest[digits] - '0');
      ++digits;
    }
    reason = std::string(core::trimSpace(rest.substr(digits)));
  }

  // Names compare case-insensitively; only the three headers the head and finalResponse need are
  // kept.
  void header(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string name = core::toLower(core::trimSpace(line.substr(0, colon)));
    const std::string_view value = core::trimSpace(line.substr(colon + 1));
    if (name == "content-length") {
      // Any non-digit or an empty value discards the header; overflow saturates at UINT64_MAX, and
      // repeated headers keep the largest, so "12" then "10" leaves 12.
      std::uint64_t n = 0;
      bool valid = !value.empty();
      for (const char c : value) {
        if (c < '0' || c > '9') {
          valid = false;
          break;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
      }
      if (valid) contentLength = std::max(contentLength.value_or(0), n);
    } else if (name == "transfer-encoding") {
      // The last Transfer-Encoding header decides; a chunked response reports no length even if
      // one was declared.
      chunked = core::toLower(value).find("chunked") != std::string::npos;
    } else if (name == "location") {
      location = !value.empty();
    }
  }

  // Hands the current response's head over, once; false when the handler declined.
  bool deliverHead() {
    if (headDelivered) return !stopped;
    headDelivered = true;
    // Built from the fields of the response whose blank line or first body byte triggered
    // delivery.
    HttpResponseHead head{.status = status, .statusText = httpStatusText(status, reason), .contentLength = {}};
    if (!chunked) head.contentLength = contentLength;
    if (!handler.onHead(head)) stopped = true;
    return !stopped;
  }

  // True when the block that just ended is the final response: not an
  // interim 1xx and not a redirect that will be followed.
  bool finalResponse() const {
    // A 3xx without a Location, such as a 304, is final; 1xx heads always precede another head.
    if (status >= 100 && status < 200) return false;
    if (status >= 300 && status < 400 && location) return false;
    return true;
  }
};

// libcurl passes one header line per call with its line ending; any return other than n, here 0,
// aborts the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex.headDelivered) return n;  // trailers
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (startsWithNoCase(line, "http/")) {
    ex.startResponse(line);
  } else if (line.empty()) {
    // The blank line ends one head block; only the final one is delivered, and a declining handler
    // aborts the transfer here.
    if (ex.finalResponse() && !ex.deliverHead()) return 0;
  } else {
    ex.header(line);
  }
  return n;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t n = size * count;
  // Normally the head was already delivered at its blank line, so this only checks `stopped`;
  // otherwise this first body byte triggers delivery.
  if (!ex.deliverHead()) return 0;
  if (n == 0) return 0;
  // A refusal marks the exchange stopped and returns 0, which libcurl treats as a write error;
  // send reports it as httpExchangeStopped().
  if (!ex.handler.onBody(std::string_view(data, n))) {
    ex.stopped = true;
    return 0;
  }
  return n;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(options) { initCurlOnce(); }

  // Each call builds its own easy and multi handles, so no connection is reused between calls.
  Error send(const core::Context& ctx, const HttpRequest& request, HttpResponseHandler& handler) override {
    if (Error err = ctx.err()) return err;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return Error("cannot create an HTTP transfer");

    // libcurl holds pointers to `ex` and `errorText` until the transfer ends; both are declared
    // before `member`, so they outlive it.
    Exchange ex{.handler = handler};
    char errorText[CURL_ERROR_SIZE] = {};
    if (Error err = configure(easy.get(), request, ex, errorText)) return err;

    MultiMember member(multi.get(), easy.get());
    if (!member.added()) return Error("cannot start an HTTP transfer");
    // Cancellation wakes the transfer loop at once; the deadline is its poll timeout.
    CURLM* m = multi.get();
    // Held until send returns, so a cancellation interrupts curl_multi_poll at once instead of
    // waiting for the timeout.
    const auto wake = ctx.onCancel([m] { curl_multi_wakeup(m); });

    // The context is checked both before and after each poll, so a deadline or cancellation ends
    // the loop within one poll.
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(m, &running)) return Error(curl_multi_strerror(mc));
      if (running == 0) break;
      if (Error err = ctx.err()) return err;
      if (CURLMcode mc = curl_multi_poll(m, nullptr, 0, pollTimeoutMs(ctx), nullptr)) {
        return Error(curl_multi_strerror(mc));
      }
      if (Error err = ctx.err()) return err;
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    // Drains every completion message and keeps only this transfer's result.
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) result = msg->data.result;
    }
    // Checked before the curl result, because a handler's stop also shows up in libcurl as a
    // failed write.
    if (ex.stopped) return httpExchangeStopped();
    if (result != CURLE_OK) {
      // An ended context is reported instead of the curl error it caused.
      if (Error err = ctx.err()) return err;
      // libcurl's detailed message is preferred when it wrote one; it is trimmed of surrounding
      // white space.
      return Error(errorText[0] ? std::string(core::trimSpace(errorText)) : curl_easy_strerror(result));
    }
    // A response without a body: its head has not been handed over yet.
    if (!ex.deliverHead()) return httpExchangeStopped();
    return {};
  }

 private:
  // No deadline polls up to 60 s; otherwise the time left rounded up to whole milliseconds,
  // clamped to 0..60000. E.g. 1500.2 ms left gives 1501; a passed deadline gives 0, so poll
  // returns at once and the context check ends the loop.
  static int pollTimeoutMs(const core::Context& ctx) {
    constexpr int kLongest = 60'000;
    const auto deadline = ctx.deadline();
    if (!deadline) return kLongest;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - core::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kLongest));
  }

  // `set` stops at the first failing option and keeps its code, so one error is reported for the
  // whole list. Suppressing CONNECT headers keeps a proxy's "HTTP/1.1 200" reply from reaching
  // onHeaderLine as a response.
  Error configure(CURL* h, const HttpRequest& request, Exchange& ex, char* errorText) const {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, options_.maxRedirects);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_USERAGENT, "brevane-client");
    set(CURLOPT_HEADERFUNCTION, onHeaderLine);
    set(CURLOPT_HEADERDATA, &ex);
    set(CURLOPT_WRITEFUNCTION, onBodyData);
    set(CURLOPT_WRITEDATA, &ex);
    // libcurl does not read these itself; other programs on the system do.
    if (const std::string file = processEnv("SSL_CERT_FILE"); !file.empty()) set(CURLOPT_CAINFO, file.c_str());
    if (const std::string dir = processEnv("SSL_CERT_DIR"); !dir.empty()) set(CURLOPT_CAPATH, dir.c_str());
    // Reports the first option that failed; the transfer is not started.
    if (rc != CURLE_OK) return Error(std::string("configure HTTP transfer: ") + curl_easy_strerror(rc));
    return {};
  }

  // Read by configure for each exchange; never changed after construction.
  HttpClientOptions options_;
};

}  // namespace

// The returned client keeps no handles between calls, so each send stands alone.
std::unique_ptr<HttpClient> newHttpClient(HttpClientOptions options) {
  return std::make_unique<CurlHttpClient>(options);
}

}  // namespace brevane::bus
