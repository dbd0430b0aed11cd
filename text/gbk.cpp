#include "text/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace lumetra {
namespace {

// Descriptors are opened once and kept: opening one loads the converter module and closing the
// last one unloads it, which is slow and, done by several threads at once, races inside the C
// library's module loader. A descriptor holds shift state, so each is used under its mutex.
struct Converter {
  std::mutex mutex;
  iconv_t cd;
};

// One opening at a time across the process: the module loader is not to be raced.
std::mutex& opening() {
  static std::mutex mutex;
  return mutex;
}

Converter& converter(const char* to, const char* from) {
  std::lock_guard lock(opening());
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert GBK");
  return *new Converter{{}, cd};
}

// The one character that `size` bytes decode into whole through `cd` (to UTF-32LE), or 0.
char32_t one_char(iconv_t cd, const char* bytes, std::size_t size) {
  char in[4];
  std::memcpy(in, bytes, size);
  unsigned char out[8];
  char* inp = in;
  char* outp = reinterpret_cast<char*>(out);
  std::size_t inleft = size, outleft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
  // Only bytes that decode whole into exactly one character are a character of their own.
  if (r == static_cast<std::size_t>(-1) || inleft != 0 || sizeof out - outleft != 4) return 0;
  return out[0] | out[1] << 8 | out[2] << 16 | char32_t(out[3]) << 24;
}

// The character of each four-byte code of the basic plane, by its number, or 0.
const std::array<char32_t, gbk_detail::kFourByteBasic>& four_byte_table() {
  static const auto* table = [] {
    auto* t = new std::array<char32_t, gbk_detail::kFourByteBasic>{};
    static Converter& conv = converter("UTF-32LE", "GB18030");
    for (unsigned n = 0; n < t->size(); ++n) {
      const char in[4] = {static_cast<char>(0x81 + n / 12600),
                          static_cast<char>(0x30 + n / 1260 % 10),
                          static_cast<char>(0x81 + n / 10 % 126), static_cast<char>(0x30 + n % 10)};
      (*t)[n] = one_char(conv.cd, in, 4);
    }
    return t;
  }();
  return *table;
}

gbk_detail::CodeBytes utf8_bytes(char32_t c) {
  gbk_detail::CodeBytes u{};
  if (c) u.size = static_cast<unsigned char>(put_utf8(u.bytes, c) - u.bytes);
  return u;
}

// GB18030's codes of the characters in `chars` (UTF-32LE), in one conversion: its output is cut
// at the codes' own boundaries (a byte below 0x80 alone; a digit second byte makes four bytes,
// any other two). A character iconv refuses keeps the size 0.
void encode_all(iconv_t cd, const std::vector<char32_t>& chars, gbk_detail::CodeBytes* codes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* inp = reinterpret_cast<char*>(const_cast<char32_t*>(chars.data()));
  std::size_t inleft = chars.size() * 4;
  std::string out(chars.size() * 4, '\0');
  for (std::size_t next = 0; next < chars.size();) {
    char* outp = out.data();
    std::size_t outleft = out.size();
    const bool stopped = iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1);
    const std::size_t done = chars.size() - inleft / 4;
    const auto* p = reinterpret_cast<const unsigned char*>(out.data());
    for (; next < done; ++next) {
      const unsigned char size = p[0] < 0x80 ? 1 : p[1] - 0x30u < 10 ? 4 : 2;
      if (p + size > reinterpret_cast<const unsigned char*>(outp))
        throw std::logic_error("iconv's GB18030 output does not follow its input");
      std::memcpy(codes[next].bytes, p, size);
      codes[next].size = size;
      p += size;
    }
    if (p != reinterpret_cast<const unsigned char*>(outp))
      throw std::logic_error("iconv's GB18030 output does not follow its input");
    if (!stopped) break;
    if (errno != EILSEQ) throw std::logic_error("iconv cannot encode GB18030");
    ++next;  // no code of its own: stays empty
    inp += 4;
    inleft -= 4;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace

const gbk_detail::Gb18030Tables& gbk_detail::gb18030_tables() {
  static const auto* tables = [] {
    auto* t = new Gb18030Tables{};
    // Every character of the basic plane at once (surrogates among them, which iconv refuses).
    std::vector<char32_t> bmp(65536);
    for (char32_t c = 0; c < bmp.size(); ++c) bmp[c] = c;
    static Converter& encoder = converter("GB18030", "UTF-32LE");
    encode_all(encoder.cd, bmp, t->from_bmp.data());

    static Converter& decoder = converter("UTF-32LE", "GB18030");
    std::vector<char32_t> beyond;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      for (unsigned trail = 0; trail <= 0xFF; ++trail) {
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        const char32_t c = one_char(decoder.cd, in, 2);
        t->from_pair[(lead & 0x7F) << 8 | trail] = utf8_bytes(c);
        if (c >= 0x10000) beyond.push_back(c);
      }
    }
    const auto& four = four_byte_table();
    for (unsigned n = 0; n < four.size(); ++n) {
      t->from_four[n] = utf8_bytes(four[n]);
      if (four[n] >= 0x10000) beyond.push_back(four[n]);
    }
    // A character past the basic plane that a shorter code reads as is written with iconv's
    // choice, which need not be its numbered four-byte code.
    std::vector<CodeBytes> codes(beyond.size());
    encode_all(encoder.cd, beyond, codes.data());
    for (std::size_t i = 0; i < beyond.size(); ++i) t->beyond_own.emplace_back(beyond[i], codes[i]);
    return t;
  }();
  return *tables;
}

// Pairs are indexed by (lead << 8 | trail); 0 marks a pair that code page 936 does not define.
const std::array<char32_t, 65536>& gbk_detail::pair_table() {
  static const auto* table = [] {
    auto* t = new std::array<char32_t, 65536>{};
    static Converter& conv = converter("UTF-32LE", "CP936");
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      for (unsigned trail = 0; trail <= 0xFF; ++trail) {
        const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        (*t)[lead << 8 | trail] = one_char(conv.cd, in, 2);
      }
    }
    return t;
  }();
  return *table;
}

