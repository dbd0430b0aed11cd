// The C library's iconv converting a whole text with the program's rule for broken bytes: where
// iconv stops (EILSEQ, EINVAL), one byte is skipped and `bad` stands for it. What the table-driven
// conversions are held to, in tests and benchmarks. One object per thread.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

namespace lumetra::testing {

class IconvReference {
 public:
  IconvReference(const char* to, const char* from, std::string bad)
      : cd_(iconv_open(to, from)), bad_(std::move(bad)) {}
  ~IconvReference() { iconv_close(cd_); }
  IconvReference(const IconvReference&) = delete;
  IconvReference& operator=(const IconvReference&) = delete;

  std::string operator()(std::string_view text) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string in(text), out;
    char* inp = in.data();
    std::size_t inleft = in.size();
    char buffer[4096];
    while (inleft > 0) {
      char* outp = buffer;
      std::size_t outleft = sizeof buffer;
      const bool stopped =
          iconv(cd_, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1);
      out.append(buffer, outp);
      if (!stopped || errno == E2BIG) continue;
      out += bad_;
      ++inp;
      --inleft;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
  std::string bad_;
};

// UTF-8 to GB18030 and back, U+FFFD for a broken byte.
inline IconvReference iconv_to_gb18030() {
  return {"GB18030", "UTF-8", "\x84\x31\xA4\x37"};
}
inline IconvReference iconv_to_utf8() {
  return {"UTF-8", "GB18030", "\xEF\xBF\xBD"};
}

}  // namespace lumetra::testing
