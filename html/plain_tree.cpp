#include <algorithm>
#include <cstdint>
#include <cstring>

#include "html/internal.h"

namespace lumetra::html {
namespace {

// The parser spends its time by the character: a token and a tree step for each. Most pages of
// novel sites are plain markup (balanced tags, quoted attributes, a few entities) that it builds
// into a tree one can foresee; this reads such a page a text run at a time and builds that same
// tree. Whatever the parser would mend (misnested or unclosed formatting, tables, forms, foreign
// content, a reference it decodes its legacy way) or where its rules are subtle, the page is
// declined and the parser reads it: every path below that is not certain returns false.

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9');
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
void append_lower(std::string& out, std::string_view s) {
  for (char c : s) out += lower(c);
}
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}
std::size_t leading_spaces(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Whether every character is one the parser passes on unchanged and without a remark: valid
// UTF-8, no NUL, no control but the spaces, no non-character.
bool plain_page(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Most of a Chinese page: three bytes that can be neither a surrogate (0xED) nor a
    // non-character (0xEF).
    if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE) && i + 2 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    if (b >= 0x80) {
      char32_t c = 0;
      const std::size_t size = plain_char(s, i, &c);
      if (size == 0) return false;
      i += size;
      continue;
    }
    if (b < 0x20 ? !is_space(static_cast<char>(b)) : b == 0x7F) return false;
    ++i;
  }
  return true;
}

// CR LF and a lone CR become LF, as the parser's input stream makes them.
void unify_line_ends(std::string& page) {
  std::size_t at = page.find('\r');
  if (at == std::string::npos) return;
  std::size_t out = at;
  for (; at < page.size(); ++at) {
    if (page[at] != '\r') {
      page[out++] = page[at];
      continue;
    }
    page[out++] = '\n';
    if (at + 1 < page.size() && page[at + 1] == '\n') ++at;
  }
  page.resize(out);
}

// Named references read only with their semicolon, and only these: any other is declined.
constexpr std::pair<std::string_view, std::string_view> named_references[] = {
    {"amp", "&"},         {"lt", "<"},          {"gt", ">"},          {"quot", "\""},
    {"apos", "'"},        {"nbsp", "\xC2\xA0"}, {"hellip", "\u2026"}, {"mdash", "\u2014"},
    {"ndash", "\u2013"},  {"ldquo", "\u201C"},  {"rdquo", "\u201D"},  {"lsquo", "\u2018"},
    {"rsquo", "\u2019"},  {"middot", "\u00B7"}, {"emsp", "\u2003"},   {"ensp", "\u2002"},
    {"thinsp", "\u2009"}, {"copy", "\u00A9"},   {"reg", "\u00AE"},    {"times", "\u00D7"},
    {"divide", "\u00F7"}, {"laquo", "\u00AB"},  {"raquo", "\u00BB"},  {"bull", "\u2022"},
    {"deg", "\u00B0"},    {"yen", "\u00A5"},    {"trade", "\u2122"},  {"larr", "\u2190"},
    {"rarr", "\u2192"},
};

// The names HTML also reads without a semicolon, where text and attributes differ.
constexpr std::string_view legacy_names[] = {
    "AElig",  "AMP",    "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "COPY",
    "Ccedil", "ETH",    "Eacute", "Ecirc",  "Egrave", "Euml",   "GT",     "Iacute", "Icirc",
    "Igrave", "Iuml",   "LT",     "Ntilde", "Oacute", "Ocirc",  "Ograve", "Oslash", "Otilde",
    "Ouml",   "QUOT",   "REG",    "THORN",  "Uacute", "Ucirc",  "Ugrave", "Uuml",   "Yacute",
    "aacute", "acirc",  "acute",  "aelig",  "agrave", "amp",    "aring",  "atilde", "auml",
    "brvbar", "ccedil", "cedil",  "cent",   "copy",   "curren", "deg",    "divide", "eacute",
    "ecirc",  "egrave", "eth",    "euml",   "frac12", "frac14", "frac34", "gt",     "iacute",
    "icirc",  "iexcl",  "igrave", "iquest", "iuml",   "laquo",  "lt",     "macr",   "micro",
    "middot", "nbsp",   "not",    "ntilde", "oacute", "ocirc",  "ograve", "ordf",   "ordm",
    "oslash", "otilde", "ouml",   "para",   "plusmn", "pound",  "quot",   "raquo",  "reg",
    "sect",   "shy",    "sup1",   "sup2",   "sup3",   "szlig",  "thorn",  "times",  "uacute",
    "ucirc",  "ugrave", "uml",    "uuml",   "yacute", "yen",    "yuml"};

