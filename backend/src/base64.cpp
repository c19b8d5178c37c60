/*
 * Decodes standard padded Base64 and unpadded URL-safe Base64 into bytes, and encodes bytes as
 * unpadded URL-safe Base64. Both decoders reduce their input to bare symbols and share one
 * bit-accumulator loop, driven by a lookup table per alphabet that is built at compile time. The
 * standard decoder first requires whole groups of four and peels off at most two '=' signs. A
 * symbol outside the table, an impossible length or nonzero leftover bits yields nullopt, never a
 * partial result.
 */
#include "base64.h"

#include <array>
#include <cstdint>

namespace nudo::backend {
namespace {

constexpr int kInvalid = -1;

using DecodeTable = std::array<int8_t, 256>;

// Maps every byte value to its 6-bit symbol value and leaves every other byte at kInvalid; the two
// alphabets differ only in the symbols for 62 and 63.
constexpr DecodeTable make_table(char char62, char char63) {
  DecodeTable table{};
  for (auto& entry : table) entry = kInvalid;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<int8_t>(i);
    table['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<int8_t>(52 + i);
  table[static_cast<unsigned char>(char62)] = 62;
  table[static_cast<unsigned char>(char63)] = 63;
  return table;
}

constexpr DecodeTable kStandard = make_table('+', '/');
constexpr DecodeTable kUrlSafe = make_table('-', '_');

// Decodes unpadded symbols; a trailing group of 2 or 3 symbols must have zero spare bits.
std::optional<std::string> decode_symbols(std::string_view text, const DecodeTable& table) {
  // Four symbols carry 24 bits, or three bytes; a lone trailing symbol holds only 6 bits, too few
  // for a byte, so that remainder is always invalid, while remainders of 2 and 3 give 1 and 2
  // bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  for (unsigned char c : text) {
    const int value = table[c];
    if (value == kInvalid) return std::nullopt;
    // Only the low bit_count + 6 bits are ever read, so high bits shifting out of the 32-bit word
    // do no harm; for example "TQ" is 19 then 16, which makes 12 bits, emits the byte 0x4D and
    // leaves 4 zero bits.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  // The bits left after the last whole byte must be zero, so "TR", which leaves 0001, is rejected
  // and each byte string has one accepted spelling.
  if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Stripping stops after two '=' because a group of four never needs more; any extra '=' stays in
  // the text and fails as an invalid symbol.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode_symbols(text.substr(0, text.size() - padding), kStandard);
}

std::optional<std::string> decode_base64url(std::string_view text) {
  return decode_symbols(text, kUrlSafe);
}

std::string encode_base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  uint32_t bits = 0;
  int bit_count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      out.push_back(kAlphabet[(bits >> bit_count) & 0x3F]);
    }
  }
  // The 2 or 4 leftover bits are shifted up into a full symbol with zero low bits, exactly what
  // the spare-bit check in decode_symbols demands; one input byte gives 2 symbols and two give 3.
  if (bit_count > 0) out.push_back(kAlphabet[(bits << (6 - bit_count)) & 0x3F]);
  return out;
}

}  // namespace nudo::backend
