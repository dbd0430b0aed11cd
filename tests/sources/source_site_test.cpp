// Whole jobs, updates and searches against loopback sites read by book sources' rules.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "library/library.h"
#include "search/search.h"
#include "sources/source_site.h"
#include "tests/collect/job_fixture.h"
#include "tests/support/http_server.h"
#include "text/gbk.h"
#include "update/update.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::HttpResponse;

// A site of pages by path, each with its Content-Type; the last request of each path is kept.
class BookSite {
 public:
  BookSite()
      : server_([this](const HttpRequest& request) {
          std::lock_guard lock(mutex_);
          const std::string path = request.target.substr(0, request.target.find('?'));
          requests_[path] = request;
          HttpResponse response;
          auto it = pages_.find(path);
          if (it == pages_.end()) {
            response.status = 404;
            response.reason = "Not Found";
            return response;
          }
          response.headers = {{"Content-Type", it->second.first}};
          response.body = it->second.second;
          return response;
        }) {}
  void put(const std::string& path, const std::string& body,
           const std::string& type = "text/html; charset=utf-8") {
    std::lock_guard lock(mutex_);
    pages_[path] = {type, body};
  }
  HttpRequest request(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }
  std::string url(const std::string& path) const { return server_.base_url() + path; }
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  std::map<std::string, HttpRequest> requests_;
  testing::HttpServer server_;  // last: its threads end before the pages go
};

// A book of three chapters: its page leads to a catalog of two pages; the second chapter goes on
// over a second page; each chapter page holds an advertisement the rules take out.
struct Chapter {
  std::string title;
  std::vector<std::string> paragraphs;
};
const std::vector<Chapter> chapters = {
    {"第一章 开端", {"天色将明。", "他推开门&走了出去。"}},
    {"第二章 远行", {"路很长。", "风很大。", "第二页的话。"}},
    {"第三章 归来", {"他回来了。"}},
};

// `charset`: the pages' bytes and Content-Type; "gbk" or "utf-8".
void put_book(BookSite& site, const std::string& charset = "utf-8") {
  const auto put = [&](const std::string& path, const std::string& body) {
    site.put(path, charset == "gbk" ? utf8_to_gbk(body) : body, "text/html; charset=" + charset);
  };
  put("/book/7",
      "<html><head><title>网页标题</title></head><body><div class='info'>"
      "<h1>长路</h1><p class='author'>作者：某人</p>"
      "<a class='toc' href='/toc/7'>目录</a></div></body></html>");
  auto row = [](int i) {
    return "<dd><a href='/c/" + std::to_string(i) + ".html'>" + chapters[i].title + "</a></dd>";
  };
  // The newest block lists the chapters newest first, as sites do above their full list.
  std::string newest = "<ul class='newest'>";
  for (int i = 2; i >= 0; --i)
    newest += "<li><a href='/c/" + std::to_string(i) + ".html'>" + chapters[i].title + "</a></li>";
  put("/toc/7", "<html><body>" + newest + "</ul><div id='list'>" + row(0) + row(1) +
                    "</div><a class='next' href='/toc/7_2'>下一页</a></body></html>");
  put("/toc/7_2", "<html><body><div id='list'>" + row(2) +
                      "</div><a class='next' href='/toc/7_2'>下一页</a></body></html>");
  auto page = [](const std::vector<std::string>& lines, const std::string& next) {
    std::string body = "<html><body><div id='content'>";
    for (const std::string& line : lines) body += "&nbsp;&nbsp;" + line + "<br><br>";
    body += "<p class='ad'>广告：请访问某站</p>本章未完，请点击下一页</div>";
    if (!next.empty()) body += "<a href='" + next + "'>下一页</a>";
    return body + "<a href='/c/x.html'>返回</a></body></html>";
  };
  auto escaped = [](std::string text) {
    const std::size_t amp = text.find('&');
    if (amp != std::string::npos) text.replace(amp, 1, "&amp;");
    return text;
  };
  put("/c/0.html", page({chapters[0].paragraphs[0], escaped(chapters[0].paragraphs[1])}, ""));
  put("/c/1.html", page({chapters[1].paragraphs[0], chapters[1].paragraphs[1]}, "1_2.html"));
  // The second page names itself and the next chapter as where it goes on: neither is read.
  put("/c/1_2.html", page({chapters[1].paragraphs[2]}, "/c/2.html"));
  put("/c/2.html", page({chapters[2].paragraphs[0]}, "2.html"));
}

