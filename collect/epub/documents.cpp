#include "collect/epub/documents.h"

#include <algorithm>
#include <cstring>

#include "text/gbk.h"

namespace lumetra::epub_parts {
namespace {

// ---- Text into XML -------------------------------------------------------------------------

// Appends GBK text as a reader is shown it, escaped for XML: converted to UTF-8 (each byte of
// what is no GBK character, nor a GB18030 four-byte one, becomes U+FFFD), control characters
// dropped (XML forbids them; a tab is kept), and ASCII and ideographic spaces taken off both ends.
// False, with nothing appended, when nothing is left. One pass: a chapter is converted, escaped and
// trimmed line by line. With `line_end`, only the first line is taken, and where it ends (its CR
// or LF, or the text's end) goes there: the line is found in the same pass.
bool append_readable(std::string& out, std::string_view gbk, std::size_t* line_end = nullptr) {
  const std::size_t start = out.size();
  std::size_t end = start;  // just after the last character that is not a space
  // Written into a buffer of its own a step at a time and appended at the end of each step: a
  // character costs a few stores, not a call for each byte. A step of 160 bytes ends within
  // three bytes past them (a character), and no byte makes more than six (an escape).
  char buffer[1024];
  std::size_t n = gbk.size();
  if (line_end) *line_end = n;
  for (std::size_t i = 0; i < n;) {
    const std::size_t base = out.size();
    std::size_t step_end = std::min(n, i + 160);
    char* at = buffer;
    auto put = [&](std::string_view bytes) {
      std::memcpy(at, bytes.data(), bytes.size());
      at += bytes.size();
    };
    auto written = [&] { return base + static_cast<std::size_t>(at - buffer); };
    while (i < step_end) {
      const auto b = static_cast<unsigned char>(gbk[i]);
      if (b < 0x80) {
        ++i;
        switch (b) {
          case '&':
            put("&amp;");
            break;
          case '<':
            put("&lt;");
            break;
          case '>':
            put("&gt;");
            break;
          case '"':
            put("&quot;");
            break;
          case ' ':
            if (written() > start) *at++ = ' ';
            continue;
          case '\r':
          case '\n':
            if (line_end) {
              *line_end = i - 1;
              n = step_end = i;
            }
            continue;
          default:
            if ((b < 0x20 && b != '\t') || b == 0x7F) continue;
            *at++ = static_cast<char>(b);
        }
        end = written();
        continue;
      }
      // A pair's second byte is never a digit: only lead, digit, ... may be a four-byte one.
      const bool digit = i + 1 < gbk.size() && static_cast<unsigned char>(gbk[i + 1] - '0') < 10;
      const char32_t four = digit ? four_byte_char(gbk, i) : 0;
      const std::size_t size = four ? 4 : char_size(gbk, i);
      const char32_t c = four        ? four
                         : size == 2 ? gbk_char(b, static_cast<unsigned char>(gbk[i + 1]))
                                     : 0;
      i += size;
      if (c == U'\u3000') {
        if (written() > start) at = put_utf8(at, c);
        continue;
      }
      if (c != 0)
        at = put_utf8(at, c);
      else
        for (std::size_t k = 0; k < size; ++k) put("\xEF\xBF\xBD");
      end = written();
    }
    out.append(buffer, static_cast<std::size_t>(at - buffer));
  }
  out.resize(end);
  return end > start;
}

// One paragraph per line that holds something once made readable. CR and LF are never the second
// byte of a double-byte character, so splitting the bytes at them cuts no character.
void append_paragraphs(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() * 2);
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = 0;
    out += "<p>";
    if (append_readable(out, text.substr(start), &end))
      out += "</p>\n";
    else
      out.resize(out.size() - 3);
    start += end + 1;
  }
}

}  // namespace

std::string xml_text(std::string_view gbk, std::string_view if_empty) {
  std::string out;
  if (!append_readable(out, gbk)) out = if_empty;
  return out;
}

std::string chapter_title(std::string_view gbk) {
  return xml_text(gbk, "（无标题）");
}

void append_head(std::string& out, std::string_view title, std::string_view style) {
  out += "<head>\n<meta charset=\"utf-8\"/>\n<title>";
  out += title;
  out += "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"";
  out += style;
  out += "\"/>\n</head>\n";
}

void append_chapter(std::string& out, std::string_view title, bool failed, std::string_view text) {
  out += xml_declaration;
  out +=
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"zh-CN\" "
      "lang=\"zh-CN\">\n";
  const std::string heading = chapter_title(title);
  append_head(out, heading, "../style.css");
  out += "<body>\n<h1>" + heading + "</h1>\n";
  if (failed)
    out += "<p class=\"failed\">本章下载失败</p>\n";
  else
    append_paragraphs(out, text);
  out += "</body>\n</html>\n";
}

}  // namespace lumetra::epub_parts
