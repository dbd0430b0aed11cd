// UTF-8 <-> GB18030 by the tables of gbk.cpp: ASCII runs are copied whole, every other character
// costs one table load and one four-byte copy.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "text/gbk.h"

namespace lumetra {
namespace {

using gbk_detail::CodeBytes;
using gbk_detail::Gb18030Tables;

constexpr CodeBytes kGb18030Replacement = {{'\x84', '\x31', '\xA4', '\x37'}, 4};  // U+FFFD
constexpr CodeBytes kUtf8Replacement = {{'\xEF', '\xBF', '\xBD', 0}, 3};

// The loops write through `at` up to `end`, both kept in locals: written bytes (char, which may
// alias anything) would make the compiler reload them from an object after every character.
// Makes room for `n` more bytes, the pointers following the text when it grows.
inline void room(std::string& text, char*& at, char*& end, std::size_t n) {
  if (static_cast<std::size_t>(end - at) >= n) [[likely]]
    return;
  const auto done = static_cast<std::size_t>(at - text.data());
  text.resize(std::max(text.size() * 2, done + n));
  at = text.data() + done;
  end = text.data() + text.size();
}

// Needs room for four bytes: all four are copied, `code.size` of them kept.
inline char* put(char* at, const CodeBytes& code) {
  std::memcpy(at, code.bytes, 4);
  return at + code.size;
}

std::string finish(std::string& text, const char* at) {
  text.resize(static_cast<std::size_t>(at - text.data()));
  return std::move(text);
}

// The ASCII run from `i` on, both sides write it as it is: looked at eight bytes at a time.
inline void copy_ascii(const unsigned char* in, std::size_t n, std::size_t& i, std::string& text,
                       char*& at, char*& end) {
  const std::size_t start = i;
  for (std::uint64_t word; i + 8 <= n; i += 8) {
    std::memcpy(&word, in + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < n && in[i] < 0x80) ++i;
  room(text, at, end, i - start);
  std::memcpy(at, in + start, i - start);
  at += i - start;
}

bool continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The character of the UTF-8 sequence at `p` (`left` bytes there) and its length, or 0 when it
// is none: a stray or missing continuation byte, an overlong form, a code point past U+10FFFF, a
// 5- or 6-byte form, a sequence cut off by the end. (Surrogates have no code in the table.)
std::size_t utf8_char(const unsigned char* p, std::size_t left, char32_t& c) {
  const unsigned b = p[0];
  if (b < 0xC2) return 0;
  if (b < 0xE0) {
    if (left < 2 || !continuation(p[1])) return 0;
    c = (b & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (b < 0xF0) {
    if (left < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
    c = (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return c < 0x800 ? 0 : 3;
  }
  if (b < 0xF5) {
    if (left < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
    c = (b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
    return c < 0x10000 || c > 0x10FFFF ? 0 : 4;
  }
  return 0;
}

// The code of a character past the basic plane: its own two-byte one if it has one, else the
// numbered four-byte code.
CodeBytes beyond_code(const Gb18030Tables& tables, char32_t c) {
  for (const auto& [own, code] : tables.beyond_own)
    if (own == c) return code;
  const unsigned n = c - 0x10000 + gbk_detail::kFourByteBeyond;
  return {{static_cast<char>(0x81 + n / 12600), static_cast<char>(0x30 + n / 1260 % 10),
           static_cast<char>(0x81 + n / 10 % 126), static_cast<char>(0x30 + n % 10)},
          4};
}

}  // namespace

Text utf8_to_gb18030(std::string_view utf8) {
  const Gb18030Tables& tables = gbk_detail::gb18030_tables();
  const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::string text(n + 16, '\0');  // Chinese shrinks from three bytes to two, ASCII stays
  char* at = text.data();
  char* end = at + text.size();
  for (std::size_t i = 0; i < n;) {
    if (in[i] < 0x80) {
      copy_ascii(in, n, i, text, at, end);
      continue;
    }
    room(text, at, end, 4);
    char32_t c = 0;
    const std::size_t length = utf8_char(in + i, n - i, c);
    const CodeBytes code = length == 0   ? CodeBytes{}
                           : c < 0x10000 ? tables.from_bmp[c]
                                         : beyond_code(tables, c);
    if (code.size == 0) {
      at = put(at, kGb18030Replacement);
      ++i;
    } else {
      at = put(at, code);
      i += length;
    }
  }
  return finish(text, at);
}

std::string gb18030_to_utf8(std::string_view gb18030) {
  const Gb18030Tables& tables = gbk_detail::gb18030_tables();
  const auto* in = reinterpret_cast<const unsigned char*>(gb18030.data());
  const std::size_t n = gb18030.size();
  std::string text(n + n / 2 + 16, '\0');  // Chinese grows from two bytes to three
  char* at = text.data();
  char* end = at + text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned b = in[i];
    if (b < 0x80) {
      copy_ascii(in, n, i, text, at, end);
      continue;
    }
    room(text, at, end, 4);
    if (i + 1 < n) {
      const unsigned second = in[i + 1];
      if (second - 0x30u >= 10) {
        const CodeBytes& utf8 = tables.from_pair[(b & 0x7F) << 8 | second];
        if (utf8.size != 0) {
          at = put(at, utf8);
          i += 2;
          continue;
        }
      } else if (i + 3 < n && b - 0x81u < 0x7E && in[i + 2] - 0x81u < 0x7E &&
                 in[i + 3] - 0x30u < 10) {
        const unsigned number =
            ((b - 0x81) * 10 + second - 0x30) * 1260 + (in[i + 2] - 0x81) * 10 + in[i + 3] - 0x30;
        if (number < gbk_detail::kFourByteBasic && tables.from_four[number].size != 0) {
          at = put(at, tables.from_four[number]);
          i += 4;
          continue;
        }
        if (number - gbk_detail::kFourByteBeyond < 0x100000) {
          at = put_utf8(at, static_cast<char32_t>(0x10000 + number - gbk_detail::kFourByteBeyond));
          i += 4;
          continue;
        }
      }
    }
    at = put(at, kUtf8Replacement);
    ++i;
  }
  return finish(text, at);
}

}  // namespace lumetra