Text utf8_to_gbk(std::string_view utf8) {
  static Converter& conv = converter("CP936", "UTF-8");
  std::lock_guard lock(conv.mutex);
  iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
  Text out(utf8.size() * 2 + 4, '\0');
  char* inp = const_cast<char*>(utf8.data());
  char* outp = out.data();
  std::size_t inleft = utf8.size(), outleft = out.size();
  if (iconv(conv.cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1))
    throw std::invalid_argument("text has no GBK form: " + std::string(utf8));
  out.resize(out.size() - outleft);
  return out;
}

char32_t four_byte_char(std::string_view text, std::size_t i) {
  if (i + 3 >= text.size()) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data() + i);
  auto digit = [](unsigned char c) { return c >= 0x30 && c <= 0x39; };
  if (!is_lead_byte(b[0]) || !digit(b[1]) || !is_lead_byte(b[2]) || !digit(b[3])) return 0;
  const unsigned linear =
      ((b[0] - 0x81u) * 10 + (b[1] - 0x30u)) * 1260 + (b[2] - 0x81u) * 10 + (b[3] - 0x30u);
  // Beyond the basic plane the characters follow one another from 0x90308130 on.
  if (linear >= gbk_detail::kFourByteBeyond) {
    const unsigned c = 0x10000 + linear - gbk_detail::kFourByteBeyond;
    return c <= 0x10FFFF ? c : 0;
  }
  // Within it they fill the gaps GBK leaves, in ranges: the converter's table, built once.
  if (linear >= gbk_detail::kFourByteBasic) return 0;
  return four_byte_table()[linear];
}

std::string gbk_to_utf8(std::string_view gbk, std::string_view replacement) {
  std::string out;
  out.reserve(gbk.size() * 3 / 2);
  for (std::size_t i = 0; i < gbk.size();) {
    auto b = static_cast<unsigned char>(gbk[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A pair's second byte is never a digit: only lead, digit, ... may be a four-byte character.
    const bool digit = i + 1 < gbk.size() && static_cast<unsigned char>(gbk[i + 1] - '0') < 10;
    if (const char32_t four = digit ? four_byte_char(gbk, i) : 0) {
      append_utf8(out, four);
      i += 4;
      continue;
    }
    const std::size_t size = char_size(gbk, i);
    char32_t c = size == 2 ? gbk_char(b, static_cast<unsigned char>(gbk[i + 1])) : 0;
    if (c) {
      append_utf8(out, c);
    } else {
      for (std::size_t k = 0; k < size; ++k) out.append(replacement);
    }
    i += size;
  }
  return out;
}

}  // namespace lumetra
