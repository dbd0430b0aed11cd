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

}  // namespace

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

namespace {

// The whole-text converters of a direction: descriptors taken by one conversion at a time and
// kept for the next, so that the job's workers convert their pages side by side rather than in
// turn behind one lock. Never closed (see `Converter`); there are at most as many as threads
// that ever converted at once.
class ConverterPool {
 public:
  ConverterPool(const char* to, const char* from) : to_(to), from_(from) {}
  iconv_t take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        iconv_t cd = idle_.back();
        idle_.pop_back();
        return cd;
      }
    }
    std::lock_guard lock(opening());
    iconv_t cd = iconv_open(to_, from_);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert GBK");
    return cd;
  }
  void give(iconv_t cd) {
    std::lock_guard lock(mutex_);
    idle_.push_back(cd);
  }

 private:
  const char* to_;
  const char* from_;
  std::mutex mutex_;
  std::vector<iconv_t> idle_;
};

// Converts a whole text; a sequence the source cannot hold becomes U+FFFD in the target (both
// targets write every character), so a page with a broken byte still gives its other text.
std::string convert(ConverterPool& pool, std::string_view in, std::string_view bad) {
  struct Taken {
    ConverterPool& pool;
    iconv_t cd;
    ~Taken() { pool.give(cd); }
  } taken{pool, pool.take()};
  iconv_t cd = taken.cd;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out(in.size() * 2 + 16, '\0');
  char* inp = const_cast<char*>(in.data());
  char* outp = out.data();
  std::size_t inleft = in.size(), outleft = out.size();
  while (inleft > 0) {
    if (iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG || outleft < bad.size()) {
      const std::size_t done = out.size() - outleft;
      out.resize(out.size() * 2 + bad.size());
      outp = out.data() + done;
      outleft = out.size() - done;
      continue;
    }
    // EILSEQ or EINVAL: one byte is skipped and stands as the replacement character.
    std::memcpy(outp, bad.data(), bad.size());
    outp += bad.size();
    outleft -= bad.size();
    ++inp;
    --inleft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - outleft);
  return out;
}

}  // namespace

Text utf8_to_gb18030(std::string_view utf8) {
  static ConverterPool& pool = *new ConverterPool("GB18030", "UTF-8");
  return convert(pool, utf8, "\x84\x31\xA4\x37");  // U+FFFD
}

std::string gb18030_to_utf8(std::string_view gb18030) {
  static ConverterPool& pool = *new ConverterPool("UTF-8", "GB18030");
  return convert(pool, gb18030, "\xEF\xBF\xBD");
}

char32_t four_byte_char(std::string_view text, std::size_t i) {
  if (i + 3 >= text.size()) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data() + i);
  auto digit = [](unsigned char c) { return c >= 0x30 && c <= 0x39; };
  if (!is_lead_byte(b[0]) || !digit(b[1]) || !is_lead_byte(b[2]) || !digit(b[3])) return 0;
  const unsigned linear =
      ((b[0] - 0x81u) * 10 + (b[1] - 0x30u)) * 1260 + (b[2] - 0x81u) * 10 + (b[3] - 0x30u);
  // Beyond the basic plane the characters follow one another from 0x90308130 on.
  constexpr unsigned supplementary = (0x90 - 0x81) * 12600;
  if (linear >= supplementary) {
    const unsigned c = 0x10000 + linear - supplementary;
    return c <= 0x10FFFF ? c : 0;
  }
  // Within it they fill the gaps GBK leaves, in ranges: the converter's table, built once.
  constexpr unsigned basic = 4 * 12600;  // 0x81308130 to 0x8439FE39
  if (linear >= basic) return 0;
  static const auto* table = [] {
    auto* t = new std::array<char32_t, basic>{};
    static Converter& conv = converter("UTF-32LE", "GB18030");
    for (unsigned n = 0; n < basic; ++n) {
      const char in[4] = {static_cast<char>(0x81 + n / 12600),
                          static_cast<char>(0x30 + n / 1260 % 10),
                          static_cast<char>(0x81 + n / 10 % 126), static_cast<char>(0x30 + n % 10)};
      (*t)[n] = one_char(conv.cd, in, 4);
    }
    return t;
  }();
  return (*table)[linear];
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
