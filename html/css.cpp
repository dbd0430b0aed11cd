/*
 * Parses CSS selector text into a Group of comma-separated alternatives, each a Complex chain of
 * compounds (lists of Simple tests) joined by combinator characters, and matches such groups
 * against Gumbo element nodes. Parser is a recursive-descent reader over one string_view with a
 * single index, and it keeps only the first error with its 1-based position. Pseudo-classes are
 * reduced either to the nth form (a, b, from_end, of_type) or to a nested Group for :not and :has.
 * Matching runs right to left: the last compound is tested on the element, then each combinator
 * walks to parents or earlier siblings.
 */
#include "html/css.h"

#include <charconv>

#include "html/internal.h"

namespace lumetra::html::css {

namespace {

// The CSS whitespace set: vertical tab is not in it.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Bytes from 0x80 up count as name characters, so multibyte UTF-8 names are taken whole.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// ASCII-only: bytes from 0x80 up are left as they are, so non-ASCII names compare byte for byte.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Reads alternatives until the text ends or `close` is next, without consuming it. A trailing
  // comma fails, because the next parse_compound finds nothing and reports "a selector is
  // missing".
  std::optional<Group> group(char close) {
    Group g;
    for (;;) {
      skip_spaces();
      auto complex = parse_complex(close);
      if (!complex) return std::nullopt;
      g.alternatives.push_back(std::move(*complex));
      if (at_end() || peek() == close) return g;
      if (peek() != ',') return fail("unexpected character");
      ++i_;
    }
  }
  bool at_end() const { return i_ >= s_.size(); }
  // Precondition: not at_end().
  char peek() const { return s_[i_]; }
  std::size_t position() const { return i_; }
  const std::string& error() const { return error_; }

 private:
  // Returns nullopt_t so that any parse method can `return fail(...)`; the first message wins, so
  // an outer caller's later fail never overwrites the one from the spot that actually failed.
  std::nullopt_t fail(std::string why) {
    if (error_.empty()) error_ = std::move(why) + " at " + std::to_string(i_ + 1);
    return std::nullopt;
  }
  void skip_spaces() {
    while (!at_end() && is_space(peek())) ++i_;
  }
  // A backslash makes the next character literal, so `a\.b` reads as "a.b"; a backslash that ends
  // the text is kept as itself.
  std::string name() {
    std::string out;
    while (!at_end() && (is_name_char(peek()) || peek() == '\\')) {
      if (peek() == '\\' && i_ + 1 < s_.size()) ++i_;
      out += s_[i_++];
    }
    return out;
  }

  // Compounds and combinators alternate, so combinators always has one fewer entry than compounds.
  // The descendant combinator ' ' is recorded only when whitespace separated two compounds; "a>b"
  // and "a > b" both give '>'.
  std::optional<Complex> parse_complex(char close) {
    Complex c;
    for (;;) {
      auto compound = parse_compound();
      if (!compound) return std::nullopt;
      c.compounds.push_back(std::move(*compound));
      // Checked before skip_spaces, which would hide whether a space was there.
      bool spaced = !at_end() && is_space(peek());
      skip_spaces();
      if (at_end() || peek() == ',' || peek() == close) return c;
      char combinator = ' ';
      if (peek() == '>' || peek() == '+' || peek() == '~') {
        combinator = peek();
        ++i_;
        skip_spaces();
      } else if (!spaced) {
        return fail("unexpected character");
      }
      c.combinators.push_back(combinator);
    }
  }

  // An optional `*` or type name, then any run of #id, .class, [attr] and :pseudo parts; empty
  // only when none of these was found.
  std::optional<std::vector<Simple>> parse_compound() {
    std::vector<Simple> out;
    if (!at_end() && peek() == '*') {
      ++i_;
      out.push_back(Simple{});
    } else if (!at_end() && is_name_char(peek())) {
      Simple s;
      s.kind = Simple::tag;
      // Only type names are lowercased here; id and class names keep their case.
      s.name = lower(name());
      out.push_back(std::move(s));
    }
    while (!at_end()) {
      char c = peek();
      if (c == '#' || c == '.') {
        ++i_;
        Simple s;
        s.kind = c == '#' ? Simple::id : Simple::cls;
        s.name = name();
        if (s.name.empty()) return fail("a name is missing");
        out.push_back(std::move(s));
      } else if (c == '[') {
        ++i_;
        auto s = parse_attribute();
        if (!s) return std::nullopt;
        out.push_back(std::move(*s));
      } else if (c == ':') {
        ++i_;
        auto s = parse_pseudo();
        if (!s) return std::nullopt;
        out.push_back(std::move(*s));
      } else {
        break;
      }
    }
    if (out.empty()) return fail("a selector is missing");
    return out;
  }