// A character a numeric reference may name without the parser replacing or remarking on it.
bool plain_code_point(std::uint32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\f';
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c > 0x10FFFF || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
  return true;
}

// `text` with its character references decoded into `out`; false when one is not certain.
bool decode(std::string_view text, bool in_attribute, std::string& out) {
  out.clear();
  for (std::size_t at = 0;;) {
    const std::size_t amp = text.find('&', at);
    out.append(text.substr(at, amp - at));
    if (amp == std::string_view::npos) return true;
    std::size_t i = amp + 1;
    if (i < text.size() && text[i] == '#') {
      const bool hex = ++i < text.size() && (text[i] == 'x' || text[i] == 'X');
      if (hex) ++i;
      const std::size_t digits = i;
      std::uint32_t value = 0;
      for (; i < text.size() && i - digits < 8; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (hex && lower(c) >= 'a' && lower(c) <= 'f') digit = lower(c) - 'a' + 10;
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      if (i == digits || i >= text.size() || text[i] != ';' || !plain_code_point(value))
        return false;
      append_utf8(out, value);
      at = i + 1;
      continue;
    }
    while (i < text.size() && is_alnum(text[i])) ++i;
    const std::string_view name = text.substr(amp + 1, i - amp - 1);
    if (!name.empty() && i < text.size() && text[i] == ';') {
      const auto* known = std::find_if(std::begin(named_references), std::end(named_references),
                                       [&](const auto& r) { return r.first == name; });
      if (known == std::end(named_references)) return false;
      out += known->second;
      at = i + 1;
      continue;
    }
    // No semicolon: a legacy name decodes in text wherever it starts the word, and in an
    // attribute when it is the whole word and no '=' follows.
    for (std::string_view legacy : legacy_names) {
      if (in_attribute ? name == legacy && (i >= text.size() || text[i] != '=')
                       : name.starts_with(legacy))
        return false;
    }
    out += '&';
    at = amp + 1;
  }
}

enum class Mode {
  initial,
  before_html,
  before_head,
  in_head,
  after_head,
  in_body,
  after_body,
  after_after_body
};

bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Start tags that close an open <p> and open a block (all of them "special" elements).
bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_UL:
      return true;
    default:
      return false;
  }
}

bool is_heading(GumboTag tag) {
  return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

// The formatting elements the parser keeps a list of (<nobr> left out: it is declined).
bool is_formatting(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
      return true;
    default:
      return false;
  }
}

// Elements with no rule of their own in the body: opened, and closed by their end tag.
bool is_ordinary(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_ABBR:
    case GUMBO_TAG_ACRONYM:
    case GUMBO_TAG_BDI:
    case GUMBO_TAG_BDO:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_DATA:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_INS:
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_LABEL:
    case GUMBO_TAG_MARK:
    case GUMBO_TAG_Q:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TIME:
    case GUMBO_TAG_VAR:
    case GUMBO_TAG_UNKNOWN:
      return true;
    default:
      return false;
  }
}

struct Tag {
  bool end = false;
  bool self_closing = false;
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  std::string name;           // lower case
  std::string_view original;  // '<' to '>'
  std::vector<GumboAttribute*> attributes;
};

class PlainTree {
 public:
  PlainTree(std::string_view page, Arena& arena) : s_(page), arena_(arena) {}
  GumboOutput* build();

 private:
  // Reading the page.
  bool read_tag(Tag& tag);
  bool read_attribute(std::size_t& i, Tag& tag);
  bool read_comment();
  bool read_doctype();
  bool read_raw_text(GumboNode* parent, Tag& tag);

