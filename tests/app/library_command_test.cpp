// The library from the terminal, with the real `lumetra` as a child process against a site on
// 127.0.0.1: what `--update`, `--update-all` and `--library` print and exit with, a job killed
// at several moments and resumed, two processes updating one book, and libraries that cannot be
// used.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collect/folder_lock.h"
#include "library/library.h"
#include "tests/collect/epub_reader.h"
#include "tests/collect/site_pages.h"
#include "tests/collect/site_server.h"
#include "tests/desktop/notification_bus.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "text/text.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ChildResult;
using testing::SampleChapter;
using testing::SiteServer;

const fs::path lumetra_executable = LUMETRA_EXECUTABLE;

SampleChapter chapter(int n, char version = 'a') {
  const Text text = Text(300, version) + std::to_string(n);
  return {utf8_to_gbk("第" + std::to_string(n) + "章"), std::to_string(n) + ".html", text, text};
}

std::vector<SampleChapter> chapters(int from, int to) {
  std::vector<SampleChapter> out;
  for (int i = from; i <= to; ++i) out.push_back(chapter(i));
  return out;
}

Text book_of(const std::vector<SampleChapter>& chapters) {
  Text book;
  for (const auto& c : chapters) book += c.title + c.clean;
  return book;
}

// A reader's home with its library, and books on a site of their own.
struct Home {
  testing::TempDir dir;
  fs::path home = dir.path() / "home", data = dir.path() / "data";
  fs::path library = data / "lumetra" / "library.sqlite3";
  fs::path folder = dir.path() / "books";

  std::vector<std::string> env() const {
    return testing::environment(
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HOME", "XDG_CONFIG_HOME",
         "XDG_DATA_HOME", "LANG", "LC_ALL"},
        {"HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(), "LC_ALL=C"});
  }
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, int user = -1) const {
    return std::make_unique<ChildProcess>(lumetra_executable, args, env(),
                                          testing::ChildSetup{.user = user});
  }
  ChildResult run(const std::vector<std::string>& args, int user = -1) const {
    return start(args, user)->wait();
  }
  ChildResult job(const SiteServer& server) const {
    return run({"--site", "1", "--folder", folder.string(), server.url(testing::catalog_path(1))});
  }
  // 顶点小说 as a reader's rule file of this name and host; empty when it cannot be had.
  std::string rule_file(const std::string& name, const std::string& host) const {
    const ChildResult exported = run({"--export-site", "1"});
    std::string rules = exported.out;
    const std::string built_in = "host = \"www.x23us.com\"";
    const std::size_t at = rules.find(built_in);
    EXPECT_TRUE(exported.status == 0 && at != std::string::npos) << exported.err << rules;
    if (exported.status != 0 || at == std::string::npos) return {};
    rules.replace(at, built_in.size(), "host = \"" + host + "\"");
    return rules.replace(0, rules.find('\n'), "name = \"" + name + "\"");
  }
  fs::path book(const Text& title) const {
    return folder / "小说下载" / (gbk_to_utf8(title) + ".txt");
  }
};

// The text book a fresh job of the site as it is now writes, into a home of its own.
std::string fresh_book(const SiteServer& server, const Text& title) {
  Home fresh;
  const ChildResult job = fresh.job(server);
  EXPECT_EQ(job.status, 0) << job.err;
  return testing::read_file(fresh.book(title));
}

bool says(const std::string& output, const std::string& line) {
  return output.find(line) != std::string::npos;
}

std::map<std::string, int> hits(const SiteServer& server,
                                const std::vector<SampleChapter>& chapters) {
  std::map<std::string, int> out;
  for (const auto& c : chapters) out[c.href] = server.hits(testing::chapter_path(1, c));
  return out;
}

