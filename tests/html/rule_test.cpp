/*
 * Checks the rule language that picks values and elements out of a parsed page, using one fixed
 * catalog page as input. Each test lists rule texts with the exact strings they must yield, in
 * order, and runs them through the fixture helpers. Those helpers call Rule::parse and then
 * evaluate the rule against the page root, as strings, as listed elements, or as joined text. A
 * rule that fails to parse is reported together with the reason parse gives. The last tests cover
 * paragraph splitting and the texts parse must refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/html.h"

namespace lumetra::html {
namespace {

using Strings = std::vector<std::string>;

// A catalog page as the sites serve it: a repaired table (no tbody written), unclosed <p>,
// entities.
constexpr const char* kPage = R"(<!DOCTYPE html><html><head><title>书名 - 站</title></head><body>
<div id="info"><h1>我的书</h1><p>作者：某人<p class="meta">更新 &amp; 状态</div>
<div class="list box">
 <dl>
  <dt>最新章节</dt>
  <dd><a href="/b/9.html">第九章</a></dd>
  <dt>正文</dt>
  <dd><a href="1.html">第一章 开始</a></dd>
  <dd><a href="2.html" title="t2">第二章 &lt;中&gt;</a></dd>
  <dd><a href="../b/3.html">第三章</a></dd>
  <dd><a href="http://other.test/4.html">第四章</a></dd>
 </dl>
</div>
<table id="t"><tr><td>a</td><td>b</td></tr></table>
<div id="content">　　第一段&nbsp;<br>
  第二段<br/><br/>
  <p>第三段</p><script>var x = 1;</script>第四段
</div>
<ul class="chapter"><li>x</li><li>y</li><li>z</li></ul>
</body></html>)";

class Rules : public testing::Test {
 protected:
  std::shared_ptr<const Document> page = Document::parse(kPage, "http://site.test/b/index.html");

  // Returns the single "<refused>" entry when parsing fails, so a refused rule also fails the
  // comparison instead of passing as an empty result where {} is expected.
  Strings strings(const std::string& text) {
    std::string why;
    // On failure, why receives the reason that the EXPECT below prints next to the rule text.
    auto rule = Rule::parse(text, &why);
    EXPECT_TRUE(rule) << text << ": " << why;
    return rule ? rule->strings(page->root()) : Strings{"<refused>"};
  }
  // The text of each element a list rule selects.
  Strings listed(const std::string& text) {
    // Collects the text of each selected element rather than its markup. A refused rule yields an
    // empty list, and the EXPECT records the failure.
    std::string why;
    auto rule = Rule::parse(text, &why);
    EXPECT_TRUE(rule) << text << ": " << why;
    Strings out;
    if (rule)
      for (const Node& n : rule->elements(page->root())) out.push_back(n.text());
    return out;
  }
};

// One rule text and the strings it must produce, in order; an empty list means the rule matches
// nothing.
struct Case {
  const char* rule;
  Strings expected;
};

// Segments are joined by '@'. ".n" picks one index, and ".a:b" lists indexes, so 1:3 gives 1 and 3
// only. "!" excludes indexes, so !0:-1 drops the first and last. "[a:b]" is inclusive, so [1:3]
// gives 1, 2 and 3. "[0:4:2]" steps by two to give 0, 2 and 4. Out-of-range or overflowing indexes
// select nothing.
TEST_F(Rules, DefaultSyntaxValues) {
  const Case cases[] = {
      {"id.info@tag.h1@text", {"我的书"}},
      {"class.meta@text", {"更新 & 状态"}},     // entity decoded, the <p> closed by the parser
      {"class.LIST@tag.a.0@text", {"第九章"}},  // class names in any case
      {"class.list@tag.a@text", {"第九章", "第一章 开始", "第二章 <中>", "第三章", "第四章"}},
      {"class.list@tag.a.0@text", {"第九章"}},
      {"class.list@tag.a.-1@text", {"第四章"}},
      {"class.list@tag.a!0:-1@text", {"第一章 开始", "第二章 <中>", "第三章"}},
      {"class.list@tag.a.1:3@text", {"第一章 开始", "第三章"}},  // ':' lists indexes in this form
      {"class.list@tag.a[1:3]@text", {"第一章 开始", "第二章 <中>", "第三章"}},
      {"class.list@tag.a[-1:3]@text", {"第四章", "第三章"}},  // a range may run backwards
      {"class.list@tag.a[0,-1]@text", {"第九章", "第四章"}},
      {"class.list@tag.a[!0,1]@text", {"第二章 <中>", "第三章", "第四章"}},
      {"class.list@tag.a[0:4:2]@text", {"第九章", "第二章 <中>", "第四章"}},
      {"class.list@tag.a[9]@text", {}},  // past the end: nothing, no crash
      {"class.list@tag.a.-9@text", {}},
      {"class.list@tag.a.99999999999@text", {}},
      {"class.list@tag.a.1@href", {"http://site.test/b/1.html"}},
      {"class.list@tag.a.0@href", {"http://site.test/b/9.html"}},
      {"class.list@tag.a.3@href", {"http://site.test/b/3.html"}},
      {"class.list@tag.a.4@href", {"http://other.test/4.html"}},
      {"class.list@tag.a@title", {"t2"}},
      {"text.最新@text", {"最新章节"}},
      {"tag.dl@children.0@text", {"最新章节"}},
      {"class.chapter@children[1]@text", {"y"}},
      {"class.chapter@[-1]@text", {"z"}},  // indexes alone pick among the children
      {"id.t@tag.td.1@text", {"b"}},
      {"div.list dd > a.0@text", {"第九章"}},  // a CSS selector as a segment
      {"#info h1@ownText", {"我的书"}},
      // Each text node its own line, spaces other than ASCII ones kept (paragraphs() trims them).
      {"id.content@textNodes", {"　　第一段\u00a0\n第二段\n第四段"}},
      {"class.nothing@text", {}},
      {"@@class.meta@text", {"更新 & 状态"}},
  };
  // Streaming the rule text makes a failing case name itself.
  for (const Case& c : cases) EXPECT_EQ(strings(c.rule), c.expected) << c.rule;
}

// An "@css:" or "@XPath:" prefix selects the engine, and "//" is read as XPath without a prefix.
// In CSS, "~=" and :matches take regular expressions. An XPath count yields its number as text,
// and a bare element yields its outer markup.
TEST_F(Rules, CssAndXPathValues) {
  const Case cases[] = {
      {"@css:.list dd:nth-child(2) a@text", {"第九章"}},
      {"@css:.list a[href^=http]@href", {"http://other.test/4.html"}},
      {"@css:.list a[href$=3.html]@text", {"第三章"}},
      {"@css:.list a[title=T2]@text", {"第二章 <中>"}},
      {"@css:dt + dd a@text", {"第九章", "第一章 开始"}},
      {"@css:dt ~ dd:last-child a@text", {"第四章"}},
      {"@css:.list dd:not(:first-of-type) a:contains(三)@text", {"第三章"}},
      {"@css:ul.chapter > li:first-child, ul.chapter > li:last-child@text", {"x", "z"}},
      {"@css:table td:eq(1)@text", {"b"}},
      {"@css:dd:has(a[href*=other])@text", {"第四章"}},
      // ~= is a regular expression in the selectors the rules are written for, as :matches is.
      {"@css:.list a[href~=^\\d\\.html$]@text", {"第一章 开始", "第二章 <中>"}},
      {"@css:dd:matches(^第[三四]章$)@text", {"第三章", "第四章"}},
      {"@css:dd > a:matchesOwn(开始$)@href", {"http://site.test/b/1.html"}},
      {"//h1/text()", {"我的书"}},
      {"@XPath://div[@class='list box']//a/@href",
       {"http://site.test/b/9.html", "http://site.test/b/1.html", "http://site.test/b/2.html",
        "http://site.test/b/3.html", "http://other.test/4.html"}},
      {"//table//td[2]/text()", {"b"}},  // the tbody the parser added
      {"//ul[@class='chapter']/li[last()]/allText()", {"z"}},
      {"@XPath:count(//dd)", {"5"}},
      {"//h1", {"<h1>我的书</h1>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(strings(c.rule), c.expected) << c.rule;
}

// "&&" concatenates results, and "||" takes the first alternative that yields anything. "%%"
// interleaves its alternatives; here it stops after three pairs, as many as there are li items. A
// leading "-" reverses the order. "##pattern##replacement" rewrites each string, and a trailing
// "###" replaces only the first match. When that pattern fails to match, as with "^X" against the
// title, the result is one empty string rather than the original text.
TEST_F(Rules, JoinsReplacementsAndReversal) {
  const Case cases[] = {
      {"tag.h1@text&&class.meta@text", {"我的书", "更新 & 状态"}},
      {"class.none@text||tag.h1@text||class.meta@text", {"我的书"}},
      {"class.chapter@tag.li@text%%class.list@tag.a@text",
       {"x", "第九章", "y", "第一章 开始", "z", "第二章 <中>"}},
      {"-class.chapter@tag.li@text", {"z", "y", "x"}},
      {"class.chapter@tag.li@text&&tag.h1@text||class.meta@text", {"x", "y", "z", "我的书"}},
      {"//ul/li[1]/text()||//h1/text()", {"x"}},
      {"class.list@tag.a@text##^第(.)章.*##$1 章", {"九 章", "一 章", "二 章", "三 章", "四 章"}},
      {"class.list@tag.a.1@text##\\s+.*", {"第一章"}},  // no replacement text: the match is removed
      {"class.meta@text##\\d|&##\\$", {"更新 $ 状态"}},
      {"tag.title@text##(\\S+) - (\\S+)##$2:$1###", {"站:书名"}},  // the first match alone
      {"tag.title@text##^X(.*)##$1###", {""}},
      {"@css:h1@text##我的##${0}新", {"我的新书"}},
  };
  for (const Case& c : cases) EXPECT_EQ(strings(c.rule), c.expected) << c.rule;

  // text(): the strings joined, the replacement applied to the whole.
  std::string why;
  // text() joins the strings with newlines before the replacement runs. So "x\ny\nz" with \n
  // replaced by "," becomes "x,y,z".
  auto rule = Rule::parse("class.chapter@tag.li@text##\\n##,", &why);
  ASSERT_TRUE(rule) << why;
  EXPECT_EQ(rule->text(page->root()), "x,y,z");
}

// These are element rules without a value segment, checked by each element's text.
TEST_F(Rules, ListsSelectElementsInOrder) {
  const Case cases[] = {
      {"class.list@tag.dd", {"第九章", "第一章 开始", "第二章 <中>", "第三章", "第四章"}},
      {"-class.list@tag.dd", {"第四章", "第三章", "第二章 <中>", "第一章 开始", "第九章"}},
      {"class.list@tag.dd!0", {"第一章 开始", "第二章 <中>", "第三章", "第四章"}},
      {"@css:.list dd", {"第九章", "第一章 开始", "第二章 <中>", "第三章", "第四章"}},
      {"//ul[@class='chapter']/li", {"x", "y", "z"}},
      {"tag.h1||class.list@tag.dd", {"我的书"}},
      {"tag.h1&&class.chapter@tag.li", {"我的书", "x", "y", "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(c.rule), c.expected) << c.rule;

  // Value rules evaluated over each listed element, as a catalog's chapterName and chapterUrl.
  std::string why;
  // The content div has no ul, so "||" falls through to the dd rows. [1:2] then keeps the second
  // and third of them.
  auto list = Rule::parse("id.content@tag.ul||class.list@tag.dd[1:2]", &why);
  // Evaluated from a row, "//dd" still finds that row, so each row yields only its own chapter
  // name.
  auto name = Rule::parse("//dd/a/text()", &why);  // the row itself is the root of its page
  auto url = Rule::parse("@XPath:a/@href", &why);  // relative: from the row
  ASSERT_TRUE(list && name && url) << why;
  Strings got;
  // Each selected row serves as the root for both value rules, as a catalog does per chapter.
  for (const Node& dd : list->elements(page->root()))
    got.push_back(name->text(dd) + " " + url->text(dd));
  EXPECT_EQ(got, (Strings{"第一章 开始 http://site.test/b/1.html",
                          "第二章 <中> http://site.test/b/2.html"}));
}

// "@html" gives markup with script elements removed, while "@all" keeps them. paragraphs() splits
// the markup at br and p boundaries and trims the full-width spaces and &nbsp; away.
TEST_F(Rules, HtmlGivesMarkupWithoutScripts) {
  Strings html = strings("id.content@html");
  ASSERT_EQ(html.size(), 1u);
  EXPECT_EQ(html[0].find("<script"), std::string::npos);
  EXPECT_NE(html[0].find("<p>第三段</p>"), std::string::npos);
  EXPECT_EQ(paragraphs(html[0]), (Strings{"第一段", "第二段", "第三段", "第四段"}));
  Strings all = strings("id.content@all");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].find("<script>var x = 1;</script>"), std::string::npos);
  // The replacement works on the markup.
  EXPECT_EQ(paragraphs(strings("id.content@html##<br\\s*/?>##</p><p>")[0]),
            (Strings{"第一段", "第二段", "第三段", "第四段"}));
}

