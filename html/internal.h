// What the module's files share: the parser's nodes behind a Node, and the element tests the
// rule steps and the CSS selectors both use. Not part of the public header.
#pragma once

#include <gumbo.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "html/html.h"

namespace lumetra::html {

// The memory a parse takes, freed at once: the parser's own freeing walks its tree by recursion,
// which a page nested deep enough turns into a stack overflow, and one block a time is faster.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // `text` parsed as an HTML5 document, in this arena's memory (which must outlive the result).
  GumboOutput* parse(std::string_view text);
  // `text` copied into the arena, NUL-terminated.
  const char* keep(std::string_view text);
  void* allocate(std::size_t size);  // 16-byte aligned

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct Document::Parsed {
  std::string source;  // the parser's nodes point into it
  Arena arena;
  GumboOutput* output = nullptr;
  // The XPath tree of the whole page (an xmlDoc), built on the first XPath rule read from it.
  mutable std::once_flag xml_once;
  mutable void* xml = nullptr;
  mutable std::unordered_map<const GumboNode*, void*> xml_nodes;  // an element's copy there
  ~Parsed();
};

struct Access {
  static const GumboNode* gumbo(const Node& node) {
    return static_cast<const GumboNode*>(node.node_);
  }
  static Node make(const Document* document, const GumboNode* node) { return Node(document, node); }
  static const Document::Parsed& parsed(const Document& document) { return *document.parsed_; }
};

// HTML's spaces (no-break and ideographic spaces are text).
inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

inline bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}
// Lower-case tag name; unknown tags by their own name (lower-cased when the page is parsed).
std::string_view tag_name(const GumboNode* node);
// The attribute's value, or nullptr when the element has none of that name.
const char* attribute(const GumboNode* node, std::string_view name);
// Whether the element's class attribute holds `name` as one of its words.
bool has_class(const GumboNode* node, std::string_view name);
// The element's own text (its direct text nodes), raw.
std::string own_text_raw(const GumboNode* node);
bool contains_ignoring_case(std::string_view hay, std::string_view needle);

// Where a chapter's paragraphs go as its markup is read: text, and the breaks between them.
struct ParagraphSink {
  virtual void text(std::string_view text) = 0;
  virtual void flush() = 0;

 protected:
  ~ParagraphSink() = default;
};
// Reads plain markup (text, simple balanced tags, simple entities) into `sink` as the parser's
// tree would give it; false, with `sink` in any state, when the parser must read it.
bool read_simple_markup(std::string_view html, ParagraphSink& sink);
// `paragraph_lines` of the nodes' HTML joined by line breaks, read from the nodes themselves.
std::string node_paragraph_lines(const std::vector<const GumboNode*>& nodes);

// The parser spends its time by the character, and a Chinese page is mostly runs of non-ASCII
// characters that it only copies. `mark_runs` gives the page with each such run as a two-character
// mark (false: the page is parsed as it is), `restore_runs` puts the runs back into every string
// of the parsed tree (false: a mark was not found whole, and the page is parsed as it is).
struct MarkedPage {
  std::string text;
  std::vector<std::string_view> runs;  // views into the page
};
bool mark_runs(std::string_view page, MarkedPage& out);
bool restore_runs(GumboNode* document, const MarkedPage& page, Arena& arena);
// The character at `at` when it is valid UTF-8 beyond ASCII that the parser passes on as it is
// (not a control, nor a non-character, which it replaces), and its size; 0 otherwise.
std::size_t plain_char(std::string_view s, std::size_t at, char32_t* c);

// The parser's tree of a plain page (plain_tree.cpp says which), built without the parser in
// `arena`; null when the page is not of that kind and the parser must read it. `page` has its
// line ends made LF and its unknown tags' names lower-cased in place, and the tree points into
// it: it must outlive the tree.
GumboOutput* build_plain_tree(std::string& page, Arena& arena);

// The XPath side (xpath.cpp): frees a document's XPath tree.
void destroy_xml(void* xml);

inline const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (is_element(node)) return &node->v.element.children;
  return nullptr;
}

// Visits `top` and the nodes under it in document order, without recursion (a hostile page can
// nest elements tens of thousands deep): `enter(node)` says whether to go into the node's
// children, and `leave(node)` runs after them for each node entered.
template <typename Enter, typename Leave>
void walk_tree(const GumboNode* top, Enter&& enter, Leave&& leave) {
  std::vector<std::pair<const GumboNode*, unsigned>> stack;
  if (enter(top)) stack.emplace_back(top, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector* children = children_of(node);
    if (!children || next >= children->length) {
      const GumboNode* done = node;
      stack.pop_back();
      leave(done);
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[next++]);
    if (enter(child)) stack.emplace_back(child, 0);
  }
}

// Every element under `context` in document order, `context` itself first when `self`.
template <typename Visit>
void for_each_element(const GumboNode* context, bool self, Visit&& visit) {
  walk_tree(
      context,
      [&](const GumboNode* node) {
        if (!is_element(node)) return node == context;
        if (node != context || self) visit(node);
        return true;
      },
      [](const GumboNode*) {});
}

}  // namespace lumetra::html
