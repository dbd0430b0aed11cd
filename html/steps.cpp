/*
 * Turns the text of one rule step into a Step and applies a chain of Steps to a node. read_step
 * first strips any trailing index list through read_indexes, then recognises "children", the
 * word-dot-name forms or, failing those, a CSS selector. run_steps makes each node found by one
 * step a context of the next. run_step collects matches under one context, and resolve_indexes
 * maps the written indexes onto that context's own matches, so "[0]" keeps the first match under
 * each node rather than the first overall.
 */
#include "html/steps.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "html/internal.h"

namespace lumetra::html {

// Splits `text` at each `separator` outside brackets, parentheses and quotes.
std::vector<std::string_view> split_outside(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  // depth counts open brackets and parentheses; a ']' or ')' with none open is ignored, so depth
  // never goes negative.
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if ((c == '\'' || c == '"') && depth > 0) {
      quote = c;
    } else if (c == '[' || c == '(') {
      ++depth;
    } else if ((c == ']' || c == ')') && depth > 0) {
      --depth;
    } else if (depth == 0 && text.substr(i, separator.size()) == separator) {
      out.push_back(text.substr(start, i - start));
      // Skips the rest of a multi-byte separator; the loop's ++i then lands just past it, so "a,
      // b" split at ", " gives "a" and "b".
      i += separator.size() - 1;
      start = i + 1;
    }
  }
  // The tail is always pushed, so there is at least one piece: "" gives one empty view and "a,"
  // gives "a" and "".
  out.push_back(text.substr(start));
  return out;
}

namespace {

// Reads the index list at the end of a step ("tag.li.-1", "tag.li!0:2", "tag.li[1:5]",
// "li[!0,-1]", "[2]") and returns what comes before it; a step without one is returned whole.
std::optional<std::string_view> read_indexes(std::string_view rule, Step* step, std::string* why) {
  rule = trim(rule);
  if (rule.empty()) return rule;
  auto number = [](std::string_view digits, bool minus) {
    int n = 0;
    // Past what an int holds: an index no list reaches.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ec != std::errc())
      n = std::numeric_limits<int>::max();
    return minus ? -n : n;
  };
  if (rule.back() == ']') {
    // The last '[' is taken, so "li[a][1]" reads only "[1]" as indexes.
    std::size_t open = rule.rfind('[');
    if (open == std::string_view::npos) return rule;
    std::string_view inside = rule.substr(open + 1, rule.size() - open - 2);
    std::string_view body = trim(inside);
    bool exclude = !body.empty() && body.front() == '!';
    if (exclude) body = trim(body.substr(1));
    // Only digits, '-', ':', ',' and spaces make an index list; anything else is a CSS attribute.
    if (body.empty() || body.find_first_not_of("0123456789-:, ") != std::string_view::npos)
      return rule;
    std::vector<Index> indexes;
    for (std::string_view item : split_outside(body, ",")) {
      std::vector<std::optional<int>> values;
      for (std::string_view v : split_outside(item, ":")) {
        v = trim(v);
        bool minus = !v.empty() && v.front() == '-';
        if (minus) v.remove_prefix(1);
        // An empty part, as in "[:3]" or "[1:]", is an omitted range end; a lone "-" is refused
        // below.
        if (v.empty() && !minus) {
          values.emplace_back();
          continue;
        }
        if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) {
          *why = "a bad index list [" + std::string(inside) + "]";
          return std::nullopt;
        }
        values.emplace_back(number(v, minus));
      }
      Index index;
      // One part is a single index; two or three make start:end[:step], as "[1:5]" or "[::2]",
      // where an empty step counts as 1.
      if (values.size() == 1) {
        if (!values[0]) {
          *why = "an empty index in [" + std::string(inside) + "]";
          return std::nullopt;
        }
        index.start = values[0];
      } else if (values.size() <= 3) {
        index.range = true;
        index.start = values[0];
        index.end = values[1];
        if (values.size() == 3) index.step = values[2].value_or(1);
      } else {
        *why = "a bad index range in [" + std::string(inside) + "]";
        return std::nullopt;
      }
      indexes.push_back(index);
    }
    step->indexes = std::move(indexes);
    step->exclude = exclude;
    return trim(rule.substr(0, open));
  }
  // The older form: ".N" or "!N" at the end, several indexes joined by ':'.
  std::size_t i = rule.size();
  // Walks back over digits, '-', ':' and spaces. The byte before them must be '.' or '!', so
  // "tag.li!0:2" keeps 0 and 2 as two single indexes, not a range, and returns "tag.li".
  while (i > 0 && std::string_view("0123456789-: ").find(rule[i - 1]) != std::string_view::npos)
    --i;
  if (i == 0 || (rule[i - 1] != '.' && rule[i - 1] != '!') || i == rule.size()) return rule;
  std::vector<Index> indexes;
  for (std::string_view v : split_outside(rule.substr(i), ":")) {
    v = trim(v);
    bool minus = !v.empty() && v.front() == '-';
    if (minus) v.remove_prefix(1);
    // Unlike the bracket form, a bad tail such as "tag.li.-" is no error: the step is kept whole
    // and read as written.
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return rule;
    Index index;
    index.start = number(v, minus);
    indexes.push_back(index);
  }
  step->indexes = std::move(indexes);
  step->exclude = rule[i - 1] == '!';
  return rule.substr(0, i - 1);
}

}  // namespace

