// Whole jobs against loopback sites that exist only as rule files.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>

#include "rules/rules.h"
#include "tests/collect/job_fixture.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::SiteServer;
using namespace std::chrono_literals;

// The table with the rule site of `toml` (UTF-8) after the five; its index is `site_count`.
SiteTable with_rule(const std::string& toml, SiteTable table = built_in_sites()) {
  std::vector<RuleProblem> problems;
  auto site = parse_rule_file(toml, "test.toml", problems);
  EXPECT_TRUE(site) << (problems.empty() ? "" : problems[0].describe());
  if (site) table.sites.push_back(std::move(*site));
  return table;
}

TEST(RuleSite, ABuiltInSiteExportedCollectsTheSameRowsTitleAndBook) {
  for (int site = 0; site < site_count; ++site) {
    SCOPED_TRACE("site " + std::to_string(site));
    SiteServer server;
    const SiteTable built_in = testing::sites_at(server);
    const SiteTable table = with_rule(export_rule(built_in, site), built_in);
    server.put_book(site, testing::sample_title(site),
                    testing::sample_chapters(site, server.host()));
    const std::string address = server.url(testing::catalog_path(site));
    testing::TableJob job(table);
    const auto rows = job.run(site, address);
    const Text book = job.book();
    const Text title = job.collector->outcome().book_title;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(job.run(site_count, address), rows);
    EXPECT_EQ(job.collector->outcome().book_title, title);
    EXPECT_EQ(job.book(), book);
    EXPECT_EQ(job.toolkit.messages().back(), gbk<"小说下载完成！">());
  }
}

// A book of five chapters over a catalog of three pages, links written every way a page writes
// them, chapters over one, two and three pages, served only with the site's Referer.
TEST(RuleSite, FollowsCatalogAndChapterPagesAndResolvesEveryKindOfLink) {
  SiteServer server;
  const std::string base = "http://" + server.host();
  const SiteTable table = with_rule(R"toml(
name = "书海阁"
host = ")toml" + server.host() + R"toml("
charset = "gbk"
[catalog]
slice = ['<div id="list">', '</div>']
pattern = '<dd><a href="([^"]+)">([^<]*)</a></dd>'
title = '<h1>([^<]+)</h1>'
next = '<a href="([^"]+)">下一页</a>'
[chapter]
start = '<div id="content">'
end = '</div>'
next = '<a href="([^"]+)">下一页</a>'
remove = ["本章未完，请点击下一页继续阅读"]
replace = [['<br\s*/?>', "\r\n"]]
[request]
headers = { Referer = "http://shuhaige.example/" }
)toml");
  auto page = [](const std::string& list, const std::string& next) {
    return utf8_to_gbk(
        "<html><h1>书海</h1><div class=\"latest\"><dd><a href=\"/b/1/c5.html\">"
        "第五章</a></dd></div>\n<div id=\"list\">" +
        list + "</div>" + (next.empty() ? "" : "<a href=\"" + next + "\">下一页</a>") + "</html>");
  };
  // The latest chapter also stands at the top of page 1's list; it is kept at its last place.
  server.put("/b/1/index.html",
             page("<dd><a href=\"c5.html\">第五章</a></dd><dd><a href=\"../1/c1.html\">第一章</a>"
                  "</dd>\n<dd><a href=\"/b/1/c2.html\">第二章</a></dd>",
                  "?page=2"));
  server.put(
      "/b/1/index.html?page=2",
      page("<dd><a href=\"c3.html\">第三章</a></dd><dd><a href=\"./c4.html\">第四章</a></dd>",
           "index.html?page=3"));
  // The last page's next link leads back to the first: a page already read ends the catalog.
  server.put("/b/1/index.html?page=3",
             page("<dd><a href=\"" + base + "/b/1/c5.html\">第五章</a></dd>", "index.html"));
  auto chapter = [](const std::string& text, const std::string& next) {
    return utf8_to_gbk("<div id=\"content\">" + text + "</div>" +
                       (next.empty() ? "" : "<a href=\"" + next + "\">下一页</a>"));
  };
  server.put("/b/1/c1.html", chapter("一<br />二<BR>", ""));
  server.put("/b/1/c2.html", chapter("甲本章未完，请点击下一页继续阅读", "c2_2.html"));
  server.put("/b/1/c2_2.html", chapter("乙", ""));
  server.put("/b/1/c3.html", chapter("子", "/b/1/c3_2.html"));
  server.put("/b/1/c3_2.html", chapter("丑", "c3_3.html"));
  server.put("/b/1/c3_3.html", chapter("寅", "c3.html"));  // back to its first page: the end
  server.put("/b/1/c4.html", chapter("卯", "c5.html"));    // the next chapter's own page
  server.put("/b/1/c5.html", chapter("辰", "c5_2.html"));
  server.put("/b/1/c5_2.html", chapter("巳", ""));

  testing::TableJob job(table);
  const auto rows = job.run(site_count, base + "/b/1/index.html");
  const std::vector<std::pair<std::string, std::string>> expected = {{"第一章", "/b/1/c1.html"},
                                                                     {"第二章", "/b/1/c2.html"},
                                                                     {"第三章", "/b/1/c3.html"},
                                                                     {"第四章", "/b/1/c4.html"},
                                                                     {"第五章", "/b/1/c5.html"}};
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(gbk_to_utf8(rows[i][0]), expected[i].first);
    EXPECT_EQ(rows[i][1], gbk<"下载完成">());
    EXPECT_EQ(rows[i][2], base + expected[i].second);
  }
  EXPECT_EQ(job.collector->outcome().book_title, gbk<"书海">());
  EXPECT_EQ(gbk_to_utf8(job.book()), "第一章一\r\n二\r\n第二章甲乙第三章子丑寅第四章卯第五章辰巳");
  EXPECT_EQ(server.hits("/b/1/index.html"), 1);
  EXPECT_EQ(server.last_header("/b/1/c5_2.html", "Referer"), "http://shuhaige.example/");
  EXPECT_EQ(server.last_header("/b/1/index.html?page=3", "Referer"), "http://shuhaige.example/");
}

