#include <utility>

#include "html/internal.h"

namespace lumetra::html {
namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// A chapter's HTML as our own serializer writes it (and most pages' chapter markup) is read
// without the parser, which costs more than the rest of a chapter's reading: text, balanced
// tags of the kinds below, simple entities and comments. Anything else (a table, a script, a tag
// the parser would close or reorder, a byte it would replace) is left to the parser, so the
// paragraphs are the same either way.
class SimpleMarkup {
 public:
  explicit SimpleMarkup(std::string_view html) : s_(html) {}

  bool read(ParagraphSink& writer) {
    std::vector<std::string_view> open;
    std::string text;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '<') {
        writer.text(text);
        text.clear();
        if (!tag(writer, open)) return false;
      } else if (c == '&') {
        if (!entity(text)) return false;
      } else {
        const std::size_t start = at_;
        while (at_ < s_.size() && s_[at_] != '<' && s_[at_] != '&') ++at_;
        const std::string_view run = s_.substr(start, at_ - start);
        if (!plain(run)) return false;
        text += run;
      }
    }
    writer.text(text);
    return open.empty();
  }

 private:
  enum class Kind { none, block, inline_, other };
  static Kind kind(std::string_view tag) {
    if (one_of(tag,
               {"address", "article", "aside", "blockquote", "br", "dd",      "div", "dl",     "dt",
                "footer",  "h1",      "h2",    "h3",         "h4", "h5",      "h6",  "header", "hr",
                "li",      "main",    "nav",   "ol",         "p",  "section", "ul"}))
      return Kind::block;
    if (one_of(tag, {"a", "b", "big", "em", "font", "i", "img", "s", "small", "span", "strong",
                     "sub", "sup", "u"}))
      return Kind::inline_;
    return tag == "center" ? Kind::other : Kind::none;
  }

  // Bytes the parser keeps as they are: valid UTF-8 without NUL, control or non-characters.
  static bool plain(std::string_view run) {
    for (std::size_t i = 0; i < run.size();) {
      const auto b = static_cast<unsigned char>(run[i]);
      if (b < 0x80) {
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F)
          return false;
        ++i;
        continue;
      }
      const std::size_t size = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
      if (size == 0 || b > 0xF4 || i + size > run.size()) return false;
      char32_t c = b & (0x3F >> (size - 1));
      for (std::size_t k = 1; k < size; ++k) {
        const auto t = static_cast<unsigned char>(run[i + k]);
        if ((t & 0xC0) != 0x80) return false;
        c = c << 6 | (t & 0x3F);
      }
      const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (c < least[size] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c < 0xA0 ||
          (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
        return false;
      i += size;
    }
    return true;
  }

  bool entity(std::string& text) {
    static constexpr std::pair<std::string_view, std::string_view> known[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xC2\xA0"}};
    for (const auto& [name, value] : known) {
      if (s_.substr(at_, name.size()) == name) {
        text += value;
        at_ += name.size();
        return true;
      }
    }
    return false;
  }

  static bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }

  bool tag(ParagraphSink& writer, std::vector<std::string_view>& open) {
    if (s_.substr(at_, 4) == "<!--") {
      const std::size_t end = s_.find("-->", at_ + 4);
      if (end == std::string_view::npos) return false;
      const std::string_view body = s_.substr(at_ + 4, end - at_ - 4);
      if (body.starts_with('>') || body.starts_with("->") || body.find("--") != body.npos ||
          body.ends_with('-') || !plain(body))
        return false;
      at_ = end + 3;
      return true;
    }
    const bool closing = s_.substr(at_, 2) == "</";
    std::size_t i = at_ + (closing ? 2 : 1);
    const std::size_t name_start = i;
    while (i < s_.size() && name_char(s_[i])) ++i;
    if (i == name_start) return false;  // a name that is no known tag's is refused below
    std::string name(s_.substr(name_start, i - name_start));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const Kind k = kind(name);
    if (k == Kind::none) return false;
    const std::string_view tag_name = gumbo_normalized_tagname(gumbo_tag_enum(name.c_str()));
    if (tag_name != name) return false;
    bool self_closing = false;
    // Attributes: a name, then optionally = and a quoted or unquoted value.
    for (;;) {
      while (i < s_.size() && is_space(s_[i])) ++i;
      if (i >= s_.size()) return false;
      if (s_[i] == '>') break;
      if (s_.substr(i, 2) == "/>") {
        self_closing = true;
        ++i;
        break;
      }
      if (closing) return false;
      const std::size_t attr = i;
      while (i < s_.size() && !is_space(s_[i]) &&
             !one_of(std::string_view(&s_[i], 1), {"\"", "'", "<", ">", "/", "=", "`"}))
        ++i;
      if (i == attr) return false;
      while (i < s_.size() && is_space(s_[i])) ++i;
      if (i < s_.size() && s_[i] == '=') {
        ++i;
        while (i < s_.size() && is_space(s_[i])) ++i;
        if (i >= s_.size()) return false;
        if (s_[i] == '"' || s_[i] == '\'') {
          const std::size_t end = s_.find(s_[i], i + 1);
          if (end == std::string_view::npos) return false;
          i = end + 1;
          if (i < s_.size() && !is_space(s_[i]) && s_[i] != '>' && s_[i] != '/') return false;
        } else {
          const std::size_t value = i;
          while (i < s_.size() && !is_space(s_[i]) && s_[i] != '>') {
            if (one_of(std::string_view(&s_[i], 1), {"\"", "'", "<", "=", "`"})) return false;
            ++i;
          }
          if (i == value) return false;
        }
      }
    }
    at_ = i + 1;
    const bool is_void_tag = name == "br" || name == "hr" || name == "img";
    if (self_closing && !is_void_tag) return false;
    const int group = closing_group(tag_name);
    if (closing) {
      // Only the innermost open element closes: anything else the parser mends its own way.
      if (is_void_tag || open.empty() || open.back() != tag_name) return false;
      open.pop_back();
      if (group >= 0) --open_in_group_[group];
    } else {
      // Tags the parser would close something before (a <p>, a list item, a heading, a link)
      // are left to it.
      if (open_in_group_[0] > 0 && k != Kind::inline_) return false;
      if (group >= 0 && open_in_group_[group] > 0) return false;
      if (!is_void_tag) {
        open.push_back(tag_name);
        if (group >= 0) ++open_in_group_[group];
      }
    }
    if (k == Kind::block) writer.flush();
    return true;
  }

  // The kinds of element an open one of which the parser closes before another of the kind:
  // <p> (before any block too), <a>, a list item, a term or definition, a heading.
  static int closing_group(std::string_view tag) {
    if (tag == "p") return 0;
    if (tag == "a") return 1;
    if (tag == "li") return 2;
    if (tag == "dd" || tag == "dt") return 3;
    if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') return 4;
    return -1;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  int open_in_group_[5] = {};
};

}  // namespace

bool read_simple_markup(std::string_view html, ParagraphSink& sink) {
  return SimpleMarkup(html).read(sink);
}

}  // namespace lumetra::html
