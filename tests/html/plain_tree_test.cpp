/*
 * Checks that build_plain_tree either declines a page, returning null, or builds exactly the tree
 * gumbo builds for it. Both trees are turned into text by dump, one line per node, and compared as
 * strings, so any difference in tags, attributes, text, node kinds, parent links or the doctype
 * shows up as a differing line. gumbo_dump lower-cases unknown tag names in the parsed source
 * before dumping, since the builder is expected to match names in that form. compose builds random
 * pages from the piece lists below and feeds a fuzz test. Further tests cover realistic pages,
 * single characters inside runs of Chinese, and pages the builder must decline.
 */
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "html/internal.h"

namespace lumetra::html {
namespace {

// Turns each CR and each CRLF pair into one LF, for example "a\r\nb\rc" becomes "a\nb\nc", so an
// original tag that spans a line end dumps the same whichever line-end form its slice holds.
std::string lf(std::string s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') {
      out += s[i];
      continue;
    }
    // A lone CR becomes LF here; when it is followed by LF, the index skips that LF so the pair
    // gives one newline, not two.
    out += '\n';
    if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
  }
  return out;
}

// Keeps a null pointer apart from an empty string: null dumps as null, an empty string as two
// quote marks, so a builder that leaves out a value it should set to "" fails.
std::string quoted(const char* s) {
  return s ? "\"" + std::string(s) + "\"" : "null";
}

// Everything of a tree that the module reads, one line a node.
std::string dump(const GumboOutput* output) {
  // The header line carries has_doctype, the name, both identifiers and the quirks mode, so a
  // builder that reads the doctype or quirks mode differently fails on the very first line.
  std::string out;
  const GumboDocument& d = output->document->v.document;
  out += "#document doctype=" + std::to_string(d.has_doctype) + " " + quoted(d.name) + " " +
         quoted(d.public_identifier) + " " + quoted(d.system_identifier) +
         " quirks=" + std::to_string(d.doc_type_quirks_mode) + "\n";
  // Indentation level: raised only when an element is entered and lowered only when an element is
  // left, so text, whitespace and comments never change it.
  int depth = 0;
  // The enter callback returns true for the document, for elements and for unknown node types, and
  // false for text, whitespace and comments. The leave callback only undoes the depth.
  walk_tree(
      output->document,
      [&](const GumboNode* node) {
        // Checks every child's parent pointer and index_within_parent against its real slot. A
        // mismatch writes BAD LINK into the dump, so a tree with the right tags but broken links
        // still fails the comparison.
        const GumboVector* children = children_of(node);
        for (unsigned i = 0; children && i < children->length; ++i) {
          const auto* child = static_cast<const GumboNode*>(children->data[i]);
          if (child->parent != node || child->index_within_parent != i) out += "BAD LINK\n";
        }
        // The document node is already shown by the header line, so it gets no indented line of
        // its own.
        if (node->type == GUMBO_NODE_DOCUMENT) return true;
        out += std::string(2 * depth, ' ');
        switch (node->type) {
          case GUMBO_NODE_ELEMENT: {
            const GumboElement& e = node->v.element;
            // Records the tag enum, the namespace and the original tag text, or null when the
            // slice has no data, so both how a tag was classified and where it points in the
            // source are compared.
            const std::string name(tag_name(node));
            const GumboStringPiece& original = e.original_tag;
            out += "<" + name + " tag=" + std::to_string(e.tag) +
                   " ns=" + std::to_string(e.tag_namespace) + " original=" +
                   (original.data ? "[" + lf(std::string(original.data, original.length)) + "]"
                                  : "null");
            // Attributes are written in stored order with their namespace, so a difference in
            // order, count or duplicate handling (such as a=1 a=2) shows.
            for (unsigned i = 0; i < e.attributes.length; ++i) {
              const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
              out += " " + std::string(a->name) + "=" + quoted(a->value) + "/" +
                     std::to_string(a->attr_namespace);
            }
            out += ">\n";
            ++depth;
            return true;
          }
          // Text, whitespace and comments are told apart, so a builder that labels whitespace-only
          // text as text, or the reverse, fails here.
          case GUMBO_NODE_TEXT:
            out += "text " + quoted(node->v.text.text) + "\n";
            return false;
          case GUMBO_NODE_WHITESPACE:
            out += "space " + quoted(node->v.text.text) + "\n";
            return false;
          case GUMBO_NODE_COMMENT:
            out += "comment " + quoted(node->v.text.text) + "\n";
            return false;
          // Any other node type is written by its number, and its children are still walked.
          default:
            out += "other type " + std::to_string(node->type) + "\n";
            return true;
        }
      },
      [&](const GumboNode* node) {
        // Lowers depth only for elements, matching the only place it is raised.
        if (node->type == GUMBO_NODE_ELEMENT) --depth;
      });
  // The last line names output->root and says whether its parent is the document node, so a root
  // that is missing or hung in the wrong place differs.
  const GumboNode* root = output->root;
  out += "root " + std::string(root ? tag_name(root) : "null") +
         (root && root->parent == output->document ? " under the document" : " misplaced") + "\n";
  return out;
}

