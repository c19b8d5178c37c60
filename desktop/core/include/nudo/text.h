// Text helpers shared by the sensing code of every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nudo {

// UTF-16 to UTF-8: valid surrogate pairs are joined, unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

bool is_valid_utf8(std::string_view bytes);

// The first max_chars Unicode scalar values of valid UTF-8 text.
std::string truncate_utf8(std::string_view text, std::size_t max_chars);

// The coarse word for a UI Automation control type id; "Element" for every unlisted id.
std::string_view control_type_word(int control_type_id);

// UI Automation control type ids that have their own word.
namespace control_type {
inline constexpr int kButton = 50000;
inline constexpr int kCheckBox = 50002;
inline constexpr int kComboBox = 50003;
inline constexpr int kEdit = 50004;
inline constexpr int kHyperlink = 50005;
inline constexpr int kListItem = 50007;
inline constexpr int kMenuItem = 50011;
inline constexpr int kText = 50020;
inline constexpr int kDocument = 50030;
inline constexpr int kOther = 0;  // any id not above
}  // namespace control_type

}  // namespace nudo