  // Reads [name], [name=v] or [name op= v] with op one of ^ $ * ~ |. A quoted value is taken
  // verbatim up to the same quote, with no escapes; an unquoted one runs to the next ']' and is
  // trimmed. Example: [lang|=en] gives name "lang", op '|', value "en".
  std::optional<Simple> parse_attribute() {
    Simple s;
    s.kind = Simple::attr;
    skip_spaces();
    s.name = lower(name());
    skip_spaces();
    if (s.name.empty() || at_end()) return fail("an attribute name is missing");
    if (peek() != ']') {
      char op = peek();
      if (op == '=') {
        ++i_;
      } else if (std::string_view("^$*~|").find(op) != std::string_view::npos &&
                 i_ + 1 < s_.size() && s_[i_ + 1] == '=') {
        i_ += 2;
      } else {
        return fail("unknown attribute operator");
      }
      // For a bare [name] op is not set here, and attribute_matches treats a zero op as a presence
      // test.
      s.op = op;
      skip_spaces();
      if (!at_end() && (peek() == '"' || peek() == '\'')) {
        char quote = s_[i_++];
        std::size_t end = s_.find(quote, i_);
        if (end == std::string_view::npos) return fail("an unclosed quote");
        s.value = s_.substr(i_, end - i_);
        i_ = end + 1;
      } else {
        std::size_t end = s_.find(']', i_);
        if (end == std::string_view::npos) return fail("an unclosed [");
        s.value = trim(s_.substr(i_, end - i_));
        i_ = end;
      }
      skip_spaces();
    }
    if (at_end() || peek() != ']') return fail("an unclosed [");
    ++i_;
    return s;
  }

  // The text between the parentheses after a pseudo-class, nesting and quotes respected.
  std::optional<std::string_view> argument() {
    if (at_end() || peek() != '(') return fail("( is missing");
    std::size_t start = ++i_;
    int depth = 1;
    char quote = 0;
    for (; !at_end(); ++i_) {
      char c = peek();
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        std::string_view arg = s_.substr(start, i_ - start);
        ++i_;
        return arg;
      }
    }
    return fail("an unclosed (");
  }

