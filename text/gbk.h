// Conversions between code page 936 and Unicode, for the few places that must know a character:
// writing the system's Chinese literals readably in UTF-8 source, regex matching, display and the
// EPUB.
//
// Usage: `gbk<"开始采集">()` gives the GBK bytes of a literal, converted once per literal.
// `utf8_to_gbk` and `gbk_to_utf8` convert whole texts; `gbk_char` decodes one double-byte pair
// and `append_utf8` (or `put_utf8`, into a buffer) encodes one character.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace lumetra {

// UTF-8 to GBK. Throws std::invalid_argument when a character has no GBK form, since every
// caller converts a literal of the program itself.
Text utf8_to_gbk(std::string_view utf8);

// GBK to UTF-8, character by character under the double-byte rule (and GB18030's four-byte
// characters). Each byte of a character that code page 936 does not define becomes
// `replacement` (empty: dropped), so display never fails and the readable characters around a
// broken one stay.
std::string gbk_to_utf8(std::string_view gbk, std::string_view replacement = "\xEF\xBF\xBD");

// UTF-8 to GB18030 and back, for the sites whose pages are not in GBK: GB18030 writes every
// character, with GBK's own bytes for GBK's characters, so such a page's text goes through the
// same text operations and the same job as any other. Where a byte starts no character (or one
// the other side cannot write), that one byte becomes U+FFFD and the next byte is read afresh,
// exactly as the C library's iconv gives it with that rule. Any thread; by tables built from
// iconv at their first use (gb18030.cpp), since iconv itself was a sixth of a UTF-8 site's job.
Text utf8_to_gb18030(std::string_view utf8);
std::string gb18030_to_utf8(std::string_view gb18030);

namespace gbk_detail {
// The table behind `gbk_char`, by (lead << 8 | trail), built at its first use; not for callers.
const std::array<char32_t, 65536>& pair_table();

// One character's bytes in the other encoding and their count (0: it has none), so that a
// character converts by one table load and one four-byte copy.
struct CodeBytes {
  char bytes[4];
  unsigned char size;
};

// GB18030's four-byte codes are numbered: ((b0 - 0x81) * 10 + b1 - 0x30) * 1260 +
// (b2 - 0x81) * 10 + b3 - 0x30. Those of the basic plane are below `kFourByteBasic`; from
// `kFourByteBeyond` on, the characters past it follow one another.
inline constexpr unsigned kFourByteBasic = 4 * 12600;               // 0x81308130 to 0x8439FE39
inline constexpr unsigned kFourByteBeyond = (0x90 - 0x81) * 12600;  // 0x90308130 is U+10000

// GB18030's mapping as iconv has it, built once at the first use (thread-safe); not for callers.
struct Gb18030Tables {
  // A basic-plane character's GB18030 code.
  std::array<CodeBytes, 65536> from_bmp;
  // The UTF-8 of a two-byte code, by (lead & 0x7F) << 8 | trail, and of a four-byte code of the
  // basic plane, by its number.
  std::array<CodeBytes, 32768> from_pair;
  std::array<CodeBytes, kFourByteBasic> from_four;
  // The few characters past the basic plane that a shorter code reads as too, with the code iconv
  // writes for them (not their numbered four-byte one).
  std::vector<std::pair<char32_t, CodeBytes>> beyond_own;
};
const Gb18030Tables& gb18030_tables();
}  // namespace gbk_detail

// The Unicode character of a double-byte pair, or 0 when code page 936 does not define it.
// Backed by a table built once, so decoding a page costs one lookup per character (inline: a
// chapter's EPUB document decodes every character on a worker's way).
inline char32_t gbk_char(unsigned char lead, unsigned char trail) {
  static const std::array<char32_t, 65536>& table = gbk_detail::pair_table();
  return table[lead << 8 | trail];
}

// A GB18030 four-byte character at `i` (lead, digit, lead, digit): its Unicode character, or 0
// when there is none there. GBK has no such sequence, so its texts never hold one; a GB18030
// site's text does, for every character beyond GBK (an emoji, a rare ideograph), and
// `gbk_to_utf8` and the EPUB decode them.
char32_t four_byte_char(std::string_view text, std::size_t i);

// Writes the UTF-8 bytes of `c` (one to four) at `at`; where they end.
inline char* put_utf8(char* at, char32_t c) {
  if (c < 0x80) {
    *at++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *at++ = static_cast<char>(0xC0 | c >> 6);
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *at++ = static_cast<char>(0xE0 | c >> 12);
    *at++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | c >> 18);
    *at++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *at++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *at++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return at;
}

// Appends the UTF-8 bytes of `c`, for conversions that do more than `gbk_to_utf8` on the way.
inline void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(put_utf8(bytes, c) - bytes));
}

template <std::size_t N>
struct Utf8Literal {
  char bytes[N];
  consteval Utf8Literal(const char (&s)[N]) { std::copy_n(s, N, bytes); }
  std::string_view view() const { return {bytes, N - 1}; }
};

template <Utf8Literal S>
const Text& gbk() {
  static const Text converted = utf8_to_gbk(S.view());
  return converted;
}

}  // namespace lumetra
