#include "bus/url_parse.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/text.h"

namespace brevane::bus {

using core::trimSpace;

std::ptrdiff_t MemoryStream::read(std::span<char> buf) {
  if (data_.empty()) return failAtEnd_ ? -1 : 0;
  std::size_t n = std::min({buf.size(), chunk_, data_.size()});
  std::memcpy(buf.data(), data_.data(), n);
  data_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

namespace {

std::string_view trimChars(std::string_view s, std::string_view chars) {
  std::size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

// Takes HOST or PORT from one line, keeping the first value of each key.
void takeEnvLine(std::string_view line, EnvValues& values) {
  line = trimSpace(line);
  if (line.empty() || line.front() == '#') return;
  if (line.starts_with("export ")) line = trimSpace(line.substr(7));
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view key = trimSpace(line.substr(0, eq));
  if (key != "HOST" && key != "PORT") return;
  if (values.contains(key)) return;
  values.emplace(key, trimChars(trimSpace(line.substr(eq + 1)), "\"'"));
}

}  // namespace

EnvValues readEnvValues(ByteStream& stream) {
  EnvValues values;
  // The buffer grows on demand up to one maximal line; it never holds more.
  std::vector<char> buf(4096);
  std::size_t start = 0;  // first byte of the current line
  std::size_t end = 0;    // end of the bytes read so far
  std::size_t scanned = 0;
  bool atEnd = false;
  while (values.size() < 2) {
    auto* nl = static_cast<char*>(std::memchr(buf.data() + scanned, '\n', end - scanned));
    if (nl != nullptr) {
      std::string_view line(buf.data() + start, nl - (buf.data() + start));
      if (line.ends_with('\r')) line.remove_suffix(1);
      takeEnvLine(line, values);
      start = scanned = nl - buf.data() + 1;
      continue;
    }
    if (atEnd) {
      std::string_view line(buf.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      takeEnvLine(line, values);
      break;
    }
    // No complete line buffered: make room for more of it.
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      start = 0;
    }
    scanned = end;
    if (end == buf.size()) {
      if (buf.size() >= maxEnvLineBytes) break;  // the line does not fit: stop here
      buf.resize(std::min(buf.size() * 2, maxEnvLineBytes));
    }
    std::ptrdiff_t n = stream.read(std::span(buf).subspan(end));
    if (n < 0) break;  // a read failure ends the file; a partial line is not used
    if (n == 0) atEnd = true;
    end += static_cast<std::size_t>(n);
  }
  return values;
}

bool validHost(std::string_view host) { return !host.empty() && host.find_first_of("/\\") == std::string_view::npos; }

namespace {

// A decimal integer, optionally signed, from 1 to 65535.
bool validPort(std::string_view port) {
  if (!port.empty() && (port.front() == '+' || port.front() == '-')) {
    if (port.front() == '-') return false;  // never in range, whatever the digits
    port.remove_prefix(1);
  }
  if (port.empty()) return false;
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) value = 65536;  // saturate: long digit runs cannot wrap around
  }
  return value >= 1 && value <= 65535;
}

}  // namespace

bool validHostAndPort(std::string_view host, std::string_view port) { return validHost(host) && validPort(port); }

bool isWildcardHost(std::string_view host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

}  // namespace brevane::bus