  std::optional<Simple> parse_pseudo() {
    std::string pseudo = lower(name());
    Simple s;
    s.kind = Simple::nth;
    if (pseudo == "first-child" || pseudo == "last-child" || pseudo == "first-of-type" ||
        pseudo == "last-of-type") {
      // Position 1 counted from the chosen end, with a left at its default.
      s.b = 1;
      s.from_end = pseudo.starts_with("last");
      s.of_type = pseudo.ends_with("of-type");
      return s;
    }
    if (pseudo == "only-child") {
      // first and last at once: an+b cannot say it, so as :not(:nth-child(n+2),
      // :nth-last-child(n+2))
      Parser inner(":nth-child(n+2), :nth-last-child(n+2)");
      s.kind = Simple::not_;
      // The fixed text above always parses, which is why the result is dereferenced unchecked.
      s.inner = std::make_shared<const Group>(*inner.group(0));
      return s;
    }
    auto arg = argument();
    if (!arg) return std::nullopt;
    std::string_view text = trim(*arg);
    if (pseudo == "nth-child" || pseudo == "nth-last-child" || pseudo == "nth-of-type" ||
        pseudo == "nth-last-of-type") {
      s.from_end = pseudo.starts_with("nth-last");
      s.of_type = pseudo.ends_with("of-type");
      if (!parse_nth(lower(text), &s)) return fail("a bad :" + pseudo + " argument");
      return s;
    }
    // Indexes count from 0 and positions from 1. :eq(n) is position n+1; :lt(n) uses a=-1, b=n,
    // i.e. positions up to n, so :lt(2) keeps indexes 0 and 1; :gt(n) uses a=1, b=n+2, so :gt(0)
    // keeps positions 2 and up.
    if (pseudo == "eq" || pseudo == "lt" || pseudo == "gt") {
      // An index among the element's siblings, from 0.
      int n = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), n);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0)
        return fail("a bad :" + pseudo + " index");
      if (pseudo == "eq") s.b = n + 1;
      if (pseudo == "lt") s.a = -1, s.b = n;
      if (pseudo == "gt") s.a = 1, s.b = n + 2;
      return s;
    }
    // The argument is parsed by a separate Parser and must be consumed whole; the shared_ptr lets
    // copies of the Simple share one nested Group.
    if (pseudo == "not" || pseudo == "has") {
      Parser inner(text);
      auto g = inner.group(0);
      if (!g || !inner.at_end()) return fail(":" + pseudo + " holds a bad selector");
      s.kind = pseudo == "not" ? Simple::not_ : Simple::has;
      s.inner = std::make_shared<const Group>(std::move(*g));
      return s;
    }
    // One pair of matching outer quotes is stripped; the words are compared ignoring case.
    if (pseudo == "contains" || pseudo == "containsown") {
      if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
          text.back() == text.front())
        text = text.substr(1, text.size() - 2);
      s.kind = pseudo == "contains" ? Simple::contains : Simple::contains_own;
      s.name = text;
      return s;
    }
    return fail("the pseudo-class :" + pseudo + " is not read");
  }

  // All whitespace is removed first, so "2n + 1" reads as "2n+1". Traces: "-n+3" gives a=-1, b=3;
  // "n" gives a=1, b=0; "3" gives a=0, b=3. The lambda strips a leading '+' itself and rejects
  // empty text, so a lone "+" fails.
  static bool parse_nth(std::string text, Simple* s) {
    std::erase_if(text, is_space);
    if (text == "odd") return s->a = 2, s->b = 1, true;
    if (text == "even") return s->a = 2, s->b = 0, true;
    auto number = [](std::string_view t, int* out) {
      if (!t.empty() && t.front() == '+') t.remove_prefix(1);
      auto r = std::from_chars(t.data(), t.data() + t.size(), *out);
      return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
    };
    std::size_t n = text.find('n');
    if (n == std::string::npos) return s->a = 0, number(text, &s->b);
    std::string_view a(text.data(), n);
    if (a.empty() || a == "+")
      s->a = 1;
    else if (a == "-")
      s->a = -1;
    else if (!number(a, &s->a))
      return false;
    std::string_view b(text.data() + n + 1, text.size() - n - 1);
    s->b = 0;
    return b.empty() || number(b, &s->b);
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string error_;
};

// Precondition: element has a parent; the document node keeps its children in a different union
// member.
const GumboVector& siblings(const GumboNode* element) {
  const GumboNode* parent = element->parent;
  return parent->type == GUMBO_NODE_DOCUMENT ? parent->v.document.children
                                             : parent->v.element.children;
}

// Steps by `step` from the element's own index, skipping non-element nodes; nullptr at either end
// or for a node with no parent.
const GumboNode* sibling_element(const GumboNode* element, int step) {
  if (!element->parent) return nullptr;
  const GumboVector& all = siblings(element);
  for (long i = static_cast<long>(element->index_within_parent) + step;
       i >= 0 && i < static_cast<long>(all.length); i += step) {
    const auto* node = static_cast<const GumboNode*>(all.data[i]);
    if (is_element(node)) return node;
  }
  return nullptr;
}

// The element's position among its element siblings (of its type only when `of_type`), from 1.
int position(const GumboNode* element, bool from_end, bool of_type) {
  if (!element->parent) return 1;
  const GumboVector& all = siblings(element);
  int count = 1;
  std::string_view tag = tag_name(element);
  // Counting toward the end when from_end: later siblings are counted, and the element itself is
  // the starting 1.
  int step = from_end ? 1 : -1;
  for (long i = static_cast<long>(element->index_within_parent) + step;
       i >= 0 && i < static_cast<long>(all.length); i += step) {
    const auto* node = static_cast<const GumboNode*>(all.data[i]);
    if (is_element(node) && (!of_type || tag_name(node) == tag)) ++count;
  }
  return count;
}

// Both sides are ASCII-lowered and the attribute value trimmed, so [type=TEXT] matches type=" text
// ". An empty wanted value never matches ^, $, * or ~.
bool attribute_matches(const Simple& s, const GumboNode* element) {
  const char* raw = attribute(element, s.name);
  if (!raw) return false;
  if (!s.op) return true;
  std::string value = lower(trim(raw));
  std::string want = lower(s.value);
  switch (s.op) {
    case '=':
      return value == want;
    case '^':
      return !want.empty() && value.starts_with(want);
    case '$':
      return !want.empty() && value.ends_with(want);
    case '*':
      return !want.empty() && value.find(want) != std::string::npos;
    // Exact, or a prefix followed by a hyphen: "en" matches "en-US" but not "english".
    case '|':
      return value == want || value.starts_with(want + "-");
    case '~': {
      // Padding with spaces and mapping all whitespace to a space turns the search into a
      // whole-word one: "a\tb" becomes " a b ", which contains " b ".
      std::string padded = " " + value + " ";
      for (char& c : padded)
        if (is_space(c)) c = ' ';
      return !want.empty() && padded.find(" " + want + " ") != std::string::npos;
    }
  }
  return false;
}

