#include <algorithm>
#include <cstring>

#include "html/plain_tree.h"

namespace lumetra::html {
namespace plain {
namespace {

bool is_void(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Start tags that close an open <p> and open a block (all of them "special" elements).
bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_UL:
      return true;
    default:
      return false;
  }
}

bool is_heading(GumboTag tag) {
  return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

// The formatting elements the parser keeps a list of (<nobr> left out: it is declined).
bool is_formatting(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
      return true;
    default:
      return false;
  }
}

// Elements with no rule of their own in the body: opened, and closed by their end tag.
bool is_ordinary(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SPAN:
    case GUMBO_TAG_ABBR:
    case GUMBO_TAG_ACRONYM:
    case GUMBO_TAG_BDI:
    case GUMBO_TAG_BDO:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_DATA:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_INS:
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_LABEL:
    case GUMBO_TAG_MARK:
    case GUMBO_TAG_Q:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUP:
    case GUMBO_TAG_TIME:
    case GUMBO_TAG_VAR:
    case GUMBO_TAG_UNKNOWN:
      return true;
    default:
      return false;
  }
}

// What the parser calls special, of the elements that can be open here.
bool is_special(GumboTag tag) {
  return !is_formatting(tag) && !is_ordinary(tag);
}

}  // namespace

GumboNode* PlainTree::new_node(GumboNodeType type) {
  auto* node = static_cast<GumboNode*>(arena_.allocate(sizeof(GumboNode)));
  std::memset(node, 0, sizeof *node);
  node->type = type;
  return node;
}

GumboNode* PlainTree::element(const Tag& t) {
  GumboNode* node = new_node(GUMBO_NODE_ELEMENT);
  GumboElement& e = node->v.element;
  e.tag = t.tag;
  e.tag_namespace = GUMBO_NAMESPACE_HTML;
  e.original_tag = {t.original.data(), t.original.size()};
  // An unknown tag is named by its text in the page: lower-cased there, as the module expects
  // of every tree (the name is ASCII, as long in either case).
  if (t.tag == GUMBO_TAG_UNKNOWN)
    std::memcpy(const_cast<char*>(t.original.data()) + 1, t.name.data(), t.name.size());
  if (!t.attributes.empty()) {
    const std::size_t n = t.attributes.size();
    e.attributes.data = static_cast<void**>(arena_.allocate(n * sizeof(void*)));
    std::copy(t.attributes.begin(), t.attributes.end(), e.attributes.data);
    e.attributes.length = e.attributes.capacity = static_cast<unsigned>(n);
  }
  return node;
}

// An element the page leaves out (<html>, <head>, <body>): no attributes, no tag of its own.
GumboNode* PlainTree::implied(GumboTag tag) {
  GumboNode* node = new_node(GUMBO_NODE_ELEMENT);
  node->v.element.tag = tag;
  node->v.element.tag_namespace = GUMBO_NAMESPACE_HTML;
  node->parse_flags =
      static_cast<GumboParseFlags>(GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED);
  insert(node);
  return node;
}

// Children are counted as they come and put in place at the end (a node is always added last).
void PlainTree::append(GumboNode* parent, GumboNode* child) {
  child->parent = parent;
  GumboVector& children =
      parent == document_ ? parent->v.document.children : parent->v.element.children;
  child->index_within_parent = children.length++;
  nodes_.push_back(child);
}

void PlainTree::flush() {
  if (pending_.empty()) return;
  GumboNode* node = new_node(leading_spaces(pending_) == pending_.size() ? GUMBO_NODE_WHITESPACE
                                                                         : GUMBO_NODE_TEXT);
  node->v.text.text = arena_.keep(pending_);
  append(pending_parent_, node);
  pending_.clear();
}

void PlainTree::insert_text(std::string_view text) {
  if (pending_parent_ != current()) flush();
  pending_parent_ = current();
  pending_ += text;
}

void PlainTree::insert(GumboNode* node) {
  flush();
  append(open_.empty() ? document_ : current(), node);
  open_.push_back(node);
  if (node->v.element.tag == GUMBO_TAG_P) ++open_p_;
}

void PlainTree::pop() {
  flush();
  if (current_is(GUMBO_TAG_P)) --open_p_;
  open_.pop_back();
}