TEST(RuleSite, AReversedCatalogWithAtMostFourRequestsAtOnce) {
  SiteServer server;
  const SiteTable table = with_rule(R"toml(
name = "倒序"
host = ")toml" + server.host() + R"toml("
[catalog]
pattern = '<a href="([^"]+)">([^<]*)</a>'
title = '<h1>([^<]+)</h1>'
reverse = true
[chapter]
start = '<p>'
end = '</p>'
[request]
max_in_flight = 4
)toml");
  Text catalog = "<h1>R</h1>";
  Text expected;
  constexpr int n = 24;
  for (int i = n; i >= 1; --i) {
    const std::string c = std::to_string(i);
    catalog += "<a href=\"" + c + ".html\">T" + c + "</a>\n";
    server.put("/r/" + c + ".html", "<p>x" + c + "</p>", 0, 30ms);
  }
  for (int i = 1; i <= n; ++i) expected += "T" + std::to_string(i) + "x" + std::to_string(i);
  server.put("/r/", catalog);
  testing::TableJob job(table);
  const auto rows = job.run(site_count, server.url("/r/"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(rows.front()[0], "T1");
  EXPECT_EQ(rows.back()[2], server.url("/r/24.html"));
  EXPECT_EQ(job.book(), expected);
  EXPECT_LE(server.http().max_concurrent(), 4);
  EXPECT_GE(server.http().max_concurrent(), 2);
}

TEST(RuleSite, APatternThatBacktracksWithoutEndFailsItsChapterOnly) {
  SiteServer server;
  // Alternatives that overlap, over runs of one letter: tried every way, the page would take
  // minutes; the match limit and the time limit stop it.
  const SiteTable table = with_rule(R"toml(
name = "回溯"
host = ")toml" + server.host() + R"toml("
[catalog]
pattern = '<a href="([^"]+)">([^<]*)</a>'
title = '<h1>([^<]+)</h1>'
[chapter]
start = '<p>'
end = '</p>'
next = '(?:a|aa)*c([^<]*)!'
)toml");
  server.put("/h/", "<h1>H</h1><a href=\"1.html\">T1</a><a href=\"2.html\">T2</a>");
  server.put("/h/1.html", "<p>fine</p>");
  Text hostile = "<p>hostile</p>";
  for (int i = 0; i < 100; ++i) hostile += Text(32, 'a') + "x";
  server.put("/h/2.html", hostile + "c!");
  testing::TableJob job(table);
  const auto start = std::chrono::steady_clock::now();
  const auto rows = job.run(site_count, server.url("/h/"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], gbk<"下载完成">());
  EXPECT_EQ(rows[1][1], gbk<"下载失败">());
  EXPECT_EQ(job.toolkit.messages().back(), gbk<"小说下载完成！">() + "\n" + gbk<"1 章下载失败">());
  std::printf("hostile pattern: job of 2 chapters (3 attempts of the hostile one) took %.3f s\n",
              std::chrono::duration<double>(took).count());
}

// Characters GBK cannot hold: an emoji, an ideograph beyond the basic plane, a snowman.
struct CharsetCase {
  const char* charset;
  std::function<Text(const std::string& utf8)> page_bytes;  // how the site writes its pages
};

TEST(RuleSite, ASiteInUtf8OrGb18030LosesNoCharacterOutsideGbk) {
  const std::array cases{
      CharsetCase{"utf-8", [](const std::string& s) { return Text(s); }},
      CharsetCase{"gb18030", [](const std::string& s) { return utf8_to_gb18030(s); }},
  };
  const std::vector<std::pair<std::string, std::string>> chapters = {
      {"第一章 😀开端", "你好😀，世界。\r\n𠀀字在此。"},
      {"第二章 ☃雪", "雪人☃来了。"},
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(c.charset);
    SiteServer server;
    const SiteTable table = with_rule(R"toml(
name = "万国"
host = ")toml" + server.host() + R"toml("
charset = ")toml" + c.charset + R"toml("
[catalog]
pattern = '<a href="([^"]+)">([^<]*)</a>'
title = '<h1>([^<]+)</h1>'
[chapter]
start = '<div id="c">'
end = '</div>'
remove = ["😀"]
)toml");
    std::string catalog = "<h1>书😀名</h1>\n";
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      const std::string path = "/u/" + std::to_string(i) + ".html";
      catalog += "<a href=\"" + path + "\">" + chapters[i].first + "</a>\n";
      server.put(path, c.page_bytes("<div id=\"c\"><p>" + chapters[i].second + "</div>"));
    }
    server.put("/u/", c.page_bytes(catalog));
    testing::TableJob job(table);
    const auto rows = job.run(site_count, server.url("/u/"));
    ASSERT_EQ(rows.size(), chapters.size());
    // The window shows each title whole: the list decodes its rows as it decodes every text.
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(gbk_to_utf8(rows[i][0]), chapters[i].first);
    // The book holds the site's own bytes, "<p>" and the removed emoji taken out of the text.
    std::string expected;
    for (const auto& [title, text] : chapters) {
      std::string cleaned = text;
      cleaned.erase(cleaned.find("😀") == std::string::npos ? cleaned.size() : cleaned.find("😀"),
                    cleaned.find("😀") == std::string::npos ? 0 : 4);
      expected += title + cleaned;
    }
    const fs::path book = job.collector->outcome().book;
    EXPECT_EQ(book.filename(), "书😀名.txt");
    EXPECT_EQ(testing::read_file(book), c.page_bytes(expected));
    // The EPUB is UTF-8 as always, every character in it.
    const auto epub = testing::read_epub(fs::path(book).replace_extension(".epub"));
    ASSERT_EQ(epub.chapters.size(), chapters.size());
    EXPECT_EQ(epub.chapters[0].heading, chapters[0].first);
    EXPECT_EQ(epub.chapters[0].paragraphs,
              (std::vector<std::string>{"你好，世界。", "𠀀字在此。"}));
    EXPECT_EQ(epub.chapters[1].heading, chapters[1].first);
    EXPECT_EQ(epub.chapters[1].paragraphs, std::vector<std::string>{"雪人☃来了。"});
    if (std::string(c.charset) == "utf-8")
      testing::keep_for_epubcheck(fs::path(book).replace_extension(".epub"), "beyond-gbk.epub");
  }
}

}  // namespace
}  // namespace lumetra
