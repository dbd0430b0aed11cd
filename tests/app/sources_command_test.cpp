// `lumetra --import-sources` and the sources as sites, the real executable run as a child
// process against files of the test's and a collection served on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/collect/site_server.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ChildResult;

// Path of the program under test, given at compile time by the LUMETRA_EXECUTABLE macro.
const fs::path lumetra_executable = LUMETRA_EXECUTABLE;
// A collection shaped as published ones are: sources of each kind a reader meets.
const fs::path collection_fixture = LUMETRA_SOURCE_FIXTURES "/collection.json";
// The first summary line expected after importing the fixture: 4 sources imported and 8 skipped.
// The skip reasons, each with its count, add up to 2+1+1+1+1+1+1 = 8, and the skipped listing
// below shows one line for each of those eight.
constexpr const char* fixture_counts =
    "导入 4 个书源，跳过 8 个：JavaScript 2，JSONPath 1，WebView 1，已停用 1，正则列表 1，需要登录 "
    "1，非文本 1\n";

ChildResult run_lumetra(const std::vector<std::string>& args, const fs::path& home) {
  const auto env = testing::environment(
      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
       "LANG", "LC_ALL", "LANGUAGE", "http_proxy", "HTTP_PROXY"},
      {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(), "LC_ALL=C"});
  // Blocks until the child exits; the result holds the status and both streams.
  return ChildProcess(lumetra_executable, args, env).wait();
}

// Where an imported collection is expected to be kept, under the XDG_CONFIG_HOME set by
// run_lumetra.
fs::path sources_folder(const fs::path& home) {
  return home / "config" / "lumetra" / "sources";
}

// Returns file names sorted so they can be compared with a fixed list. The error_code overloads
// mean a missing folder gives an empty list instead of throwing, and an error partway through
// stops the loop.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Splits on newlines; a final newline does not add an empty last element, so `back()` is the last
// printed line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A small book on a site written for a source's rules (UTF-8 pages, as the header says).
struct SourceBook {
  // Declared before `pages`, and members are initialised in declaration order, so the lambda below
  // can already read these texts.
  const std::vector<std::string> texts = {"第一章的正文，足够长的一段文字。", "第二章的正文。"};
  // Filled before the server starts, which then only reads it.
  const std::map<std::string, std::string> pages = [this] {
    std::map<std::string, std::string> out;
    out["/book/7/"] = R"(<html><body><h1>山海书</h1><div id="list">)"
                      R"(<a href="/book/7/1.html">第一章</a><a href="/book/7/2.html">第二章</a>)"
                      R"(</div></body></html>)";
    for (std::size_t i = 0; i < texts.size(); ++i)
      out["/book/7/" + std::to_string(i + 1) + ".html"] = R"(<html><body><div id="content">)" +
                                                          texts[i] + "<br>" + texts[i] +
                                                          "</div></body></html>";
    return out;
  }();
  // Declared after `pages`, so the server starts only once the page map is complete. Known targets
  // get their page with a UTF-8 Content-Type header; any other target gets a 404.
  testing::HttpServer server{[this](const testing::HttpRequest& request) {
    testing::HttpResponse response;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    if (const auto page = pages.find(request.target); page != pages.end())
      response.body = page->second;
    else
      response.status = 404, response.reason = "Not Found";
    return response;
  }};

  // Host and port without a scheme, which is how the site list and --site refer to a host.
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  std::string url(const std::string& path) const { return server.base_url() + path; }
  // One source object in the JSON form the importer reads. The book name is the <h1> text,
  // chapters are the anchors under id "list" (name from their text, address from their href), and
  // content is the HTML of id "content". Those rules match SourceBook's pages but not the sample
  // site's.
  static std::string source(const std::string& name, const std::string& base) {
    return R"({"bookSourceName":")" + name + R"(","bookSourceUrl":")" + base +
           R"(","ruleBookInfo":{"name":"tag.h1@text"},)"
           R"("ruleToc":{"chapterList":"id.list@tag.a","chapterName":"text","chapterUrl":"href"},)"
           R"("ruleContent":{"content":"id.content@html"}})";
  }
};