// Closes an open <p> (and what it holds) before a block.
bool PlainTree::close_p() {
  return open_p_ == 0 || pop_through(topmost([](GumboTag open) { return open == GUMBO_TAG_P; }));
}

template <typename Matches>
std::size_t PlainTree::topmost(Matches&& matches) const {
  for (std::size_t i = open_.size(); i-- > 0;)
    if (matches(open_[i]->v.element.tag)) return i;
  return npos;
}

bool PlainTree::pop_through(std::size_t index) {
  for (std::size_t i = index; i < open_.size(); ++i)
    if (is_formatting(open_[i]->v.element.tag)) return false;
  while (open_.size() > index) pop();
  return true;
}

// What every mode does with a token it has no rule for: make what the page leaves out (<html>,
// <head>, <body>), close the head, or go back into the body; the token is then read again.
void PlainTree::advance() {
  switch (mode_) {
    case Mode::initial:
      mode_ = Mode::before_html;
      break;
    case Mode::before_html:
      html_ = implied(GUMBO_TAG_HTML);
      mode_ = Mode::before_head;
      break;
    case Mode::before_head:
      head_ = implied(GUMBO_TAG_HEAD);
      mode_ = Mode::in_head;
      break;
    case Mode::in_head:
      pop();
      mode_ = Mode::after_head;
      break;
    case Mode::after_head:
      implied(GUMBO_TAG_BODY);
      mode_ = Mode::in_body;
      break;
    case Mode::in_body:
    case Mode::after_body:
    case Mode::after_after_body:
      mode_ = Mode::in_body;
      break;
  }
}

bool PlainTree::characters(std::string_view text) {
  while (mode_ != Mode::in_body) {
    // Spaces before the page's head are dropped; after it they are kept where they stand.
    const std::size_t spaces = leading_spaces(text);
    if (spaces && mode_ != Mode::initial && mode_ != Mode::before_html &&
        mode_ != Mode::before_head)
      insert_text(text.substr(0, spaces));
    text.remove_prefix(spaces);
    if (text.empty()) return true;
    advance();
  }
  insert_text(text);
  return true;
}

bool PlainTree::comment(std::string_view text) {
  GumboNode* parent = document_;
  if (mode_ == Mode::after_body)
    parent = html_;
  else if (mode_ != Mode::initial && mode_ != Mode::before_html && mode_ != Mode::after_after_body)
    parent = current();
  flush();
  GumboNode* node = new_node(GUMBO_NODE_COMMENT);
  node->v.text.text = arena_.keep(text);
  append(parent, node);
  return true;
}

PlainTree::Head PlainTree::head_start(Tag& t, GumboNode* parent) {
  switch (t.tag) {
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
      flush();
      append(parent, element(t));
      return Head::handled;
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
      return read_raw_text(parent, t) ? Head::handled : Head::declined;
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HTML:
      return Head::declined;
    default:
      return Head::other;
  }
}

bool PlainTree::start(Tag& t) {
  if (t.self_closing && !is_void(t.tag)) return false;
  for (;; advance()) {
    switch (mode_) {
      case Mode::before_html:
        if (t.tag != GUMBO_TAG_HTML) break;
        html_ = element(t);
        insert(html_);
        mode_ = Mode::before_head;
        return true;
      case Mode::before_head:
        if (t.tag == GUMBO_TAG_HTML) return false;
        if (t.tag != GUMBO_TAG_HEAD) break;
        head_ = element(t);
        insert(head_);
        mode_ = Mode::in_head;
        return true;
      case Mode::in_head: {
        const Head done = head_start(t, current());
        if (done != Head::other) return done == Head::handled;
        break;
      }
      case Mode::after_head: {
        if (t.tag == GUMBO_TAG_BODY) {
          insert(element(t));
          mode_ = Mode::in_body;
          return true;
        }
        // Head elements after </head> still go into the head.
        const Head done = head_start(t, head_);
        if (done != Head::other) return done == Head::handled;
        if (t.tag == GUMBO_TAG_FRAMESET) return false;
        break;
      }
      case Mode::in_body:
        return body_start(t);
      default:
        break;
    }
  }
}