// A content rule's paragraphs are its text's, whichever way they are read.
TEST(RuleParagraphs, AreThoseOfTheRulesText) {
  // The second page adds pre, implied li closing, a table, misnested b and i, and noscript,
  // template, style and &nbsp; content. Together these give the paragraph split edge cases to
  // agree on.
  const char* pages[] = {
      kPage,
      "<html><head><title>书</title><style>p{}</style></head><body><div id=content>"
      "<pre>\n行一\n行二</pre><ul><li>甲<li>乙</ul><table><tr><td>丙</td><td>丁</td></tr>"
      "</table><b>戊<i>己</b>庚</i><p>辛<div>壬</div>癸<noscript>无</noscript>"
      "<template>模</template></div><div id=more>&nbsp; 子 &amp; 丑<br>寅</div>"
      "<script>var a;</script><div class=x>卯</div><div class=x>辰</div></body></html>",
  };
  // Single value rules, joins, replacements and plain text rules, so that each way of producing
  // text is compared.
  const char* rules[] = {
      "id.content@html",
      "id.content@all",
      "@css:#content@html",
      "//div[@id='content']/html()",
      "tag.div@html",
      "tag.li@html",
      "tag.td@html",
      "tag.tr@html",
      "tag.title@html",
      "tag.script@html",
      "tag.script@all",
      "tag.style@html",
      "tag.pre@html",
      "tag.noscript@all",
      "class.x@html",
      "-class.x@html",
      "id.none@html||id.more@html",
      "id.content@html&&id.more@html",
      "class.x@html%%id.more@html",
      "tag.script@html||id.more@html",
      "tag.script@all||id.more@html",
      "id.content@html##辛",
      "id.content@text",
      "//div[@id='more']/text()",
  };
  for (const char* html : pages) {
    auto page = Document::parse(html, "http://a.test/");
    for (const char* text : rules) {
      std::string why;
      auto rule = Rule::parse(text, &why);
      ASSERT_TRUE(rule) << text << ": " << why;
      // paragraph_lines over the rule must match paragraph_lines over the rule's joined text, for
      // every rule on both pages.
      EXPECT_EQ(rule->paragraph_lines(page->root()), paragraph_lines(rule->text(page->root())))
          << text;
    }
  }
}

