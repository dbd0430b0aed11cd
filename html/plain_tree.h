// The builder of plain pages' trees (plain_tree.cpp builds, plain_read.cpp reads the page).
// Private to the module.
//
// The parser spends its time by the character: a token and a tree step for each. Most pages of
// novel sites are plain markup (balanced tags, quoted attributes, a few entities) that it builds
// into a tree one can foresee; this reads such a page a text run at a time and builds that same
// tree. Whatever the parser would mend (misnested or unclosed formatting, tables, forms, foreign
// content, a reference it decodes its legacy way) or where its rules are subtle, the page is
// declined and the parser reads it: every path below that is not certain returns false.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "html/internal.h"

namespace lumetra::html::plain {

inline bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_alnum(char c) {
  return is_alpha(c) || (c >= '0' && c <= '9');
}
inline char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline void append_lower(std::string& out, std::string_view s) {
  for (char c : s) out += lower(c);
}
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}
inline std::size_t leading_spaces(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Whether every character is one the parser passes on unchanged and without a remark: valid
// UTF-8, no NUL, no control but the spaces, no non-character.
bool plain_page(std::string_view s);
// CR LF and a lone CR become LF, as the parser's input stream makes them.
void unify_line_ends(std::string& page);
// `text` with its character references decoded, appended to `out`; false when one is not
// certain.
bool decode(std::string_view text, bool in_attribute, std::string& out);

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
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // The index in the stack of the topmost open element whose tag `matches`, or npos.
  template <typename Matches>
  std::size_t topmost(Matches&& matches) const;
  // Closes the open elements down to `index`; declined when one is a formatting element (the
  // parser would open it again).
  bool pop_through(std::size_t index);
  void advance();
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
  std::size_t open_p_ = 0;              // open <p> elements (a page may nest thousands deep)
  std::string pending_;                 // text not yet made a node; it goes into the current node
  GumboNode* pending_parent_ = nullptr;
  std::string decoded_;
  std::string scratch_;
};

}  // namespace lumetra::html::plain