TEST(LibraryCommand, UpdatesSayWhatChangedAndExitByIt) {
  Home home;
  SiteServer first, second;
  const Text title_1 = utf8_to_gbk("第一本"), title_2 = utf8_to_gbk("第二本");
  first.put_book(1, title_1, chapters(1, 6));
  second.put_book(1, title_2, chapters(1, 4));
  ASSERT_EQ(home.job(first).status, 0);
  ASSERT_EQ(home.job(second).status, 0);

  ChildResult listed = home.run({"--library"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  const std::vector<Text> lines = split(listed.out, "\n");
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  EXPECT_TRUE(lines[1].starts_with("第一本 | - | 顶点小说 | 6 | 0 | 0 | 0 | 20")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" | " + home.book(title_1).string() + " | " +
                                 first.url(testing::catalog_path(1))))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("第二本 | - | 顶点小说 | 4 | 0 | 0 | 0 | 20")) << lines[2];

  // The first book gains two chapters, loses its third, and its fifth cannot be had today.
  std::vector<SampleChapter> now = chapters(1, 8);
  now.erase(now.begin() + 2);
  first.put_book(1, title_1, now);
  first.script(testing::chapter_path(1, chapter(7)),
               std::vector<testing::HttpResponse>(3, testing::HttpResponse{404, "Not Found"}));
  ChildResult updated = home.run({"--update", "第一本"});
  EXPECT_EQ(updated.status, 1) << updated.err;
  EXPECT_EQ(updated.out, "新增 2 章，更新 0 章，保留 1 章（网站已删除），失败 1 章\n" +
                             home.book(title_1).string() + "\n");
  // The chapter came back: by the book's path this time; the dropped chapter goes with --prune.
  updated = home.run({"--update", home.book(title_1).string(), "--prune"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.out, "新增 0 章，更新 1 章，删除 1 章（网站已删除），失败 0 章\n" +
                             home.book(title_1).string() + "\n");
  EXPECT_TRUE(testing::read_file(home.book(title_1)) == book_of(now));

  // The two sites are updated at once: the first book's line waits for its slow site although
  // the second book is done long before.
  constexpr auto slow = 300ms;
  first.put_book(1, title_1, now, slow);
  second.put_book(1, title_2, chapters(1, 5));
  ChildResult all = home.run({"--update-all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out,
            "第一本：新增 0 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n"
            "第二本：新增 1 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n"
            "共 2 本书：新增 1 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n");
  EXPECT_TRUE(testing::read_file(home.book(title_2)) == book_of(chapters(1, 5)));
  // The second site was asked before the first one's last chapter was answered.
  EXPECT_LT(second.hit_times(testing::chapter_path(1, chapter(5))).back(),
            first.hit_times(testing::chapter_path(1, chapter(8))).back() + slow)
      << "the second site waited for the first";

  // What each book gained since it was downloaded, until it is read.
  listed = home.run({"--library"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(
      split(listed.out, "\n")[0],
      "书名 title | 作者 author | 网站 site | 章节 chapters | 新章节 new | 失败 failed | 占位 "
      "placeholders | 更新 updated | 文件 file | 目录页 catalog");
  EXPECT_NE(listed.out.find("\n第一本 | - | 顶点小说 | 7 | 2 | 0 | 0 | 20"), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("\n第二本 | - | 顶点小说 | 5 | 1 | 0 | 0 | 20"), std::string::npos)
      << listed.out;

  ChildResult unknown = home.run({"--update", "没有这本书"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("no such book in the library \"没有这本书\""), std::string::npos)
      << unknown.err;
}

TEST(LibraryCommand, ListingReadsTheLibraryAndNeverMakesOne) {
  Home home;
  // No library yet: nothing to list, and nothing made, not even its folder.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--library"},
                                               {"--library", "--titles"},
                                               {"--library", "--long"}}) {
    SCOPED_TRACE(args.back());
    const ChildResult listed = home.run(args);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "");
    EXPECT_FALSE(fs::exists(home.library.parent_path())) << listed.err;
  }
  EXPECT_NE(home.run({"--library"}).err.find("no book in the library"), std::string::npos);

  // A book whose last two chapters are the site's placeholder pages.
  SiteServer server;
  std::vector<SampleChapter> book = chapters(1, 5);
  for (int i : {3, 4}) book[i].raw = book[i].clean = utf8_to_gbk("正在手打中，请稍后再来");
  server.put_book(1, utf8_to_gbk("占位的书"), book);
  ASSERT_EQ(home.job(server).status, 0);
  const std::string address = server.url(testing::catalog_path(1));
  ChildResult listed = home.run({"--library"});
  EXPECT_NE(listed.out.find("\n占位的书 | - | 顶点小说 | 5 | 0 | 0 | 2 | 20"), std::string::npos)
      << listed.out;
  listed = home.run({"--library", "--titles"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "占位的书\n");
  listed = home.run({"--library", "--long"});
  EXPECT_EQ(listed.status, 0);
  for (const std::string& line : std::vector<std::string>{
           "占位的书\n", "\n  网站 site: 顶点小说（www.x23us.com）\n",
           "\n  目录页 catalog: " + address + "\n",
           "\n  章节 chapters: 5  新章节 new: 0  失败 failed: 0  占位 placeholders: 2\n",
           "\n  文件 file: " + home.book(utf8_to_gbk("占位的书")).string() + "\n"})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
  const ChildResult misused = home.run({"--titles"});
  EXPECT_EQ(misused.status, 2);
  EXPECT_NE(misused.err.find("--titles go with --library"), std::string::npos) << misused.err;
}

// On a terminal an update shows the job's progress line (the book, the chapters fetched of those
// to fetch, the rate), taken away before its result; piped, it says its results alone.
TEST(LibraryCommand, UpdatesShowTheirProgressOnATerminalAndOnlyTheirResultsWhenPiped) {
  Home home;
  SiteServer server;
  const Text title = utf8_to_gbk("进度");
  server.put_book(1, title, chapters(1, 4));
  ASSERT_EQ(home.job(server).status, 0);
  // 246 new chapters, each answering after 400 ms: three rounds of a hundred.
  server.put_book(1, title, chapters(1, 250), 400ms);
  const std::string result = "新增 246 章，更新 0 章，保留 0 章（网站已删除），失败 0 章";
  ChildProcess child(lumetra_executable, {"--update", "进度"}, home.env(), {.columns = 80});
  const ChildResult shown = child.wait();
  EXPECT_EQ(shown.status, 0) << shown.out;
  std::vector<std::string> drawn;
  std::string result_shown;
  for (std::string line : split(shown.out, "\n")) {
    if (line.ends_with("\r")) line.pop_back();
    for (const std::string& piece : split(line, "\r")) {
      if (piece.starts_with("进度  章节 ")) drawn.push_back(piece);
      if (piece.find("新增 ") != std::string::npos) result_shown = piece;
    }
  }
  ASSERT_GE(drawn.size(), 2u) << shown.out;
  EXPECT_NE(drawn.back().find("/246  失败 0"), std::string::npos) << drawn.back();
  EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](const std::string& d) {
    return d.find(" 章/秒  剩余 ") != std::string::npos;
  })) << shown.out;
  // The result stands alone on its line: the progress line was blanked out before it.
  EXPECT_EQ(result_shown, result) << shown.out;

  server.put_book(1, title, chapters(1, 251), 400ms);
  const ChildResult piped = home.run({"--update-all"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out,
            "进度：新增 1 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n"
            "共 1 本书：新增 1 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n");
}

TEST(LibraryCommand, ARuleSitesBookIsUpdatedWithThatSitesRules) {
  Home home;
  // 顶点小说 as a reader's rule file under another name, whose rules turn "aaaa" into "bbbb".
  std::string rules = home.rule_file("我的顶点", "my.example");
  ASSERT_FALSE(rules.empty());
  const std::string replace = "replace = [\n";
  ASSERT_NE(rules.find(replace), std::string::npos) << rules;
  rules.insert(rules.find(replace) + replace.size(), "  [\"(?-i)\\\\Qaaaa\\\\E\", \"bbbb\"],\n");
  fs::create_directories(home.home / ".config" / "lumetra" / "sites");
  testing::write_file(home.home / ".config" / "lumetra" / "sites" / "mine.toml", rules);
  auto as_the_rules_make_it = [](std::vector<SampleChapter> chapters) {
    for (auto& c : chapters) c.clean = replace_all(c.clean, "aaaa", "bbbb");
    return chapters;
  };

  SiteServer server;
  const Text title = utf8_to_gbk("规则网站的书");
  server.put_book(1, title, chapters(1, 4));
  const ChildResult job = home.run({"--site", "我的顶点", "--folder", home.folder.string(),
                                    server.url(testing::catalog_path(1))});
  ASSERT_EQ(job.status, 0) << job.err;
  EXPECT_TRUE(testing::read_file(home.book(title)) ==
              book_of(as_the_rules_make_it(chapters(1, 4))));
  {
    // The book says which rule file it came from.
    auto library = Library::open(home.library, nullptr);
    ASSERT_TRUE(library);
    const std::vector<LibraryBook> books = library->books();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].site_file,
              (home.home / ".config" / "lumetra" / "sites" / "mine.toml").string());
  }
  server.put_book(1, title, chapters(1, 6));
  const ChildResult update = home.run({"--update", "规则网站的书"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_TRUE(testing::read_file(home.book(title)) ==
              book_of(as_the_rules_make_it(chapters(1, 6))));
  const ChildResult listed = home.run({"--library"});
  EXPECT_NE(listed.out.find("规则网站的书 | - | 我的顶点 | 6 | 2 | 0 | 0 |"), std::string::npos)
      << listed.out;
}

// A UTF-8 site's book, characters beyond GBK included, is written by the update in the site's
// bytes, as a fresh job of the grown site writes it.
TEST(LibraryCommand, AUtf8SitesBookIsUpdatedInTheSitesOwnBytes) {
  Home home;
  SiteServer server;
  fs::create_directories(home.home / ".config" / "lumetra" / "sites");
  testing::write_file(home.home / ".config" / "lumetra" / "sites" / "utf8.toml", R"toml(
name = "万国"
host = ")toml" + server.host() + R"toml("
charset = "utf-8"
[catalog]
pattern = '<a href="([^"]+)">([^<]*)</a>'
title = '<h1>([^<]+)</h1>'
[chapter]
start = '<div id="c">'
end = '</div>'
)toml");
  auto serve = [&](int count) {
    std::string catalog = "<h1>书😀名</h1>\n";
    for (int i = 1; i <= count; ++i) {
      const std::string path = "/u/" + std::to_string(i) + ".html";
      catalog += "<a href=\"" + path + "\">第" + std::to_string(i) + "章 ☃</a>\n";
      server.put(path, "<div id=\"c\">" + std::string(40, 'x') + "你好😀，𠀀字" + std::to_string(i) +
                           "</div>");
    }
    server.put("/u/", catalog);
  };
  serve(5);
  const std::vector<std::string> job = {"--site", "万国", "--folder", home.folder.string(),
                                        server.url("/u/")};
  ASSERT_EQ(home.run(job).status, 0);
  serve(7);
  const ChildResult update = home.run({"--update", server.url("/u/")});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_TRUE(says(update.out, "新增 2 章，更新 0 章")) << update.out;
  const fs::path book = home.folder / "小说下载" / "书😀名.txt";
  const std::string updated = testing::read_file(book);
  EXPECT_NE(updated.find("第7章 ☃xxxx"), std::string::npos);
  fs::remove(book);
  ASSERT_EQ(home.run(job).status, 0);
  EXPECT_TRUE(testing::read_file(book) == updated);
}

TEST(LibraryCommand, ACatalogPageThePatternCannotSearchFailsTheJobTheUpdateAndTheTester) {
  Home home;
  SiteServer server;
  // A reader's pattern that backtracks every way over a title that never closes: on such a line
  // it runs past its half second.
  const std::string rule = "name = \"回溯阁\"\nhost = \"" + server.host() + R"toml("
[catalog]
pattern = '<dd><a href="([^"]+)">((?:.|..)*?)</a></dd>'
title = '<h1>([^<]+)</h1>'
next = '<a href="([^"]+)">next</a>'
[chapter]
start = '<div id="content">'
end = '</div>'
)toml";
  const fs::path rule_file = home.home / ".config" / "lumetra" / "sites" / "slow.toml";
  fs::create_directories(rule_file.parent_path());
  testing::write_file(rule_file, rule);
  const Text title = utf8_to_gbk("三页目录的书");
  auto serve = [&](const Text& hostile) {
    for (int page = 1; page <= 3; ++page) {
      Text body = "<h1>" + title + "</h1>\n";
      for (int n = page * 10 - 9; n <= page * 10; ++n)
        body += "<dd><a href=\"" + std::to_string(n) + ".html\">" +
                utf8_to_gbk("第" + std::to_string(n) + "章") + "</a></dd>\n";
      if (page == 2) body += hostile;
      if (page < 3) body += "<a href=\"p" + std::to_string(page + 1) + ".html\">next</a>\n";
      server.put(page == 1 ? "/b/" : "/b/p" + std::to_string(page) + ".html", body);
    }
  };
  serve({});
  Text whole;
  for (int n = 1; n <= 30; ++n) {
    const Text text = Text(200, static_cast<char>('a' + n % 26)) + std::to_string(n);
    server.put("/b/" + std::to_string(n) + ".html", "<div id=\"content\">" + text + "</div>");
    whole += utf8_to_gbk("第" + std::to_string(n) + "章") + text;
  }
  const std::string address = server.url("/b/");
  const ChildResult first =
      home.run({"--site", "回溯阁", "--folder", home.folder.string(), address});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(testing::read_file(home.book(title)) == whole);
  const std::string epub =
      testing::read_file(fs::path(home.book(title)).replace_extension(".epub"));
  auto stored = [&] {
    auto library = Library::open(home.library, nullptr);
    std::vector<std::string> out;
    for (const LibraryBook& b : library->books())
      for (const LibraryChapter& c :
           library->chapters(b.id).value_or(std::vector<LibraryChapter>{}))
        out.push_back(c.link + " " + std::to_string(c.place) + " " +
                      std::to_string(static_cast<int>(c.state)));
    return out;
  };
  const std::vector<std::string> recorded = stored();
  ASSERT_EQ(recorded.size(), 30u);

  // Page 2 now holds a line the pattern cannot get through.
  Text endless;
  for (int i = 0; i < 60; ++i) endless += utf8_to_gbk("长");
  serve("<dd><a href=\"x.html\">" + endless + "</a>\n");
  const std::string why = "catalog.pattern: 超时 / timed out after 0.5 s on page 2";
  const ChildResult job = home.run({"--site", "回溯阁", "--folder", home.folder.string(), address});
  EXPECT_EQ(job.status, 3) << job.out << job.err;
  EXPECT_NE(job.err.find(why), std::string::npos) << job.err;
  EXPECT_EQ(job.out.find("小说下载完成！"), std::string::npos) << job.out;

  const ChildResult update = home.run({"--update", "三页目录的书", "--prune"});
  EXPECT_EQ(update.status, 3) << update.out << update.err;
  EXPECT_NE(update.err.find(why), std::string::npos) << update.err;
  EXPECT_TRUE(testing::read_file(home.book(title)) == whole);
  EXPECT_TRUE(testing::read_file(fs::path(home.book(title)).replace_extension(".epub")) == epub);
  EXPECT_EQ(stored(), recorded);

  const ChildResult tried = home.run({"--check-site", rule_file.string(), address});
  EXPECT_EQ(tried.status, 1) << tried.out << tried.err;
  EXPECT_NE(tried.out.find(why), std::string::npos) << tried.out;
  EXPECT_EQ(tried.out.find("matched nothing"), std::string::npos) << tried.out;
  EXPECT_EQ(tried.out.find("章节 rows"), std::string::npos) << tried.out;
}

