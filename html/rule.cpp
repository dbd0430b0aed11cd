#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>

#include "html/css.h"
#include "html/internal.h"
#include "html/xpath.h"

namespace lumetra::html {

namespace {

// Rules are written for Java's regular expressions; they run here with PCRE2 over UTF-8. The
// differences met:
// - \w \d \s \b are ASCII-only in both (no UCP here, as Java without UNICODE_CHARACTER_CLASS).
// - Java's class intersection [a-z&&[^x]] is read by PCRE2 as a union with '&': such rules are
//   rare and not rewritten. Java's \p{javaLowerCase} and friends do not compile (refused).
// - In a replacement, Java reads $n taking as many digits as name a group, ${name}, and \x as x;
//   they are translated to PCRE2's forms. A lone $ (an error in Java) is taken literally.
struct Pattern {
  pcre2_code* code = nullptr;
  ~Pattern() { pcre2_code_free(code); }
};

struct Replacement {
  std::shared_ptr<const Pattern> pattern;
  std::string replacement;  // PCRE2's syntax
  bool first_only = false;
};

enum class Mode { standard, css, xpath };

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

// One alternative of `&&`, `||` or `%%`.
struct Part {
  // Default: the steps; the last one is the final attribute of a value rule.
  std::vector<Step> steps;
  bool last_is_step = true;  // whether the last segment also reads as a step (for list rules)
  std::string attribute;     // the last segment as written
  // @css: the whole text as a selector (list rules), or what comes before the last '@'.
  std::shared_ptr<const css::Group> list_selector, value_selector;
  // XPath, and the final attribute a trailing allText()/html()/outerHtml() asks for.
  std::shared_ptr<const xpath::Compiled> xpath;
};

// Parts joined: `||` binds loosest, then `&&`, then `%%` (a rule of one kind of joiner reads as
// the rules' authors wrote it; mixed ones group this way).
struct Expr {
  char joiner = 0;  // '|', '&', '%'; 0: a leaf
  std::vector<Expr> children;
  Part leaf;
};

// A whole rule: its parts, how they join, and what is done to the result.
struct Program {
  Mode mode = Mode::standard;
  bool reverse = false;
  bool empty = true;
  Expr expr;
  std::optional<Replacement> replace;
};

}  // namespace

struct Rule::Compiled : Program {};

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && contains_ignoring_case(s.substr(0, prefix.size()), prefix);
}

