// Searching sites on 127.0.0.1 by title: the request each site's rule makes (its bytes on the
// wire), every site asked at once within the time limit, each site's status and results, the
// single-match redirect, and the ranking and grouping of what came.
#include "search/search.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "rules/rules.h"
#include "tests/support/http_server.h"
#include "text/gbk.h"

namespace lumetra {
namespace {

using namespace std::chrono_literals;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

// A rule site on `host` (a loopback server's "127.0.0.1:PORT"), read through the rule reader as
// a reader's file is; `search` is the body of its [search] table.
Site rule_site(const std::string& name, const std::string& host, const std::string& charset,
               const std::string& search) {
  // The [catalog] and [chapter] tables are fixed so that each test varies only [search]; `search`
  // comes last in the text and so belongs to the [search] table.
  const std::string file = "name = \"" + name + "\"\nhost = \"" + host + "\"\ncharset = \"" +
                           charset +
                           "\"\n[catalog]\npattern = '<dd><a href=\"([^\"]+)\">([^<]*)</a></dd>'\n"
                           "title = '<h1>([^<]+)</h1>'\n[chapter]\nstart = '<div>'\nend = "
                           "'</div>'\n[search]\n" +
                           search;
  std::vector<RuleProblem> problems;
  // On failure the expectation prints the first problem, or the whole file when there is none. A
  // default Site is returned so that the test goes on and fails at its own assertions.
  std::optional<Site> site = parse_rule_file(file, name + ".toml", problems);
  EXPECT_TRUE(site) << (problems.empty() ? file : problems.front().describe());
  return site.value_or(Site{});
}

// `extra` lines go before url so that they stay in the same [search] table. The pattern's four
// groups feed link, title, latest and author in that order. `none` is text that a page with no
// results shows, served by the "空" site below.
std::string get_rule(const std::string& base, const std::string& path = "/search?q={key}",
                     const std::string& extra = "") {
  return extra + "url = \"" + base + path +
         "\"\n"
         "pattern = '<li><a href=\"([^\"]+)\">([^<]+)</a><i>([^<]*)</i><b>([^<]*)</b></li>'\n"
         "link = 1\ntitle = 2\nlatest = 3\nauthor = 4\nnone = \"没有找到\"\n";
}

// Matches get_rule's pattern; the trailing CRLF separates rows when several are joined into one
// page.
std::string result_row(const std::string& link, const std::string& title, const std::string& latest,
                       const std::string& author) {
  return "<li><a href=\"" + link + "\">" + title + "</a><i>" + latest + "</i><b>" + author +
         "</b></li>\r\n";
}

// Test sites follow the built-in ones, so the tests expect the first of them at index site_count.
SiteTable table_of(std::vector<Site> sites) {
  SiteTable table = built_in_sites();
  for (Site& site : sites) table.sites.push_back(std::move(site));
  return table;
}

// What one server received: the request's target and body, byte for byte.
struct Received {
  // The mutex is there because the server's handler may add requests from a thread other than the
  // test's.
  std::mutex mutex;
  std::vector<HttpRequest> requests;
  void add(const HttpRequest& r) {
    std::lock_guard lock(mutex);
    requests.push_back(r);
  }
};

// `sent` is compared with the target for GET and with the body for POST. In the POST cases the
// template's own '&' and '=' stay literal, while those in the words are encoded. The gb18030 case
// holds a character outside the Basic Multilingual Plane, which gbk cannot hold.
TEST(SearchRequest, TheWordsArePercentEncodedInTheSiteCharsetOnTheWire) {
  struct Case {
    const char* charset;
    bool post;
    std::string words;
    std::string sent;  // the target's query, or the body for a POST
  };
  const std::array cases{
      Case{"gbk", false, "斗破 苍穹", "/search?q=%B6%B7%C6%C6%20%B2%D4%F1%B7"},
      Case{"utf-8", false, "斗破 苍穹", "/search?q=%E6%96%97%E7%A0%B4%20%E8%8B%8D%E7%A9%B9"},
      Case{"gbk", true, "a&b=c", "searchkey=a%26b%3Dc&t=1"},
      Case{"gb18030", true, "斗😀", "searchkey=%B6%B7%949%FC6&t=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.words);
    Received received;
    HttpServer server([&](const HttpRequest& r) {
      received.add(r);
      return HttpResponse{.body = "<html></html>"};
    });
    // The POST rule is written inline because get_rule makes only GET rules; two groups suffice,
    // as no results are checked here.
    const std::string rule =
        c.post ? "url = \"" + server.base_url() +
                     "/search\"\nmethod = \"POST\"\nbody = \"searchkey={key}&t=1\"\n"
                     "pattern = '<a href=\"([^\"]+)\">([^<]+)</a>'\nlink = 1\ntitle = 2\n"
               : get_rule(server.base_url());
    const SiteTable table =
        table_of({rule_site("甲", server.base_url().substr(7), c.charset, rule)});
    search_sites(table, {}, c.words, {.time_limit = 5s});
    // Each site is asked exactly once per search.
    ASSERT_EQ(received.requests.size(), 1u);
    const HttpRequest& r = received.requests.front();
    EXPECT_EQ(r.method, c.post ? "POST" : "GET");
    EXPECT_EQ(c.post ? r.body : r.target, c.sent);
    if (c.post) {
      EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    }
  }
}

TEST(SearchRequest, WordsTheCharsetCannotHoldAreNeverSent) {
  // A character with no encoding in the charset makes percent_encoded yield a false value.
  EXPECT_FALSE(percent_encoded(Charset::gbk, "斗破😀"));
  EXPECT_EQ(percent_encoded(Charset::utf8, "😀"), "%F0%9F%98%80");
  int requests = 0;
  HttpServer server([&](const HttpRequest&) {
    ++requests;
    return HttpResponse{.body = "<html></html>"};
  });
  const SiteTable table =
      table_of({rule_site("甲", server.base_url().substr(7), "gbk", get_rule(server.base_url()))});
  // The words fail to encode before any connection is made, so the site gets status encode and the
  // server counts no request.
  const SearchReport report = search_sites(table, {}, "斗破😀", {.time_limit = 5s});
  ASSERT_EQ(report.sites.size(), 1u);
  EXPECT_EQ(report.sites[0].status, SearchStatus::encode);
  EXPECT_EQ(status_text(report.sites[0]), "无法编码关键词");
  EXPECT_EQ(requests, 0);
}

// Every kind of site in one search: a slow one that never answers holds none of the others, and
// each says why it gave nothing.
TEST(SearchSites, EachSiteAnswersOnItsOwnAndSaysWhyItGaveNothing) {
  // The site's charset is gbk, so the page bytes are converted; the server sends them as they are.
  const Text row = utf8_to_gbk(result_row("/book/7/", "斗破苍穹", "第三章 大结局", "天蚕土豆"));
  HttpServer good([&](const HttpRequest&) { return HttpResponse{.body = row}; });
  HttpServer refusing([](const HttpRequest&) {
    return HttpResponse{.status = 403, .reason = "Forbidden", .body = "no"};
  });
  // never_answer leaves the request unanswered, so only the time limit ends this site.
  HttpServer silent([](const HttpRequest&) { return HttpResponse{.never_answer = true}; });
  HttpServer changed([](const HttpRequest&) {
    return HttpResponse{.body = "<div class=\"new-layout\">斗破苍穹</div>"};
  });
  HttpServer empty([](const HttpRequest&) {
    return HttpResponse{.body = utf8_to_gbk("<p>没有找到相关小说</p>")};
  });
  testing::RefusingPort closed;
  const std::string closed_base = "http://127.0.0.1:" + std::to_string(closed.port());
  std::vector<Site> sites;
  // report.sites follows this table order, whatever order the sites finish in.
  for (auto [name, base] :
       std::array<std::pair<const char*, std::string>, 6>{{{"好", good.base_url()},
                                                           {"拒", refusing.base_url()},
                                                           {"静", silent.base_url()},
                                                           {"变", changed.base_url()},
                                                           {"空", empty.base_url()},
                                                           {"关", closed_base}}})
    sites.push_back(rule_site(name, base.substr(7), "gbk", get_rule(base)));
  const SiteTable table = table_of(sites);

  std::vector<SearchStatus> order;
  // The callback receives each outcome as its site finishes, so `order` records finishing order
  // rather than table order.
  const SearchReport report =
      search_sites(table, {}, "斗破苍穹", {.time_limit = 1500ms},
                   [&](const SiteOutcome& o) { order.push_back(o.status); });
  ASSERT_EQ(report.sites.size(), 6u);
  // The "变" page matches neither the pattern nor the `none` text, giving no_match. The "空" page
  // shows the `none` text, giving none. This tells a changed layout apart from an empty search.
  const std::array expected{SearchStatus::ok,       SearchStatus::http, SearchStatus::timeout,
                            SearchStatus::no_match, SearchStatus::none, SearchStatus::connect};
  const std::array texts{"",         "HTTP 403", "超时", "页面没有匹配（search.pattern）",
                         "没有结果", "无法连接"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(report.sites[i].site, site_count + static_cast<int>(i));
    EXPECT_EQ(report.sites[i].status, expected[i]);
    EXPECT_EQ(status_text(report.sites[i]), texts[i]);
  }
  // The silent site is reported last, at the time limit; every other one before it.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order.back(), SearchStatus::timeout);
  // No site is asked twice, not even the one that timed out.
  EXPECT_EQ(good.request_count(), 1);
  EXPECT_EQ(silent.request_count(), 1);

  ASSERT_EQ(report.results.size(), 1u);
  const SearchResult& r = report.results[0];
  EXPECT_EQ(r.title, "斗破苍穹");
  EXPECT_EQ(r.latest, "第三章 大结局");
  EXPECT_EQ(r.author, "天蚕土豆");
  // The row's "/book/7/" is resolved against the server's base URL.
  EXPECT_EQ(r.url, good.base_url() + "/book/7/");
  EXPECT_EQ(r.site, site_count);
}

TEST(SearchSites, ResultLinksAreResolvedAsCatalogLinksAndOnlyWebAddressesKept) {
  const std::string rows =
      result_row("../book/1/", "一", "", "") + result_row("javascript:void(0)", "二", "", "") +
      result_row("https://other.example/3/", "三", "", "") +
      result_row("mailto:a@b.example", "四", "", "") + result_row("../book/1/", "一", "", "");
  HttpServer server([&](const HttpRequest&) { return HttpResponse{.body = utf8_to_gbk(rows)}; });
  const std::string glued =
      result_row("/book/9/", "九", "", "") + result_row("javascript:go()", "十", "", "");
  HttpServer other([&](const HttpRequest&) { return HttpResponse{.body = utf8_to_gbk(glued)}; });
  const std::string base = server.base_url();
  const SiteTable table = table_of(
      {rule_site("页", base.substr(7), "gbk", get_rule(base, "/s/search?q={key}")),
       rule_site("主", "www.host.example", "gbk",
                 get_rule(other.base_url(), "/search?q={key}", "link_base = \"host\"\n"))});
  const SearchReport report = search_sites(table, {}, "一", {.time_limit = 5s});
  std::vector<std::string> urls;
  for (const SiteOutcome& outcome : report.sites)
    for (const SearchResult& r : outcome.results) urls.push_back(r.url);
  EXPECT_EQ(urls, (std::vector<std::string>{base + "/book/1/", "https://other.example/3/",
                                            "http://www.host.example/book/9/"}));
}

// Many sites send a search with one match straight to the book's page.
TEST(SearchSites, ASearchRedirectedToABooksCatalogIsThatBook) {
  // Search requests are redirected to /book/12/, whose page matches rule_site's fixed [catalog]
  // pattern and h1 title.
  HttpServer server([](const HttpRequest& r) {
    if (r.target.starts_with("/search"))
      return HttpResponse{.status = 302, .reason = "Found", .headers = {{"Location", "/book/12/"}}};
    return HttpResponse{.body =
                            utf8_to_gbk("<h1>凡人修仙传</h1><dl><dd><a href=\"1.html\">第一章</a>"
                                        "</dd><dd><a href=\"2.html\">第二章</a></dd></dl>")};
  });
  const SiteTable table =
      table_of({rule_site("甲", server.base_url().substr(7), "gbk", get_rule(server.base_url()))});
  // Following the redirect, the catalog page's title becomes the single result, and the address it
  // led to becomes the url.
  const SearchReport report = search_sites(table, {}, "凡人修仙传", {.time_limit = 5s});
  ASSERT_EQ(report.sites.size(), 1u);
  EXPECT_EQ(report.sites[0].status, SearchStatus::ok);
  ASSERT_EQ(report.results.size(), 1u);
  EXPECT_EQ(report.results[0].title, "凡人修仙传");
  EXPECT_EQ(report.results[0].url, server.base_url() + "/book/12/");
  EXPECT_EQ(server.request_count(), 2);  // the search and where it led
}

// Titles equal to the words come first, blanks ignored, then titles containing them, then the rest
// by nearness. Here "苍穹" shares more of the words' characters than "斗罗大陆", and "完全无关" shares none.
TEST(SearchRanking, EqualTitlesFirstThenContainingThenNearestAndGroupedByTitleAndAuthor) {
  auto result = [](const char* title, const char* author, int site) {
    return SearchResult{.title = title, .author = author, .url = "http://x/", .site = site};
  };
  const std::vector<SearchResult> ranked = rank_results(
      {
          result("斗罗大陆", "唐家三少", 5),
          result("斗破苍穹之无上之境", "作者甲", 5),
          result("斗破 苍穹", "天蚕土豆", 6),  // the blank does not count
          result("苍穹", "某人", 6),
          result("斗破苍穹", "别人", 7),
          result("斗破苍穹", "天蚕土豆", 5),
          result("完全无关", "", 7),
      },
      "斗破苍穹");
  std::vector<std::pair<std::string, int>> got;
  std::vector<int> groups;
  for (const SearchResult& r : ranked) {
    got.push_back({r.title + "/" + r.author, r.site});
    groups.push_back(r.group);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"斗破苍穹/天蚕土豆", 5},
                     {"斗破 苍穹/天蚕土豆", 6},
                     {"斗破苍穹/别人", 7},
                     {"斗破苍穹之无上之境/作者甲", 5},
                     {"苍穹/某人", 6},
                     {"斗罗大陆/唐家三少", 5},
                     {"完全无关/", 7},
                 }));
  // Group numbers count up from 0 in ranked order; results with the same title (blanks ignored)
  // and author share one, as the first two do.
  EXPECT_EQ(groups, (std::vector<int>{0, 0, 1, 2, 3, 4, 5}));
}

TEST(SearchReport, JsonHoldsExactlyTheKeysScriptsRead) {
  const SiteTable table =
      table_of({rule_site("甲", "127.0.0.1:1", "gbk", get_rule("http://127.0.0.1:1"))});
  SearchReport report;
  report.results = {SearchResult{
      .title = "书\"名\\", .latest = "第1章\t", .url = "http://a/", .site = site_count}};
  report.sites = {
      SiteOutcome{.site = site_count, .status = SearchStatus::no_match, .seconds = 1.25}};
  EXPECT_EQ(search_json(table, report),
            "{\"results\": [\n"
            "  {\"title\": \"书\\\"名\\\\\", \"author\": \"\", \"latest\": \"第1章\\u0009\", "
            "\"site\": \"甲\", \"host\": \"127.0.0.1:1\", \"url\": \"http://a/\", \"rank\": 1}\n"
            "], \"sites\": [\n"
            "  {\"site\": \"甲\", \"host\": \"127.0.0.1:1\", \"status\": \"no-match\", "
            "\"results\": 0, \"seconds\": 1.250}\n"
            "]}\n");
}

}  // namespace
}  // namespace lumetra
