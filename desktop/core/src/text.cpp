/*
 * Converts UTF-16 to UTF-8, validates UTF-8 and cuts UTF-8 text to a character count, the last two
 * through one strict sequence-length check. It also maps control type ids to display words.
 * Unpaired surrogates become U+FFFD on conversion, and malformed bytes count as one character each
 * when truncating.
 */
#include "nudo/text.h"

#include <cstdint>

namespace nudo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Chooses 1 to 4 bytes by range; U+00E9 becomes 0xC3 0xA9, that is 0xC0|3 then 0x80|0x29.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not well formed
// (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Narrowing the second byte excludes overlong forms after E0 and F0, surrogates after ED and
  // values past U+10FFFF after F4; C0, C1 and F5 upward never start a sequence.
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed, and this check comes before any byte
  // past the end is read.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const char32_t c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      // A high surrogate at the end or before a non-low unit, and any lone low surrogate, each
      // become one U+FFFD.
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  // Empty input is valid; the first malformed sequence makes the whole text invalid.
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string truncate_utf8(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
    const std::size_t length = utf8_sequence_length(text, i);
    // A malformed byte advances by one and still counts as a character, so the loop always
    // progresses and no well-formed sequence is split; "é" with max_chars 1 keeps both bytes.
    i += length == 0 ? 1 : length;
  }
  // max_chars 0 returns an empty string.
  return std::string(text.substr(0, i));
}

std::string_view control_type_word(int id) {
  switch (id) {
    case control_type::kButton:
      return "Button";
    case control_type::kCheckBox:
      return "Checkbox";
    case control_type::kComboBox:
      return "Dropdown";
    case control_type::kEdit:
      return "Edit";
    case control_type::kHyperlink:
      return "Link";
    case control_type::kListItem:
      return "ListItem";
    case control_type::kMenuItem:
      return "MenuItem";
    case control_type::kText:
      return "Text";
    case control_type::kDocument:
      return "Document";
    // Any id without its own word falls back to "Element".
    default:
      return "Element";
  }
}

}  // namespace nudo