// Each case pairs an unsupported or malformed rule with a fragment that the refusal reason must
// contain.
TEST(RuleParse, RefusesWhatIsNotReadAndSaysWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"@js:result.replace('a','b')", "JavaScript"},
      {"class.a@text<js>result</js>", "JavaScript"},
      {"{{java.ajax(baseUrl)}}", "JavaScript"},
      {"class.a@href@js:java.get('x')", "JavaScript"},
      {"$.data.list[*]", "JSONPath"},
      {"@Json:$.name", "JSONPath"},
      {"-$.list", "JSONPath"},
      {"class.a@put:{x:text}", "variables"},
      {":<a href=\"(.*?)\">", "regex-list"},
      {"class.a@text##(unclosed##x", "does not compile"},
      {"class.a@text##\\p{javaLowerCase}", "does not compile"},
      {"//div[@id='x'", "XPath"},
      {"@css:div[@text", "selector"},
      {"div:frobnicate(1)@text", "not read"},
      {"@css:a[href~=(]@href", "missing closing parenthesis"},
      {"class.@text", "without a name"},
      {"tag.li[1:2:3:4]@text", "index"},
  };
  for (auto [text, reason] : cases) {
    std::string why;
    // Parse returns nothing for these rules, and why names the cause.
    EXPECT_FALSE(Rule::parse(text, &why)) << text;
    EXPECT_NE(why.find(reason), std::string::npos) << text << ": " << why;
  }
  std::string why;
  // Whitespace alone still parses, into an empty rule that selects nothing. The same holds for a
  // default-constructed Rule.
  auto empty = Rule::parse("  ", &why);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto page = Document::parse("<p>x</p>", "http://a.test/");
  EXPECT_TRUE(empty->strings(page->root()).empty());
  EXPECT_TRUE(Rule().elements(page->root()).empty());
}

}  // namespace
}  // namespace lumetra::html
