// Text helpers shared by every layer.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace brevane::core {

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string_view trimSpace(std::string_view s);
// ASCII lower case; other bytes unchanged.
std::string toLower(std::string_view s);
// Splits at every occurrence of `sep` (an empty input gives one empty piece).
std::vector<std::string_view> split(std::string_view s, char sep);

// A double-quoted literal with backslash escapes, as the %q verb writes it:
// printable text kept, control and non-printable runes escaped, invalid
// UTF-8 bytes as \xHH.
std::string quote(std::string_view s);

// Lexical path cleaning: collapses separators, drops ".", resolves ".."
// against the element before it; "" becomes ".".
std::string cleanPath(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string joinPath(std::initializer_list<std::string_view> elems);
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);

}  // namespace brevane::core