bool simple_matches(const Simple& s, const GumboNode* element) {
  switch (s.kind) {
    case Simple::any:
      return true;
    case Simple::tag:
      return tag_name(element) == s.name;
    case Simple::id: {
      const char* id = attribute(element, "id");
      return id && s.name == id;
    }
    case Simple::cls:
      return has_class(element, s.name);
    case Simple::attr:
      return attribute_matches(s, element);
    case Simple::nth: {
      int p = position(element, s.from_end, s.of_type);
      if (s.a == 0) return p == s.b;
      // p matches when p = a·k + b for some k >= 0. For 2n+1 and p=5: diff 4, 4%2 is 0, 4/2 is 2.
      // For -n+3 and p=4: diff 1, 1/-1 is -1, so no match. Exact divisibility is checked first, so
      // truncating division gives exactly k.
      int diff = p - s.b;
      return diff % s.a == 0 && diff / s.a >= 0;
    }
    case Simple::not_:
      return !matches(*s.inner, element);
    case Simple::has: {
      bool found = false;
      // The callback cannot stop the walk, so the || only skips further matching once something is
      // found.
      for_each_element(element, false,
                       [&](const GumboNode* node) { found = found || matches(*s.inner, node); });
      return found;
    }
    case Simple::contains:
      // :contains tests the element's whole text from Access; :containsown only its own text.
      return contains_ignoring_case(Access::make(nullptr, element).text(), s.name);
    case Simple::contains_own:
      return contains_ignoring_case(own_text_raw(element), s.name);
  }
  return false;
}

bool compound_matches(const std::vector<Simple>& compound, const GumboNode* element) {
  for (const Simple& s : compound)
    if (!simple_matches(s, element)) return false;
  return true;
}

// Tests compound `index` on the element; combinators[index-1] links it to compound index-1. For '
// ' and '~' every ancestor or earlier sibling is tried in turn, so "div p" still matches when the
// nearest div fails a deeper part but a higher one passes.
bool complex_matches(const Complex& c, std::size_t index, const GumboNode* element) {
  if (!compound_matches(c.compounds[index], element)) return false;
  if (index == 0) return true;
  // Stops at the document node, which is not an element.
  auto parent_element = [](const GumboNode* node) {
    const GumboNode* parent = node->parent;
    return parent && is_element(parent) ? parent : nullptr;
  };
  switch (c.combinators[index - 1]) {
    case '>': {
      const GumboNode* parent = parent_element(element);
      return parent && complex_matches(c, index - 1, parent);
    }
    case '+': {
      const GumboNode* before = sibling_element(element, -1);
      return before && complex_matches(c, index - 1, before);
    }
    case '~':
      for (const GumboNode* before = sibling_element(element, -1); before;
           before = sibling_element(before, -1))
        if (complex_matches(c, index - 1, before)) return true;
      return false;
    default:
      for (const GumboNode* up = parent_element(element); up; up = parent_element(up))
        if (complex_matches(c, index - 1, up)) return true;
      return false;
  }
}

}  // namespace

// Text left over after a successful group, which with close 0 can only be a NUL byte, gives the
// generic "a syntax error".
std::optional<Group> parse(std::string_view selector, std::string* why) {
  Parser parser(trim(selector));
  auto group = parser.group(0);
  if (group && !parser.at_end()) group.reset();
  if (!group && why) *why = parser.error().empty() ? "a syntax error" : parser.error();
  return group;
}

// Each alternative starts from its last compound, the one that must describe the element itself.
bool matches(const Group& group, const GumboNode* element) {
  for (const Complex& c : group.alternatives)
    if (complex_matches(c, c.compounds.size() - 1, element)) return true;
  return false;
}

// Results follow the order in which for_each_element visits the context's elements.
std::vector<const GumboNode*> select(const Group& group, const GumboNode* context) {
  std::vector<const GumboNode*> out;
  for_each_element(context, true, [&](const GumboNode* node) {
    if (matches(group, node)) out.push_back(node);
  });
  return out;
}

}  // namespace lumetra::html::css
