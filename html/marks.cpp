/*
 * Hides each run of non-ASCII characters in a page behind two private-use marks before parsing,
 * and puts the runs back into the parsed tree afterwards. mark_runs keeps each run in
 * MarkedPage::runs and writes the run's index as a mark pair. restore_runs, given the same
 * MarkedPage, rewrites the doctype, text, comment and attribute strings through restored. Each
 * declines with false: mark_runs when the marked page could not be restored exactly, and
 * restore_runs when a mark did not come through whole.
 */
#include <cstdint>

#include "html/internal.h"
#include "text/gbk.h"

namespace lumetra::html {
namespace {

// Marks are pairs of private-use characters, the run's index in base 6400.
constexpr char32_t mark_first = 0xE000, mark_last = 0xF8FF;
// Two marks thus index up to 6400 × 6400 = 40,960,000 runs.
constexpr std::size_t mark_base = mark_last - mark_first + 1;

}  // namespace

// Decodes one UTF-8 character of two to four bytes into *c and returns its length. It returns 0
// for ASCII, a stray or truncated sequence, an overlong form, a surrogate, a C1 control or a
// noncharacter. E.g. E4 B8 AD: size 3, and v goes 0x4, 0x138, 0x4E2D.
std::size_t plain_char(std::string_view s, std::size_t at, char32_t* c) {
  const auto b = static_cast<unsigned char>(s[at]);
  const std::size_t size = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (size == 0 || b > 0xF4 || at + size > s.size()) return 0;
  char32_t v = b & (0x3F >> (size - 1));
  for (std::size_t k = 1; k < size; ++k) {
    const auto t = static_cast<unsigned char>(s[at + k]);
    if ((t & 0xC0) != 0x80) return 0;
    v = v << 6 | (t & 0x3F);
  }
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // least[size] catches overlong forms; v < 0xA0 catches the C1 controls that a two-byte form
  // reaches.
  if (v < least[size] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || v < 0xA0 ||
      (v >= 0xFDD0 && v <= 0xFDEF) || (v & 0xFFFE) == 0xFFFE)
    return 0;
  *c = v;
  return size;
}

namespace {

// A numeric reference to a private-use character would read as a mark.
bool refers_to_a_mark(std::string_view page, std::size_t at) {
  std::size_t i = at + 2;
  const bool hex = i < page.size() && (page[i] == 'x' || page[i] == 'X');
  if (hex) ++i;
  std::uint64_t value = 0;
  // Reading stops once the value passes 0x10FFFF, so no run of digits overflows it, and such a
  // value lies outside the marks. E.g. &#57344; gives 0xE000, a mark.
  for (; i < page.size() && value <= 0x10FFFF; ++i) {
    const char c = page[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
  }
  return value >= mark_first && value <= mark_last;
}

// `text` with its marks replaced by their runs; null when nothing changes, `failed` when a
// mark is not whole.
const char* restored(const char* text, const MarkedPage& page, Arena& arena, bool& failed) {
  if (!text) return nullptr;
  const std::string_view s(text);
  std::size_t at = 0;
  while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80) ++at;
  if (at == s.size()) return nullptr;
  std::string out(s.substr(0, at));
  out.reserve(s.size() * 4);
  while (at < s.size()) {
    if (static_cast<unsigned char>(s[at]) < 0x80) {
      out += s[at++];
      continue;
    }
    char32_t high = 0, low = 0;
    const std::size_t size = plain_char(s, at, &high);
    if (size == 0 || high < mark_first || high > mark_last) {
      // A character the parser made (a reference, a replacement): it stays.
      const std::size_t n = size ? size : 1;
      out.append(s.substr(at, n));
      at += n;
      continue;
    }
    // Marks are three-byte characters, so a pair takes six bytes. Index 6401 was written as U+E001
    // U+E001 and reads back as 1 × 6400 + 1.
    const std::size_t index = (high - mark_first) * mark_base;
    if (at + 6 > s.size() || plain_char(s, at + 3, &low) != 3 || low < mark_first ||
        low > mark_last || index + (low - mark_first) >= page.runs.size()) {
      // A high mark without its low one, or an index past the runs, fails the whole restore.
      failed = true;
      return nullptr;
    }
    out += page.runs[index + (low - mark_first)];
    at += 6;
  }
  return arena.keep(out);
}

}  // namespace

// Only a page with at least one run counts as marked; on false, `out` may hold a partial result.
bool mark_runs(std::string_view page, MarkedPage& out) {
  // A byte-order mark stays as it is, however the parser takes it.
  if (page.starts_with("\xEF\xBB\xBF")) return false;
  out.text.clear();
  out.runs.clear();
  out.text.reserve(page.size() / 2);
  std::size_t at = 0;
  while (at < page.size()) {
    const auto b = static_cast<unsigned char>(page[at]);
    if (b < 0x80) {
      if (b == '&' && page.substr(at + 1, 1) == "#" && refers_to_a_mark(page, at)) return false;
      out.text += page[at++];
      continue;
    }
    const std::size_t start = at;
    char32_t c = 0;
    // The run takes every following non-ASCII character, so runs are maximal and lie between ASCII
    // bytes.
    while (at < page.size() && static_cast<unsigned char>(page[at]) >= 0x80) {
      const std::size_t size = plain_char(page, at, &c);
      if (size == 0) return false;  // bytes the parser replaces: it reads the page itself
      at += size;
    }
    const std::size_t index = out.runs.size();
    if (index >= mark_base * mark_base) return false;
    out.runs.push_back(page.substr(start, at - start));
    // The high mark comes first: U+E000 plus index / 6400, then U+E000 plus index % 6400. Index 0
    // becomes U+E000 U+E000.
    append_utf8(out.text, mark_first + static_cast<char32_t>(index / mark_base));
    append_utf8(out.text, mark_first + static_cast<char32_t>(index % mark_base));
  }
  return !out.runs.empty();
}

// Strings restored before a failure stay restored. The result is false once any mark is not whole
// or a non-ASCII unknown tag is met.
bool restore_runs(GumboNode* document, const MarkedPage& page, Arena& arena) {
  bool failed = false;
  auto restore = [&](const char*& text) {
    if (const char* made = restored(text, page, arena, failed)) text = made;
  };
  restore(document->v.document.name);
  restore(document->v.document.public_identifier);
  restore(document->v.document.system_identifier);
  walk_tree(
      document,
      [&](const GumboNode* visited) {
        // walk_tree hands out const nodes, while the strings are replaced in place.
        auto* node = const_cast<GumboNode*>(visited);
        switch (node->type) {
          case GUMBO_NODE_TEXT:
          case GUMBO_NODE_WHITESPACE:
          case GUMBO_NODE_CDATA:
          case GUMBO_NODE_COMMENT:
            restore(node->v.text.text);
            return false;
          case GUMBO_NODE_ELEMENT:
          case GUMBO_NODE_TEMPLATE: {
            // A tag named in non-ASCII characters is read by its name in the page: not marked.
            if (node->v.element.tag == GUMBO_TAG_UNKNOWN) {
              const GumboStringPiece& tag = node->v.element.original_tag;
              for (std::size_t i = 0; i < tag.length; ++i)
                if (static_cast<unsigned char>(tag.data[i]) >= 0x80) failed = true;
            }
            const GumboVector& attributes = node->v.element.attributes;
            for (unsigned i = 0; i < attributes.length; ++i) {
              auto* a = static_cast<GumboAttribute*>(attributes.data[i]);
              restore(a->name);
              restore(a->value);
            }
            return !failed;
          }
          default:
            return !failed;
        }
      },
      [](const GumboNode*) {});
  return !failed;
}

}  // namespace lumetra::html