TEST(LibraryCommand, ABookMadeWithSitesDirIsUpdatedByItsRuleFileWithoutIt) {
  // The nightly timer knows no --sites: the book's own rule file, recorded, is read again.
  Home home;
  const std::string rules = home.rule_file("墨鱼阁", "moyu.example");
  ASSERT_FALSE(rules.empty());
  const fs::path sites = home.dir.path() / "my sites";
  const fs::path file = sites / "moyu.toml";
  fs::create_directories(sites);
  testing::write_file(file, rules);

  SiteServer server;
  const Text title = utf8_to_gbk("墨鱼阁的书");
  server.put_book(1, title, chapters(1, 3));
  const ChildResult job = home.run({"--sites", sites.string(), "--site", "墨鱼阁", "--folder",
                                    home.folder.string(), server.url(testing::catalog_path(1))});
  ASSERT_EQ(job.status, 0) << job.err;
  const std::string used =
      "lumetra: 墨鱼阁的书: 使用规则文件 / using the rule file " + file.string() + "\n";
  server.put_book(1, title, chapters(1, 5));
  const ChildResult update = home.run({"--update", "墨鱼阁的书"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.err, used);
  EXPECT_EQ(update.out, "新增 2 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n" +
                            home.book(title).string() + "\n");
  EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 5)));
  server.put_book(1, title, chapters(1, 6));
  const ChildResult all = home.run({"--update-all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, used);
  EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 6)));

  // Only a rule file that is gone or no longer loads is an error, and it is named.
  const std::pair<const char*, std::function<void()>> losses[] = {
      {"no longer loads", [&] { testing::write_file(file, rules + "\nnonsense = 1\n"); }},
      {"is gone", [&] { fs::remove(file); }},
  };
  for (const auto& [what, lose] : losses) {
    SCOPED_TRACE(what);
    lose();
    const ChildResult failed = home.run({"--update", "墨鱼阁的书"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find(std::string("its rule file ") + what), std::string::npos)
        << failed.err;
    EXPECT_NE(failed.err.find(file.string()), std::string::npos) << failed.err;
    const ChildResult failed_all = home.run({"--update-all"});
    EXPECT_EQ(failed_all.status, 1);
    EXPECT_NE(failed_all.out.find(file.string()), std::string::npos) << failed_all.out;
    EXPECT_NE(failed_all.out.find("1 本无法更新"), std::string::npos) << failed_all.out;
  }
  EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 6)));
}

