/*
 * Parses a page into a gumbo tree and answers the Node queries, text reads and HTML output built
 * on that tree. Document::parse tries three ways in turn: the plain-tree builder, then the parser
 * over a page whose non-ASCII runs are marked, then the parser over the page as given. Every way
 * keeps the tree in the Parsed's arena, pointing into its source. Text reading, serializing and
 * paragraph reading all go through walk_tree, and kind_of's table decides which elements break
 * lines or are skipped. ParagraphWriter gathers every paragraph into one string, each after a
 * '\n'.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "html/internal.h"
#include "web/web.h"

namespace lumetra::html {

namespace {

// Linear search over a short list, so each call costs one comparison per name.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that start a new line when a page's text is read.
bool is_block(std::string_view tag) {
  return one_of(tag,
                {"address", "article", "aside",  "blockquote", "body",    "br",       "dd",
                 "details", "dialog",  "div",    "dl",         "dt",      "fieldset", "figcaption",
                 "figure",  "footer",  "form",   "h1",         "h2",      "h3",       "h4",
                 "h5",      "h6",      "header", "hgroup",     "hr",      "li",       "main",
                 "nav",     "ol",      "p",      "pre",        "section", "table",    "tbody",
                 "td",      "tfoot",   "th",     "thead",      "tr",      "ul",       "title"});
}

bool is_void(std::string_view tag) {
  return one_of(tag, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                      "param", "source", "track", "wbr"});
}

// Elements whose text is not the page's text (their content is code or a fallback).
bool is_data(std::string_view tag) {
  return one_of(tag, {"script", "style", "template", "noscript"});
}

bool is_raw_text(std::string_view tag) {
  return one_of(tag, {"script", "style", "xmp", "iframe", "noembed", "noframes", "plaintext"});
}

// What reading a page's text asks of each element, by the parser's number for its tag (a tag
// it does not know, by name): asked of every element, and names compared one by one were most
// of the time a chapter's paragraphs took.
enum Kind : std::uint8_t { block = 1, data = 2, head = 4 };
// Bits combine: "body" gives block, "script" gives data, "head" gives head alone, and "span" gives
// 0.
std::uint8_t kind_by_name(std::string_view tag) {
  return (is_block(tag) ? block : 0) | (is_data(tag) ? data : 0) | (tag == "head" ? head : 0);
}
std::uint8_t kind_of(const GumboNode* element) {  // any node: 0 for one not an element
  // Built on the first call, once, as a local static, so each known tag's name is compared only
  // once.
  static const auto by_tag = [] {
    std::array<std::uint8_t, GUMBO_TAG_LAST> table{};
    for (int tag = 0; tag < GUMBO_TAG_LAST; ++tag)
      if (tag != GUMBO_TAG_UNKNOWN)
        table[tag] = kind_by_name(gumbo_normalized_tagname(static_cast<GumboTag>(tag)));
    return table;
  }();
  if (!is_element(element)) return 0;
  const GumboTag tag = element->v.element.tag;
  // Unknown tags, and any number past the table, fall back to comparing the tag's own name.
  return tag < GUMBO_TAG_LAST && tag != GUMBO_TAG_UNKNOWN ? by_tag[tag]
                                                          : kind_by_name(tag_name(element));
}

bool is_text_type(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

// Appends `text` with whitespace runs as one space and no space at the start of the result.
void append_collapsed(std::string& out, std::string_view text) {
  // With out "a" and text "  b\n c", out becomes "a b c"; when out is empty or already ends in a
  // space, the leading whitespace adds nothing.
  for (char c : text) {
    if (is_space(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
}

void trim_end(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
}

void append_text(std::string& out, const GumboNode* top) {
  // Called both on entering and on leaving a node, so a block's text is kept apart from both
  // neighbours: "<p>a</p><p>b</p>" gives "a b".
  auto space_if_block = [&](const GumboNode* node) {
    if ((kind_of(node) & block) && !out.empty() && out.back() != ' ') out += ' ';
  };
  walk_tree(
      top,
      [&](const GumboNode* node) {
        if (is_text_type(node)) append_collapsed(out, node->v.text.text);
        // Text is appended before this test, and a text node has no children, so it returns false;
        // data elements return false too, which keeps their text out.
        if (!is_element(node) || (kind_of(node) & data)) return false;
        space_if_block(node);
        return true;
      },
      space_if_block);
}

// Ampersands are always escaped; an attribute value keeps '<' and '>' but escapes '"', and text
// does the reverse.
void escape(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += attribute ? "<" : "&lt;";
        break;
      case '>':
        out += attribute ? ">" : "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
}

// `top`'s outer HTML (a document: its children's).
void serialize(std::string& out, const GumboNode* top, bool scripts) {
  walk_tree(
      top,
      [&](const GumboNode* node) {
        // The document node is entered without writing anything, and the leave callback only
        // closes elements, so a document gives just its children's HTML.
        switch (node->type) {
          case GUMBO_NODE_DOCUMENT:
            return true;
          case GUMBO_NODE_TEXT:
          case GUMBO_NODE_WHITESPACE:
          case GUMBO_NODE_CDATA:
            // The text of <script>, <style> and their kind is not markup: it stays as it is.
            if (node->parent && is_raw_text(tag_name(node->parent)))
              out += node->v.text.text;
            else
              escape(out, node->v.text.text, false);
            return false;
          case GUMBO_NODE_COMMENT:
            out += "<!--";
            out += node->v.text.text;
            out += "-->";
            return false;
          default:
            break;
        }
        std::string_view tag = tag_name(node);
        // Not entering a script or style means neither its text nor its closing tag is written,
        // since leave runs only for entered nodes.
        if (!scripts && (tag == "script" || tag == "style")) return false;
        out += '<';
        out += tag;
        const GumboVector& attributes = node->v.element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
          const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
          out += ' ';
          out += a->name;
          out += "=\"";
          escape(out, a->value, true);
          out += '"';
        }
        out += '>';
        // A void element is not entered, so it gets no closing tag: "<br>", not "<br></br>".
        return !is_void(tag);
      },
      [&](const GumboNode* node) {
        if (!is_element(node)) return;
        out += "</";
        out += tag_name(node);
        out += '>';
      });
}

// Lower-cases the names of tags the parser does not know, in the page's own buffer, so that
// every tag name is a view into the document.
void lower_unknown_tags(const GumboNode* root) {
  // Writes through a const_cast into the buffer the original tag points at, which is the Parsed's
  // own source string, so tag_name can return a lower-case view into it.
  for_each_element(root, false, [](const GumboNode* node) {
    if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return;
    GumboStringPiece piece = node->v.element.original_tag;
    gumbo_tag_from_original_text(&piece);
    auto* data = const_cast<char*>(piece.data);
    for (std::size_t i = 0; i < piece.length; ++i)
      if (data[i] >= 'A' && data[i] <= 'Z') data[i] = static_cast<char>(data[i] - 'A' + 'a');
  });
}

// Sets `width` to the matched space's byte count: 1 for an HTML space or '\v', 2 for a no-break
// space, 3 for an ideographic space.
bool is_break_space(std::string_view s, std::size_t i, std::size_t* width) {
  if (is_space(s[i]) || s[i] == '\v') return *width = 1, true;
  if (s.substr(i, 2) == "\xC2\xA0") return *width = 2, true;      // no-break space
  if (s.substr(i, 3) == "\xE3\x80\x80") return *width = 3, true;  // ideographic space
  return false;
}

// `s` without the break spaces at either end.
std::string_view trimmed(std::string_view s) {
  std::size_t width = 0;
  std::size_t begin = 0;
  while (begin < s.size() && is_break_space(s, begin, &width)) begin += width;
  std::size_t end = s.size();
  // Steps back over UTF-8 continuation bytes to the last character's start; it is trimmed only if
  // it is a break space ending exactly at `end`. For "a" followed by an ideographic space, start
  // is 1 and 1 + 3 = 4, so end becomes 1.
  while (end > begin) {
    // Step back over one UTF-8 character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_break_space(s, start, &width) || start + width != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Writes each paragraph after a line break into `lines`, where its text gathers as it is read
// and is trimmed in place when it ends: no string of its own for each paragraph.
struct ParagraphWriter final : ParagraphSink {
  std::string lines;
  std::size_t start = 0;  // where the current paragraph's text begins in `lines`
  // The buffer starts with a '\n', so every paragraph is preceded by a break and `start` always
  // points just after one.
  ParagraphWriter() {
    lines += '\n';
    start = 1;
  }
  // Trims the pending text and moves it back to `start`, or drops it when empty. For "\n  ab ", p
  // is "ab" at 3; two bytes are erased and the result is "\nab\n" with start 4.
  void flush() override {
    const std::string_view p = trimmed(std::string_view(lines).substr(start));
    if (p.empty()) {
      lines.resize(start);
      return;
    }
    const std::size_t begin = static_cast<std::size_t>(p.data() - lines.data());
    if (begin > start) lines.erase(start, begin - start);
    lines.resize(start + p.size());
    lines += '\n';
    start = lines.size();
  }
  // The lines written, each paragraph after its line break.
  std::string done() && {
    // Drops the '\n' after the last paragraph, and with it any text not yet flushed, so callers
    // flush first. No paragraphs gives "".
    lines.resize(start - 1);
    return std::move(lines);
  }
  void text(std::string_view t) override {
    // A parsed page's text has its line ends made LF: each found by memchr (find_first_of
    // looks each character up in the set with a call of its own).
    if (t.empty()) return;
    // With no '\r' in the text, memchr jumps from '\n' to '\n'; otherwise each byte is checked,
    // and '\r' and '\n' both end a paragraph. The empty piece between "\r\n" is dropped by flush.
    const bool returns = std::memchr(t.data(), '\r', t.size()) != nullptr;
    std::size_t from = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (!returns) {
        const void* nl = std::memchr(t.data() + i, '\n', t.size() - i);
        if (!nl) break;
        // Moves i onto the newline; the loop's ++i then continues after it.
        i = static_cast<std::size_t>(static_cast<const char*>(nl) - t.data());
      } else if (t[i] != '\n' && t[i] != '\r') {
        continue;
      }
      lines.append(t.substr(from, i - from));
      flush();
      from = i + 1;
    }
    // The text after the last break stays pending, so text split over several nodes joins into one
    // paragraph.
    lines.append(t.substr(from));
  }
  void walk(const GumboNode* top) {
    auto flush_if_block = [&](const GumboNode* node) {
      if (kind_of(node) & block) flush();
    };
    walk_tree(
        top,
        [&](const GumboNode* node) {
          if (is_text_type(node)) text(node->v.text.text);
          if (node->type == GUMBO_NODE_DOCUMENT) return true;
          if (!is_element(node)) return false;
          const std::uint8_t kind = kind_of(node);
          if (kind & (data | head)) return false;
          if (kind & block) flush();
          return true;
        },
        flush_if_block);
  }
};

}  // namespace

// An unknown tag's name comes from the original text; it is lower case only after
// lower_unknown_tags or the plain-tree builder has run over it.
std::string_view tag_name(const GumboNode* node) {
  if (!is_element(node)) return {};
  if (node->v.element.tag != GUMBO_TAG_UNKNOWN)
    return gumbo_normalized_tagname(node->v.element.tag);
  GumboStringPiece piece = node->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return {piece.data, piece.length};
}

const char* attribute(const GumboNode* node, std::string_view name) {
  if (!is_element(node)) return nullptr;
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (a->name == name) return a->value;
  }
  return nullptr;
}

bool has_class(const GumboNode* node, std::string_view name) {
  const char* value = attribute(node, "class");
  if (!value || name.empty()) return false;
  // Class names compared ignoring ASCII case, as the rules' authors' tools compare them.
  std::string_view classes = value;
  // Splits the value on HTML spaces. Equal sizes plus an ASCII-case-insensitive search make a
  // whole-word match: "Foo bar" holds "foo", "foobar" does not.
  for (std::size_t at = 0; at < classes.size();) {
    while (at < classes.size() && is_space(classes[at])) ++at;
    std::size_t end = at;
    while (end < classes.size() && !is_space(classes[end])) ++end;
    std::string_view word = classes.substr(at, end - at);
    if (word.size() == name.size() && contains_ignoring_case(word, name)) return true;
    at = end;
  }
  return false;
}

// Joins the direct text children as they stand, with no collapsing, and ignores element children.
std::string own_text_raw(const GumboNode* node) {
  std::string out;
  const GumboVector* children = children_of(node);
  if (!children) return out;
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (is_text_type(child)) out += child->v.text.text;
  }
  return out;
}

// Only ASCII letters fold. An empty needle matches any non-empty hay but not an empty one.
bool contains_ignoring_case(std::string_view hay, std::string_view needle) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != hay.end();
}

void* Arena::allocate(std::size_t size) {
  // Rounds up to a multiple of 16 (1 gives 16, 17 gives 32), which keeps every offset in a block a
  // multiple of 16.
  size = (size + 15) & ~std::size_t{15};
  if (size > left_) {
    constexpr std::size_t block = 256 * 1024;
    // A request over 64 KiB gets its own block and leaves the current block in use; a smaller one
    // that does not fit abandons the rest of the current block for a new 256 KiB one.
    if (size > block / 4) {  // a large buffer gets a block of its own
      blocks_.emplace_back(new char[size]);
      return blocks_.back().get();
    }
    blocks_.emplace_back(new char[block]);
    next_ = blocks_.back().get();
    left_ = block;
  }
  void* at = next_;
  next_ += size;
  left_ -= size;
  return at;
}

const char* Arena::keep(std::string_view text) {
  auto* at = static_cast<char*>(allocate(text.size() + 1));
  if (!text.empty()) std::memcpy(at, text.data(), text.size());  // an empty view may be null
  at[text.size()] = '\0';
  return at;
}

GumboOutput* Arena::parse(std::string_view text) {
  GumboOptions options = kGumboDefaultOptions;
  // Captureless lambdas turn into the parser's function pointers, and the arena reaches them
  // through the userdata argument.
  options.allocator = [](void* arena, std::size_t size) {
    return static_cast<Arena*>(arena)->allocate(size);
  };
  // The arena's blocks are released only when the Arena itself is destroyed.
  options.deallocator = [](void*, void*) {};  // all freed with the arena
  options.userdata = this;
  options.max_errors = 0;  // the errors are not read: recording them costs time
  return gumbo_parse_with_options(&options, text.data(), text.size());
}

Document::Parsed::~Parsed() {
  destroy_xml(xml);
}

Document::Document(std::string address) : address_(std::move(address)) {}
Document::~Document() = default;

std::shared_ptr<const Document> Document::parse(std::string_view utf8, std::string address) {
  // Built with new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<Document> document(new Document(std::move(address)));
  document->parsed_ = std::make_unique<Parsed>();
  {
    // The plain-tree builder rewrites the page in place, so it works on the Parsed's own copy.
    Parsed& parsed = *document->parsed_;
    parsed.source.assign(utf8);
    parsed.output = build_plain_tree(parsed.source, parsed.arena);
    if (parsed.output) return document;
    // A failed attempt gets a fresh Parsed, dropping its source and arena before the next attempt.
    document->parsed_ = std::make_unique<Parsed>();
  }
  {
    MarkedPage marked;
    if (mark_runs(utf8, marked)) {
      Parsed& parsed = *document->parsed_;
      parsed.source = std::move(marked.text);
      parsed.output = parsed.arena.parse(parsed.source);
      // When a mark cannot be restored whole, this attempt's tree is dropped and the page is
      // parsed as given below.
      if (restore_runs(parsed.output->document, marked, parsed.arena)) {
        lower_unknown_tags(parsed.output->document);
        return document;
      }
      document->parsed_ = std::make_unique<Parsed>();
    }
  }
  Parsed& parsed = *document->parsed_;
  parsed.source.assign(utf8);
  parsed.output = parsed.arena.parse(parsed.source);
  lower_unknown_tags(parsed.output->document);
  return document;
}

Node Document::root() const {
  return Node(this, parsed_->output->root);
}

std::string Document::absolute(std::string_view link) const {
  return resolve_url(address_, std::string(link));
}

bool Node::is_element() const {
  return node_ && html::is_element(Access::gumbo(*this));
}

bool Node::is_text() const {
  return node_ && is_text_type(Access::gumbo(*this));
}

std::string_view Node::tag() const {
  return node_ ? tag_name(Access::gumbo(*this)) : std::string_view();
}

std::string_view Node::attribute(std::string_view name) const {
  // An absent attribute and an empty one both give an empty view; has_attribute tells them apart.
  const char* value = node_ ? html::attribute(Access::gumbo(*this), name) : nullptr;
  return value ? value : std::string_view();
}

bool Node::has_attribute(std::string_view name) const {
  return node_ && html::attribute(Access::gumbo(*this), name) != nullptr;
}

// append_collapsed never leaves a leading space but can leave a trailing one, which trim_end
// removes.
std::string Node::text() const {
  std::string out;
  if (node_) append_text(out, Access::gumbo(*this));
  trim_end(out);
  return out;
}

std::string Node::own_text() const {
  std::string out;
  const GumboVector* children = node_ ? children_of(Access::gumbo(*this)) : nullptr;
  if (!children) return out;
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    // Only direct text is kept, with each <br> child as one space; other child elements and their
    // text are left out.
    if (is_text_type(child))
      append_collapsed(out, child->v.text.text);
    else if (tag_name(child) == "br" && !out.empty() && out.back() != ' ')
      out += ' ';
  }
  trim_end(out);
  return out;
}

std::string Node::outer_html(bool scripts) const {
  std::string out;
  if (node_) serialize(out, Access::gumbo(*this), scripts);
  return out;
}

std::string Node::inner_html() const {
  std::string out;
  const GumboVector* children = node_ ? children_of(Access::gumbo(*this)) : nullptr;
  for (unsigned i = 0; children && i < children->length; ++i)
    serialize(out, static_cast<const GumboNode*>(children->data[i]), true);
  return out;
}

Node Node::parent() const {
  if (!node_) return {};
  const GumboNode* parent = Access::gumbo(*this)->parent;
  // The document node is not an element, so the <html> root's parent is a null Node.
  return parent && html::is_element(parent) ? Node(document_, parent) : Node();
}

std::vector<Node> Node::children() const {
  std::vector<Node> out;
  const GumboVector* children = node_ ? children_of(Access::gumbo(*this)) : nullptr;
  if (!children) return out;
  for (unsigned i = 0; i < children->length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children->data[i]);
    // Text and comment children are skipped; only elements are returned.
    if (html::is_element(child)) out.push_back(Node(document_, child));
  }
  return out;
}

std::string node_paragraph_lines(const std::vector<const GumboNode*>& nodes) {
  ParagraphWriter writer;
  for (const GumboNode* node : nodes) {
    writer.walk(node);
    // Flushing after each node keeps the last paragraph of one node from joining the first of the
    // next.
    writer.flush();
  }
  return std::move(writer).done();
}

std::string paragraph_lines(std::string_view html) {
  {
    ParagraphWriter writer;
    // When simple markup cannot be read, this writer may hold anything, so it is discarded and the
    // parser path uses a new one.
    if (read_simple_markup(html, writer)) {
      writer.flush();
      return std::move(writer).done();
    }
  }
  std::string source(html);
  Arena arena;
  GumboOutput* output = arena.parse(source);
  ParagraphWriter writer;
  // Walking from the document node skips <head>, so a <title> there gives no paragraph.
  writer.walk(output->document);
  writer.flush();
  return std::move(writer).done();
}

std::vector<std::string> paragraphs(std::string_view html) {
  return split_lines(paragraph_lines(html));
}

std::vector<std::string> split_lines(std::string_view lines) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < lines.size();) {
    // Every line is expected to follow a '\n': "\na\nb" gives "a" then "b", and an empty text
    // gives no lines.
    const std::size_t begin = at + 1;  // after the line's break
    std::size_t end = lines.find('\n', begin);
    if (end == std::string_view::npos) end = lines.size();
    out.emplace_back(lines.substr(begin, end - begin));
    at = end;
  }
  return out;
}

}  // namespace lumetra::html
