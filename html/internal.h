// What the module's files share: the parser's nodes behind a Node, and the element tests the
// rule steps and the CSS selectors both use. Not part of the public header.
#pragma once

#include <gumbo.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "html/html.h"

namespace lumetra::html {

struct Document::Parsed {
  std::string source;  // the parser's nodes point into it
  GumboOutput* output = nullptr;
  // The XPath tree (an xmlDoc), built from this one on the first XPath rule.
  mutable std::once_flag xml_once;
  mutable void* xml = nullptr;
  mutable std::unordered_map<const GumboNode*, void*> xml_nodes;  // element -> its copy
  ~Parsed();
};

struct Access {
  static const GumboNode* gumbo(const Node& node) {
    return static_cast<const GumboNode*>(node.node_);
  }
  static Node make(const Document* document, const GumboNode* node) { return Node(document, node); }
  static const Document::Parsed& parsed(const Document& document) { return *document.parsed_; }
};

bool is_element(const GumboNode* node);
// Lower-case tag name; unknown tags by their own name (lower-cased when the page is parsed).
std::string_view tag_name(const GumboNode* node);
// The attribute's value, or nullptr when the element has none of that name.
const char* attribute(const GumboNode* node, std::string_view name);
// Whether the element's class attribute holds `name` as one of its words.
bool has_class(const GumboNode* node, std::string_view name);
// The element's own text (its direct text nodes), raw.
std::string own_text_raw(const GumboNode* node);
bool contains_ignoring_case(std::string_view hay, std::string_view needle);

// The XPath side (xpath.cpp): frees a document's XPath tree.
void destroy_xml(void* xml);

// Every element under `context` in document order, `context` itself first when `self`.
template <typename Visit>
void for_each_element(const GumboNode* context, bool self, Visit&& visit) {
  if (self && is_element(context)) visit(context);
  // An explicit stack: pages nest deep enough to make recursion a risk.
  std::vector<std::pair<const GumboNode*, unsigned>> stack;
  stack.emplace_back(context, 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const GumboVector* children = node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children
                                  : is_element(node)                ? &node->v.element.children
                                                                    : nullptr;
    if (!children || next >= children->length) {
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[next++]);
    if (is_element(child)) {
      visit(child);
      stack.emplace_back(child, 0);
    }
  }
}

}  // namespace lumetra::html
