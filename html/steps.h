// The Default syntax's steps: "class.X", "tag.X", "id.X", "text.X", "children" or a CSS selector,
// then an index list that keeps or drops some of what it found. Used by rule.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/css.h"
#include "html/html.h"

namespace lumetra::html {

struct Index {
  bool range = false;
  std::optional<int> start, end;  // a range's ends; a single index in `start`
  int step = 1;
};

// One '@'-separated step of a Default rule: what it selects, then which of those it keeps.
struct Step {
  enum Kind { children, by_class, by_tag, by_id, by_text, by_css } kind = children;
  std::string name;
  std::shared_ptr<const css::Group> selector;
  std::vector<Index> indexes;  // in the order written
  bool exclude = false;        // '!': drop the indexes instead of keeping them
};

// Splits `text` at each `separator` outside brackets, parentheses and quotes.
std::vector<std::string_view> split_outside(std::string_view text, std::string_view separator);
// Nothing, and `why`, for a step with a syntax error.
std::optional<Step> read_step(std::string_view text, std::string* why);
// The elements the steps select from `context`, each step applied to what the one before found.
std::vector<Node> run_steps(const Step* begin, const Step* end, const Node& context);

}  // namespace lumetra::html