// One syntax's rules over that site. Each takes the ads out with `##` and the "to be continued"
// line with replaceRegex; between them they read a reversed list, `||`, `&&`, `init`, a tocUrl and
// next pages in the catalog and in a chapter.
struct SourceCase {
  const char* syntax;
  std::string init, name, author, toc_url;
  std::string chapter_list, chapter_name, chapter_url, next_toc_url;
  std::string content, next_content_url;
};

const std::vector<SourceCase> syntaxes = {
    {"Default", "class.info", "class.nope@text||tag.h1@text", "class.author@text##作者：",
     "class.toc@href", "-class.newest@tag.li", "tag.a@text", "tag.a@href", "",
     "id.content@html##<p class=\"ad\">[^<]*</p>", "text.下一页@href"},
    {"CSS", "", "@css:.info h1@text", "@css:.author@text##作者：", "@css:a.toc@href",
     "@css:#list dd&&#nothing dd", "@css:a@text", "@css:a@href", "@css:a.next@href",
     "@css:#content@html##<p class=\"ad\">[^<]*</p>", "@css:a[href$=html]@href##.*x\\.html"},
    {"XPath", "", "//div[@class='info']/h1/text()", "//p[@class='author']/text()##作者：",
     "//a[@class='toc']/@href", "//div[@id='list']/dd", "@XPath://a/text()", "@XPath://a/@href",
     "//a[@class='next']/@href", "//div[@id='content']/text()", "//a[text()='下一页']/@href"},
};

BookSource source_of(const SourceCase& c, const BookSite& site) {
  BookSource s;
  s.name = std::string("书源") + c.syntax;
  s.url = site.url("/");
  s.host = site.host();
  s.headers = {{"X-Reader", "lumetra-test"}};
  s.book_info = {c.init, c.name, c.author, c.toc_url};
  s.toc = {c.chapter_list, c.chapter_name, c.chapter_url, c.next_toc_url};
  s.content = {c.content, c.next_content_url, "##本章未完.*"};
  return s;
}

SiteTable with_source(const BookSource& source) {
  SiteTable table = built_in_sites();
  std::string why;
  std::optional<Site> site = source_site(source, &why);
  EXPECT_TRUE(site) << why;
  if (site) table.sites.push_back(std::move(*site));
  return table;
}

// The book's bytes: each title, then its paragraphs a line each, as a UTF-8 book holds them.
std::string book_of(const std::vector<Chapter>& book) {
  std::string out;
  for (const Chapter& c : book) {
    out += c.title;
    for (const std::string& p : c.paragraphs) out += "\r\n" + p;
    out += "\r\n";
  }
  return out;
}

