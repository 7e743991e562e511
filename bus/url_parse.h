// Parsing of the service's environment file and the checks on the host and
// port taken from it. Kept free of <expected> so that the fuzz targets, built
// with clang, can compile it on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brevane::bus {

// A readable, closable byte stream: a real file or an in-memory buffer.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to buf.size() bytes: the count, 0 at the end, or -1 on failure.
  virtual std::ptrdiff_t read(std::span<char> buf) = 0;
  virtual core::Error close() { return {}; }
};

// Bytes held in memory, handed out at most `chunk` at a time; with
// `failAtEnd` the read after the last byte fails instead of reporting the end.
class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string_view data, std::size_t chunk = SIZE_MAX, bool failAtEnd = false)
      : data_(data), chunk_(chunk == 0 ? 1 : chunk), failAtEnd_(failAtEnd) {}
  std::ptrdiff_t read(std::span<char> buf) override;

 private:
  std::string_view data_;
  std::size_t chunk_;
  bool failAtEnd_;
};

// Key to value; only "HOST" and "PORT" are ever stored.
using EnvValues = std::map<std::string, std::string, std::less<>>;

// The longest line the environment file may hold, counting its newline.
inline constexpr std::size_t maxEnvLineBytes = 65536;

// The HOST and PORT values of one environment file. Reading stops without
// error at a read failure or at a line longer than maxEnvLineBytes; values
// from earlier lines stand.
EnvValues readEnvValues(ByteStream& stream);

// A valid host and a decimal port from 1 to 65535.
bool validHostAndPort(std::string_view host, std::string_view port);
// Not empty and free of "/" and "\".
bool validHost(std::string_view host);
// "", "0.0.0.0" or "::".
bool isWildcardHost(std::string_view host);

}  // namespace brevane::bus