  // Building the tree.
  GumboNode* new_node(GumboNodeType type);
  GumboNode* element(const Tag& tag);
  GumboNode* implied(GumboTag tag);
  void append(GumboNode* parent, GumboNode* child);
  void flush();
  void insert_text(std::string_view text);
  void insert(GumboNode* node);
  void pop();
  GumboNode* current() const { return open_.back(); }
  bool current_is(GumboTag tag) const { return current()->v.element.tag == tag; }
  bool close_p();
  bool characters(std::string_view text);
  bool comment(std::string_view text);
  bool start(Tag& tag);
  bool end(const Tag& tag);
  enum class Head { handled, other, declined };
  Head head_start(Tag& tag, GumboNode* parent);
  bool body_start(Tag& tag);
  bool body_end(const Tag& tag);
  bool list_item(Tag& tag);
  void finish();

  std::string_view s_;
  std::size_t at_ = 0;
  Arena& arena_;
  Mode mode_ = Mode::initial;
  GumboNode* document_ = nullptr;
  GumboNode* html_ = nullptr;
  GumboNode* head_ = nullptr;
  std::vector<GumboNode*> nodes_;       // every node but the document, as made
  std::vector<GumboNode*> open_;        // the stack of open elements
  std::vector<GumboNode*> formatting_;  // the open formatting elements, all on the stack
  std::string pending_;                 // text not yet made a node; it goes into the current node
  GumboNode* pending_parent_ = nullptr;
  std::string decoded_;
  std::string scratch_;
};

bool PlainTree::read_tag(Tag& t) {
  std::size_t i = at_ + 1;
  t.end = s_[i] == '/';
  if (t.end) ++i;
  const std::size_t name = i;
  for (; i < s_.size() && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>'; ++i) {
    const char c = s_[i];
    if (!is_alnum(c) && c != '-' && c != '_' && c != ':' && c != '.') return false;
  }
  t.name.clear();
  append_lower(t.name, s_.substr(name, i - name));
  t.tag = gumbo_tagn_enum(t.name.data(), static_cast<unsigned>(t.name.size()));
  t.self_closing = false;
  t.attributes.clear();
  for (;;) {
    while (i < s_.size() && is_space(s_[i])) ++i;
    if (i >= s_.size()) return false;
    if (s_[i] == '>') break;
    if (s_[i] == '/') {
      if (i + 1 >= s_.size() || s_[i + 1] != '>') return false;
      t.self_closing = true;
      ++i;
      break;
    }
    if (t.end || !read_attribute(i, t)) return false;
  }
  if (t.end && t.self_closing) return false;
  t.original = s_.substr(at_, i + 1 - at_);
  at_ = i + 1;
  return true;
}

