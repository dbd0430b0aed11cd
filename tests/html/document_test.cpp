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

}  // namespace
}  // namespace lumetra::html
