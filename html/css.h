// CSS selectors over the parsed page, as the rules' CSS segments use them: type, `*`, `#id`,
// `.class`, `[attr]`, `[attr=v]` `^=` `$=` `*=` `~=` `|=` (values compared ignoring case),
// descendant, `>`, `+`, `~`, `:nth-child(an+b|odd|even)`, `:nth-last-child`, `:first-child`,
// `:last-child`, `:only-child`, `:nth-of-type`, `:first-of-type`, `:last-of-type`, `:eq(n)`,
// `:lt(n)`, `:gt(n)`, `:not(...)`, `:has(...)`, `:contains(text)`, `:containsOwn(text)`, and a
// comma group. Parsed once, matched from right to left.
#pragma once

#include <gumbo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::html::css {

struct Group;

struct Simple {
  enum Kind { tag, any, id, cls, attr, nth, not_, has, contains, contains_own } kind = any;
  std::string name;   // tag, id, class, attribute name, or the text looked for
  std::string value;  // attribute value
  char op = 0;        // 0: present; '=', '^', '$', '*', '~', '|'
  int a = 0, b = 0;   // nth: an+b
  bool from_end = false, of_type = false;
  std::shared_ptr<const Group> inner;  // :not, :has
};

struct Complex {
  std::vector<std::vector<Simple>> compounds;
  std::vector<char> combinators;  // between compound i and i+1: ' ', '>', '+', '~'
};

struct Group {
  std::vector<Complex> alternatives;
};

// Nothing, and `why`, for a selector with a syntax error or what is not read.
std::optional<Group> parse(std::string_view selector, std::string* why);
bool matches(const Group& group, const GumboNode* element);
// The elements under `context` (itself included, as the rules expect) that match, in document
// order.
std::vector<const GumboNode*> select(const Group& group, const GumboNode* context);

}  // namespace lumetra::html::css