// One attribute from `i`: a name, then optionally '=' and a quoted or unquoted value. The
// first of two attributes of one name is the one kept.
bool PlainTree::read_attribute(std::size_t& i, Tag& t) {
  const std::size_t name = i;
  for (; i < s_.size() && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '='; ++i) {
    const char c = s_[i];
    if (c == '"' || c == '\'' || c == '<' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  if (i == name) return false;
  const std::string_view original_name = s_.substr(name, i - name);
  std::size_t j = i;
  while (j < s_.size() && is_space(s_[j])) ++j;
  std::string_view original_value;
  decoded_.clear();
  if (j < s_.size() && s_[j] == '=') {
    i = j + 1;
    while (i < s_.size() && is_space(s_[i])) ++i;
    if (i >= s_.size()) return false;
    const std::size_t start = i;
    const char quote = s_[i];
    std::string_view value;
    if (quote == '"' || quote == '\'') {
      const std::size_t close = s_.find(quote, i + 1);
      if (close == std::string_view::npos) return false;
      value = s_.substr(i + 1, close - i - 1);
      i = close + 1;
      if (i < s_.size() && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>') return false;
    } else {
      for (; i < s_.size() && !is_space(s_[i]) && s_[i] != '>'; ++i) {
        const char c = s_[i];
        if (c == '"' || c == '\'' || c == '<' || c == '=' || c == '`') return false;
      }
      if (i == start) return false;
      value = s_.substr(start, i - start);
    }
    if (!decode(value, true, decoded_)) return false;
    original_value = s_.substr(start, i - start);
  } else {
    i = j;
  }
  scratch_.clear();
  append_lower(scratch_, original_name);
  for (const GumboAttribute* a : t.attributes)
    if (scratch_ == a->name) return true;
  auto* a = static_cast<GumboAttribute*>(arena_.allocate(sizeof(GumboAttribute)));
  std::memset(a, 0, sizeof *a);
  a->attr_namespace = GUMBO_ATTR_NAMESPACE_NONE;
  a->name = arena_.keep(scratch_);
  a->original_name = {original_name.data(), original_name.size()};
  a->value = arena_.keep(decoded_);
  a->original_value = {original_value.data(), original_value.size()};
  t.attributes.push_back(a);
  return true;
}

// A comment of the plain form: "<!--", text, "-->".
bool PlainTree::read_comment() {
  const std::size_t body = at_ + 4;
  if (s_.substr(body, 1) == ">" || s_.substr(body, 2) == "->") return false;
  const std::size_t close = s_.find("-->", body);
  if (close == std::string_view::npos) return false;
  const std::string_view text = s_.substr(body, close - body);
  if (text.find("--!") != std::string_view::npos) return false;
  at_ = close + 3;
  return comment(text);
}

// `<!DOCTYPE html>` and the common legacy forms, in the first place only.
bool PlainTree::read_doctype() {
  if (mode_ != Mode::initial) return false;
  std::size_t i = at_ + 9;
  auto spaces = [&] {
    const std::size_t from = i;
    while (i < s_.size() && is_space(s_[i])) ++i;
    return i > from;
  };
  auto quoted = [&](std::string_view& out) {
    if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) return false;
    const std::size_t close = s_.find(s_[i], i + 1);
    if (close == std::string_view::npos) return false;
    out = s_.substr(i + 1, close - i - 1);
    i = close + 1;
    return out.find('>') == std::string_view::npos;
  };
  if (!spaces()) return false;
  const std::size_t name = i;
  while (i < s_.size() && is_alpha(s_[i])) ++i;
  if (!equals_ignoring_case(s_.substr(name, i - name), "html")) return false;
  std::string_view public_id, system_id;
  bool has_public = false, has_system = false;
  if (spaces() && i < s_.size() && s_[i] != '>') {
    const std::string_view keyword = s_.substr(i, 6);
    i += 6;
    if (equals_ignoring_case(keyword, "public")) {
      if (!spaces() || !quoted(public_id)) return false;
      has_public = true;
      if (spaces() && i < s_.size() && s_[i] != '>') {
        if (!quoted(system_id)) return false;
        has_system = true;
      }
    } else if (equals_ignoring_case(keyword, "system")) {
      if (!spaces() || !quoted(system_id)) return false;
      has_system = true;
    } else {
      return false;
    }
    spaces();
  }
  if (i >= s_.size() || s_[i] != '>') return false;
  // The identifiers of the pages one meets; the parser finds none of them in its quirks lists.
  static constexpr std::string_view known[] = {
      "-//w3c//dtd xhtml 1.0 transitional//en", "-//w3c//dtd xhtml 1.0 strict//en",
      "-//w3c//dtd xhtml 1.0 frameset//en",     "-//w3c//dtd xhtml 1.1//en",
      "-//w3c//dtd html 4.01 transitional//en", "-//w3c//dtd html 4.01//en",
      "-//w3c//dtd html 4.01 frameset//en",     "-//w3c//dtd html 4.0 transitional//en"};
  scratch_.clear();
  append_lower(scratch_, public_id);
  if (has_public ? std::find(std::begin(known), std::end(known), scratch_) == std::end(known)
                 : has_system && system_id != "about:legacy-compat")
    return false;
  GumboDocument& d = document_->v.document;
  d.has_doctype = true;
  d.name = "html";
  d.public_identifier = arena_.keep(public_id);
  d.system_identifier = arena_.keep(system_id);
  d.doc_type_quirks_mode = GUMBO_DOCTYPE_NO_QUIRKS;
  mode_ = Mode::before_html;
  at_ = i + 1;
  return true;
}

// The text of <title> (references decoded), <style> or <script> (as it is) up to its end tag,
// in a new element under `parent`.
bool PlainTree::read_raw_text(GumboNode* parent, Tag& t) {
  std::size_t close = at_;
  for (;; close += 2) {
    close = s_.find("</", close);
    if (close == std::string_view::npos) return false;
    const std::size_t after = close + 2 + t.name.size();
    if (after < s_.size() && equals_ignoring_case(s_.substr(close + 2, t.name.size()), t.name) &&
        (is_space(s_[after]) || s_[after] == '/' || s_[after] == '>'))
      break;
  }
  std::string_view text = s_.substr(at_, close - at_);
  // A script's "<!--" starts the escaped states, where an end tag is read otherwise.
  if (t.tag == GUMBO_TAG_SCRIPT && text.find("<!--") != std::string_view::npos) return false;
  if (t.tag == GUMBO_TAG_TITLE) {
    if (!decode(text, false, decoded_)) return false;
    text = decoded_;
  }
  flush();
  GumboNode* node = element(t);
  append(parent, node);
  if (!text.empty()) {
    GumboNode* child =
        new_node(leading_spaces(text) == text.size() ? GUMBO_NODE_WHITESPACE : GUMBO_NODE_TEXT);
    child->v.text.text = arena_.keep(text);
    append(node, child);
  }
  at_ = close;
  Tag end_tag;
  return read_tag(end_tag) && end_tag.end && end_tag.tag == t.tag && end_tag.name == t.name;
}

GumboNode* PlainTree::new_node(GumboNodeType type) {
  auto* node = static_cast<GumboNode*>(arena_.allocate(sizeof(GumboNode)));
  std::memset(node, 0, sizeof *node);
  node->type = type;
  return node;
}

GumboNode* PlainTree::element(const Tag& t) {
  GumboNode* node = new_node(GUMBO_NODE_ELEMENT);
  GumboElement& e = node->v.element;
  e.tag = t.tag;
  e.tag_namespace = GUMBO_NAMESPACE_HTML;
  e.original_tag = {t.original.data(), t.original.size()};
  if (!t.attributes.empty()) {
    const std::size_t n = t.attributes.size();
    e.attributes.data = static_cast<void**>(arena_.allocate(n * sizeof(void*)));
    std::copy(t.attributes.begin(), t.attributes.end(), e.attributes.data);
    e.attributes.length = e.attributes.capacity = static_cast<unsigned>(n);
  }
  return node;
}

// An element the page leaves out (<html>, <head>, <body>): no attributes, no tag of its own.
GumboNode* PlainTree::implied(GumboTag tag) {
  GumboNode* node = new_node(GUMBO_NODE_ELEMENT);
  node->v.element.tag = tag;
  node->v.element.tag_namespace = GUMBO_NAMESPACE_HTML;
  node->parse_flags =
      static_cast<GumboParseFlags>(GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED);
  insert(node);
  return node;
}

// Children are counted as they come and put in place at the end (a node is always added last).
void PlainTree::append(GumboNode* parent, GumboNode* child) {
  child->parent = parent;
  GumboVector& children =
      parent == document_ ? parent->v.document.children : parent->v.element.children;
  child->index_within_parent = children.length++;
  nodes_.push_back(child);
}

void PlainTree::flush() {
  if (pending_.empty()) return;
  GumboNode* node = new_node(leading_spaces(pending_) == pending_.size() ? GUMBO_NODE_WHITESPACE
                                                                         : GUMBO_NODE_TEXT);
  node->v.text.text = arena_.keep(pending_);
  append(pending_parent_, node);
  pending_.clear();
}

void PlainTree::insert_text(std::string_view text) {
  if (pending_parent_ != current()) flush();
  pending_parent_ = current();
  pending_ += text;
}

void PlainTree::insert(GumboNode* node) {
  flush();
  append(open_.empty() ? document_ : current(), node);
  open_.push_back(node);
}

void PlainTree::pop() {
  flush();
  open_.pop_back();
}

// Closes an open <p> before a block; declined when it is not the current node (the parser
// would close what is inside it too).
bool PlainTree::close_p() {
  if (std::none_of(open_.begin(), open_.end(),
                   [](const GumboNode* n) { return n->v.element.tag == GUMBO_TAG_P; }))
    return true;
  if (!current_is(GUMBO_TAG_P)) return false;
  pop();
  return true;
}

bool PlainTree::characters(std::string_view text) {
  while (!text.empty()) {
    const std::size_t spaces = leading_spaces(text);
    switch (mode_) {
      case Mode::initial:
      case Mode::before_html:
      case Mode::before_head:
        text.remove_prefix(spaces);
        if (text.empty()) return true;
        if (mode_ == Mode::initial) {
          mode_ = Mode::before_html;
        } else if (mode_ == Mode::before_html) {
          html_ = implied(GUMBO_TAG_HTML);
          mode_ = Mode::before_head;
        } else {
          head_ = implied(GUMBO_TAG_HEAD);
          mode_ = Mode::in_head;
        }
        break;
      case Mode::in_head:
      case Mode::after_head:
      case Mode::after_body:
      case Mode::after_after_body:
        if (spaces) insert_text(text.substr(0, spaces));
        text.remove_prefix(spaces);
        if (text.empty()) return true;
        if (mode_ == Mode::in_head) {
          pop();
          mode_ = Mode::after_head;
        } else if (mode_ == Mode::after_head) {
          implied(GUMBO_TAG_BODY);
          mode_ = Mode::in_body;
        } else {
          mode_ = Mode::in_body;
        }
        break;
      case Mode::in_body:
        insert_text(text);
        return true;
    }
  }
  return true;
}

bool PlainTree::comment(std::string_view text) {
  GumboNode* parent = document_;
  if (mode_ == Mode::after_body)
    parent = html_;
  else if (mode_ != Mode::initial && mode_ != Mode::before_html && mode_ != Mode::after_after_body)
    parent = current();
  flush();
  GumboNode* node = new_node(GUMBO_NODE_COMMENT);
  node->v.text.text = arena_.keep(text);
  append(parent, node);
  return true;
}

PlainTree::Head PlainTree::head_start(Tag& t, GumboNode* parent) {
  switch (t.tag) {
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
      flush();
      append(parent, element(t));
      return Head::handled;
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
      return read_raw_text(parent, t) ? Head::handled : Head::declined;
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HTML:
      return Head::declined;
    default:
      return Head::other;
  }
}

bool PlainTree::start(Tag& t) {
  if (t.self_closing && !is_void(t.tag)) return false;
  for (;;) {
    switch (mode_) {
      case Mode::initial:
        mode_ = Mode::before_html;
        break;
      case Mode::before_html:
        if (t.tag == GUMBO_TAG_HTML) {
          html_ = element(t);
          insert(html_);
          mode_ = Mode::before_head;
          return true;
        }
        html_ = implied(GUMBO_TAG_HTML);
        mode_ = Mode::before_head;
        break;
      case Mode::before_head:
        if (t.tag == GUMBO_TAG_HTML) return false;
        if (t.tag == GUMBO_TAG_HEAD) {
          head_ = element(t);
          insert(head_);
        } else {
          head_ = implied(GUMBO_TAG_HEAD);
        }
        mode_ = Mode::in_head;
        if (t.tag == GUMBO_TAG_HEAD) return true;
        break;
      case Mode::in_head: {
        const Head done = head_start(t, current());
        if (done != Head::other) return done == Head::handled;
        pop();
        mode_ = Mode::after_head;
        break;
      }
      case Mode::after_head: {
        if (t.tag == GUMBO_TAG_BODY) {
          insert(element(t));
          mode_ = Mode::in_body;
          return true;
        }
        // Head elements after </head> still go into the head.
        const Head done = head_start(t, head_);
        if (done != Head::other) return done == Head::handled;
        if (t.tag == GUMBO_TAG_FRAMESET) return false;
        implied(GUMBO_TAG_BODY);
        mode_ = Mode::in_body;
        break;
      }
      case Mode::in_body:
        return body_start(t);
      case Mode::after_body:
      case Mode::after_after_body:
        mode_ = Mode::in_body;
        break;
    }
  }
}

// An <li>, <dd> or <dt> where no open one of its kind would be closed by it.
bool PlainTree::list_item(Tag& t) {
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    const GumboTag open = (*it)->v.element.tag;
    if (open == GUMBO_TAG_LI
            ? t.tag == GUMBO_TAG_LI
            : (open == GUMBO_TAG_DD || open == GUMBO_TAG_DT) && t.tag != GUMBO_TAG_LI)
      return false;
    const bool special = !is_formatting(open) && !is_ordinary(open);
    if (special && open != GUMBO_TAG_ADDRESS && open != GUMBO_TAG_DIV && open != GUMBO_TAG_P) break;
  }
  if (!close_p()) return false;
  insert(element(t));
  return true;
}

bool PlainTree::body_start(Tag& t) {
  const GumboTag tag = t.tag;
  const Head head = head_start(t, current());
  if (head != Head::other) return head == Head::handled;
  if (is_block(tag) || is_heading(tag)) {
    if (!close_p()) return false;
    if (is_heading(tag) && is_heading(current()->v.element.tag)) return false;
    insert(element(t));
    return true;
  }
  if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) return list_item(t);
  if (is_formatting(tag)) {
    // A second <a>, or a fourth of a kind, sets the parser's repairs going.
    const auto same = std::count_if(formatting_.begin(), formatting_.end(),
                                    [&](GumboNode* n) { return n->v.element.tag == tag; });
    if (same >= (tag == GUMBO_TAG_A ? 1 : 3)) return false;
    GumboNode* node = element(t);
    insert(node);
    formatting_.push_back(node);
    return true;
  }
  if (tag == GUMBO_TAG_HR && !close_p()) return false;
  if (is_void(tag)) {
    flush();
    append(current(), element(t));
    return true;
  }
  if (!is_ordinary(tag)) return false;
  insert(element(t));
  return true;
}

