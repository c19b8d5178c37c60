/*
 * Checks the text helpers: UTF-16 to UTF-8 conversion, UTF-8 validation, truncation by scalar
 * values, and the mapping from numeric control type ids to words. Each check is table-driven, with
 * one call per row.
 */
#include <gtest/gtest.h>

#include "nudo/text.h"

namespace nudo {
namespace {

TEST(Text, Utf16DecodingJoinsPairsAndReplacesLoneSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  // Every lone surrogate becomes one three-byte replacement sequence: high, low, one at the end,
  // or a low followed by a high. A valid pair becomes a single four-byte sequence.
  const Case cases[] = {
      {u"notepad.exe", "notepad.exe"},
      {u"caf\u00e9", "caf\xC3\xA9"},
      {u"\u6587\u5b57", "\xE6\x96\x87\xE5\xAD\x97"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // valid pair
      {std::u16string{u'a', char16_t(0xD800), u'b'},
       "a\xEF\xBF\xBD"
       "b"},                                                      // lone high
      {std::u16string{char16_t(0xDC00), u'x'}, "\xEF\xBF\xBDx"},  // lone low
      {std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},         // high at the end
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed
      {std::u16string(1, u'\0'), std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_to_utf8(c.in), c.out);
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // Each of these byte strings must be rejected, including the last one, which is cut off after
  // valid text.
  for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "a\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(Text, TruncateCountsScalarValuesNotBytes) {
  EXPECT_EQ(truncate_utf8("abcdef", 3), "abc");
  EXPECT_EQ(truncate_utf8("ab", 3), "ab");
  // The limit counts characters, not bytes: three multi-byte sequences of different lengths are
  // kept whole, and only the trailing z is cut.
  EXPECT_EQ(truncate_utf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 3),
            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // A zero limit gives an empty string.
  EXPECT_EQ(truncate_utf8("abc", 0), "");
}

TEST(Text, ControlTypeWords) {
  const std::pair<int, std::string_view> table[] = {
      {50000, "Button"},   {50002, "Checkbox"}, {50003, "Dropdown"}, {50004, "Edit"},
      {50005, "Link"},     {50007, "ListItem"}, {50011, "MenuItem"}, {50020, "Text"},
      {50030, "Document"}, {50001, "Element"},  {50006, "Element"},  {50008, "Element"},
      {0, "Element"},      {-1, "Element"},
  };
  // Ids absent from the mapping fall back to Element, including ones lying between listed ids,
  // zero and negatives.
  for (const auto& [id, word] : table) EXPECT_EQ(control_type_word(id), word) << id;
}

}  // namespace
}  // namespace nudo