TEST(LibraryCommand, ACatalogTypedAnyWayIsOneBookWithOneEpubIdentifier) {
  Home home;
  SiteServer server;
  const Text title = utf8_to_gbk("一本书");
  server.put_book(1, title, chapters(1, 4));
  // The same catalog as a reader may type it: without the scheme, in capitals.
  const std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
  const std::string path = testing::catalog_path(1);
  const std::string typed[] = {"http://localhost:" + port + path, "localhost:" + port + path,
                               "HTTP://LocalHost:" + port + path};
  std::set<std::string> identifiers;
  for (const std::string& address : typed) {
    const ChildResult job = home.run({"--site", "1", "--folder", home.folder.string(), address});
    ASSERT_EQ(job.status, 0) << address << "\n" << job.err;
    EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 4)));
    identifiers.insert(
        testing::read_epub(fs::path(home.book(title)).replace_extension(".epub")).identifier);
  }
  EXPECT_EQ(identifiers.size(), 1u);
  {
    auto library = Library::open(home.library, nullptr);
    ASSERT_TRUE(library);
    const std::vector<LibraryBook> books = library->books();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].chapters, 4);  // each chapter once, whichever way it was found
  }
  server.put_book(1, title, chapters(1, 5));
  const ChildResult update = home.run({"--update", typed[2]});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.out, "新增 1 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n" +
                            home.book(title).string() + "\n");
  EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 5)));
  EXPECT_EQ(testing::read_epub(fs::path(home.book(title)).replace_extension(".epub")).identifier,
            *identifiers.begin());
}

