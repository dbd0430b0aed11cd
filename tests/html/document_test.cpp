#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/html.h"

namespace lumetra::html {
namespace {

using Strings = std::vector<std::string>;

TEST(Paragraphs, BlocksBreaksAndLinesSeparate) {
  const std::pair<const char*, Strings> cases[] = {
      {"<div>　　第一段<br>　　第二段<br><br>&nbsp;&nbsp;第三段&amp;续</div>",
       {"第一段", "第二段", "第三段&续"}},
      {"<p>一</p><p> </p><p>二<span>半</span></p><div><div>三</div>四</div>",
       {"一", "二半", "三", "四"}},
      {"行一\n行二\r\n\n  行三  ",
       {"行一", "行二", "行三"}},  // plain text (textNodes) keeps its lines
      {"<p>一<script>x()</script><style>p{}</style></p><!-- c -->二", {"一", "二"}},
      {"<p>未闭合<p>第二<div>块</span></div>",
       {"未闭合", "第二", "块"}},  // repaired as a browser does
      {"", {}},
  };
  for (const auto& [html, expected] : cases) EXPECT_EQ(paragraphs(html), expected) << html;
}

// A chapter's markup is mostly read without the parser; whatever way a text takes, its paragraphs
// are the parser's. A <script> at the end sends a text to the parser without changing its text.
TEST(Paragraphs, SameWithoutTheParserAsWithIt) {
  const char* cases[] = {
      "<div id=\"content\">&nbsp;&nbsp;天色将明<br><br>\n路很长，风很大。<br /></div>",
      "<div title=\"a>b\" class='c' data-x=1 hidden>文&quot;字&lt;b&gt;&amp;</div>尾",
      "<div>一<!-- 注 -->二<br/>三<img src=x.png alt=图>四<hr>五</div>",
      "<DIV>大写<BR>标签</DIV><P>段</P>",
      "<div>\r\n行\r行二\f\t</div><span>　　全角空格　</span><br>",
      "<div><div><p>深<b>粗<i>斜</i></b><a href=x>链</a></p>三</div>四</div>",
      "<ul><li>一</li><li>二<ul><li>内</li></ul></li></ul><dl><dt>名</dt><dd>释</dd></dl>",
      "<center>中<p>段</p></center><h1>题<span>副</span></h1>",
      // What a browser repairs or reads otherwise: the parser decides.
      "<li>a<li>b</li>c</li>d",
      "a</div>b<div>c",
      "<p>a<div>b</div>c</p>d",
      "<p>段<center>中</center>后</p>",
      "<h1>a<h2>b</h2>c</h1>d",
      "<div><b>粗<i>斜</b>体</i></div>",
      "<a href=x>链<a href=y>接</a></a>尾",
      "<dl><dt>名<dd>释</dl>后",
      "<div/>后<br/ >尾",
      "<pre>\n行</pre>",
      "<table><tr><td>格</td></tr></table>文",
      "<form>表<form>单</form></form>",
      "x\x01y\x7Fz",
      "\xC2\x80\xEF\xB7\x90\xFF\xEF\xBF\xBF文",
      "&amp x&copy;y&#20013;z&nbsp",
      "a < b > c",
      "<!---->一<!-->二<!-- a -- b -->三",
      "<div",
      "<div>未完",
  };
  for (const char* html : cases)
    EXPECT_EQ(paragraphs(html), paragraphs(std::string(html) + "<script></script>")) << html;
}

// A page's runs of Chinese text reach the parser as short marks and go back into the tree after
// it; a numeric reference to a private-use character (in a comment here, which keeps it as it
// is) makes the page be parsed as it came. Both trees must be the same to the byte.
TEST(Document, SameTreeWhetherTextRunsAreMarkedOrNot) {
  // More runs than one mark character counts; in a table, so that gumbo reads it (plain pages
  // are built without it).
  std::string many_runs = "<table><td><div>";
  for (int i = 0; i < 7000; ++i) many_runs += "<i>第" + std::to_string(i) + "行</i>";
  const std::string cases[] = {
      "<!DOCTYPE html><html><head><title>书名·第一章</title><script>var s = '中文<b>';</script>"
      "<style>p:before{content:'“'}</style></head><body><div id=content>　　天色将明，"
      "他推开门。<br>&nbsp;&nbsp;路很长&amp;风很大&#20013;&#x6587;&#12288;尾</div></body></html>",
      "<table>表外文字<tr><td>格中</td>行中</tr></table><p>甲<b>乙<p>丙</b>丁",
      "<a title=\"标题>引\" data-名=值 href=/章/一.html>链接</a><img alt=图 src=x.png>",
      "<textarea>\n文本框</textarea><pre>\n预排</pre><!-- 注释 --><中文>自定义</中文>",
      "<svg><![CDATA[数据]]><text>矢量</text></svg><math><mi>数</mi></math>",
      "<template><p>模板</p></template><select><option>选项<option>二</select>",
      "\xEF\xBB\xBF<p>字节序</p>",
      std::string("<p>控制\x01符\x7F后</p><p>坏\xFF字节</p><p>空") + '\0' + "字符</p>",
      "<p>私用\xEE\x80\x80字\xEF\xA3\xBF符</p><p>非字符\xEF\xB7\x90</p>",
      many_runs,
  };
  const std::string unmarked = "<!--&#xE000;-->";
  auto whole = [](const std::string& page) {
    auto document = Document::parse(page, "http://h.test/");
    std::string out = document->root().outer_html();
    std::string why;
    for (const std::string& s : Rule::parse("//text()", &why)->strings(document->root()))
      out += "|" + s;
    return out;
  };
  for (const std::string& page : cases) {
    std::string plain = whole(page + unmarked);
    // After a closed </html> the comment is the document's, not in the tree compared.
    if (const std::size_t comment = plain.find(unmarked); comment != std::string::npos)
      plain.erase(comment, unmarked.size());
    EXPECT_EQ(whole(page), plain) << page.substr(0, 200);
  }
}

TEST(Document, ParsesBrokenPagesAsABrowser) {
  auto page = Document::parse(
      "<title>T</title><p>a<b>b<p>c</b>d<DIV Id=X>e &lt;&#x4E2D;&gt;</DIV><Custom-Tag>f",
      "http://h.test/a/");
  Node html = page->root();
  EXPECT_EQ(html.tag(), "html");
  std::string why;
  auto rule = Rule::parse("tag.p", &why);
  ASSERT_TRUE(rule) << why;
  Strings texts;
  for (const Node& p : rule->elements(html)) texts.push_back(p.outer_html());
  // The <b> continues into the second paragraph; the <div> closes the open <p>.
  EXPECT_EQ(texts, (Strings{"<p>a<b>b</b></p>", "<p><b>c</b>d</p>"}));
  EXPECT_EQ(Rule::parse("id.X@text", &why)->strings(html), Strings{"e <中>"});
  EXPECT_EQ(Rule::parse("tag.custom-tag@text", &why)->strings(html), Strings{"f"});
  EXPECT_EQ(page->absolute("../b?x=1"), "http://h.test/b?x=1");
}

// A link and its picture's link to one chapter give it once; other attributes as they stand.
TEST(Document, RepeatedAttributeValuesAreOne) {
  auto page = Document::parse(
      "<a href=1.html><img src=c.jpg></a><a href='1.html'>一</a><a href=2.html>二</a>"
      "<a href=' '>空</a>",
      "http://h.test/a/");
  std::string why;
  EXPECT_EQ(Rule::parse("tag.a@href", &why)->strings(page->root()),
            (Strings{"http://h.test/a/1.html", "http://h.test/a/2.html"}));
  EXPECT_EQ(Rule::parse("tag.img@src", &why)->strings(page->root()),
            Strings{"http://h.test/a/c.jpg"});
  EXPECT_EQ(Rule::parse("-tag.a@text", &why)->strings(page->root()), (Strings{"空", "二", "一"}));
}

}  // namespace
}  // namespace lumetra::html