// An <li>, <dd> or <dt> where no open one of its kind would be closed by it.
bool PlainTree::list_item(Tag& t) {
  for (std::size_t i = open_.size(); i-- > 0;) {
    const GumboTag open = open_[i]->v.element.tag;
    if (open == GUMBO_TAG_LI
            ? t.tag == GUMBO_TAG_LI
            : (open == GUMBO_TAG_DD || open == GUMBO_TAG_DT) && t.tag != GUMBO_TAG_LI) {
      if (!pop_through(i)) return false;
      break;
    }
    if (is_special(open) && open != GUMBO_TAG_ADDRESS && open != GUMBO_TAG_DIV &&
        open != GUMBO_TAG_P)
      break;
  }
  if (!close_p()) return false;
  insert(element(t));
  return true;
}
bool PlainTree::body_start(Tag& t) {
  const GumboTag tag = t.tag;
  const Head head = head_start(t, current());
  if (head != Head::other) return head == Head::handled;
  if (is_block(tag) || is_heading(tag)) {
    if (!close_p()) return false;
    if (is_heading(tag) && is_heading(current()->v.element.tag)) pop();
    insert(element(t));
    return true;
  }
  if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) return list_item(t);
  if (is_formatting(tag)) {
    // A second <a>, or a fourth of a kind, sets the parser's repairs going.
    const auto same = std::count_if(formatting_.begin(), formatting_.end(),
                                    [&](GumboNode* n) { return n->v.element.tag == tag; });
    if (same >= (tag == GUMBO_TAG_A ? 1 : 3)) return false;
    GumboNode* node = element(t);
    insert(node);
    formatting_.push_back(node);
    return true;
  }
  if (tag == GUMBO_TAG_HR && !close_p()) return false;
  if (is_void(tag)) {
    flush();
    append(current(), element(t));
    return true;
  }
  if (!is_ordinary(tag)) return false;
  insert(element(t));
  return true;
}

bool PlainTree::body_end(const Tag& t) {
  const GumboTag tag = t.tag;
  std::size_t at = npos;
  if (tag == GUMBO_TAG_P) {
    // A </p> with no <p> open makes an empty one.
    if (open_p_ == 0) return false;
    at = topmost([](GumboTag open) { return open == GUMBO_TAG_P; });
  } else if (is_heading(tag)) {
    at = topmost(is_heading);
  } else if (tag == GUMBO_TAG_LI) {
    // A list item inside a list inside it is out of reach.
    at = topmost([](GumboTag open) {
      return open == GUMBO_TAG_LI || open == GUMBO_TAG_UL || open == GUMBO_TAG_OL;
    });
    if (at != npos && open_[at]->v.element.tag != GUMBO_TAG_LI) at = npos;
  } else if (is_block(tag) || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
    at = topmost([&](GumboTag open) { return open == tag; });
  } else if (is_formatting(tag)) {
    // None of its kind open: ignored; else only the current node closes without repairs.
    if (std::none_of(formatting_.begin(), formatting_.end(),
                     [&](const GumboNode* n) { return n->v.element.tag == tag; }))
      return true;
    if (!current_is(tag) || formatting_.back() != current()) return false;
    formatting_.pop_back();
    pop();
    return true;
  } else if (tag == GUMBO_TAG_UNKNOWN) {
    // Compared by name, and only with the current node.
    if (!current_is(tag)) return false;
    GumboStringPiece open = current()->v.element.original_tag;
    gumbo_tag_from_original_text(&open);
    if (!equals_ignoring_case({open.data, open.length}, t.name)) return false;
    pop();
    return true;
  } else if (is_ordinary(tag)) {
    // The nearest element of the name, unless a special element comes first.
    at = topmost([&](GumboTag open) { return open == tag || is_special(open); });
    if (at != npos && open_[at]->v.element.tag != tag) at = npos;
  } else {
    return false;
  }
  // An end tag with nothing of its name open is ignored; else all up to that element closes.
  return at == npos || pop_through(at);
}
bool PlainTree::end(const Tag& t) {
  const GumboTag tag = t.tag;
  // The end tags the modes before the body read as anything else; the others they ignore.
  const bool structural = tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HTML ||
                          tag == GUMBO_TAG_BR;
  for (;; advance()) {
    switch (mode_) {
      case Mode::before_html:
      case Mode::before_head:
        if (!structural) return false;
        break;
      case Mode::in_head:
        if (!structural) return false;
        if (tag != GUMBO_TAG_HEAD) break;
        advance();
        return true;
      case Mode::after_head:
        if (!structural || tag == GUMBO_TAG_HEAD) return false;
        break;
      case Mode::in_body:
        if (tag == GUMBO_TAG_BODY) {
          mode_ = Mode::after_body;
          return true;
        }
        if (tag != GUMBO_TAG_HTML) return body_end(t);
        mode_ = Mode::after_body;
        [[fallthrough]];
      case Mode::after_body:
        if (tag != GUMBO_TAG_HTML) break;
        mode_ = Mode::after_after_body;
        return true;
      default:
        break;
    }
  }
}