// A rule site and two sources share hosts or names, to check which one wins. By name and by host,
// sources are reachable when nothing else claims them. For a host that a rule site has, the rule
// site comes first unless --site names the source.
TEST(SourcesCommand, SourcesAreSitesAfterTheRuleSitesByNameOrHost) {
  testing::TempDir home;
  SourceBook book;
  // A rule site on a host of its own, and a source on that same host.
  testing::SiteServer rule_server;
  rule_server.put_book(1, testing::sample_title(1),
                       testing::sample_chapters(1, rule_server.host()));
  // Exports a built-in site's rule, then renames it to 甲乙 and points its host at rule_server. Both
  // replaced strings must occur in the exported text.
  const ChildResult exported = run_lumetra({"--export-site", "顶点小说"}, home.path());
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string rule = exported.out;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"顶点小说\"", "\"甲乙\""},
                                 {"\"www.x23us.com\"", "\"" + rule_server.host() + "\""}})
    rule.replace(rule.find(from), from.size(), to);
  const fs::path rules = home.path() / "config" / "lumetra" / "sites";
  fs::create_directories(rules);
  // Written into the configuration's sites folder, so every later run loads it without --sites.
  testing::write_file(rules / "jia.toml", rule);

  // Three sources: 山海 on its own server, 孪生 on the rule site's host, and 甲乙 with the rule site's
  // name on a host nothing serves.
  const fs::path file = home.path() / "shuyuan.json";
  testing::write_file(file, "[" + SourceBook::source("山海", book.url("")) + "," +
                                SourceBook::source("孪生", rule_server.url("")) + "," +
                                SourceBook::source("甲乙", "http://127.0.0.1:1/") + "]");
  const ChildResult imported = run_lumetra({"--import-sources", file}, home.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(imported.out.starts_with("导入 3 个书源\n")) << imported.out;

  // After the built-in five and the rule site, sorted by name (GBK: 孪 before 山); the source
  // named as the rule site is named after its host too.
  const fs::path kept = sources_folder(home.path()) / "shuyuan.json";
  const ChildResult list = run_lumetra({"--list-sites"}, home.path());
  EXPECT_EQ(list.status, 0) << list.err;
  const std::vector<std::string> listed = lines(list.out);
  // Nine lines: five built-in sites, the rule site, then the three sources sorted by name. A
  // source whose name clashes with a rule site is listed with its host appended to its name.
  ASSERT_EQ(listed.size(), 9u) << list.out;
  EXPECT_EQ(listed[5], "5  甲乙（" + rule_server.host() + "）  " + (rules / "jia.toml").string());
  EXPECT_EQ(listed[6], "6  甲乙 (127.0.0.1:1)（127.0.0.1:1）  " + kept.string());
  EXPECT_EQ(listed[7], "7  孪生（" + rule_server.host() + "）  " + kept.string());
  EXPECT_EQ(listed[8], "8  山海（" + book.host() + "）  " + kept.string());

  // The source's book, by its name and by its host alone.
  const std::string address = book.url("/book/7/");
  // The same book is downloaded three ways: --site by name, --site by host, and no --site at all,
  // which falls back to the address's host. Each run gets its own folder ("job山海", "job" plus the
  // host, or plain "job"), so no run finds an earlier run's book.
  for (const std::vector<std::string>& site : {std::vector<std::string>{"--site", "山海"},
                                               {"--site", book.host()},
                                               std::vector<std::string>{}}) {
    const fs::path folder = home.path() / ("job" + (site.empty() ? "" : site[1]));
    std::vector<std::string> args = site;
    args.insert(args.end(), {"--folder", folder.string(), address});
    const ChildResult job = run_lumetra(args, home.path());
    ASSERT_EQ(job.status, 0) << ::testing::PrintToString(site) << job.out << job.err;
    // The book is named after the <h1> title and placed in a 小说下载 folder. The job prints its path
    // as its last line.
    const fs::path written = folder / "小说下载" / "山海书.txt";
    EXPECT_EQ(lines(job.out).back(), written.string());
    const std::string text = testing::read_file(written);
    for (const std::string& t : book.texts) EXPECT_NE(text.find(t), std::string::npos) << text;
  }

  // Without --site, the rule site keeps its host: its book is made by its rules, which the
  // source's would not find in these pages.
  const std::string rule_address = rule_server.url(testing::catalog_path(1));
  // Without --site, the rule site wins for its host and the download succeeds. Naming the source
  // 孪生 forces its rules onto the sample pages, which they do not match, so the job ends with
  // status 3.
  const ChildResult by_host =
      run_lumetra({"--folder", (home.path() / "r").string(), rule_address}, home.path());
  EXPECT_EQ(by_host.status, 0) << by_host.out << by_host.err;
  const ChildResult by_source = run_lumetra(
      {"--site", "孪生", "--folder", (home.path() / "s").string(), rule_address}, home.path());
  EXPECT_EQ(by_source.status, 3) << by_source.out << by_source.err;
}

