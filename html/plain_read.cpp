/*
 * Reads the plain forms of HTML that PlainTree builds its tree from, declining anything else with
 * false, after which build returns null. plain_page screens the page's bytes, and unify_line_ends
 * turns CR and CR LF into LF. decode expands character references, refusing those whose outcome
 * rests on the parser's error handling. Each PlainTree reader starts with at_ on a '<', consumes
 * one tag, comment, doctype or raw-text element and moves at_ past it, sharing the scratch_ and
 * decoded_ buffers, which are cleared before each use.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "html/plain_tree.h"
#include "text/gbk.h"

namespace lumetra::html::plain {
namespace {

// Named references read only with their semicolon, and only these: any other is declined.
constexpr std::pair<std::string_view, std::string_view> named_references[] = {
    {"nbsp", "\xC2\xA0"}, {"amp", "&"},         {"lt", "<"},          {"gt", ">"},
    {"quot", "\""},       {"apos", "'"},        {"hellip", "\u2026"}, {"mdash", "\u2014"},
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
  // Of the controls below 0x20, only tab, LF and form feed pass; CR and NUL do not.
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\f';
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  // Noncharacters are U+FDD0..U+FDEF and every code point ending in FFFE or FFFF, e.g. 0x1FFFF &
  // 0xFFFE = 0xFFFE.
  if (c > 0x10FFFF || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
  return true;
}

// The tags a chapter's page is mostly made of without the parser's lookup, the rest with it.
GumboTag tag_of(std::string_view name) {
  // read_tag has already lower-cased the name. Switching on its length compares it with one or two
  // candidates before falling back to gumbo's lookup.
  switch (name.size()) {
    case 1:
      if (name[0] == 'p') return GUMBO_TAG_P;
      if (name[0] == 'a') return GUMBO_TAG_A;
      break;
    case 2:
      if (name == "br") return GUMBO_TAG_BR;
      if (name == "dd") return GUMBO_TAG_DD;
      if (name == "li") return GUMBO_TAG_LI;
      break;
    case 3:
      if (name == "div") return GUMBO_TAG_DIV;
      break;
    case 4:
      if (name == "span") return GUMBO_TAG_SPAN;
      break;
  }
  return gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
}

}  // namespace

// True only when every byte belongs to printable ASCII, a space is_space accepts, or a character
// plain_char accepts.
bool plain_page(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Eight printable ASCII bytes at a time: none with its top bit set, below 0x20 or 0x7F.
    if (static_cast<unsigned char>(s[i]) < 0x80 && i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      constexpr std::uint64_t ones = 0x0101010101010101, tops = 0x8080808080808080;
      // With no top bit set, subtracting 0x20 from each byte borrows into a top bit, making the
      // result nonzero, exactly when some byte is below 0x20. E.g. 0x1F gives 0xFF and is flagged;
      // 0x41 gives 0x21 and is not.
      const std::uint64_t below_space = (w - ones * 0x20) & ~w & tops;
      // XOR with 0x7F turns each DEL into a zero byte, which the same borrow test, run against 1,
      // then finds.
      const std::uint64_t deletes = ((w ^ (ones * 0x7F)) - ones) & ~(w ^ (ones * 0x7F)) & tops;
      if (((w & tops) | below_space | deletes) == 0) {
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(s[i]);
    // Most of a Chinese page: characters of three bytes whose lead is none of a surrogate's
    // (0xED), and none of a non-character's (0xEF then 0xB7 or 0xBF, where the punctuation's
    // 0xEF 0xBC is not); which one those are, the character's own reading tells.
#ifdef __SSE2__
    // Five at a time.
    if (b >= 0xE1 && i + 16 <= s.size()) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const auto bytes_of = [&](int byte) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte))));
      };
      // Subtracting 0xE1 maps 0xE1..0xEF to 0..14 and, by wrapping, every other byte above 14. The
      // unsigned min test therefore keeps just those leads.
      const __m128i from_e1 = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xE1)));
      const int leads =
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(from_e1, _mm_set1_epi8(0x0E)), from_e1)) &
          ~bytes_of(0xED);
      const int trails =
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                           _mm_set1_epi8(static_cast<char>(0x80))));
      // Bit k is set when byte k is 0xEF and byte k+1 is 0xB7 or 0xBF; the shift lines the next
      // byte up with its lead.
      const int risky = bytes_of(0xEF) & (bytes_of(0xB7) | bytes_of(0xBF)) >> 1;
      constexpr int lead_bits = 0x1249, trail_bits = 0x6DB6;  // bytes 0, 3, 6, 9, 12; the others
      if ((leads & lead_bits) == lead_bits && (trails & trail_bits) == trail_bits &&
          (risky & lead_bits) == 0) {
        // Byte 15 is left unchecked and starts the next round.
        i += 15;
        continue;
      }
    }
#endif
    // 0xE0 is left to plain_char, since its second byte must be at least 0xA0 to avoid an overlong
    // form, which this test does not check.
    if (b >= 0xE1 && b != 0xED && b <= 0xEF && i + 2 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80 &&
        (b != 0xEF || (s[i + 1] != '\xB7' && s[i + 1] != '\xBF'))) {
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
    // ASCII controls other than is_space's spaces, and DEL, end the plain reading.
    if (b < 0x20 ? !is_space(static_cast<char>(b)) : b == 0x7F) return false;
    ++i;
  }
  return true;
}

// Rewrites the page in place: a CR LF pair or a lone CR becomes one LF, so a\r\nb\rc becomes
// a\nb\nc. The write position never passes the read position.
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

// Appends `text` to `out` with its references expanded. It returns false, leaving `out`
// part-written, for a numeric reference without ';' or naming a refused code point, a named one
// with ';' outside named_references, or any legacy name without ';' except six in text. A '&' that
// starts no reference stays as it is.
bool decode(std::string_view text, bool in_attribute, std::string& out) {
  for (std::size_t at = 0;;) {
    const std::size_t amp = text.find('&', at);
    // Once no '&' is left, amp is npos and substr clamps, appending the rest of the text.
    out.append(text.substr(at, amp - at));
    if (amp == std::string_view::npos) return true;
    std::size_t i = amp + 1;
    if (i < text.size() && text[i] == '#') {
      const bool hex = ++i < text.size() && (text[i] == 'x' || text[i] == 'X');
      if (hex) ++i;
      const std::size_t digits = i;
      std::uint32_t value = 0;
      // At most eight digits are read, which fits 32 bits in either base. A ninth digit leaves i
      // on a digit rather than ';', so the reference is declined.
      for (; i < text.size() && i - digits < 8; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (hex && lower(c) >= 'a' && lower(c) <= 'f') digit = lower(c) - 'a' + 10;
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      }
      // E.g. &#x4E2D; gives 0x4E2D, which is appended as three bytes, and reading goes on after
      // ';'.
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
    // No semicolon: a legacy name decodes in text wherever it starts the word (the longest
    // one; read here for the few sites write so), and in an attribute when it is the whole
    // word and no '=' follows (declined).
    std::string_view longest;
    // In text the longest legacy prefix wins: &nbspx finds nbsp, and &notx finds not.
    for (std::string_view legacy : legacy_names) {
      if (in_attribute ? name == legacy && (i >= text.size() || text[i] != '=')
                       : name.starts_with(legacy) && legacy.size() > longest.size())
        longest = legacy;
    }
    // With no legacy name, the '&' is plain text and reading resumes after it, so &foo stays as
    // written.
    if (longest.empty()) {
      out += '&';
      at = amp + 1;
      continue;
    }
    if (in_attribute || (longest != "nbsp" && longest != "amp" && longest != "lt" &&
                         longest != "gt" && longest != "quot" && longest != "copy"))
      return false;
    // All six are in named_references. E.g. &nbspx gives U+00A0, and reading resumes at the x, at
    // amp + 5.
    const auto* known = std::find_if(std::begin(named_references), std::end(named_references),
                                     [&](const auto& r) { return r.first == longest; });
    out += known->second;
    at = amp + 1 + longest.size();
  }
}

// Callers leave at_ on a '<' followed by a letter, or by '/' and a letter. On success, t holds the
// lower-cased name, its tag and its attributes; t.original spans '<' through '>', and at_ moves
// past it. End tags take no attributes and no '/>'.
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
  t.tag = tag_of(t.name);
  t.self_closing = false;
  t.attributes.clear();
  for (;;) {
    while (i < s_.size() && is_space(s_[i])) ++i;
    // A tag cut off by the page's end is declined.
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
  // Spaces may stand around '='. Without '=', i returns to the name's end and the value is empty.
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
      // A quoted value must be followed by a space, '/', '>' or the end, so a="x"b is declined.
      if (i < s_.size() && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>') return false;
    } else {
      for (; i < s_.size() && !is_space(s_[i]) && s_[i] != '>'; ++i) {
        const char c = s_[i];
        // A '/' stays in an unquoted value: in href=a/> the value is a/.
        if (c == '"' || c == '\'' || c == '<' || c == '=' || c == '`') return false;
      }
      if (i == start) return false;
      value = s_.substr(start, i - start);
    }
    if (!decode(value, true, decoded_)) return false;
    // original_value keeps the quotes as they are written.
    original_value = s_.substr(start, i - start);
  } else {
    i = j;
  }
  scratch_.clear();
  append_lower(scratch_, original_name);
  // A later duplicate has already been checked and decoded before it is dropped here.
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
  // Declines <!--> and <!--->, a comment with no -->, and one holding --!. On success, at_ moves
  // past -->.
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
  // The nine bytes skip <!doctype, which build matched in any case.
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
    // substr clamps near the end, where a short keyword then fails the comparison.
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
  // The public identifier is compared lower-cased, so the page's -//W3C//DTD HTML 4.01//EN
  // matches. With no public identifier, a system identifier must be absent or exactly
  // about:legacy-compat.
  if (has_public ? std::find(std::begin(known), std::end(known), scratch_) == std::end(known)
                 : has_system && system_id != "about:legacy-compat")
    return false;
  GumboDocument& d = document_->v.document;
  d.has_doctype = true;
  d.name = "html";
  d.public_identifier = arena_.keep(public_id);
  d.system_identifier = arena_.keep(system_id);
  d.doc_type_quirks_mode = GUMBO_DOCTYPE_NO_QUIRKS;
  // Leaving the initial mode makes a second doctype be declined.
  mode_ = Mode::before_html;
  at_ = i + 1;
  return true;
}

// The text of <title> (references decoded), <style> or <script> (as it is) up to its end tag,
// in a new element under `parent`.
bool PlainTree::read_raw_text(GumboNode* parent, Tag& t) {
  // at_ is just past the start tag. The text ends at the first </ followed by the name, in any
  // case, and then a space, '/' or '>'; in a script, </scripts does not end it.
  std::size_t close = at_;
  for (;; close += 2) {
    close = s_.find("</", close);
    if (close == std::string_view::npos) return false;
    const std::size_t after = close + 2 + t.name.size();
    // The byte after the name must exist, so an end tag cut off by the page's end is declined.
    if (after < s_.size() && equals_ignoring_case(s_.substr(close + 2, t.name.size()), t.name) &&
        (is_space(s_[after]) || s_[after] == '/' || s_[after] == '>'))
      break;
  }
  std::string_view text = s_.substr(at_, close - at_);
  // A script's "<!--" starts the escaped states, where an end tag is read otherwise.
  if (t.tag == GUMBO_TAG_SCRIPT && text.find("<!--") != std::string_view::npos) return false;
  if (t.tag == GUMBO_TAG_TITLE) {
    decoded_.clear();
    if (!decode(text, false, decoded_)) return false;
    text = decoded_;
  }
  // Pending text comes before this element, so it is placed first.
  flush();
  GumboNode* node = element(t);
  append(parent, node);
  if (!text.empty()) {
    GumboNode* child =
        new_node(leading_spaces(text) == text.size() ? GUMBO_NODE_WHITESPACE : GUMBO_NODE_TEXT);
    child->v.text.text = arena_.keep(text);
    append(node, child);
  }
  // The end tag is then read from the </; one with attributes or a stray '/' declines the whole
  // element.
  at_ = close;
  Tag end_tag;
  return read_tag(end_tag) && end_tag.end && end_tag.tag == t.tag && end_tag.name == t.name;
}

}  // namespace lumetra::html::plain
