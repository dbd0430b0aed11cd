#include <algorithm>
#include <unordered_set>

#include "html/css.h"
#include "html/internal.h"
#include "html/replace.h"
#include "html/steps.h"
#include "html/xpath.h"

namespace lumetra::html {

namespace {

enum class Mode { standard, css, xpath };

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

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && contains_ignoring_case(s.substr(0, prefix.size()), prefix);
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
    // The same value twice is one (a link and its image pointing at one page).
    std::unordered_set<std::string> seen;
    for (const Node& e : elements) {
      std::string_view value = e.attribute(name);
      if (trim(value).empty()) continue;
      std::string v =
          absolute && e.document() ? e.document()->absolute(trim(value)) : std::string(value);
      if (elements.size() == 1 || seen.insert(v).second) out.push_back(std::move(v));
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

// The elements a value rule's final attribute is read from (Default, @css:, and XPath with a
// trailing function).
std::vector<Node> value_elements(const Program& rule, const Part& part, const Node& context) {
  std::vector<Node> selected;
  switch (rule.mode) {
    case Mode::standard: {
      const std::size_t n = part.steps.size();
      // The last segment is the attribute: the steps before it select.
      return run_steps(part.steps.data(), part.steps.data() + (n ? n - 1 : 0), context);
    }
    case Mode::css:
      for (const GumboNode* e : css::select(*part.value_selector, Access::gumbo(context)))
        selected.push_back(Access::make(context.document(), e));
      break;
    case Mode::xpath:
      for (auto& item : xpath::evaluate(*part.xpath, context))
        if (item.element) selected.push_back(item.element);
      break;
  }
  return selected;
}

std::vector<std::string> part_strings(const Program& rule, const Part& part, const Node& context) {
  std::vector<std::string> out;
  if (rule.mode != Mode::xpath || !part.attribute.empty()) {
    finish(value_elements(rule, part, context), part.attribute, out);
    return out;
  }
  // A bare XPath: elements as their HTML, attributes and texts as they are.
  for (auto& item : xpath::evaluate(*part.xpath, context)) {
    if (item.element) {
      out.push_back(item.element.outer_html());
    } else if (is_link_attribute(item.attribute) && context.document()) {
      std::string_view link = trim(item.text);
      if (!link.empty()) out.push_back(context.document()->absolute(link));
    } else {
      trim_into(out, std::move(item.text));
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
    auto replacement =
        compile_replacement(pieces[1], pieces.size() > 2 ? pieces[2] : "", pieces.size() > 3, why);
    if (!replacement) return std::nullopt;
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

namespace {

// What a rule gives the HTML of, when it gives nothing else: the nodes, or nothing when the rule
// is of another kind. Elements whose HTML, parsed on its own, would not stand where it stood (a
// head's elements at the start, parts of a table) leave the rule to the general way.
std::optional<std::vector<const GumboNode*>> html_nodes(const Program& rule, const Expr& expr,
                                                        const Node& context) {
  if (expr.joiner == '%') return std::nullopt;
  std::vector<const GumboNode*> out;
  if (expr.joiner) {
    for (const Expr& child : expr.children) {
      auto nodes = html_nodes(rule, child, context);
      if (!nodes) return std::nullopt;
      if (nodes->empty()) continue;
      out.insert(out.end(), nodes->begin(), nodes->end());
      if (expr.joiner == '|') break;
    }
    return out;
  }
  const Part& part = expr.leaf;
  if (part.attribute != "html" && part.attribute != "all") return std::nullopt;
  const std::vector<Node> selected = value_elements(rule, part, context);
  static constexpr std::string_view elsewhere[] = {
      "base",  "basefont", "bgsound", "link",     "meta",    "noscript", "template",
      "title", "caption",  "col",     "colgroup", "tbody",   "td",       "tfoot",
      "th",    "thead",    "tr",      "frame",    "frameset"};
  for (const Node& e : selected) {
    const std::string_view tag = e.tag();
    // <script> and <style>: no HTML under `html`; under `all` their HTML, which has no text.
    if (tag == "script" || tag == "style") {
      if (part.attribute == "all") out.push_back(Access::gumbo(e));
      continue;
    }
    if (std::find(std::begin(elsewhere), std::end(elsewhere), tag) != std::end(elsewhere))
      return std::nullopt;
    out.push_back(Access::gumbo(e));
  }
  return out;
}

}  // namespace

std::string Rule::paragraph_lines(const Node& context) const {
  if (empty() || !context) return {};
  if (!compiled_->replace && !compiled_->reverse)
    if (auto nodes = html_nodes(*compiled_, compiled_->expr, context))
      return node_paragraph_lines(*nodes);
  return html::paragraph_lines(text(context));
}

}  // namespace lumetra::html