TEST(SourceSite, EachSyntaxMakesTheBookTheFixtureHoldsAndAnUpdateAddsTheNewChapter) {
  for (const SourceCase& c : syntaxes) {
    SCOPED_TRACE(c.syntax);
    BookSite site;
    put_book(site);
    const SiteTable table = with_source(source_of(c, site));
    ASSERT_EQ(table.size(), site_count + 1);
    testing::TempDir data;
    const fs::path library = data.path() / "library.db";
    testing::TableJob job(table, library);
    const auto rows = job.run(site_count, site.url("/book/7"));
    ASSERT_EQ(rows.size(), chapters.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(gb18030_to_utf8(rows[i][0]), chapters[i].title) << i;
      EXPECT_EQ(rows[i][2], site.url("/c/" + std::to_string(i) + ".html")) << i;
      EXPECT_EQ(rows[i][1], gbk<"下载完成">()) << i;
    }
    const JobOutcome outcome = job.collector->outcome();
    EXPECT_EQ(outcome.book.filename(), "长路.txt");
    EXPECT_EQ(testing::read_file(outcome.book), book_of(chapters));
    EXPECT_EQ(site.request("/c/0.html").header("X-Reader"), "lumetra-test");
    const auto epub = testing::read_epub(fs::path(outcome.book).replace_extension(".epub"));
    ASSERT_EQ(epub.chapters.size(), chapters.size());
    for (std::size_t i = 0; i < chapters.size(); ++i) {
      EXPECT_EQ(epub.chapters[i].heading, chapters[i].title);
      EXPECT_EQ(epub.chapters[i].paragraphs, chapters[i].paragraphs);
    }
    job.collector.reset();

    // The library holds the source's book, its author as the page names it; an update of a
    // site that added a chapter fetches it and writes the book again.
    std::string error;
    const std::unique_ptr<Library> books = Library::open(library, &error);
    ASSERT_TRUE(books) << error;
    const std::vector<LibraryBook> held = books->books();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(gb18030_to_utf8(held[0].author), "某人");
    EXPECT_EQ(held[0].catalog_address, site.url("/book/7"));
    std::vector<Chapter> longer = chapters;
    longer.push_back({"第四章 终", {"完。"}});
    site.put("/toc/7_2",
             "<html><body><div id='list'><dd><a href='/c/2.html'>" + chapters[2].title +
                 "</a></dd><dd><a href='/c/3.html'>第四章 终</a></dd></div></body></html>");
    site.put("/toc/7",
             "<html><body><ul class='newest'><li><a href='/c/3.html'>第四章 终</a></li>"
             "<li><a href='/c/2.html'>" +
                 chapters[2].title +
                 "</a></li>"
                 "<li><a href='/c/1.html'>" +
                 chapters[1].title +
                 "</a></li>"
                 "<li><a href='/c/0.html'>" +
                 chapters[0].title +
                 "</a></li></ul>"
                 "<div id='list'><dd><a href='/c/0.html'>" +
                 chapters[0].title + "</a></dd><dd><a href='/c/1.html'>" + chapters[1].title +
                 "</a></dd></div><a class='next' href='/toc/7_2'>下一页</a></body></html>");
    site.put("/c/3.html", "<html><body><div id='content'>完。</div></body></html>");
    const UpdateResult updated = update_book(*books, held[0], table);
    EXPECT_EQ(updated.outcome, UpdateResult::Outcome::updated) << updated.problem;
    EXPECT_EQ(updated.added, 1);
    EXPECT_EQ(updated.chapters, 4);
    EXPECT_EQ(testing::read_file(outcome.book), book_of(longer));
  }
}

// A page is read in the charset it came in, whatever the job makes of it: its header's, or
// UTF-8 when it begins with a byte-order mark (as a browser reads it) or names none.
TEST(SourceSite, APageIsReadInTheCharsetItCameIn) {
  BookSite site;
  const SiteTable table = with_source(source_of(syntaxes[0], site));
  ASSERT_EQ(table.size(), site_count + 1);
  const Site& source = table.sites[site_count];
  const std::string page =
      "<html><body><div id='content'>&nbsp;&nbsp;天色将明。<br><br>他推开门走了出去。"
      "<p class='ad'>广告：请访问某站</p>本章未完，请点击下一页</div></body></html>";
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string head, body;
  } cases[] = {
      {"Content-Type: text/html; charset=utf-8", page},
      {"Content-Type: text/html; charset=gbk", utf8_to_gbk(page)},
      {"Content-Type: text/html; charset=gbk", bom + page},
      {"Content-Type: text/html; charset=utf-8", bom + page},
      {"Content-Type: text/html", page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head + " " + c.body.substr(0, 3));
    Response answer;
    answer.head = "HTTP/1.1 200 OK\r\n" + c.head + "\r\n\r\n";
    answer.body = c.body;
    const Text text = source.rules->page_text(source, answer);
    const Text address = site.url("/c/0.html");
    const Text cut = source.rules->chapter_cut(source, text, address, {}, {});
    EXPECT_EQ(gb18030_to_utf8(source.rules->chapter_joined(source, cut)),
              "\r\n天色将明。\r\n他推开门走了出去。\r\n");
  }
}

