/*
 * Tests the core text helpers: trimming Unicode white space, quoting strings with escapes,
 * cleaning and joining paths lexically, and wrapping errors so their causes stay reachable. Each
 * test walks a table of inputs and expected results.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/text.h"

namespace brevane::core {
namespace {

// Only code points that count as white space are removed, and only at the ends. An invalid byte or
// a truncated sequence stops the trimming and is kept as it is.
TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u2003x\u3000\u0085", "x"},   // NBSP, em space, ideographic space, NEL
      {"\u200bx\u200b", "\u200bx\u200b"},   // zero-width space is not white space
      {"\xff x \xff", "\xff x \xff"},       // invalid bytes are not white space
      {" \xe2\x80 ", "\xe2\x80"},           // truncated sequence kept as it is
      {"\u2028line\u2029", "line"},
  };
  // The input is printed through quote, so control and invalid bytes stay readable in the failure
  // message.
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << quote(c.in);
}

TEST(Quote, EscapesLikeTheFormatVerb) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"\xe4\xb8\xad文", "\"中文\""},
      {"\u00a0\u0085\u200b", R"("\u00a0\u0085\u200b")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is three invalid bytes
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want);
}

TEST(Paths, CleanAndJoinLexically) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "."},           {"/", "/"},          {"a//b/./c/", "a/b/c"}, {"/../a", "/a"},
      {"a/../..", ".."},   {"../../a/..", "../.."}, {"/opt/tools/./brevane", "/opt/tools/brevane"},
      {"a/b/../../c", "c"}, {"./", "."},
  };
  // Cleaning works on the text alone. A '..' at the root is dropped, leading '..' elements of a
  // relative path are kept, and an empty path becomes '.'.
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;

  // joinPath cleans the joined result, so '..' removes the element before it. Empty elements are
  // skipped, and when every element is empty the result is empty rather than '.'.
  EXPECT_EQ(joinPath({"/usr/bin", "..", "Resources", "backend", "brevane"}), "/usr/Resources/backend/brevane");
  EXPECT_EQ(joinPath({"", "a", "", "b"}), "a/b");
  EXPECT_EQ(joinPath({"", ""}), "");
  // dirName gives '/' for an entry directly under the root and '.' for a name without a slash.
  EXPECT_EQ(dirName("/usr/bin/brevane-client"), "/usr/bin");
  EXPECT_EQ(dirName("/x"), "/");
  EXPECT_EQ(dirName("x"), ".");
  EXPECT_EQ(baseName("/a/b/getbrevane.sh"), "getbrevane.sh");
}

TEST(Errors, WrapKeepsTheCauseReachable) {
  const Error root("Brevane is not installed");
  const Error sameText("Brevane is not installed");
  const Error wrapped = Error::wrap("start Brevane", root);
  EXPECT_EQ(wrapped.message(), "start Brevane: Brevane is not installed");
  EXPECT_TRUE(is(wrapped, root));
  // is() follows the wrap chain and compares error identity, so an equal message alone does not
  // match.
  EXPECT_FALSE(is(wrapped, sameText)) << "identity, not text, decides";
  EXPECT_TRUE(is(Error::wrap("outer", wrapped), root));

  // systemError appends the text for the errno value. hasCode finds that code through any number
  // of wraps.
  const Error sys = systemError("fork/exec /x", ENOENT);
  EXPECT_EQ(sys.message(), "fork/exec /x: no such file or directory");
  EXPECT_TRUE(hasCode(Error::wrap("detect", sys), ENOENT));
  EXPECT_FALSE(hasCode(wrapped, ENOENT));
  // A default-constructed Error is empty and converts to false.
  EXPECT_FALSE(Error());
}

}  // namespace
}  // namespace brevane::core