// The end of the page: the elements left out are made; open elements stay as they are.
void PlainTree::finish() {
  while (mode_ != Mode::in_body && mode_ != Mode::after_body && mode_ != Mode::after_after_body)
    advance();
  flush();
  auto children = [&](GumboNode* n) -> GumboVector& {
    return n == document_ ? n->v.document.children : n->v.element.children;
  };
  auto place = [&](GumboNode* n) {
    GumboVector& v = children(n);
    if (v.length == 0) return;
    v.data = static_cast<void**>(arena_.allocate(v.length * sizeof(void*)));
    v.capacity = v.length;
  };
  place(document_);
  for (GumboNode* n : nodes_)
    if (n->type == GUMBO_NODE_ELEMENT) place(n);
  for (GumboNode* n : nodes_) children(n->parent).data[n->index_within_parent] = n;
}

GumboOutput* PlainTree::build() {
  if (s_.starts_with("\xEF\xBB\xBF") || !plain_page(s_)) return nullptr;
  document_ = new_node(GUMBO_NODE_DOCUMENT);
  document_->index_within_parent = static_cast<std::size_t>(-1);
  // As the parser leaves a page without a doctype.
  GumboDocument& d = document_->v.document;
  d.name = d.public_identifier = d.system_identifier = "";
  d.doc_type_quirks_mode = GUMBO_DOCTYPE_QUIRKS;
  nodes_.reserve(s_.size() / 16);
  Tag tag;
  while (at_ < s_.size()) {
    const char* found =
        static_cast<const char*>(std::memchr(s_.data() + at_, '<', s_.size() - at_));
    const std::size_t lt = found ? static_cast<std::size_t>(found - s_.data()) : s_.size();
    if (lt > at_) {
      std::string_view text = s_.substr(at_, lt - at_);
      const bool references = std::memchr(text.data(), '&', text.size()) != nullptr;
      if (mode_ == Mode::in_body) {
        // Most of a page's text: decoded straight into the text it joins.
        if (pending_parent_ != current()) flush();
        pending_parent_ = current();
        if (!references)
          pending_ += text;
        else if (!decode(text, false, pending_))
          return nullptr;
      } else {
        if (references) {
          decoded_.clear();
          if (!decode(text, false, decoded_)) return nullptr;
          text = decoded_;
        }
        if (!characters(text)) return nullptr;
      }
      at_ = lt;
    }
    if (at_ >= s_.size()) break;
    const char next = at_ + 1 < s_.size() ? s_[at_ + 1] : '\0';
    bool ok = true;
    if (next == '!') {
      if (s_.substr(at_, 4) == "<!--")
        ok = read_comment();
      else
        ok = equals_ignoring_case(s_.substr(at_, 9), "<!doctype") && read_doctype();
    } else if (is_alpha(next) || (next == '/' && at_ + 2 < s_.size() && is_alpha(s_[at_ + 2]))) {
      ok = read_tag(tag) && (tag.end ? end(tag) : start(tag));
    } else if (next == '/' || next == '?') {
      ok = false;
    } else {
      // A '<' that opens nothing is text.
      ok = characters("<");
      ++at_;
    }
    if (!ok) return nullptr;
  }
  finish();
  auto* output = static_cast<GumboOutput*>(arena_.allocate(sizeof(GumboOutput)));
  std::memset(output, 0, sizeof *output);
  output->document = document_;
  output->root = html_;
  return output;
}

}  // namespace plain

GumboOutput* build_plain_tree(std::string& page, Arena& arena) {
  if (page.empty()) return nullptr;
  plain::unify_line_ends(page);
  return plain::PlainTree(page, arena).build();
}

}  // namespace lumetra::html
