/*
 * decode reads UTF-8 one rune at a time and marks malformed bytes. trimSpace treats such bytes as
 * non-space, and quote escapes each one as a single hex byte. The path functions work on the text
 * alone, without touching the file system.
 */
#include "core/text.h"

#include <cstdint>
#include <optional>

namespace brevane::core {
namespace {

struct Rune {
  char32_t value;
  int size;  // bytes consumed; an invalid byte is size 1 with valid == false
  bool valid;
};

Rune decode(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  int need;
  char32_t value;
  char32_t min;
  // Continuation bytes and the leads C0, C1 and F5 to FF reach the else branch and are invalid on
  // their own.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, value = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1, false};
  }
  if (i + need >= s.size()) return {0xFFFD, 1, false};
  for (int k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1, false};
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, with size 2.
    value = (value << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms, such as E0 80 80 decoding to 0. Surrogate halves and
  // values past 0x10FFFF are rejected too.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1, false};
  return {value, need + 1, true};
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Start index of the rune that ends at `end` (exclusive), if it is valid.
std::optional<Rune> lastRune(std::string_view s, size_t end, size_t* start) {
  // Steps back over at most three continuation bytes to the first other byte. The rune counts only
  // if it decodes validly and ends exactly at end, so a stray continuation byte or a cut-off
  // sequence gives nullopt.
  for (size_t back = 1; back <= 4 && back <= end; ++back) {
    const size_t i = end - back;
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) == 0x80) continue;
    Rune r = decode(s, i);
    if (r.valid && static_cast<size_t>(r.size) == back) {
      *start = i;
      return r;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Printable as Go's strconv.IsPrint would judge it, narrowed to what matters
// here: controls, surrogates, private use, unassigned tails and format
// characters are escaped; the rest of the assigned planes is kept.
bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls and NBSP
  if (r == 0xAD) return false;              // soft hyphen
  if (isUnicodeSpace(r)) return false;      // other spaces are escaped too
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x202A && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r == 0xFFFE || r == 0xFFFF) return false;
  if (r >= 0xF0000) return false;  // supplementary private use
  if (r >= 0xE0000 && r <= 0xE0FFF) return false;  // tags and variation selectors supplement
  return true;
}

void appendHex(std::string& out, char prefix, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += prefix;
  // Emits exactly digits lowercase hex digits, most significant first: prefix 'u', value 0x2028
  // and 4 digits give a backslash, u and 2028.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    Rune r = decode(s, begin);
    if (!r.valid || !isUnicodeSpace(r.value)) break;
    begin += r.size;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = 0;
    auto r = lastRune(s, end, &start);
    // The backward trim stops at a trailing invalid byte, or at a rune that would start inside the
    // part already trimmed from the front.
    if (!r || start < begin || !isUnicodeSpace(r->value)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    // Always yields one more part than there are separators: "" gives one empty part, and "a::b"
    // gives "a", "" and "b".
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = decode(s, i);
    if (!r.valid) {
      // An invalid byte is escaped on its own, and decoding resumes at the next byte.
      appendHex(out, 'x', static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += r.size;
    switch (r.value) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (r.value == ' ' || isPrintable(r.value)) {
      out.append(s.substr(i - r.size, r.size));
    } else if (r.value < 0x80) {
      appendHex(out, 'x', r.value, 2);
    } else if (r.value < 0x10000) {
      appendHex(out, 'u', r.value, 4);
    } else {
      appendHex(out, 'U', r.value, 8);
    }
  }
  out += '"';
  return out;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  size_t dotdots = 0;  // leading ".." kept in a relative path
  for (std::string_view elem : split(path, '/')) {
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // ".." removes the previous element only when it is a real name. A rooted path drops an
      // excess "..", while a relative path keeps it: "a/../../b" becomes "../b" and "/../x"
      // becomes "/x".
      if (elems.size() > dotdots) {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(elem);
        ++dotdots;
      }
      continue;
    }
    elems.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k) out += '/';
    out += elems[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // Cleaning after joining the non-empty elements makes ("a", "", "../b") give "b"; with no
  // non-empty element the result is "" rather than ".".
  return joined.empty() ? std::string() : cleanPath(joined);
}

std::string dirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  // Keeping the trailing slash lets "/x" clean to "/" rather than "."; a path with no slash gives
  // cleanPath("") = ".".
  return cleanPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::string(path);
  return std::string(path.substr(slash + 1));
}

}  // namespace brevane::core
