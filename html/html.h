// Reading a page as a browser does and querying it with the rules of a book source.
//
// Usage: `Document::parse(utf8, address)` once per page (an HTML5 parser: the tree a browser
// builds, also from broken markup; entities decoded), then `Rule::parse(text, &why)` once per
// rule of a source and `rule.elements(node)` (a list rule: chapterList, bookList) or
// `rule.strings(node)` / `rule.text(node)` (a value rule) as often as needed.
// `rule.paragraph_lines(node)` (a content rule) and `paragraph_lines(html)` give a chapter's
// paragraphs, a line each.
//
// The rules read: the Default syntax (`class.X`, `tag.X`, `id.X`, `text.X`, `children`, a CSS
// selector as a segment, `@`-chained segments, indexes `.N` `.-N` `!N:M` `[N:M]` `[N,M]`
// `[!N]`), `@css:` (a CSS selector, then `@attribute`), XPath (`//...`, `@XPath:`), the final
// attribute (`text`, `textNodes`, `ownText`, `html`, `all`, `href`, `src`, any attribute),
// `##regex##replacement` and `##regex##replacement###` (first match only), `&&`, `||`, `%%`, and
// a leading `-` that reverses a list. An XPath given the page's root reads as written; given an
// element, `//x` finds x among the element and what it holds, `x` and `/x` among its children.
//
// Threads: none of its own. A Document never changes once parsed (its XPath tree is built on
// first use, once, under a lock): any number of threads may query one document at once. A Rule
// is immutable: one parsed rule may be evaluated from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::html {

class Document;

// A handle to an element or a text node of a Document: two pointers, cheap to copy. It stays
// valid as long as its document does (hold the document's shared_ptr while nodes are in use).
// A default-constructed Node is null and every query of it gives nothing.
class Node {
 public:
  Node() = default;
  explicit operator bool() const { return node_ != nullptr; }
  bool is_element() const;
  bool is_text() const;
  const Document* document() const { return document_; }

  // The element's tag name in lower case; empty for a text node.
  std::string_view tag() const;
  // The attribute's value as the page gives it (entities decoded); empty when absent.
  std::string_view attribute(std::string_view name) const;
  bool has_attribute(std::string_view name) const;
  // Whitespace collapsed and trimmed, block elements and <br> as one space (a text node: its
  // text, collapsed).
  std::string text() const;
  // The element's own text nodes (not its descendants'), collapsed as `text`.
  std::string own_text() const;
  // The element's outer HTML; `scripts` false leaves <script> and <style> out.
  std::string outer_html(bool scripts = true) const;
  std::string inner_html() const;

  Node parent() const;
  std::vector<Node> children() const;  // child elements, in order
  bool operator==(const Node& other) const { return node_ == other.node_; }

 private:
  friend class Document;
  friend struct Access;
  Node(const Document* document, const void* node) : document_(document), node_(node) {}
  const Document* document_ = nullptr;
  const void* node_ = nullptr;  // a GumboNode
};

// A page parsed as a browser parses it, from UTF-8. Links found by rules resolve against
// `address`.
class Document {
 public:
  static std::shared_ptr<const Document> parse(std::string_view utf8, std::string address);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const std::string& address() const { return address_; }
  // The <html> element (a parsed page always has one).
  Node root() const;
  // `link` made absolute against the page's address (as a browser resolves an href).
  std::string absolute(std::string_view link) const;

 private:
  friend struct Access;
  struct Parsed;
  Document(std::string address);
  std::string address_;
  std::unique_ptr<Parsed> parsed_;
};

// A rule of a book source, parsed once and evaluated many times.
class Rule {
 public:
  // Nothing, and `why` (UTF-8, naming the part) when the rule is not read: JavaScript (`@js:`,
  // `<js>`, `{{...}}`, `java.`), JSONPath (`$.`, `@Json:`), variables (`@put:`, `@get:`), the
  // `:` regex-list rule, a regular expression PCRE2 cannot compile, an XPath that does not
  // compile, a CSS selector or index list with a syntax error. An empty text is an empty rule.
  static std::optional<Rule> parse(std::string_view text, std::string* why);
  Rule();
  ~Rule();
  Rule(const Rule&);
  Rule& operator=(const Rule&);
  Rule(Rule&&) noexcept;
  Rule& operator=(Rule&&) noexcept;

  bool empty() const;
  // What a list rule selects (chapterList, bookList): the elements in document order (or the
  // order the rule's indexes give), reversed for a leading '-'.
  std::vector<Node> elements(const Node& context) const;
  // A value rule's strings: the final attribute applied to what its steps select (href and src
  // made absolute against the page), then its `##` replacements. An empty rule gives nothing.
  std::vector<std::string> strings(const Node& context) const;
  // The strings joined by "\n", the replacements applied to the joined text.
  std::string text(const Node& context) const;
  // `paragraph_lines(text(context))`: a content rule's result as a chapter's paragraphs. A rule
  // that gives the HTML of what it selects, unchanged, is read from those nodes without writing
  // their HTML out and parsing it again.
  std::string paragraph_lines(const Node& context) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

// A chapter's HTML (a content rule's `html` result, or plain text) as paragraphs: block
// elements, <br> and line breaks separate paragraphs, entities decoded, each paragraph trimmed
// of spaces (ideographic and no-break spaces too), empty ones dropped. UTF-8 in and out; each
// paragraph after a line break ("\nfirst\nsecond"), or as a list.
std::string paragraph_lines(std::string_view html);
std::vector<std::string> paragraphs(std::string_view html);
// The lines of `paragraph_lines`' text.
std::vector<std::string> split_lines(std::string_view lines);

}  // namespace lumetra::html