// Splits `text` at each `separator` outside brackets, parentheses and quotes.
std::vector<std::string_view> split_outside(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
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
      i += separator.size() - 1;
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// Reads the index list at the end of a step ("tag.li.-1", "tag.li!0:2", "tag.li[1:5]",
// "li[!0,-1]", "[2]") and returns what comes before it; a step without one is returned whole.
std::optional<std::string_view> read_indexes(std::string_view rule, Step* step, std::string* why) {
  rule = trim(rule);
  if (rule.empty()) return rule;
  auto number = [](std::string_view digits, bool minus) {
    int n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return minus ? -n : n;
  };
  if (rule.back() == ']') {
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
  while (i > 0 && std::string_view("0123456789-: ").find(rule[i - 1]) != std::string_view::npos)
    --i;
  if (i == 0 || (rule[i - 1] != '.' && rule[i - 1] != '!') || i == rule.size()) return rule;
  std::vector<Index> indexes;
  for (std::string_view v : split_outside(rule.substr(i), ":")) {
    v = trim(v);
    bool minus = !v.empty() && v.front() == '-';
    if (minus) v.remove_prefix(1);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return rule;
    Index index;
    index.start = number(v, minus);
    indexes.push_back(index);
  }
  step->indexes = std::move(indexes);
  step->exclude = rule[i - 1] == '!';
  return rule.substr(0, i - 1);
}

std::optional<Step> read_step(std::string_view text, std::string* why) {
  Step step;
  auto before = read_indexes(text, &step, why);
  if (!before) return std::nullopt;
  std::string_view rule = *before;
  if (rule.empty()) return step;  // indexes alone pick among the children
  std::size_t dot = rule.find('.');
  std::string_view head = rule.substr(0, dot);
  if (head == "children" && dot == std::string_view::npos) return step;
  static constexpr std::pair<std::string_view, Step::Kind> kinds[] = {{"class", Step::by_class},
                                                                      {"tag", Step::by_tag},
                                                                      {"id", Step::by_id},
                                                                      {"text", Step::by_text}};
  for (auto [word, kind] : kinds) {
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
  step.kind = Step::by_css;
  step.selector = std::make_shared<const css::Group>(std::move(*selector));
  return step;
}

// Java's replacement syntax as PCRE2's: $n (as many digits as name a group), ${name}, \x literal.
std::string translate_replacement(std::string_view java, int groups) {
  std::string out;
  for (std::size_t i = 0; i < java.size(); ++i) {
    char c = java[i];
    if (c == '\\' && i + 1 < java.size()) {
      char next = java[++i];
      out += next == '$' ? "$$" : std::string(1, next);
    } else if (c == '$' && i + 1 < java.size() && java[i + 1] >= '0' && java[i + 1] <= '9') {
      int group = java[++i] - '0';
      while (i + 1 < java.size() && java[i + 1] >= '0' && java[i + 1] <= '9' &&
             group * 10 + (java[i + 1] - '0') <= groups)
        group = group * 10 + (java[++i] - '0');
      out += "${" + std::to_string(group) + "}";
    } else if (c == '$' && i + 1 < java.size() && java[i + 1] == '{') {
      std::size_t close = java.find('}', i);
      if (close == std::string_view::npos) {
        out += "$$";
        continue;
      }
      out += java.substr(i, close - i + 1);
      i = close;
    } else if (c == '$') {
      out += "$$";
    } else {
      out += c;
    }
  }
  return out;
}

std::shared_ptr<const Pattern> compile_pattern(std::string_view regex, std::string* why) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(regex.data()), regex.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    *why = "the regular expression \"" + std::string(regex) +
           "\" does not compile: " + reinterpret_cast<const char*>(message) + " at " +
           std::to_string(offset + 1);
    return nullptr;
  }
  auto pattern = std::make_shared<Pattern>();
  pattern->code = code;
  return pattern;
}

// Bounds a replacement's backtracking: a rule's pattern can be catastrophic on some page.
constexpr std::uint32_t kMatchLimit = 10'000'000;

std::optional<std::string> substitute(const Pattern& pattern, std::string_view subject,
                                      const std::string& replacement, bool global) {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, kMatchLimit);
  std::string out(subject.size() + subject.size() / 4 + 64, '\0');
  std::optional<std::string> result;
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    int rc = pcre2_substitute(
        pattern.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
        (global ? PCRE2_SUBSTITUTE_GLOBAL : 0) | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, context,
        reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.resize(length);
      continue;
    }
    if (rc >= 0) {
      out.resize(length);
      result = std::move(out);
    }
    break;
  }
  pcre2_match_context_free(context);
  return result;
}

// `##regex##replacement`: every match replaced. `###` at the end: the first match alone, replaced,
// is the result (nothing when there is none). A replacement the engine cannot finish leaves the
// text as it was.
std::string apply(const Replacement& r, std::string text) {
  if (!r.first_only)
    return substitute(*r.pattern, text, r.replacement, true).value_or(std::move(text));
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(r.pattern->code, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, kMatchLimit);
  int rc = pcre2_match(r.pattern->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                       0, data, context);
  std::string out;
  if (rc > 0) {
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    std::string_view match(text.data() + ovector[0], ovector[1] - ovector[0]);
    out = substitute(*r.pattern, match, r.replacement, false).value_or(std::string(match));
  }
  pcre2_match_context_free(context);
  pcre2_match_data_free(data);
  return out;
}