// gumbo's tree, with unknown tags' names lower-cased in the page as the module reads them.
std::string gumbo_dump(const std::string& page) {
  // The tree is dumped inside this function, before the local arena and source copy go out of
  // scope.
  Arena arena;
  // The page is copied into a local string that arena.parse takes and that the lower-casing below
  // writes into through the tag-name views.
  std::string source = page;
  const GumboOutput* output = arena.parse(source);
  for_each_element(output->document, false, [](const GumboNode* node) {
    // Known tags are identified by their enum; only unknown tags have names that can differ in
    // case.
    if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return;
    const std::string_view name = tag_name(node);
    // Writes through the view into the parsed source, so for example Custom-Tag dumps as
    // custom-tag, in the form the builder reads it.
    for (char& c : std::span(const_cast<char*>(name.data()), name.size()))
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return dump(output);
}

// The builder's dump, or "" when it declines the page.
std::string plain_dump(const std::string& page) {
  // Built the same way as gumbo_dump, but through the builder.
  Arena arena;
  std::string source = page;
  const GumboOutput* output = build_plain_tree(source, arena);
  // dump always writes at least its header line, so an empty result can only mean the builder
  // declined the page.
  return output ? dump(output) : "";
}

// The first line where two dumps differ, with the lines before it.
std::string first_difference(const std::string& expected, const std::string& actual) {
  // at stops at the first differing byte, or at the end of the shorter dump.
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // Searches back from at - 1 for the newline that ends the previous line. When at is the first
  // byte of a line, that is the newline just before it, so from == at. For example, expected
  // "a\nbc\n" and actual "a\nbd\n" give at = 3, line = 1, from = 2, and the lines shown are bc and
  // bd.
  const std::size_t line = expected.rfind('\n', at == 0 ? 0 : at - 1);
  // With no earlier newline the differing line is the first one, starting at 0.
  const std::size_t from = line == std::string::npos ? 0 : line + 1;
  // When no newline follows, find returns npos, the length becomes huge, and substr takes the rest
  // of the string.
  auto until_eol = [&](const std::string& s) { return s.substr(from, s.find('\n', from) - from); };
  return "parser:  " + until_eol(expected) + "\nbuilder: " + until_eol(actual) + "\nafter:\n" +
         expected.substr(0, from);
}

// Pieces of pages: what plain pages are made of, and what the builder must decline.
const std::vector<std::string> doctypes = {
    "",
    "<!DOCTYPE html>",
    "<!doctype HTML>\n",
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n",
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
    "'http://www.w3.org/TR/html4/loose.dtd'>",
    "<!DOCTYPE html SYSTEM \"about:legacy-compat\">",
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">",
    "<!DOCTYPE foo>",
    "<!DOCTYPE>",
    "<!-- before -->\n<!DOCTYPE html>",
    " \n<!DOCTYPE html >",
};
// Optional html start tags, with and without attributes, with surrounding comments, and in upper
// case.
const std::vector<std::string> html_tags = {"",
                                            "<html>",
                                            "<HTML lang=\"zh-CN\">",
                                            "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n",
                                            "<!-- c --><html>",
                                            "<html><!-- in html -->"};
// compose draws from all but the last three of these 90% of the time. Under the HTML parsing
// rules, text and a div in the head imply the body, so these pages are rarer.
const std::vector<std::string> head_items = {
    "<meta charset=utf-8>",
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />",
    "<title>书名_作者 &amp; 站</title>",
    "<TITLE>a<b </title >",
    "<title> </title>",
    "<title></title>",
    "<title>&copy 2024</title>",
    "<script>var a = \"<div>\" + '</p>';</script>",
    "<script type=\"text/javascript\" src=\"/js/a.js\"></script>",
    "<script>\n</script>",
    "<SCRIPT>if (a < b) x();</SCRIPT>",
    "<script><!-- old() --></script>",
    "<style>p { color: red }</style>",
    "<link rel='stylesheet' href='/a.css'>",
    "<base href=\"http://site.test/\">",
    "<!-- in head -->",
    "\n  ",
    "\t",
    "<noscript>no</noscript>",
    "x",
    "<div>",
};
// What may stand between the head and the body, including a stray </br>.
const std::vector<std::string> between = {
    "",     "\n",   "  \n", "<!-- between -->", "\n<script>1</script>\n", "<meta name=x>",
    "text", "</br>"};
// Optional body start tags, some carrying attributes.
const std::vector<std::string> body_tags = {"", "<body>", "<BODY class=\"b\" onload='init()'>",
                                            "<body id=x>\n"};
// The body is composed as elements opened and mostly closed in order, with text between; now
// and then a piece from `hard` anywhere.
const std::vector<std::string> texts = {"第一章 开端",
                                        "Hello, world. ",
                                        "\n",
                                        "  ",
                                        "\r\n",
                                        "\r",
                                        " \t\f",
                                        "a < b",
                                        "x <3 y",
                                        "<",
                                        "&amp;",
                                        "&lt;p&gt;",
                                        "&nbsp;&nbsp;&nbsp;&nbsp;",
                                        "&quot;&apos;",
                                        "&hellip;&mdash;&ldquo;x&rdquo;",
                                        "&copy;&reg;&times;&middot;",
                                        "&#20013;&#x6587;",
                                        "&#32;",
                                        "&#10;",
                                        "&#x9;",
                                        "&#65;&#X42;",
                                        "&",
                                        "& ",
                                        "&b=2",
                                        "&nbsp&nbsp",
                                        "&amp",
                                        "&ampx",
                                        "&lt3",
                                        "&copy2024",
                                        "&quot",
                                        "&gt;&gt",
                                        "&nbspx",
                                        "a&c",
                                        "&#",
                                        "　　正文",
                                        "&rarr;"};
// Block, list, heading and formatting elements, plus unknown and colon-named tags. These are
// opened and closed by compose.
const std::vector<std::string> containers = {
    "p",      "div",    "ul",       "ol",      "li",         "dl",      "dd",         "dt",
    "h1",     "h2",     "h6",       "center",  "blockquote", "section", "nav",        "main",
    "header", "footer", "address",  "article", "aside",      "figure",  "figcaption", "hgroup",
    "menu",   "dir",    "fieldset", "a",       "b",          "i",       "em",         "strong",
    "u",      "s",      "small",    "big",     "code",       "tt",      "strike",     "font",
    "span",   "label",  "sub",      "sup",     "q",          "cite",    "abbr",       "mark",
    "time",   "ins",    "del",      "kbd",     "var",        "dfn",     "bdi",        "bdo",
    "samp",   "data",   "acronym",  "foo-bar", "my:tag",     "o:p",     "custom"};
// Three of the sixteen entries are empty, so a start tag gets no attributes 3 times in 16. The
// rest cover quoting styles, entities, a duplicate name, line breaks and a bare name.
const std::vector<std::string> attributes = {"",
                                             "",
                                             "",
                                             " class=\"x\"",
                                             " id='y'",
                                             " href=/a?b=1&c=2&amp;d=3",
                                             " title=\"&copy;&amp;\"",
                                             " data-x",
                                             " style = \"a:b\" ",
                                             " CLASS=Z",
                                             " a=1 a=2",
                                             "\n\tid=\"n\"\r\n",
                                             " title=\"&para=1\"",
                                             " alt=\"图\"",
                                             " x=\"a'b\" y='c\"d'",
                                             " href=\"/book/1.html\""};
// Single self-contained pieces: void elements, raw-text elements with their end tag, and comments,
// some of them malformed.
const std::vector<std::string> voids = {"<br>",
                                        "<br/>",
                                        "<br />",
                                        "<BR>",
                                        "<hr>",
                                        "<hr/>",
                                        "<img src=\"a.png\" alt=x>",
                                        "<img src=a.png alt=\"图\"/>",
                                        "<input type=text name=q value=\"&lt;\">",
                                        "<wbr>",
                                        "<embed src=x>",
                                        "<meta name=y>",
                                        "<link rel=next href=2.html>",
                                        "<area>",
                                        "<param>",
                                        "<source>",
                                        "<track>",
                                        "<basefont>",
                                        "<bgsound>",
                                        "<script>document.write('<p>');</script>",
                                        "<style>b{}</style>",
                                        "<title>t</title>",
                                        "<!-- c -->",
                                        "<!---->",
                                        "<!-- a--b -->",
                                        "<!-- a- -->",
                                        "<!--a--->",
                                        "<!--<!-- -->"};
// Rare pieces (3% of body steps) dropped in anywhere: broken references, tables, forms, foreign
// content, misplaced structural tags, malformed tags and stray end tags.
const std::vector<std::string> hard = {"&#0;",
                                       "&#128;",
                                       "&#xD800;",
                                       "&#12",
                                       "&#;",
                                       "&notit",
                                       "&para",
                                       "&AMP",
                                       "&notit;",
                                       "&foo;",
                                       "&hearts;",
                                       "&COPY;",
                                       "<a title=&copy>",
                                       "<a title=\"&amp\">",
                                       "<!--->",
                                       "<!-->",
                                       "<!-- x --!>",
                                       "<table>",
                                       "<tr>",
                                       "<td>",
                                       "</td>",
                                       "</tr>",
                                       "</table>",
                                       "<form action=/s>",
                                       "</form>",
                                       "<select>",
                                       "<option>",
                                       "</select>",
                                       "<textarea>x</textarea>",
                                       "<pre>\nx</pre>",
                                       "<button>",
                                       "</button>",
                                       "<svg>",
                                       "<math>",
                                       "<nobr>",
                                       "<iframe src=x></iframe>",
                                       "<noscript>n</noscript>",
                                       "<xmp>x</xmp>",
                                       "<body>",
                                       "<html>",
                                       "<head>",
                                       "</head>",
                                       "<p/>",
                                       "<div/>",
                                       "<image>",
                                       "<frameset>",
                                       "<template>",
                                       "<object>",
                                       "<applet>",
                                       "<marquee>",
                                       "<listing>",
                                       "<plaintext>",
                                       "<ruby>",
                                       "<rt>",
                                       "<caption>",
                                       "<colgroup>",
                                       "<!x>",
                                       "<?php ?>",
                                       "</>",
                                       "</ x>",
                                       "<a href=\"x\"class=y>",
                                       "<a b=c d>",
                                       "<a =b>",
                                       "<a href=\"x>",
                                       "<a \"x\">",
                                       "<a href=x\"y>",
                                       "<div/class=x>",
                                       "\xEF\xBF\xBF",
                                       "\x01",
                                       "</br>",
                                       "</body>",
                                       "</html>",
                                       "</unknown>",
                                       "</p>",
                                       "</li>",
                                       "</div>",
                                       "</b>",
                                       "</a>",
                                       "</span>",
                                       "<p>",
                                       "<li>",
                                       "<dd>",
                                       "<a>",
                                       "<b>",
                                       "<h3>",
                                       "<script><!-- a --></script>"};
// Endings, including content after </body> or </html> and trailing comments.
const std::vector<std::string> tails = {"",
                                        "</body></html>",
                                        "</body>\n</html>\n",
                                        "</BODY></HTML>",
                                        "</html>",
                                        "</body>",
                                        "</html>after",
                                        "</body>text",
                                        "</body><!-- after body -->\n</html>\n<!-- end -->\n",
                                        "</body>\n<p>late</p>",
                                        "</html>\n\n",
                                        "</html><br>"};

// Produces one random page. The stream of draws depends only on the generator's state, so a given
// seed always gives the same sequence of pages.
std::string compose(std::mt19937& random) {
  // Picks one piece uniformly. Each piece list passed here is non-empty, as size() - 1 would wrap
  // for an empty one.
  auto pick = [&](const std::vector<std::string>& pieces) {
    return pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
  };
  auto percent = [&] { return std::uniform_int_distribution<int>(0, 99)(random); };
  // Upper-cases a tag name 10% of the time. The open stack keeps the name as written in
  // containers, so an end tag is cased on its own draw.
  auto cased = [&](std::string name) {
    if (percent() < 10)
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  };
  // Every page starts with a doctype piece and an html-tag piece, either of which may be empty.
  std::string page = pick(doctypes) + pick(html_tags);
  // 70% of pages get a head section, and 70% of those write an explicit head start tag.
  if (percent() < 70) {
    const bool explicit_head = percent() < 70;
    if (explicit_head) page += percent() < 80 ? "<head>" : "<HEAD profile=x>";
    // Zero to four head items.
    for (int i = std::uniform_int_distribution<int>(0, 4)(random); i > 0; --i)
      page += percent() < 90 ? pick({head_items.begin(), head_items.end() - 3}) : pick(head_items);
    // An explicit head is left unclosed 15% of the time.
    if (explicit_head && percent() < 85) page += "</head>";
  }
  page += pick(between) + pick(body_tags);
  std::vector<std::string> open;
  // Up to 30 body steps. Each step is text 35% of the time, a container start tag 27%, an end tag
  // 26%, a void piece 9% and a hard piece 3%.
  for (int i = std::uniform_int_distribution<int>(0, 30)(random); i > 0; --i) {
    const int p = percent();
    if (p < 35) {
      page += pick(texts);
    } else if (p < 62) {
      const std::string name = pick(containers);
      page += "<" + cased(name) + pick(attributes) + ">";
      open.push_back(name);
    } else if (p < 88) {
      // Mostly the innermost element; now and then one further out, or none open.
      std::size_t at = open.size();
      if (at > 0)
        at =
            percent() < 80 ? at - 1 : std::uniform_int_distribution<std::size_t>(0, at - 1)(random);
      // A stray end tag, or 5% of the time even with elements open, uses a random container name,
      // so end tags that match nothing are written too.
      const std::string name = at < open.size() && percent() < 95 ? open[at] : pick(containers);
      // 5% of end tags get a space before the closing bracket.
      page += "</" + cased(name) + (percent() < 5 ? " >" : ">");
      // Drops the closed element and everything opened inside it from the test's own stack.
      if (at < open.size()) open.resize(at);
    } else if (p < 97) {
      page += pick(voids);
    } else {
      page += pick(hard);
    }
  }
  // One draw for the whole page: below 80, every still-open element is closed innermost first.
  // Otherwise all of them stay open.
  const int closing = percent();
  while (!open.empty() && closing < 80) {
    page += "</" + open.back() + ">";
    open.pop_back();
  }
  return page + pick(tails);
}

// Runs 20000 composed pages from a fixed seed, so a failure can be found again by its page number.
// Only pages the builder accepts are compared.
TEST(PlainTree, BuildsTheParsersTreeForEveryPageItReads) {
  std::mt19937 random(20261214);
  int read = 0;
  constexpr int pages = 20000;
  for (int n = 0; n < pages; ++n) {
    // The dump of each page the builder accepts must equal gumbo's dump byte for byte. The first
    // mismatch stops the test and prints the page with the first differing line.
    const std::string page = compose(random);
    const std::string built = plain_dump(page);
    if (built.empty()) continue;
    ++read;
    const std::string expected = gumbo_dump(page);
    ASSERT_TRUE(built == expected) << "page " << n << ":\n"
                                   << page << "\n"
                                   << first_difference(expected, built);
  }
  // About a fifth of the pages are plain throughout: a builder that read few would prove little.
  EXPECT_GT(read, pages / 6);
}

// Pages as the benchmarks and the book-source tests serve them, and as sites write them.
TEST(PlainTree, ReadsRealisticPages) {
  // A chapter catalog with header, info and footer blocks. The loop below adds twenty dd entries
  // to it.
  std::string catalog =
      "<!DOCTYPE html><html><head><meta charset=utf-8><title>书名_作者_站</title></head><body>"
      "<div class=header><a href=/>首页</a></div><div "
      "id=info><h1>书名</h1><p>作&nbsp;者：某人</p></div>"
      "<div class=listmain><dl id=list><dt>《书名》正文</dt>\n";
  // A second catalog, also given twenty entries by the loop below.
  std::string source_catalog = "<html><head><title>a</title></head><body><h1>长路</h1>";
  source_catalog += "<div id=\"list\">\n";
  for (int i = 1; i <= 20; ++i) {
    catalog += "<dd><a href=\"/book/1/" + std::to_string(100000 + i) + ".html\">第" +
               std::to_string(i) + "章 标题文字在这里</a></dd>\n";
    source_catalog += "<dd><a href=\"/c/" + std::to_string(i) + ".html\">第" +
                      std::to_string(i + 1) + "章</a></dd>\n";
  }
  catalog += "</dl></div><div class=footer>版权</div></body></html>";
  source_catalog += "</div></body></html>\n";
  // One paragraph of text: four non-breaking-space references, Chinese text and two self-closed br
  // tags.
  const std::string line =
      "&nbsp;&nbsp;&nbsp;&nbsp;他抬起头，看着远处的山，心里想着这一路走来的种种。<br /><br />\n";
  // Each of these pages must be accepted, not just matched when accepted. The last one uses CRLF
  // line ends throughout and an XHTML doctype.
  const std::string pages[] = {
      catalog,
      source_catalog,
      "<!DOCTYPE html><html><head><title>第一章</title><script>var a = 1;</script></head><body>"
      "<div class=bookname><h1>第一章 标题</h1></div><div id=content>" +
          line + line + "</div><div class=bottem><a href=2.html>下一章</a></div></body></html>",
      "<html><body><h1>a</h1><div id=\"content\">" + line +
          "</div><a href=\"/c/x.html\">返回</a></body></html>\n",
      "<html><head><title>网页标题</title></head><body><div class='info'>"
      "<h1>长路</h1><p class='author'>作者：某人</p>"
      "<a class='toc' href='/toc/7'>目录</a></div></body></html>",
      "<html><body><ul class='newest'><li><a href='/c/2.html'>第三章 归来</a></li>"
      "<li><a href='/c/1.html'>第二章 远行</a></li></ul><div id='list'><dd><a "
      "href='/c/0.html'>第一章 开端</a></dd></div><a class='next' href='/toc/7_2'>下一页</a>"
      "</body></html>",
      "<html><body><div id='content'>&nbsp;&nbsp;天色将明。<br><br>&nbsp;&nbsp;他推开门&amp;走了"
      "出去。<br><br><p class='ad'>广告：请访问某站</p>本章未完，请点击下一页</div><a "
      "href='/c/x.html'>返回</a></body></html>",
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n<html "
      "xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n<meta http-equiv=\"Content-Type\" "
      "content=\"text/html; charset=utf-8\" />\r\n<title>第一章_书名</title>\r\n<link "
      "rel=\"stylesheet\" href=\"/css/style.css\" />\r\n</head>\r\n<body>\r\n<div "
      "id=\"wrapper\">\r\n<div class=\"bookname\"><h1>第一章</h1>\r\n<div class=\"bottem1\"><a "
      "href=\"/\">返回书页</a> &rarr;</div></div>\r\n<div id=\"content\">　　正文<br />\r\n"
      "<br />\r\n</div>\r\n</div>\r\n<script>read();</script>\r\n</body>\r\n</html>\r\n",
  };
  // Fails right away if the builder declines a page, then compares the dumps.
  for (const std::string& page : pages) {
    const std::string built = plain_dump(page);
    ASSERT_FALSE(built.empty()) << page;
    const std::string expected = gumbo_dump(page);
    EXPECT_TRUE(built == expected) << page << "\n" << first_difference(expected, built);
  }
}

// Chinese text is read many characters at a time: a character the parser remarks on is found
// wherever it stands in such a run, and one it passes leaves the page read.
TEST(PlainTree, FindsEveryCharacterTheParserRemarksOnInARunOfChinese) {
  // Each character is paired with whether the builder must accept a page holding it, as its own
  // comment describes.
  const std::pair<const char*, bool> characters[] = {
      {"\xEF\xBC\x8C", true},       // U+FF0C, the full-width comma
      {"\xEF\xBF\xBD", true},       // U+FFFD
      {"\xEF\xB7\x8F", true},       // U+FDCF
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xEF\xBF\xBF", false},      // U+FFFF
      {"\xEF\xB7\x90", false},      // U+FDD0
      {"\xEF\xB7\xAF", false},      // U+FDEF
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xE0\x80\x80", false},      // too long a form
      {"\xE4\xB8", false},          // a character cut short
      {"\xE4\xB8\xAD\x80", false},  // a byte that continues nothing
      {"\xC2\x80", false},          // a C1 control
  };
  for (const auto& [character, plain] : characters)
    for (int before = 0; before < 18; ++before) {
      std::string run;
      for (int i = 0; i < before; ++i) run += "中";
      const std::string page = "<p>" + run + character + run + "文字。</p>";
      const std::string built = plain_dump(page);
      // Accepted exactly when the character is marked true.
      EXPECT_EQ(!built.empty(), plain) << before << " " << page;
      if (plain) {
        // An accepted page must also build gumbo's tree.
        EXPECT_TRUE(built == gumbo_dump(page)) << page;
      }
    }
}

// Each page here must be declined. The label names the case and is shown on failure.
TEST(PlainTree, LeavesToTheParserWhatItRepairs) {
  const std::pair<const char*, std::string> cases[] = {
      {"misnested formatting", "<b><i>x</b>y</i>"},
      {"formatting left open across a block end", "<div><b>x</div>y"},
      {"a link inside a link", "<a href=1>x<a href=2>y</a></a>"},
      {"a fourth formatting element of a kind", "<b><b><b><b>x</b></b></b></b>"},
      {"a table", "<table><tr><td>x</td></tr></table>"},
      {"<main>, which this parser does not count as special", "<q><main>x</q>y"},
      {"a form", "<form><input name=q></form>"},
      {"svg", "<svg><circle r=1/></svg>"},
      {"a <pre> and its first newline", "<pre>\nx</pre>"},
      {"a textarea", "<textarea>x</textarea>"},
      {"a block inside a paragraph's inline element", "<p>a<b>b<div>c</div></b></p>"},
      {"a list item that closes another across formatting", "<ul><li><b>a<li>b</ul>"},
      {"a </p> with no <p> open", "x</p>"},
      {"a block end that closes formatting", "<div><i>x</div>"},
      {"an end tag for an element that is not the current one", "<span><em>x</span></em>"},
      {"a self-closing div", "<div/>x"},
      {"a second body", "<body><body class=x>"},
      {"an unknown named reference", "&hearts;"},
      {"a legacy reference without its semicolon", "a&para 2"},
      {"an attribute's legacy reference", "<a title='&copy'>x</a>"},
      {"a numeric reference without its semicolon", "&#20013"},
      {"a NUL", std::string("a\0b", 3)},
      {"invalid UTF-8", "a\xFF"},
      {"a byte-order mark", "\xEF\xBB\xBFx"},
      {"a script with an escaped comment", "<script><!--</script>--></script>"},
      {"an unknown doctype", "<!DOCTYPE foo>"},
      {"a bogus comment", "<!x>"},
      {"a title that never ends", "<title>x"},
      {"an empty page", ""},
  };
  for (const auto& [why, page] : cases) EXPECT_EQ(plain_dump(page), "") << why;
}

}  // namespace
}  // namespace lumetra::html
