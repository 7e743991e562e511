// HTTP GET over https with libcurl, behind an interface so that callers can
// be given another client, and a small URL value on libcurl's URL parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

struct Curl_URL;  // libcurl's CURLU

namespace brevane::bus {

// An absolute URL as libcurl's URL parser reads and writes it.
class Url {
 public:
  // Parses an absolute URL with any scheme; the error tells why it does not parse.
  static std::expected<Url, core::Error> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept = default;
  Url& operator=(Url&&) noexcept = default;
  ~Url();

  std::string scheme() const;  // lower case
  std::string host() const;
  std::string path() const;  // as written, percent-encoded
  // The path with its percent-escapes decoded; fails on escapes of control characters.
  std::expected<std::string, core::Error> decodedPath() const;
  // Replaces the path; bytes that may not appear in a path are percent-encoded,
  // escapes already present are kept.
  core::Error setPath(std::string_view path);
  std::string text() const;

 private:
  struct Deleter {
    void operator()(Curl_URL* u) const;
  };
  explicit Url(Curl_URL* handle) : handle_(handle) {}
  std::unique_ptr<Curl_URL, Deleter> handle_;
};

// Percent-encodes the bytes of `path` that may not appear in a URL path as they
// are (controls, blanks, non-ASCII and a few delimiters); "%" is kept.
std::string escapeUrlPath(std::string_view path);

// One GET request: the address and the path of that address, decoded.
struct HttpRequest {
  std::string url;
  std::string path;
};

// Forms a GET request for an absolute URL; fails when the URL does not parse.
std::expected<HttpRequest, core::Error> newHttpGetRequest(std::string_view url);

struct HttpResponseHead {
  long status = 0;
  std::string statusText;                      // "404 Not Found"
  std::optional<std::uint64_t> contentLength;  // the declared length, if any
};

// "<code> <reason>": the reason as the server sent it, else the standard
// phrase for the code (HTTP/2 sends none); the code alone for unknown codes.
std::string httpStatusText(long status, std::string_view reason);

// Receives the final response (after any redirects) of one exchange.
class HttpResponseHandler {
 public:
  virtual ~HttpResponseHandler() = default;
  // The final response's head, once, before any of its body. Returning false
  // ends the exchange without reading the body.
  virtual bool onHead(const HttpResponseHead& head) = 0;
  // The body, in order, in pieces. Returning false stops reading.
  virtual bool onBody(std::string_view piece) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Runs one exchange under `ctx`. Success means that onHead was called and
  // the whole body handed to onBody. When the handler stopped the exchange the
  // result is httpExchangeStopped(); otherwise a failure carries the client's
  // own description (transport, certificate, redirect, time limit), or the
  // context's error when `ctx` ended first.
  virtual core::Error send(const core::Context& ctx, const HttpRequest& request, HttpResponseHandler& handler) = 0;
};

// The result of an exchange that the response handler stopped.
const core::Error& httpExchangeStopped();

struct HttpClientOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};  // whole exchange, redirects and body included
  long maxRedirects = 10;
};

// The libcurl client: https only (also for redirects, at most maxRedirects),
// proxies from the standard environment variables, no cookies, certificate and
// host-name verification always on, SSL_CERT_FILE / SSL_CERT_DIR naming the CA
// bundle / directory when set. Ending `ctx` aborts a transfer at once.
std::unique_ptr<HttpClient> newHttpClient(HttpClientOptions options = {});

}  // namespace brevane::bus