// The indexes kept from `count` elements, in the order written, each once.
std::vector<std::size_t> resolve_indexes(const std::vector<Index>& indexes, std::size_t count) {
  std::vector<std::size_t> out;
  const long len = static_cast<long>(count);
  auto add = [&](long i) {
    if (i >= 0 && i < len &&
        std::find(out.begin(), out.end(), static_cast<std::size_t>(i)) == out.end())
      out.push_back(static_cast<std::size_t>(i));
  };
  auto clamp = [&](std::optional<int> v, long missing) -> long {
    if (!v) return missing;
    if (*v >= 0) return std::min<long>(*v, len - 1);
    return -*v <= len ? len + *v : 0;
  };
  for (const Index& index : indexes) {
    if (!index.range) {
      long i = *index.start;
      add(i >= 0 ? i : len + i);
      continue;
    }
    if (len == 0) continue;
    long start = clamp(index.start, 0), end = clamp(index.end, len - 1);
    long step = index.step > 0 ? index.step : (-index.step < len ? index.step + len : 1);
    if (start == end || step >= len) {
      add(start);
      continue;
    }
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
  if (step.exclude) {
    std::vector<bool> dropped(found.size());
    for (std::size_t i : picked) dropped[i] = true;
    for (std::size_t i = 0; i < found.size(); ++i)
      if (!dropped[i]) out.push_back(found[i]);
  } else {
    for (std::size_t i : picked) out.push_back(found[i]);
  }
}

std::vector<Node> run_steps(const Step* begin, const Step* end, const Node& context) {
  std::vector<Node> current{context};
  for (const Step* step = begin; step != end && !current.empty(); ++step) {
    std::vector<Node> next;
    for (const Node& node : current) run_step(*step, node, next);
    current = std::move(next);
  }
  return current;
}

bool is_link_attribute(std::string_view name) {
  return name == "href" || name == "src";
}

void trim_into(std::vector<std::string>& out, std::string text) {
  std::string_view t = trim(text);
  if (!t.empty()) out.emplace_back(t);
}

// The final attribute over what the steps selected.
void finish(const std::vector<Node>& elements, std::string_view attribute,
            std::vector<std::string>& out) {
  if (elements.empty()) return;
  if (attribute == "text" || attribute == "ownText") {
    for (const Node& e : elements) {
      std::string t = attribute == "text" ? e.text() : e.own_text();
      if (!t.empty()) out.push_back(std::move(t));
    }
  } else if (attribute == "textNodes") {
    for (const Node& e : elements) {
      std::string lines;
      const GumboNode* node = Access::gumbo(e);
      if (!is_element(node)) continue;
      const GumboVector& children = node->v.element.children;
      for (unsigned i = 0; i < children.length; ++i) {
        Node child = Access::make(e.document(), static_cast<const GumboNode*>(children.data[i]));
        if (!child.is_text()) continue;
        std::string t = child.text();
        if (t.empty()) continue;
        if (!lines.empty()) lines += '\n';
        lines += t;
      }
      if (!lines.empty()) out.push_back(std::move(lines));
    }
  } else if (attribute == "html" || attribute == "all") {
    std::string html;
    for (const Node& e : elements) {
      if (!html.empty()) html += '\n';
      html += e.outer_html(attribute == "all");
    }
    if (!html.empty()) out.push_back(std::move(html));
  } else {
    bool absolute = attribute.starts_with("abs:");
    std::string_view name = absolute ? attribute.substr(4) : attribute;
    absolute = absolute || is_link_attribute(name);
    std::size_t first = out.size();
    for (const Node& e : elements) {
      std::string_view value = e.attribute(name);
      if (trim(value).empty()) continue;
      std::string v =
          absolute && e.document() ? e.document()->absolute(trim(value)) : std::string(value);
      // The same value twice is one (a link and its image pointing at one page).
      if (std::find(out.begin() + static_cast<long>(first), out.end(), v) == out.end())
        out.push_back(std::move(v));
    }
  }
}

std::vector<Node> part_elements(const Program& rule, const Part& part, const Node& context) {
  switch (rule.mode) {
    case Mode::standard:
      if (!part.last_is_step) return {};
      return run_steps(part.steps.data(), part.steps.data() + part.steps.size(), context);
    case Mode::css: {
      std::vector<Node> out;
      if (!part.list_selector) return out;
      for (const GumboNode* e : css::select(*part.list_selector, Access::gumbo(context)))
        out.push_back(Access::make(context.document(), e));
      return out;
    }
    case Mode::xpath: {
      std::vector<Node> out;
      for (auto& item : xpath::evaluate(*part.xpath, context))
        if (item.element) out.push_back(item.element);
      return out;
    }
  }
  return {};
}

std::vector<std::string> part_strings(const Program& rule, const Part& part, const Node& context) {
  std::vector<std::string> out;
  switch (rule.mode) {
    case Mode::standard: {
      std::size_t n = part.steps.size();
      // The last segment is the attribute: the steps before it select.
      std::vector<Node> selected =
          run_steps(part.steps.data(), part.steps.data() + (n ? n - 1 : 0), context);
      finish(selected, part.attribute, out);
      break;
    }
    case Mode::css: {
      std::vector<Node> selected;
      for (const GumboNode* e : css::select(*part.value_selector, Access::gumbo(context)))
        selected.push_back(Access::make(context.document(), e));
      finish(selected, part.attribute, out);
      break;
    }
    case Mode::xpath: {
      std::vector<Node> elements;
      for (auto& item : xpath::evaluate(*part.xpath, context)) {
        if (!part.attribute.empty()) {
          if (item.element) elements.push_back(item.element);
        } else if (item.element) {
          out.push_back(item.element.outer_html());
        } else if (is_link_attribute(item.attribute) && context.document()) {
          std::string_view link = trim(item.text);
          if (!link.empty()) out.push_back(context.document()->absolute(link));
        } else {
          trim_into(out, std::move(item.text));
        }
      }
      if (!part.attribute.empty()) finish(elements, part.attribute, out);
      break;
    }
  }
  return out;
}

template <typename T, typename Evaluate>
std::vector<T> combine(const Expr& expr, Evaluate&& evaluate) {
  if (!expr.joiner) return evaluate(expr.leaf);
  std::vector<std::vector<T>> results;
  for (const Expr& child : expr.children) {
    std::vector<T> r = combine<T>(child, evaluate);
    if (r.empty()) continue;
    results.push_back(std::move(r));
    if (expr.joiner == '|') break;
  }
  std::vector<T> out;
  if (results.empty()) return out;
  if (expr.joiner == '%') {
    // Interleaved: the first of each, then the second of each, as long as the first list lasts.
    for (std::size_t i = 0; i < results[0].size(); ++i)
      for (auto& r : results)
        if (i < r.size()) out.push_back(std::move(r[i]));
  } else {
    for (auto& r : results)
      out.insert(out.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
  }
  return out;
}

template <typename T, typename Evaluate>
std::vector<T> combine(const Program& rule, Evaluate&& evaluate) {
  std::vector<T> out = combine<T>(rule.expr, evaluate);
  if (rule.reverse) std::reverse(out.begin(), out.end());
  return out;
}

// What is not read, by the marks that give it away; empty when the rule is read.
std::string refused(std::string_view text) {
  if (contains_ignoring_case(text, "@js:") || contains_ignoring_case(text, "<js>"))
    return "JavaScript (@js: or <js>) is not read";
  if (text.find("{{") != std::string_view::npos) return "JavaScript ({{...}}) is not read";
  if (text.find("java.") != std::string_view::npos) return "JavaScript (java.) is not read";
  std::string_view t = trim(text);
  if (t.starts_with("-") || t.starts_with("+")) t.remove_prefix(1);
  if (t.starts_with("$.") || t.starts_with("$[") || starts_with_ci(t, "@json:"))
    return "JSONPath is not read";
  if (contains_ignoring_case(text, "@put:") || contains_ignoring_case(text, "@get:"))
    return "variables (@put:, @get:) are not read";
  if (t.starts_with(":")) return "the regex-list rule (:) is not read";
  return {};
}

std::optional<Part> read_part(Mode mode, std::string_view text, std::string* why) {
  Part part;
  text = trim(text);
  if (mode == Mode::xpath) {
    // The trailing functions the rules' XPath dialect adds, read as final attributes.
    static constexpr std::pair<std::string_view, std::string_view> functions[] = {
        {"/allText()", "text"},
        {"/html()", "html"},
        {"/outerHtml()", "html"},
        {"/textNodes()", "textNodes"}};
    for (auto [suffix, attribute] : functions)
      if (text.ends_with(suffix)) {
        text.remove_suffix(suffix.size());
        part.attribute = attribute;
      }
    std::string xpath_why;
    part.xpath = xpath::compile(text, &xpath_why);
    if (!part.xpath) {
      *why = "the XPath \"" + std::string(text) + "\": " + xpath_why;
      return std::nullopt;
    }
    return part;
  }
  if (mode == Mode::css) {
    std::string unused;
    if (auto whole = css::parse(text, &unused))
      part.list_selector = std::make_shared<const css::Group>(std::move(*whole));
    std::size_t at = text.rfind('@');
    std::string_view selector = at == std::string_view::npos ? text : text.substr(0, at);
    part.attribute = at == std::string_view::npos ? "text" : std::string(trim(text.substr(at + 1)));
    std::string css_why;
    auto value = css::parse(selector, &css_why);
    if (!value) {
      *why = "the selector \"" + std::string(selector) + "\": " + css_why;
      return std::nullopt;
    }
    part.value_selector = std::make_shared<const css::Group>(std::move(*value));
    return part;
  }
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  std::vector<std::string_view> segments = split_outside(text, "@");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    bool last = i + 1 == segments.size();
    std::string step_why;
    auto step = read_step(segments[i], &step_why);
    if (!step && !last) {
      *why = std::move(step_why);
      return std::nullopt;
    }
    if (last) {
      part.attribute = trim(segments[i]);
      // A value rule's last segment is an attribute ("href", "abs:src"), not a step.
      part.last_is_step = step.has_value();
      if (!step) step = Step{};
    }
    part.steps.push_back(std::move(*step));
  }
  return part;
}

bool read_expr(Mode mode, std::string_view text, std::size_t level, Expr* out, std::string* why) {
  static constexpr std::string_view joiners[] = {"||", "&&", "%%"};
  for (; level < std::size(joiners); ++level) {
    std::vector<std::string_view> split = split_outside(text, joiners[level]);
    if (split.size() < 2) continue;
    out->joiner = joiners[level][0];
    for (std::string_view piece : split) {
      out->children.emplace_back();
      if (!read_expr(mode, piece, level + 1, &out->children.back(), why)) return false;
    }
    return true;
  }
  auto part = read_part(mode, text, why);
  if (part) out->leaf = std::move(*part);
  return part.has_value();
}

}  // namespace