TEST(SourceSite, ARuleThatIsNotReadMakesNoSiteAndNamesItsKey) {
  BookSite site;
  const struct {
    std::function<void(BookSource&)> change;
    std::string key;
  } cases[] = {
      {[](BookSource& s) { s.toc.chapter_list = "@js:result"; }, "ruleToc.chapterList"},
      {[](BookSource& s) { s.book_info.name = "$.book.name"; }, "ruleBookInfo.name"},
      {[](BookSource& s) { s.content.content = "//div[@id='x'"; }, "ruleContent.content"},
      {[](BookSource& s) { s.content.replace_regex = "##(unclosed"; }, "ruleContent.replaceRegex"},
      {[](BookSource& s) { s.content.content.clear(); }, "ruleContent.content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    BookSource source = source_of(syntaxes[0], site);
    c.change(source);
    std::string why;
    EXPECT_FALSE(source_site(source, &why));
    EXPECT_NE(why.find(c.key), std::string::npos) << why;
  }
  // A search whose rules are not read leaves the source a site without search.
  BookSource source = source_of(syntaxes[0], site);
  source.search = SourceUrl();
  source.search->url = "/s.php?q={{key}}";
  source.search_rules.book_list = "@js:list";
  std::string why;
  const std::optional<Site> made = source_site(source, &why);
  ASSERT_TRUE(made) << why;
  EXPECT_TRUE(made->search.url.empty());
}

TEST(SourceSite, AGbkSiteIsSearchedInGbkByPostWithItsHeadersAndMakesAUtf8Book) {
  BookSite site;
  put_book(site, "gbk");
  // The search answer names its charset in <meta> only.
  site.put(
      "/s.php",
      utf8_to_gbk("<html><head><meta charset=\"gbk\"></head><body><table>"
                  "<tr><td><a href='/book/7'>长路</a></td><td>某人</td><td>第三章 归来</td></tr>"
                  "<tr><td><a href='/book/8'>长路外传</a></td><td>他人</td><td></td></tr>"
                  "</table></body></html>"),
      "text/html");
  BookSource source = source_of(syntaxes[0], site);
  source.search = SourceUrl{.url = "/s.php",
                            .post = true,
                            .body = "searchkey={{key}}&page={{page}}",
                            .charset = "gbk",
                            .headers = {{"Referer", site.url("/")}}};
  source.search_rules = {"tag.tr", "tag.td.0@text", "tag.td.1@text", "tag.a@href", "tag.td.2@text"};
  const SiteTable table = with_source(source);
  ASSERT_EQ(table.size(), site_count + 1);

  const SearchReport report = search_sites(table, {site_count}, "长路", {.time_limit = 10s});
  ASSERT_EQ(report.sites.size(), 1u);
  EXPECT_EQ(report.sites[0].status, SearchStatus::ok) << status_text(report.sites[0]);
  const HttpRequest asked = site.request("/s.php");
  EXPECT_EQ(asked.method, "POST");
  EXPECT_EQ(asked.body, "searchkey=%B3%A4%C2%B7&page=1");
  EXPECT_EQ(asked.header("Referer"), site.url("/"));
  EXPECT_EQ(asked.header("X-Reader"), "lumetra-test");
  ASSERT_EQ(report.results.size(), 2u);
  EXPECT_EQ(report.results[0].title, "长路");
  EXPECT_EQ(report.results[0].author, "某人");
  EXPECT_EQ(report.results[0].latest, "第三章 归来");
  EXPECT_EQ(report.results[0].url, site.url("/book/7"));
  EXPECT_EQ(report.results[1].title, "长路外传");

  // The book the search found, from pages in GBK, is written in UTF-8.
  testing::TableJob job(table);
  const auto rows = job.run(site_count, report.results[0].url);
  ASSERT_EQ(rows.size(), chapters.size());
  EXPECT_EQ(testing::read_file(job.collector->outcome().book), book_of(chapters));
}

}  // namespace
}  // namespace lumetra