TEST(LibraryCommand, ABookInASecondFolderIsASecondBookUpdatedInItsOwnFolder) {
  Home home;
  SiteServer server;
  const Text title = utf8_to_gbk("两处的书");
  server.put_book(1, title, chapters(1, 3));
  const fs::path other = home.dir.path() / "other";
  const fs::path in_other = other / "小说下载" / (gbk_to_utf8(title) + ".txt");
  ASSERT_EQ(home.job(server).status, 0);
  ASSERT_EQ(
      home.run({"--site", "1", "--folder", other.string(), server.url(testing::catalog_path(1))})
          .status,
      0);
  const ChildResult listed = home.run({"--library"});
  ASSERT_EQ(split(listed.out, "\n").size(), 3u) << listed.out;
  EXPECT_NE(listed.out.find(home.book(title).string()), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(in_other.string()), std::string::npos) << listed.out;

  // By the title, or the address, both match: they are listed and neither is updated.
  server.put_book(1, title, chapters(1, 4));
  for (const std::string& given : {std::string("两处的书"), server.url(testing::catalog_path(1))}) {
    const ChildResult both = home.run({"--update", given});
    EXPECT_EQ(both.status, 2) << both.err;
    EXPECT_EQ(both.out, "");
    EXPECT_NE(both.err.find("2 books match \"" + given + "\""), std::string::npos) << both.err;
    for (const fs::path& book : {home.book(title), in_other})
      EXPECT_NE(both.err.find("两处的书 | " + server.url(testing::catalog_path(1)) + " | " +
                              book.string() + "\n"),
                std::string::npos)
          << both.err;
  }
  EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 3)));
  // Each is updated in its own folder, by its file.
  const ChildResult one = home.run({"--update", in_other.string()});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, "新增 1 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n" +
                         in_other.string() + "\n");
  EXPECT_TRUE(testing::read_file(in_other) == book_of(chapters(1, 4)));
  EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 3)));
  const ChildResult all = home.run({"--update-all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 4)));
  EXPECT_TRUE(testing::read_file(in_other) == book_of(chapters(1, 4)));
}

TEST(LibraryCommand, AJobKilledAtAnyMomentIsResumedFetchingOnlyWhatTheLibraryLacks) {
  // Four waves of a hundred chapters; each moment falls between two of them.
  const std::vector<SampleChapter> book = chapters(1, 400);
  const Text title = utf8_to_gbk("被打断的书");
  for (int moment : {1, 150, 250}) {
    SCOPED_TRACE(moment);
    Home home;
    SiteServer server;
    server.put_book(1, title, book, 100ms);
    auto job = home.start(
        {"--site", "1", "--folder", home.folder.string(), server.url(testing::catalog_path(1))});
    // Killed once the library holds `moment` chapters, without a word to the program.
    std::size_t stored = 0;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         stored < static_cast<std::size_t>(moment) && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
      if (!fs::exists(home.library)) continue;
      auto library = Library::open(home.library, nullptr);
      auto books = library ? library->books() : std::vector<LibraryBook>{};
      stored = books.empty() ? 0 : static_cast<std::size_t>(books[0].chapters);
    }
    kill(job->pid(), SIGKILL);
    EXPECT_EQ(job->wait().status, 128 + SIGKILL);
    ASSERT_GE(stored, static_cast<std::size_t>(moment));

    // The library opens clean and holds what was committed; the update fetches the rest.
    std::set<Text> kept;
    {
      std::string why;
      auto library = Library::open(home.library, &why);
      ASSERT_TRUE(library) << why;
      const auto stored = library->chapters(library->books().at(0).id);
      ASSERT_TRUE(stored) << library->error();
      for (const LibraryChapter& c : *stored) kept.insert(c.link.substr(c.link.rfind('/') + 1));
    }
    ASSERT_LT(kept.size(), book.size());
    const auto before = hits(server, book);
    const ChildResult update = home.run({"--update", server.url(testing::catalog_path(1))});
    EXPECT_EQ(update.status, 0) << update.err;
    const auto after = hits(server, book);
    // What the library holds is never asked for again; the rest is (a request the site's
    // connection dropped is asked again, so at least once).
    for (const auto& c : book) {
      const int asked = after.at(c.href) - before.at(c.href);
      if (kept.count(c.href))
        EXPECT_EQ(asked, 0) << c.href;
      else
        EXPECT_GE(asked, 1) << c.href;
    }
    // The killed job wrote no book: every chapter of the one the update wrote is new to it.
    EXPECT_EQ(update.out, "新增 " + std::to_string(book.size()) +
                              " 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n" +
                              home.book(title).string() + "\n");
    EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(book));
  }
}

TEST(LibraryCommand, TwoProcessesUpdatingOneBookAtOnceLoseNothing) {
  Home home;
  SiteServer server;
  const Text title = utf8_to_gbk("两个进程");
  server.put_book(1, title, chapters(1, 20));
  ASSERT_EQ(home.job(server).status, 0);
  const std::vector<SampleChapter> grown = chapters(1, 220);
  server.put_book(1, title, grown, 20ms);
  auto one = home.start({"--update", "两个进程"});
  auto two = home.start({"--update", "两个进程"});
  const ChildResult a = one->wait(), b = two->wait();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(grown));
  std::string why;
  auto library = Library::open(home.library, &why);
  ASSERT_TRUE(library) << why;
  const auto books = library->books();
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].chapters, 220);
  EXPECT_EQ(books[0].failed, 0);
}

