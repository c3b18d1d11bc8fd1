#include "util/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace vrk {
namespace {

TEST(Quote, EscapesWhatCannotBeShownAsItIs) {
  struct Case {
    std::string input;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"bakup", R"("bakup")"},
      {"it's \"x\"", R"("it's \"x\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("\0\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6\""},
      // Bytes that are not UTF-8: a stray byte, a cut sequence, an overlong
      // form and an encoded surrogate each show byte by byte.
      {"a\xff", R"("a\xff")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      // A right-to-left override would reorder the rest of the log line.
      {"abc\xe2\x80\xae"
       "def",
       R"("abc\u202edef")"},
      {"\xc2\x85\xc2\xa0\xef\xbb\xbf", R"("\u0085\u00a0\ufeff")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.input), c.quoted) << c.input;
}

TEST(QuoteRune, UsesSingleQuotesAndEscapesTheSingleQuote) {
  struct Case {
    char32_t rune;
    std::string quoted;
  };
  const Case cases[] = {
      {U'x', "'x'"},
      {U'\'', R"('\'')"},
      {U'"', R"('"')"},
      {U'\\', R"('\\')"},
      {U'\n', R"('\n')"},
      {U'\x01', R"('\x01')"},
      {U'\u00e9', "'\xc3\xa9'"},
      {U'\u202e', R"('\u202e')"},
      {0x110000, "'\xef\xbf\xbd'"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteRune(c.rune), c.quoted) << static_cast<unsigned>(c.rune);
}

}  // namespace
}  // namespace vrk