// Importing the fixture prints the counts, a note that 1 source has no search rule (with the
// command that lists the skipped ones), and then the path of the kept copy.
TEST(SourcesCommand, ImportsACollectionKeepsItAndListsWhatWasSkipped) {
  testing::TempDir home;
  const ChildResult imported = run_lumetra({"--import-sources", collection_fixture}, home.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  const fs::path kept = sources_folder(home.path()) / "collection.json";
  EXPECT_EQ(imported.out, std::string(fixture_counts) +
                              "其中 1 个没有搜索 / 1 without search (lumetra --list-sites "
                              "--skipped)\n" +
                              kept.string() + "\n");
  // Kept as it is, byte for byte.
  EXPECT_EQ(testing::read_file(kept), testing::read_file(collection_fixture));
  // The import keeps only the collection file itself; it writes no per-source files or indexes
  // beside it.
  EXPECT_EQ(files_in(sources_folder(home.path())), std::vector<std::string>{"collection.json"});

  const ChildResult skipped = run_lumetra({"--list-sites", "--skipped"}, home.path());
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  // Each skipped source is listed with its reason and, in brackets, the field or value that caused
  // it, followed by the kept file's path. These eight lines cover every skip counted in
  // fixture_counts.
  for (const std::string line : {
           "加密小说  JavaScript (ruleContent.content)  ",
           "动态目录  JavaScript (ruleToc.chapterList)  ",
           "某某API  JSONPath (ruleToc.chapterList)  ",
           "浏览器渲染  WebView (ruleBookInfo.tocUrl)  ",
           "有声书  非文本 (bookSourceType 1)  ",
           "已失效站  已停用 (enabled)  ",
           "会员书城  需要登录 (loginUrl)  ",
           "正则书站  正则列表 (ruleToc.chapterList)  ",
       })
    EXPECT_NE(skipped.out.find(line + kept.string() + "\n"), std::string::npos) << line << "\n"
                                                                                << skipped.out;
  // A plain listing leaves out skipped sources and only says how many were not loaded.
  const ChildResult plain = run_lumetra({"--list-sites"}, home.path());
  EXPECT_EQ(plain.out.find("加密小说"), std::string::npos);
  EXPECT_NE(plain.out.find("另有 8 个书源未载入"), std::string::npos) << plain.out;
  // --skipped without --list-sites is a usage error.
  EXPECT_EQ(run_lumetra({"--skipped"}, home.path()).status, 2);

  // The same name again replaces the collection: now one source, nothing skipped.
  const fs::path other = home.path() / "elsewhere" / "collection.json";
  fs::create_directories(other.parent_path());
  // A single source object, not an array, is also accepted and counts as a collection of one.
  const std::string one =
      R"({"bookSourceName":"一个","bookSourceUrl":"http://127.0.0.1:1/",)"
      R"("ruleToc":{"chapterList":"id.list@a"},"ruleContent":{"content":"id.c@html"}})";
  testing::write_file(other, one);
  const ChildResult again = run_lumetra({"--import-sources", other}, home.path());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "导入 1 个书源\n" + kept.string() + "\n");
  EXPECT_EQ(testing::read_file(kept), one);
  EXPECT_EQ(files_in(sources_folder(home.path())), std::vector<std::string>{"collection.json"});
  const ChildResult after = run_lumetra({"--list-sites", "--skipped"}, home.path());
  EXPECT_EQ(after.out.find("加密小说"), std::string::npos) << after.out;
}