bool PlainTree::body_end(const Tag& t) {
  const GumboTag tag = t.tag;
  if (is_block(tag) || is_heading(tag) || tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD ||
      tag == GUMBO_TAG_DT) {
    // The implied end tags: an open <p>, list item, term or definition closes with its block.
    for (;;) {
      const GumboTag open = current()->v.element.tag;
      if (open == tag) break;
      if (open != GUMBO_TAG_P && open != GUMBO_TAG_LI && open != GUMBO_TAG_DD &&
          open != GUMBO_TAG_DT)
        return false;
      pop();
    }
    pop();
    return true;
  }
  if (is_formatting(tag)) {
    if (!current_is(tag) || formatting_.empty() || formatting_.back() != current()) return false;
    formatting_.pop_back();
    pop();
    return true;
  }
  if (!is_ordinary(tag) || !current_is(tag)) return false;
  if (tag == GUMBO_TAG_UNKNOWN) {
    GumboStringPiece open = current()->v.element.original_tag;
    gumbo_tag_from_original_text(&open);
    if (!equals_ignoring_case({open.data, open.length}, t.name)) return false;
  }
  pop();
  return true;
}

bool PlainTree::end(const Tag& t) {
  const GumboTag tag = t.tag;
  const bool structural = tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML ||
                          tag == GUMBO_TAG_BR;
  for (;;) {
    switch (mode_) {
      case Mode::initial:
        mode_ = Mode::before_html;
        break;
      case Mode::before_html:
        if (!structural) return false;
        html_ = implied(GUMBO_TAG_HTML);
        mode_ = Mode::before_head;
        break;
      case Mode::before_head:
        if (!structural) return false;
        head_ = implied(GUMBO_TAG_HEAD);
        mode_ = Mode::in_head;
        break;
      case Mode::in_head:
        if (!structural) return false;
        pop();
        mode_ = Mode::after_head;
        if (tag == GUMBO_TAG_HEAD) return true;
        break;
      case Mode::after_head:
        if (!structural || tag == GUMBO_TAG_HEAD) return false;
        implied(GUMBO_TAG_BODY);
        mode_ = Mode::in_body;
        break;
      case Mode::in_body:
        if (tag == GUMBO_TAG_BODY) {
          mode_ = Mode::after_body;
          return true;
        }
        if (tag == GUMBO_TAG_HTML) {
          mode_ = Mode::after_body;
          break;
        }
        return body_end(t);
      case Mode::after_body:
        if (tag == GUMBO_TAG_HTML) {
          mode_ = Mode::after_after_body;
          return true;
        }
        mode_ = Mode::in_body;
        break;
      case Mode::after_after_body:
        mode_ = Mode::in_body;
        break;
    }
  }
}

