#include "app/check_site_notes.h"

#include "text/gbk.h"

namespace lumetra {
namespace {

// The characters of a text of the job (GBK, with GB18030's four-byte characters).
std::u32string characters(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    if (const char32_t c = four_byte_char(text, i)) {
      out += c;
      i += 4;
      continue;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    if (char_size(text, i) == 2) {
      out += gbk_char(b, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      out += b < 0x80 ? char32_t{b} : U'\uFFFD';
      ++i;
    }
  }
  return out;
}

int arabic_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'０' && c <= U'９') return static_cast<int>(c - U'０');
  return -1;
}

int chinese_digit(char32_t c) {
  switch (c) {
    case U'零':
    case U'〇':
      return 0;
    case U'一':
    case U'壹':
      return 1;
    case U'二':
    case U'两':
    case U'贰':
      return 2;
    case U'三':
    case U'叁':
      return 3;
    case U'四':
    case U'肆':
      return 4;
    case U'五':
    case U'伍':
      return 5;
    case U'六':
    case U'陆':
      return 6;
    case U'七':
    case U'柒':
      return 7;
    case U'八':
    case U'捌':
      return 8;
    case U'九':
    case U'玖':
      return 9;
    default:
      return -1;
  }
}

long chinese_unit(char32_t c) {
  switch (c) {
    case U'十':
    case U'拾':
      return 10;
    case U'百':
    case U'佰':
      return 100;
    case U'千':
    case U'仟':
      return 1000;
    default:
      return 0;
  }
}

// The number written at `i` in Arabic or in Chinese numerals ("一百零五", "十二", "二〇一"),
// `i` moved past it; none when there is none. Past nine digits the rest are skipped, so that no
// number overflows.
std::optional<long> numeral(std::u32string_view s, std::size_t& i) {
  const std::size_t start = i;
  long value = 0;
  if (i < s.size() && arabic_digit(s[i]) >= 0) {
    for (int digits = 0; i < s.size() && arabic_digit(s[i]) >= 0; ++i)
      if (++digits <= 9) value = value * 10 + arabic_digit(s[i]);
    return value;
  }
  long section = 0, digits = -1;  // -1: no digit since the last unit
  for (; i < s.size() && i - start < 20; ++i) {
    const char32_t c = s[i];
    if (const int d = chinese_digit(c); d >= 0) {
      digits = (digits < 0 ? 0 : digits) * 10 + d;  // "二〇一" is written digit by digit
    } else if (const long unit = chinese_unit(c)) {
      section += (digits < 0 ? 1 : digits) * unit;  // "十二": the ten stands for one ten
      digits = -1;
    } else if (c == U'万') {
      value += (section + (digits < 0 ? 0 : digits)) * 10000;
      section = 0;
      digits = -1;
    } else {
      break;
    }
  }
  if (i == start) return std::nullopt;
  return value + section + (digits < 0 ? 0 : digits);
}

bool is_blank(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\u3000';
}

}  // namespace

std::optional<ChapterNumber> chapter_number(std::string_view title) {
  const std::u32string s = characters(title);
  std::optional<long> volume, number;
  for (std::size_t at = s.find(U'第'); at != std::u32string::npos && !number;
       at = s.find(U'第', at + 1)) {
    std::size_t i = at + 1;
    const std::optional<long> n = numeral(s, i);
    if (!n || i >= s.size()) continue;
    if (s[i] == U'章' || s[i] == U'回' || s[i] == U'节' || s[i] == U'節')
      number = n;
    else if (!volume && (s[i] == U'卷' || s[i] == U'部'))
      volume = n;
  }
  if (!number) {
    // "18. 夜路", "０１８ 夜路": the number the title starts with.
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    if (i < s.size() && arabic_digit(s[i]) >= 0) number = numeral(s, i);
  }
  if (!number) return std::nullopt;
  return ChapterNumber{volume.value_or(0), *number};
}

Backwards numbers_backwards(const std::vector<Text>& titles) {
  Backwards out;
  std::optional<ChapterNumber> before;
  int before_row = -1;
  for (int row = 0; row < static_cast<int>(titles.size()); ++row) {
    std::optional<ChapterNumber> n = chapter_number(titles[static_cast<std::size_t>(row)]);
    if (!n) continue;
    // A title that names no volume goes on in the volume of the one before.
    if (n->volume == 0 && before) n->volume = before->volume;
    if (before && *n < *before) {
      if (out.count++ == 0) out.first = before_row;
    }
    before = n;
    before_row = row;
  }
  return out;
}

TagsLeft tags_left(std::string_view text) {
  // '<' and '>' are never the second byte of a GBK or GB18030 character, nor is an ASCII letter
  // after a '<': the bytes can be looked at one by one.
  TagsLeft out;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::size_t name = at + 1;
    if (name < text.size() && text[name] == '/') ++name;
    if (name >= text.size() || !letter(text[name])) continue;
    const std::size_t end = text.find_first_of("<>", name);
    if (end == std::string_view::npos || text[end] != '>' || end - at > 300) continue;
    if (out.count++ == 0) out.first = text.substr(at, end + 1 - at);
  }
  return out;
}

std::string drawn_exactly(std::string_view utf8) {
  const std::string margin = "  \xE2\x94\x82";  // "│"
  std::string out = margin;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    if (c == '\n') {
      out += "\n" + margin;
    } else if (c < 0x20 || c == 0x7F) {
      append_utf8(out, c == 0x7F ? U'\u2421' : U'\u2400' + c);  // the control's picture
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\n";
}

LineEnds line_ends(std::string_view text) {
  LineEnds out;
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
    ++(i > 0 && text[i - 1] == '\r' ? out.crlf : out.lf);
  return out;
}

}  // namespace lumetra
