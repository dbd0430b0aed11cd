// XPath 1.0 over a page: libxml2 evaluating over a copy of the parsed tree (made for the whole
// page on the first XPath rule read from it, so that pages read only by CSS and Default rules
// never pay for it; for an element, a copy of that element alone, as its own page).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/html.h"

namespace lumetra::html::xpath {

struct Compiled;  // a compiled expression

// Nothing, and `why`, when the expression does not compile.
std::shared_ptr<const Compiled> compile(std::string_view expression, std::string* why);

// What an expression gives: the elements it selects, or (for text nodes, attributes, numbers
// and strings) their texts. `attribute` names the attribute a text came from, if any.
struct Item {
  Node element;
  std::string text;
  std::string attribute;
};
std::vector<Item> evaluate(const Compiled& expression, const Node& context);

}  // namespace lumetra::html::xpath