TEST(SourcesCommand, WhatIsNoCollectionIsRefusedAndNothingKept) {
  testing::TempDir home;
  // A collection kept before must outlive every refused import of its name.
  const ChildResult first = run_lumetra({"--import-sources", collection_fixture}, home.path());
  ASSERT_EQ(first.status, 0) << first.err;
  const fs::path kept = sources_folder(home.path()) / "collection.json";
  const std::string before = testing::read_file(kept);

  struct Case {
    // The file is written only when the content is non-empty, so "" tests a path that does not
    // exist.
    std::string content;  // empty: no such file
    int status;
    std::string said;  // a part of standard error
  };
  // Input that is no collection is refused as usage (status 2): broken JSON, a rule file, an empty
  // array, or an RSS subscription. A collection whose sources are all skipped gives status 1.
  const Case cases[] = {
      {"{\"bookSourceName\": ", 2, "不是 JSON"},
      {"name = \"a rule file\"\n", 2, "不是 JSON"},
      {"[]", 2, "不是书源"},
      {R"([{"sourceName":"订阅","sourceUrl":"http://127.0.0.1:1/"}])", 2, "RSS"},
      {R"([{"bookSourceName":"甲","bookSourceUrl":"http://127.0.0.1:1/",)"
       R"("ruleToc":{"chapterList":"@js:1"},"ruleContent":{"content":"x"}}])",
       1, "没有可用的书源"},
      {"", 2, "不是文件"},
  };
  for (const Case& c : cases) {
    const fs::path file = home.path() / "in" / "collection.json";
    // The folder is cleared before each case so a file left from an earlier case cannot turn the
    // missing-file case into a read.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    if (!c.content.empty()) testing::write_file(file, c.content);
    const ChildResult r = run_lumetra({"--import-sources", file}, home.path());
    EXPECT_EQ(r.status, c.status) << c.content << "\n" << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.content << "\n" << r.err;
    // Every refusal must leave the earlier kept collection exactly as it was and add no file.
    EXPECT_EQ(testing::read_file(kept), before) << c.content;
    EXPECT_EQ(files_in(sources_folder(home.path())), std::vector<std::string>{"collection.json"})
        << c.content;
  }
  // An empty path argument is refused as usage too.
  EXPECT_EQ(run_lumetra({"--import-sources", ""}, home.path()).status, 2);
}

// The kept file is named after the last path segment of the address, without its query:
// ".../raw/main/shuyuan.json?raw=1" is kept as "shuyuan.json". The server returns the fixture only
// for that exact target.
TEST(SourcesCommand, ImportsFromAnAddress) {
  testing::TempDir home;
  const std::string collection = testing::read_file(collection_fixture);
  testing::HttpServer server([&](const testing::HttpRequest& request) {
    testing::HttpResponse response;
    if (request.target == "/raw/main/shuyuan.json?raw=1")
      response.body = collection;
    else
      response.status = 404, response.reason = "Not Found";
    return response;
  });
  const ChildResult imported = run_lumetra(
      {"--import-sources", server.base_url() + "/raw/main/shuyuan.json?raw=1"}, home.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_TRUE(imported.out.starts_with(fixture_counts)) << imported.out;
  EXPECT_EQ(testing::read_file(sources_folder(home.path()) / "shuyuan.json"), collection);

  const ChildResult missing =
      run_lumetra({"--import-sources", server.base_url() + "/gone.json"}, home.path());
  // A failed download ends with status 3, reports the HTTP status, and adds nothing beside the
  // collection kept before.
  EXPECT_EQ(missing.status, 3);
  EXPECT_NE(missing.err.find("404"), std::string::npos) << missing.err;
  EXPECT_EQ(files_in(sources_folder(home.path())), std::vector<std::string>{"shuyuan.json"});
}

}  // namespace
}  // namespace lumetra