std::optional<Rule> Rule::parse(std::string_view text, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  Rule rule;
  auto compiled = std::make_shared<Compiled>();
  if (std::string r = refused(text); !r.empty()) {
    *why = std::move(r);
    return std::nullopt;
  }
  std::string_view body = trim(text);
  if (body.empty()) return rule;
  if (body.front() == '-' || body.front() == '+') {
    compiled->reverse = body.front() == '-';
    body = trim(body.substr(1));
  }
  if (starts_with_ci(body, "@css:")) {
    compiled->mode = Mode::css;
    body.remove_prefix(5);
  } else if (body.starts_with("@@")) {
    body.remove_prefix(2);
  } else if (starts_with_ci(body, "@xpath:")) {
    compiled->mode = Mode::xpath;
    body.remove_prefix(7);
  } else if (body.starts_with("/")) {
    compiled->mode = Mode::xpath;
  }
  // rule##regex##replacement[###]: split as the rules' authors wrote them, at every "##".
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t at = body.find("##", start);
    pieces.push_back(body.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + 2;
  }
  if (pieces.size() > 1 && !pieces[1].empty()) {
    Replacement replacement;
    replacement.pattern = compile_pattern(pieces[1], why);
    if (!replacement.pattern) return std::nullopt;
    std::uint32_t groups = 0;
    pcre2_pattern_info(replacement.pattern->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    replacement.replacement =
        translate_replacement(pieces.size() > 2 ? pieces[2] : "", static_cast<int>(groups));
    replacement.first_only = pieces.size() > 3;
    compiled->replace = std::move(replacement);
  }
  std::string_view rule_text = trim(pieces[0]);
  if (!rule_text.empty()) {
    if (!read_expr(compiled->mode, rule_text, 0, &compiled->expr, why)) return std::nullopt;
    compiled->empty = false;
  }
  rule.compiled_ = std::move(compiled);
  return rule;
}

Rule::Rule() = default;
Rule::~Rule() = default;
Rule::Rule(const Rule&) = default;
Rule& Rule::operator=(const Rule&) = default;
Rule::Rule(Rule&&) noexcept = default;
Rule& Rule::operator=(Rule&&) noexcept = default;

bool Rule::empty() const {
  return !compiled_ || compiled_->empty;
}

std::vector<Node> Rule::elements(const Node& context) const {
  if (empty() || !context) return {};
  return combine<Node>(*compiled_,
                       [&](const Part& part) { return part_elements(*compiled_, part, context); });
}

std::vector<std::string> Rule::strings(const Node& context) const {
  if (empty() || !context) return {};
  auto out = combine<std::string>(
      *compiled_, [&](const Part& part) { return part_strings(*compiled_, part, context); });
  if (compiled_->replace)
    for (std::string& s : out) s = apply(*compiled_->replace, std::move(s));
  return out;
}

std::string Rule::text(const Node& context) const {
  if (empty() || !context) return {};
  auto items = combine<std::string>(
      *compiled_, [&](const Part& part) { return part_strings(*compiled_, part, context); });
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += '\n';
    out += items[i];
  }
  if (compiled_->replace) out = apply(*compiled_->replace, std::move(out));
  return out;
}

}  // namespace lumetra::html