// The end of the page: the elements left out are made; open elements stay as they are.
void PlainTree::finish() {
  if (mode_ == Mode::initial) mode_ = Mode::before_html;
  if (mode_ == Mode::before_html) {
    html_ = implied(GUMBO_TAG_HTML);
    mode_ = Mode::before_head;
  }
  if (mode_ == Mode::before_head) {
    head_ = implied(GUMBO_TAG_HEAD);
    mode_ = Mode::in_head;
  }
  if (mode_ == Mode::in_head) {
    pop();
    mode_ = Mode::after_head;
  }
  if (mode_ == Mode::after_head) implied(GUMBO_TAG_BODY);
  flush();
  auto children = [&](GumboNode* n) -> GumboVector& {
    return n == document_ ? n->v.document.children : n->v.element.children;
  };
  auto place = [&](GumboNode* n) {
    GumboVector& v = children(n);
    if (v.length == 0) return;
    v.data = static_cast<void**>(arena_.allocate(v.length * sizeof(void*)));
    v.capacity = v.length;
  };
  place(document_);
  for (GumboNode* n : nodes_)
    if (n->type == GUMBO_NODE_ELEMENT) place(n);
  for (GumboNode* n : nodes_) children(n->parent).data[n->index_within_parent] = n;
}

GumboOutput* PlainTree::build() {
  if (s_.starts_with("\xEF\xBB\xBF") || !plain_page(s_)) return nullptr;
  document_ = new_node(GUMBO_NODE_DOCUMENT);
  document_->index_within_parent = static_cast<std::size_t>(-1);
  // As the parser leaves a page without a doctype.
  GumboDocument& d = document_->v.document;
  d.name = d.public_identifier = d.system_identifier = "";
  d.doc_type_quirks_mode = GUMBO_DOCTYPE_QUIRKS;
  nodes_.reserve(s_.size() / 16);
  Tag tag;
  while (at_ < s_.size()) {
    const char* found =
        static_cast<const char*>(std::memchr(s_.data() + at_, '<', s_.size() - at_));
    const std::size_t lt = found ? static_cast<std::size_t>(found - s_.data()) : s_.size();
    if (lt > at_) {
      std::string_view text = s_.substr(at_, lt - at_);
      if (text.find('&') != std::string_view::npos) {
        if (!decode(text, false, decoded_)) return nullptr;
        text = decoded_;
      }
      if (!characters(text)) return nullptr;
      at_ = lt;
    }
    if (at_ >= s_.size()) break;
    const char next = at_ + 1 < s_.size() ? s_[at_ + 1] : '\0';
    bool ok = true;
    if (next == '!') {
      if (s_.substr(at_, 4) == "<!--")
        ok = read_comment();
      else
        ok = equals_ignoring_case(s_.substr(at_, 9), "<!doctype") && read_doctype();
    } else if (is_alpha(next) || (next == '/' && at_ + 2 < s_.size() && is_alpha(s_[at_ + 2]))) {
      ok = read_tag(tag) && (tag.end ? end(tag) : start(tag));
    } else if (next == '/' || next == '?') {
      ok = false;
    } else {
      // A '<' that opens nothing is text.
      ok = characters("<");
      ++at_;
    }
    if (!ok) return nullptr;
  }
  finish();
  auto* output = static_cast<GumboOutput*>(arena_.allocate(sizeof(GumboOutput)));
  std::memset(output, 0, sizeof *output);
  output->document = document_;
  output->root = html_;
  return output;
}

}  // namespace

GumboOutput* build_plain_tree(std::string& page, Arena& arena) {
  if (page.empty()) return nullptr;
  unify_line_ends(page);
  return PlainTree(page, arena).build();
}

}  // namespace lumetra::html
