// Feeds arbitrary host and port texts to the validity checks: the input is
// split at its first NUL byte into host and port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bus/url_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view host = input.substr(0, nul);
  std::string_view port = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  bool valid = brevane::bus::validHostAndPort(host, port);
  bool hostValid = brevane::bus::validHost(host);
  bool wildcard = brevane::bus::isWildcardHost(host);

  // A valid pair has a valid host; a valid host is never empty; the wildcards
  // are exactly three texts.
  if (valid && !hostValid) std::abort();
  if (hostValid && host.empty()) std::abort();
  if (wildcard != (host.empty() || host == "0.0.0.0" || host == "::")) std::abort();
  // A valid port has at most a sign and digits, and its value lies in range.
  if (valid) {
    std::string_view digits = port;
    if (digits.front() == '+') digits.remove_prefix(1);
    unsigned long value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') std::abort();
      if (value <= 65535) value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value < 1 || value > 65535) std::abort();
  }
  return 0;
}