// `--update-all --notify`, as the nightly timer runs it, tells the desktop once which books gained
// chapters, through the session bus; nothing when none did, and no word nor wait without a bus.
TEST(LibraryCommand, UpdateAllTellsTheDesktopWhichBooksGainedChapters) {
  Home home;
  SiteServer first, second;
  const Text title_1 = utf8_to_gbk("第一本"), title_2 = utf8_to_gbk("第二本");
  first.put_book(1, title_1, chapters(1, 3));
  second.put_book(1, title_2, chapters(1, 3));
  ASSERT_EQ(home.job(first).status, 0);
  ASSERT_EQ(home.job(second).status, 0);
  testing::TempDir bus_dir;
  testing::NotificationBus bus(bus_dir.path());
  ASSERT_TRUE(bus.ready()) << bus.why();
  auto env_with = [&](const std::string& address) {
    std::vector<std::string> env = home.env();
    std::erase_if(env, [](const std::string& v) {
      return v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("XDG_RUNTIME_DIR=");
    });
    if (!address.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    return env;
  };
  auto update_all = [&](const std::string& address) {
    return ChildProcess(lumetra_executable, {"--update-all", "--notify"}, env_with(address)).wait();
  };

  first.put_book(1, title_1, chapters(1, 5));
  second.put_book(1, title_2, chapters(1, 4));
  ChildResult r = update_all(bus.address());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto got = bus.received();
  ASSERT_EQ(got.size(), 1u) << r.out;
  EXPECT_EQ(got[0].summary, "2 本书有新章节：第一本, 第二本");
  EXPECT_EQ(got[0].body, "第一本：新增 2 章\n第二本：新增 1 章");

  // Nothing new: nothing said.
  r = update_all(bus.address());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bus.received().size(), 1u);
  // No session bus: the update as ever, without a word of it.
  second.put_book(1, title_2, chapters(1, 5));
  r = update_all("");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("第二本：新增 1 章"), std::string::npos) << r.out;
  EXPECT_EQ(bus.received().size(), 1u);

  const ChildResult misused = home.run({"--update", "第一本", "--notify"});
  EXPECT_EQ(misused.status, 2);
  EXPECT_NE(misused.err.find("--notify goes with --update-all"), std::string::npos) << misused.err;
}

// An update waits for the job that holds its book's folder, saying once for whom as a job does,
// and goes on once the job lets go.
TEST(LibraryCommand, AnUpdateWaitsForTheJobInItsFolderAndSaysForWhom) {
  Home home;
  SiteServer server;
  const Text title = utf8_to_gbk("等一等");
  server.put_book(1, title, chapters(1, 3));
  ASSERT_EQ(home.job(server).status, 0);
  server.put_book(1, title, chapters(1, 4));
  FolderLock window = FolderLock::try_acquire(home.folder / "小说下载", "窗口");
  ASSERT_TRUE(window.held());
  const std::string waiting =
      "等待下载文件夹，它正被另一个任务使用： Waiting for the download folder, in use by: 进程 / "
      "pid " +
      std::to_string(getpid()) + "（窗口）\n";
  // Without the line the lock is never let go, and the update is killed after 20 s.
  auto let_go_once_said = [&](const ChildResult& so_far) {
    if (so_far.err.find(waiting) != std::string::npos) window.release();
  };
  const ChildResult r = home.start({"--update", "等一等"})->wait(let_go_once_said, 20s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, waiting);
  EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 4)));
}

