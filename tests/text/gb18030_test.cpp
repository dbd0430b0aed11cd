// The table-driven conversions against the C library's iconv, converting the same inputs with the
// rule the program keeps for broken bytes: where iconv stops, one byte is skipped and U+FFFD
// stands for it.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/iconv_reference.h"
#include "text/gbk.h"

namespace lumetra {
namespace {

testing::IconvReference& iconv_to_gb18030() {
  static testing::IconvReference converter = testing::iconv_to_gb18030();
  return converter;
}
testing::IconvReference& iconv_to_utf8() {
  static testing::IconvReference converter = testing::iconv_to_utf8();
  return converter;
}

// The UTF-8 pattern for any value below 2^21, surrogates and values past U+10FFFF included.
std::string utf8_form(std::uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    s += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    s += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
          static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return s;
}

// Broken and odd pieces that both directions must replace (or keep) exactly as iconv does.
const std::vector<std::string>& odd_pieces() {
  static const std::vector<std::string> pieces = {
      std::string("\0", 1),  // NUL
      "\x80",
      "\xBF",
      "\xFE",
      "\xFF",  // stray bytes
      "\xC0\x80",
      "\xC1\xBF",
      "\xE0\x80\x80",
      "\xE0\x9F\xBF",
      "\xF0\x80\x80\x80",  // overlong
      "\xED\xA0\x80",
      "\xED\xBF\xBF",  // surrogates
      "\xF4\x90\x80\x80",
      "\xF7\xBF\xBF\xBF",  // past U+10FFFF
      "\xF8\x88\x80\x80\x80",
      "\xFC\x84\x80\x80\x80\x80",  // 5- and 6-byte forms
      "\xE4\xB8",
      "\xF0\x9F\x98",  // cut short
      "\xEF\xBF\xBE",
      "\xEF\xBF\xBF",
      "\xEE\x80\x80",
      "\xEF\xA3\xBF",  // U+FFFE/F, private use
      "\x81",
      "\x81\x30",
      "\x81\x30\x81",
      "\x81\x7F",
      "\x81\xFF",
      "\xA2\xA0",
      "\xFE\x51",
      "\x84\x31\xA4\x39",
      "\x84\x31\xA5\x30",
      "\x8F\x39\xFE\x39",
      "\xE3\x32\x9A\x35",
      "\xE3\x32\x9A\x36",
      "\xFE\x39\xFE\x39",
      "\x81\x30\x20\x30",
      "\x81\x30\x81\x20"};
  return pieces;
}

// Texts of valid characters, odd pieces and random bytes, in both encodings' terms.
std::vector<std::string> random_texts(bool gb18030, int count) {
  std::mt19937 random(20261214);
  std::vector<std::string> texts;
  for (int t = 0; t < count; ++t) {
    std::string text;
    for (int pieces = random() % 12; pieces >= 0; --pieces) {
      std::string piece;
      switch (random() % 6) {
        case 0:  // ASCII, often longer than a word of eight
          for (int k = random() % 20; k >= 0; --k) piece += static_cast<char>(0x20 + random() % 95);
          break;
        case 1:  // common Chinese
          for (int k = random() % 8; k >= 0; --k) piece += utf8_form(0x4E00 + random() % 0x5200);
          break;
        case 2:  // anywhere in Unicode
          piece = utf8_form(random() % 0x110000);
          break;
        case 3:
          piece = odd_pieces()[random() % odd_pieces().size()];
          break;
        default:  // random bytes
          for (int k = random() % 4; k >= 0; --k) piece += static_cast<char>(random());
          break;
      }
      // GB18030 texts take their valid pieces in GB18030; broken bytes stay broken either way.
      text += gb18030 && random() % 6 < 3 ? iconv_to_gb18030()(piece) : piece;
    }
    texts.push_back(text);
  }
  return texts;
}

// Each odd piece alone, between letters and twice before a `character`; then random texts.
template <typename Convert>
void expect_odd_texts_as_iconv(Convert convert, testing::IconvReference& iconv, bool gb18030,
                               const std::string& character) {
  for (const std::string& piece : odd_pieces()) {
    for (const std::string& text : {piece, "a" + piece + "b", piece + piece + character})
      EXPECT_EQ(convert(text), iconv(text)) << ::testing::PrintToString(text);
  }
  for (const std::string& text : random_texts(gb18030, 3000))
    ASSERT_EQ(convert(text), iconv(text)) << ::testing::PrintToString(text);
}

TEST(Gb18030, EncodesAsIconvDoes) {
  // Every character in runs of 4,096, the surrogates among them; then a spread of the values
  // past U+10FFFF that a four-byte pattern can carry (each of their bytes is an error to iconv,
  // which is slow at errors).
  for (std::uint32_t start = 0; start < 0x110000; start += 4096) {
    std::string utf8;
    for (std::uint32_t c = start; c < start + 4096; ++c) utf8 += utf8_form(c);
    ASSERT_EQ(utf8_to_gb18030(utf8), iconv_to_gb18030()(utf8)) << std::hex << "from U+" << start;
  }
  std::string past;
  for (std::uint32_t c = 0x110000; c < 0x200000; c += 251) past += utf8_form(c);
  EXPECT_EQ(utf8_to_gb18030(past), iconv_to_gb18030()(past));
  expect_odd_texts_as_iconv(utf8_to_gb18030, iconv_to_gb18030(), false, "\xE4\xB8\x80");
  // The rule, spelled out once: each byte of a broken sequence stands as U+FFFD.
  EXPECT_EQ(utf8_to_gb18030("a\xE4\xB8"
                            "b\xF0\x9F\x98\x80"),
            "a\x84\x31\xA4\x37\x84\x31\xA4\x37"
            "b\x94\x39\xFC\x36");
}

TEST(Gb18030, DecodesAsIconvDoes) {
  for (unsigned b = 0; b <= 0xFF; ++b) {
    const std::string text(1, static_cast<char>(b));
    EXPECT_EQ(gb18030_to_utf8(text), iconv_to_utf8()(text)) << b;
  }
  // Every pair, each followed by a line break so that pairs are read one by one.
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    std::string text;
    for (unsigned trail = 0; trail <= 0xFF; ++trail)
      text += {static_cast<char>(lead), static_cast<char>(trail), '\n'};
    ASSERT_EQ(gb18030_to_utf8(text), iconv_to_utf8()(text)) << std::hex << "lead " << lead;
  }
  // Every four-byte code: the basic plane's, the gap after it, the planes beyond and past them.
  for (unsigned b0 = 0x81; b0 <= 0xFE; ++b0) {
    std::string text;
    for (unsigned b1 = 0x30; b1 <= 0x39; ++b1)
      for (unsigned b2 = 0x81; b2 <= 0xFE; ++b2)
        for (unsigned b3 = 0x30; b3 <= 0x39; ++b3)
          text += {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                   static_cast<char>(b3)};
    ASSERT_EQ(gb18030_to_utf8(text), iconv_to_utf8()(text)) << std::hex << "lead " << b0;
  }
  expect_odd_texts_as_iconv(gb18030_to_utf8, iconv_to_utf8(), true, "\xB0\xA1");
  EXPECT_EQ(gb18030_to_utf8("a\x81\x30"
                            "b\xFE\x51"),
            "a\xEF\xBF\xBD"
            "0b\xF0\xA0\x82\x87");
}

TEST(Gb18030, AChineseTextGoesThereAndBack) {
  const std::string utf8 =
      "第一章　山雨欲来\n\n　　天色将明，他推开门走了出去。路很长，风很大——“走吧！”她说。"
      "（未完待续，求月票～）Chapter 12: 𠀀😀 ½ € ™ ①②③ 〇 ㈠ ﹏ ￥100.00\r\n";
  const Text gb18030 = utf8_to_gb18030(utf8);
  EXPECT_EQ(gb18030, iconv_to_gb18030()(utf8));
  EXPECT_EQ(gb18030_to_utf8(gb18030), utf8);
  EXPECT_EQ(utf8_to_gb18030("天色将明，他推开门"), (gbk<"天色将明，他推开门">()));
}

}  // namespace
}  // namespace lumetra
