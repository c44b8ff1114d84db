#include "data/unicode_trim.h"

#include <string>

#include <gtest/gtest.h>

namespace kuvo {
namespace {

TEST(UnicodeTrimTest, StripsUnicodeWhitespaceFromBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"user@kuvo.run", "user@kuvo.run"},
      {"  user@kuvo.run\t\r\n", "user@kuvo.run"},
      {"\v\fx\x1C", "x\x1C"},  // only the white-space controls go
      {"\u00A0x\u0085", "x"},
      {"\u3000用户\u3000", "用户"},  // ideographic space, as a Chinese IME types it
      {"\uFEFFx\u2028\u2029", "x"},
      {"\u1680\u2000\u200A x \u202F\u205F", "x"},
      {"a b", "a b"},                      // inner white space stays
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {" \u00A0 \u3000 ", ""},
      {"x\xE3\x80", "x\xE3\x80"},  // a cut-off sequence is not white space
      {"\xA0x", "\xA0x"},          // nor a stray continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trimUnicodeWhitespace(c.text), c.trimmed);
  }
}

}  // namespace
}  // namespace kuvo