std::optional<Step> read_step(std::string_view text, std::string* why) {
  Step step;
  auto before = read_indexes(text, &step, why);
  if (!before) return std::nullopt;
  std::string_view rule = *before;
  if (rule.empty()) return step;  // indexes alone pick among the children
  std::size_t dot = rule.find('.');
  std::string_view head = rule.substr(0, dot);
  // With indexes, as in "children[0]", this keeps the chosen children of each node.
  if (head == "children" && dot == std::string_view::npos) return step;
  static constexpr std::pair<std::string_view, Step::Kind> kinds[] = {{"class", Step::by_class},
                                                                      {"tag", Step::by_tag},
                                                                      {"id", Step::by_id},
                                                                      {"text", Step::by_text}};
  for (auto [word, kind] : kinds) {
    // A known word without a dot, such as "tag" alone, is not taken here and goes on to the CSS
    // parser.
    if (head != word || dot == std::string_view::npos) continue;
    std::string_view name = rule.substr(dot + 1);
    // "class.a.b" names class a: the rest is not read, as the rules' authors expect.
    if (kind != Step::by_text) name = name.substr(0, name.find('.'));
    if (name.empty()) {
      *why = std::string(word) + ". without a name";
      return std::nullopt;
    }
    step.kind = kind;
    step.name = kind == Step::by_tag ? std::string(name) : std::string(name);
    if (kind == Step::by_tag)
      for (char& c : step.name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return step;
  }
  std::string css_why;
  auto selector = css::parse(rule, &css_why);
  if (!selector) {
    *why = "the selector \"" + std::string(rule) + "\": " + css_why;
    return std::nullopt;
  }
  // Anything else, such as "div > p", is parsed as CSS; a parse error is reported after the quoted
  // selector.
  step.kind = Step::by_css;
  step.selector = std::make_shared<const css::Group>(std::move(*selector));
  return step;
}

namespace {

// The indexes kept from `count` elements, in the order written, each once.
std::vector<std::size_t> resolve_indexes(const std::vector<Index>& indexes, std::size_t count) {
  std::vector<std::size_t> out;
  const long len = static_cast<long>(count);
  auto add = [&](long i) {
    // Out-of-range positions are dropped and a repeat is kept only where first written: "[0,0,-5]"
    // over 3 elements gives just 0.
    if (i >= 0 && i < len &&
        std::find(out.begin(), out.end(), static_cast<std::size_t>(i)) == out.end())
      out.push_back(static_cast<std::size_t>(i));
  };
  auto clamp = [&](std::optional<int> v, long missing) -> long {
    if (!v) return missing;
    // Range ends are clamped into 0..len-1: over 5 elements "[-9:99]" runs from 0 to 4.
    if (*v >= 0) return std::min<long>(*v, len - 1);
    return -*v <= len ? len + *v : 0;
  };
  for (const Index& index : indexes) {
    if (!index.range) {
      long i = *index.start;
      // A single negative index counts from the end: -1 over 5 elements is 4.
      add(i >= 0 ? i : len + i);
      continue;
    }
    if (len == 0) continue;
    long start = clamp(index.start, 0), end = clamp(index.end, len - 1);
    // A step of zero or less becomes len plus it, or 1 if that is not positive: -2 over 5 elements
    // gives 3, and 0 gives len, keeping only the start.
    long step = index.step > 0 ? index.step : (-index.step < len ? index.step + len : 1);
    if (start == end || step >= len) {
      add(start);
      continue;
    }
    // The direction follows the ends: over 5 elements "[-1:0]" gives 4, 3, 2, 1, 0 and "[::2]"
    // gives 0, 2, 4.
    if (end > start)
      for (long i = start; i <= end; i += step) add(i);
    else
      for (long i = start; i >= end; i -= step) add(i);
  }
  return out;
}

void run_step(const Step& step, const Node& context, std::vector<Node>& out) {
  const GumboNode* node = Access::gumbo(context);
  const Document* document = context.document();
  std::vector<Node> found;
  auto collect = [&](auto&& keep) {
    for_each_element(node, true, [&](const GumboNode* e) {
      if (keep(e)) found.push_back(Access::make(document, e));
    });
  };
  switch (step.kind) {
    case Step::children:
      found = context.children();
      break;
    case Step::by_class:
      collect([&](const GumboNode* e) { return has_class(e, step.name); });
      break;
    case Step::by_tag:
      collect([&](const GumboNode* e) { return tag_name(e) == step.name; });
      break;
    case Step::by_id:
      collect([&](const GumboNode* e) {
        const char* id = attribute(e, "id");
        return id && step.name == id;
      });
      break;
    case Step::by_text:
      collect([&](const GumboNode* e) {
        // A text step matches where the element's own text contains the name in any letter case.
        return contains_ignoring_case(Access::make(document, e).own_text(), step.name);
      });
      break;
    case Step::by_css:
      for (const GumboNode* e : css::select(*step.selector, node))
        found.push_back(Access::make(document, e));
      break;
  }
  if (step.indexes.empty()) {
    out.insert(out.end(), found.begin(), found.end());
    return;
  }
  std::vector<std::size_t> picked = resolve_indexes(step.indexes, found.size());
  // With '!' the picked positions are removed and the rest keep found order; otherwise the picked
  // ones come out as written, so "[-1,0]" puts the last match first.
  if (step.exclude) {
    std::vector<bool> dropped(found.size());
    for (std::size_t i : picked) dropped[i] = true;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (!dropped[i]) out.push_back(found[i]);
  } else {
    for (std::size_t i : picked) out.push_back(found[i]);
  }
}

}  // namespace

std::vector<Node> run_steps(const Step* begin, const Step* end, const Node& context) {
  // The chain starts from the context itself, so with no steps the result is just the context, and
  // it stops once a step finds nothing.
  std::vector<Node> current{context};
  for (const Step* step = begin; step != end && !current.empty(); ++step) {
    std::vector<Node> next;
    // Each node's matches are appended in turn without removing repeats, so nested contexts can
    // yield one element twice.
    for (const Node& node : current) run_step(*step, node, next);
    current = std::move(next);
  }
  return current;
}

}  // namespace lumetra::html