// A rule site's `[catalog] author` names the book's author in its EPUB and in the listing, and
// an update takes the one the catalog names now; a rule site without one writes as before.
TEST(LibraryCommand, ARuleSitesAuthorGoesIntoTheEpubTheListingAndTheUpdate) {
  Home home;
  SiteServer server;
  auto put_catalog = [&](const std::string& path, const std::string& title,
                         const std::string& author) {
    server.put(path, utf8_to_gbk("<h1>" + title + "</h1><p>作者：" + author +
                                 "</p>\r\n<li><a href=\"c1.html\">第1章</a></li>\r\n"));
    server.put(path + "c1.html", "<div id=\"text\">" + std::string(300, 'x') + "</div>\r\n");
  };
  put_catalog("/a/", "甲书", "张三");
  put_catalog("/b/", "乙书", "张三");
  const std::string rule = R"toml(host = "127.0.0.1"
[catalog]
pattern = '<li><a href="([^"]+)">([^<]*)</a></li>'
title = '<h1>([^<]+)</h1>'
[chapter]
start = '<div id="text">'
end = '</div>'
)toml";
  const fs::path sites = home.home / ".config" / "lumetra" / "sites";
  fs::create_directories(sites);
  auto package_of = [&](const std::string& title) {
    for (const testing::ZipEntry& e :
         testing::read_epub(home.folder / "小说下载" / (title + ".epub")).entries)
      if (e.name == "OEBPS/content.opf") return e.bytes;
    return std::string();
  };
  auto run_job = [&](const std::string& site, const std::string& path) {
    const ChildResult job =
        home.run({"--site", site, "--folder", home.folder.string(), server.url(path)});
    EXPECT_EQ(job.status, 0) << job.out << job.err;
  };
  testing::write_file(sites / "jia.toml",
                      "name = \"甲\"\n" + std::string(rule).insert(rule.find("[chapter]"),
                                                                   "author = '作者：([^<]+)<'\n"));
  run_job("甲", "/a/");
  EXPECT_NE(package_of("甲书").find("<dc:creator>张三</dc:creator>\n"), std::string::npos)
      << package_of("甲书");
  testing::write_file(sites / "jia.toml", "name = \"乙\"\n" + rule);
  run_job("乙", "/b/");
  EXPECT_EQ(package_of("乙书").find("dc:creator"), std::string::npos) << package_of("乙书");

  ChildResult listed = home.run({"--library"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::vector<Text> lines = split(listed.out, "\n");
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  EXPECT_EQ(
      lines[0],
      "书名 title | 作者 author | 网站 site | 章节 chapters | 新章节 new | 失败 failed | 占位 "
      "placeholders | 更新 updated | 文件 file | 目录页 catalog");
  EXPECT_TRUE(lines[1].starts_with("甲书 | 张三 | 甲 | 1 | 0 | 0 | 0 | 20")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("乙书 | - | 乙 | 1 | 0 | 0 | 0 | 20")) << lines[2];

  // The site names another author now: the update takes it into the library and the EPUB.
  put_catalog("/a/", "甲书", "李四");
  testing::write_file(sites / "jia.toml",
                      "name = \"甲\"\n" + std::string(rule).insert(rule.find("[chapter]"),
                                                                   "author = '作者：([^<]+)<'\n"));
  const ChildResult updated = home.run({"--update", "甲书"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_NE(package_of("甲书").find("<dc:creator>李四</dc:creator>\n"), std::string::npos)
      << package_of("甲书");
  listed = home.run({"--library"});
  lines = split(listed.out, "\n");
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  EXPECT_TRUE(lines[1].starts_with("甲书 | 李四 | 甲 | ")) << lines[1];
}

TEST(LibraryCommand, APlaceholderTheSiteServesLaterNeverReplacesAWholeChapter) {
  Home home;
  SiteServer server;
  const Text title = utf8_to_gbk("防盗");
  server.put_book(1, title, chapters(1, 8));
  ASSERT_EQ(home.job(server).status, 0);
  const std::string whole = testing::read_file(home.book(title));
  // The site now guards chapter 7, one of the last three, which an update fetches again.
  std::vector<SampleChapter> guarded = chapters(1, 8);
  guarded[6].raw = guarded[6].clean = utf8_to_gbk("防盗章节，请稍后刷新。");
  server.put_book(1, title, guarded);
  const int asked = server.hits(testing::chapter_path(1, guarded[6]));
  const ChildResult update = home.run({"--update", "防盗"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(server.hits(testing::chapter_path(1, guarded[6])), asked + 1);
  EXPECT_TRUE(says(update.out, "新增 0 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n"))
      << update.out;
  EXPECT_TRUE(testing::read_file(home.book(title)) == whole);
}

// The text book of the update goes in place; then the disk is full: its EPUB cannot be written,
// and the earlier EPUB, which would tell of fewer chapters, goes too, as after a job.
TEST(LibraryCommand, AnUpdateWhoseEpubCannotBeWrittenLeavesNoEarlierEpubBesideTheBook) {
  Home home;
  fs::create_directories(home.folder);
  testing::SmallDisk disk(home.folder, "4m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.why() << ")";
  SiteServer server;
  const Text title = utf8_to_gbk("满了");
  server.put_book(1, title, chapters(1, 200));
  ASSERT_EQ(home.job(server).status, 0);
  const fs::path epub = fs::path(home.book(title)).replace_extension(".epub");
  ASSERT_TRUE(fs::is_regular_file(epub));
  server.put_book(1, title, chapters(1, 205));
  const std::string grown = fresh_book(server, title);
  ASSERT_TRUE(grown == book_of(chapters(1, 205)));
  // The earlier text book keeps its space under a second name, and the disk holds the new one
  // with two pages to spare: far less than its EPUB.
  fs::create_hard_link(home.book(title), home.folder / "earlier.txt");
  constexpr std::uintmax_t page = 4096;
  const std::uintmax_t needed = (grown.size() + page - 1) / page * page + 2 * page;
  const std::uintmax_t available = fs::space(home.folder).available;
  ASSERT_GT(available, needed);
  testing::write_file(home.folder / "filler", std::string(available - needed, 'x'));

  const ChildResult update = home.run({"--update", "满了"});
  EXPECT_EQ(update.status, 1) << update.err;
  EXPECT_TRUE(says(update.err, "电子书文件无法写入：" + epub.string())) << update.err;
  EXPECT_TRUE(testing::read_file(home.book(title)) == grown);
  EXPECT_FALSE(fs::exists(epub));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(home.book(title).parent_path()))
    if (e.path().filename().string().starts_with(".")) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{}) << "temporary files left";
}

TEST(LibraryCommand, AnUpdateThatMakesTheBookWholeRemovesTheIncompleteBookBesideIt) {
  Home home;
  SiteServer server;
  const Text title = utf8_to_gbk("补全");
  server.put_book(1, title, chapters(1, 6));
  ASSERT_EQ(home.job(server).status, 0);
  // A second job while the site fails chapter 3: its book goes beside the whole one.
  server.script(testing::chapter_path(1, chapter(3)),
                std::vector<testing::HttpResponse>(3, testing::HttpResponse{404, "Not Found"}));
  EXPECT_EQ(home.job(server).status, 1);
  const fs::path incomplete = home.folder / "小说下载" / "补全（不完整）.txt";
  const fs::path incomplete_epub = fs::path(incomplete).replace_extension(".epub");
  ASSERT_TRUE(fs::is_regular_file(incomplete));
  ASSERT_TRUE(fs::is_regular_file(incomplete_epub));

  // The library kept chapter 3's text: the update makes the book whole, and the one with a
  // hole goes, as after a whole job.
  server.put_book(1, title, chapters(1, 7));
  const ChildResult update = home.run({"--update", "补全"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_TRUE(says(update.out, "新增 1 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n"))
      << update.out;
  EXPECT_TRUE(testing::read_file(home.book(title)) == fresh_book(server, title));
  EXPECT_FALSE(fs::exists(incomplete));
  EXPECT_FALSE(fs::exists(incomplete_epub));
  EXPECT_TRUE(fs::is_regular_file(fs::path(home.book(title)).replace_extension(".epub")));
}

TEST(LibraryCommand, ADamagedChapterSizeIsSaidAndTheOtherBooksAreStillUpdated) {
  Home home;
  SiteServer first, second;
  const Text title_1 = utf8_to_gbk("坏了"), title_2 = utf8_to_gbk("好的");
  first.put_book(1, title_1, chapters(1, 6));
  second.put_book(1, title_2, chapters(1, 4));
  ASSERT_EQ(home.job(first).status, 0);
  ASSERT_EQ(home.job(second).status, 0);
  const std::string before = testing::read_file(home.book(title_1));
  // The first book's first chapter (never fetched again by an update) with a size no text has.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(home.library.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(
        sqlite3_exec(db, "UPDATE chapters SET size=9000000000000000000 WHERE book=1 AND place=0",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }
  // The book's files touched (as a backup tool may), so that the update cannot copy their rows
  // and reads every chapter from the library.
  for (const fs::path& file :
       {fs::path(home.book(title_1)), fs::path(home.book(title_1)).replace_extension(".epub")})
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
  const std::string damaged =
      "书库 library " + home.library.string() + ": a chapter's text is damaged";
  const ChildResult one = home.run({"--update", "坏了"});
  EXPECT_EQ(one.status, 1) << one.err;
  EXPECT_TRUE(says(one.err, damaged)) << one.err;
  EXPECT_TRUE(testing::read_file(home.book(title_1)) == before);

  second.put_book(1, title_2, chapters(1, 5));
  const ChildResult all = home.run({"--update-all"});
  EXPECT_EQ(all.status, 1) << all.err;
  EXPECT_TRUE(says(all.out + all.err, damaged)) << all.out << all.err;
  EXPECT_TRUE(says(all.out, "好的：新增 1 章")) << all.out;
  EXPECT_TRUE(testing::read_file(home.book(title_2)) == book_of(chapters(1, 5)));
  EXPECT_TRUE(testing::read_file(home.book(title_1)) == before);
}

// A job that records ten new chapters is cancelled before it writes the book: the next update
// writes them into the book, and says so.
TEST(LibraryCommand, AnUpdateCountsTheChaptersTheBookGainedNotThoseTheLibraryHadNotSeen) {
  Home home;
  SiteServer server;
  const Text title = utf8_to_gbk("取消了");
  server.put_book(1, title, chapters(1, 20));
  ASSERT_EQ(home.job(server).status, 0);
  server.put_book(1, title, chapters(1, 30));
  // Chapter 1 keeps the second job waiting until it is cancelled.
  testing::HttpResponse never;
  never.never_answer = true;
  server.script(testing::chapter_path(1, chapter(1)), {never});
  auto job = home.start(
      {"--site", "1", "--folder", home.folder.string(), server.url(testing::catalog_path(1))});
  int stored = 0;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       stored < 30 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
    auto library = Library::open(home.library, nullptr);
    const auto books = library ? library->books() : std::vector<LibraryBook>{};
    stored = books.empty() ? 0 : books[0].chapters;
  }
  ASSERT_EQ(stored, 30);
  kill(job->pid(), SIGINT);
  EXPECT_EQ(job->wait().status, 130);
  ASSERT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 20)));

  const ChildResult update = home.run({"--update", "取消了"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_TRUE(says(update.out, "新增 10 章，更新 0 章，保留 0 章（网站已删除），失败 0 章\n"))
      << update.out;
  EXPECT_TRUE(testing::read_file(home.book(title)) == fresh_book(server, title));
}

TEST(LibraryCommand, ALibraryThatCannotBeUsedIsSaidAndTheJobStillWritesItsBook) {
  struct Case {
    const char* what;
    std::function<void(const Home&)> make;
    int user;
    std::string says;
  };
  const Case cases[] = {
      {"not a database",
       [](const Home& h) {
         fs::create_directories(h.library.parent_path());
         testing::write_file(h.library, std::string(5000, 'z'));
       },
       -1, "file is not a database"},
      {"read-only",
       [](const Home& h) {
         // A library made by a job, then made read-only for the reader (who is not root).
         fs::create_directories(h.library.parent_path());
         { Library::open(h.library, nullptr); }
         for (const fs::path& p : {h.dir.path(), h.data, h.library.parent_path()})
           fs::permissions(p, fs::perms::all);
         fs::permissions(h.library,
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       65534, "the file is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Home home;
    c.make(home);
    SiteServer server;
    const Text title = utf8_to_gbk("照样写书");
    server.put_book(1, title, chapters(1, 5));
    const std::string library_before = testing::read_file(home.library);
    fs::create_directories(home.home);
    fs::permissions(home.home, fs::perms::all);
    const ChildResult job = home.run(
        {"--site", "1", "--folder", home.folder.string(), server.url(testing::catalog_path(1))},
        c.user);
    EXPECT_EQ(job.status, 0) << job.err;
    EXPECT_EQ(job.out, "小说下载完成！\n书库无法记录本书：书库 library " + home.library.string() +
                           ": " + (c.user >= 0 ? "opening: " : "reading its version: ") + c.says +
                           (c.user >= 0 ? "" : " (26)") + "\n" + home.book(title).string() + "\n");
    EXPECT_TRUE(testing::read_file(home.book(title)) == book_of(chapters(1, 5)));
    EXPECT_TRUE(testing::read_file(home.library) == library_before);
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(home.library.parent_path()))
      beside.push_back(e.path());
    EXPECT_EQ(beside, std::vector<fs::path>{home.library});

    const ChildResult update = home.run({"--update", "照样写书"}, c.user);
    EXPECT_EQ(update.status, 1);
    EXPECT_NE(update.err.find(c.says), std::string::npos) << update.err;
  }
}

}  // namespace
}  // namespace lumetra
