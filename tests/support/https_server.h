// A loopback https server for tests: tests/support/https_server.py started on
// 127.0.0.1 with a free port, serving a directory and/or a route table with a
// certificate from a CA made at test time. Stopped when the object goes away
// (and by itself when the test process dies).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fd.h"

namespace brevane::test {

// A CA and a server certificate for 127.0.0.1 and localhost signed by it.
struct TestCertificates {
  std::string caFile;    // point SSL_CERT_FILE here to trust the server
  std::string certFile;  // the server's certificate
  std::string keyFile;   // the server's key
};

// Makes a fresh CA and server certificate in `dir` with the openssl command.
std::expected<TestCertificates, std::string> makeTestCertificates(const std::string& dir);

// One response of the route table, for a request path without its query.
struct HttpsRoute {
  std::string path;
  int status = 200;
  std::string body;                             // UTF-8 text
  std::optional<std::uint64_t> fillerBytes;     // instead of body: that many bytes of shell comment lines
  std::string location;                         // a Location header when not empty
  bool declareLength = true;                    // false: no Content-Length, the connection closes after the body
  std::optional<std::uint64_t> declaredLength;  // a Content-Length other than the body's size
  bool stall = false;                           // send the head, then nothing until the server stops
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpsServerOptions {
  TestCertificates certs;
  std::string dir;                 // files served by path; empty for none
  std::vector<HttpsRoute> routes;  // take precedence over files
};

class HttpsServer {
 public:
  static std::expected<HttpsServer, std::string> start(const HttpsServerOptions& options);

  HttpsServer(HttpsServer&& other) noexcept;
  HttpsServer& operator=(HttpsServer&& other) noexcept;
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;
  ~HttpsServer();

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;
  void stop();

 private:
  HttpsServer() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  core::Fd stdin_;  // closing it ends the server too
  core::Fd stdout_;
};

// The route table as the server script reads it (JSON).
std::string httpsRoutesJson(const std::vector<HttpsRoute>& routes);

}  // namespace brevane::test
