#include "text/gbk.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(Gbk, LiteralsBecomeCodePage936Bytes) {
  EXPECT_EQ(gbk<"等待">(), "\xB5\xC8\xB4\xFD");
  EXPECT_EQ((gbk<"下载完成">()), "\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9");
  EXPECT_EQ(gbk<"·">(), "\xA1\xA4");                       // middle dot
  EXPECT_EQ(gbk<"，（）">(), "\xA3\xAC\xA3\xA8\xA3\xA9");  // full-width comma and parentheses
  EXPECT_EQ(gbk<"Ｘ２３．">(), "\xA3\xD8\xA3\xB2\xA3\xB3\xA3\xAE");
  EXPECT_EQ(gbk<"abc">(), "abc");
  EXPECT_EQ(&gbk<"abc">(), &gbk<"abc">());  // converted once per literal
  EXPECT_THROW(utf8_to_gbk("\xF0\x9F\x98\x80"), std::invalid_argument);  // an emoji
}

TEST(Gbk, DecodesPairsAndReplacesWhatIsUndefined) {
  EXPECT_EQ(gbk_char(0xB0, 0xA1), U'\u554A');
  EXPECT_EQ(gbk_char(0xA1, 0xA1), U'\u3000');
  EXPECT_EQ(gbk_char(0x81, 0x7F), 0u);
  EXPECT_EQ(gbk_char(0xFF, 0xFF), 0u);
  EXPECT_EQ(gbk_to_utf8("a\xB0\xA1"), "a\xE5\x95\x8A");
  EXPECT_EQ(gbk_to_utf8("\x81\x7F"
                        "b\xB0",
                        "?"),
            "?\x7F"
            "b?");
  // Each byte that does not decode stands for itself; the readable characters stay.
  EXPECT_EQ(gbk_to_utf8("\xBB\xB5\x80\xFF\x81", "_"), "坏___");
  EXPECT_EQ(gbk_to_utf8("\xA2\xA0"
                        "a\x81<",
                        "_"),
            "__a_<");  // an undefined pair, a lone lead
  EXPECT_EQ(gbk_to_utf8(utf8_to_gbk("第一章 开端")), "第一章 开端");
}

TEST(Gb18030, FourByteCharactersDecodeAndTheRestStaysAsItWas) {
  struct Case {
    const char* bytes;
    char32_t expected;
  };
  for (const Case& c :
       {Case{"\x81\x30\x81\x30", 0x80}, Case{"\x94\x39\xFC\x36", 0x1F600},
        Case{"\x95\x32\x82\x36", 0x20000}, Case{"\x90\x30\x81\x30", 0x10000},
        Case{"\x81\x39\xEE\x39", 0x3400}, Case{"\x84\x31\xA4\x39", 0xFFFF},
        Case{"\xE3\x32\x9A\x35", 0x10FFFF}, Case{"\xE3\x32\x9A\x36", 0},
        Case{"\x81\x30\x41\x30", 0}, Case{"\x81\x30\x81", 0}, Case{"\xB0\xA1\xB0\xA1", 0}})
    EXPECT_EQ(four_byte_char(c.bytes, 0), c.expected) << c.bytes;
  // Every character there is goes to GB18030 and back; GBK's own keep their bytes.
  const std::string utf8 = "\xC2\x80 甲😀乙𠀀☃\xEF\xBF\xBF";
  const Text gb18030 = utf8_to_gb18030(utf8);
  EXPECT_EQ(gb18030_to_utf8(gb18030), utf8);
  EXPECT_EQ(gbk_to_utf8(gb18030), utf8);
  EXPECT_EQ(utf8_to_gb18030("甲乙"), gbk<"甲乙">());
  // A byte that is no UTF-8 becomes U+FFFD, and the text around it stays.
  EXPECT_EQ(gb18030_to_utf8(utf8_to_gb18030("a\xFF"
                                            "b")),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace lumetra
