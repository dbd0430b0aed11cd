// The real `lumetra` executable run as a child process, without a display, against a site on
// 127.0.0.1: the book's bytes, what it prints, its exit statuses, its progress line on a
// pseudo-terminal and a Ctrl-C in the middle of a job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "collect/folder_lock.h"
#include "collect/sites.h"
#include "tests/collect/epub_reader.h"
#include "tests/collect/site_pages.h"
#include "tests/collect/site_server.h"
#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "text/text.h"
#include "ui/headless_toolkit.h"
#include "ui/secondary_windows.h"
#include "ui/version_file.h"
#include "web/web.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ChildResult;
using testing::ChildSetup;
using testing::SiteServer;

const fs::path lumetra_executable = LUMETRA_EXECUTABLE;

// The child's environment: no display of any kind, a home folder of the test's, and the C
// locale, in which the output must still be UTF-8.
std::vector<std::string> child_environment(const fs::path& home) {
  return testing::environment(
      {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
       "LANG", "LC_ALL", "LANGUAGE", "TERM", "SSL_CERT_FILE", "SSL_CERT_DIR"},
      {"HOME=" + home.string(), "LC_ALL=C", "TERM=xterm"});
}

ChildResult run_lumetra(const std::vector<std::string>& args, const fs::path& home) {
  return ChildProcess(lumetra_executable, args, child_environment(home)).wait();
}

// A book of `count` short chapters in site 1's format.
std::vector<testing::SampleChapter> numbered_chapters(int count) {
  std::vector<testing::SampleChapter> chapters;
  for (int i = 1; i <= count; ++i)
    chapters.push_back({utf8_to_gbk("第" + std::to_string(i) + "章"), std::to_string(i) + ".html",
                        "t<br /><br />", "t\r\n"});
  return chapters;
}

std::string book_name(const Text& title) {
  return gbk_to_utf8(title) + ".txt";
}

// Standard error of a piped job that ended with every one of `chapters` chapters in, without
// the final count line it must end with, however short the job.
std::string before_final_count(const std::string& err, std::size_t chapters) {
  const std::string count = std::to_string(chapters);
  std::smatch found;
  if (!std::regex_search(
          err, found,
          std::regex("章节 " + count + "/" + count + "  失败 0  用时 [0-9]+\\.[0-9] 秒\n$"))) {
    ADD_FAILURE() << "no final count of " << count << " chapters: " << err;
    return err;
  }
  return err.substr(0, static_cast<std::size_t>(found.position(0)));
}

// Regular files directly in the folder.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

TEST(Command, AJobWritesTheBookAndPrintsTheMessageAndItsPath) {
  // Each site named in another of the ways the command takes; the exact bytes of each book.
  struct Case {
    int site;
    std::string named;
  };
  for (const auto& [site, named] : {Case{1, "顶点小说"}, Case{3, "WWW.WUMINGXS.COM"}, Case{4, "4"},
                                    Case{1, "顶点小说（www.x23us.com）"}}) {
    SCOPED_TRACE(named);
    SiteServer server;
    testing::TempDir dir;
    const auto chapters = testing::sample_chapters(site, server.host());
    server.put_book(site, testing::sample_title(site), chapters);
    const fs::path folder = dir.path() / "books";
    const ChildResult f = run_lumetra(
        {"--site", named, "--folder", folder.string(), server.url(testing::catalog_path(site))},
        dir.path());
    EXPECT_EQ(f.status, 0) << f.err;
    const fs::path book = folder / "小说下载" / book_name(testing::sample_title(site));
    EXPECT_EQ(f.out, "小说下载完成！\n" + book.string() + "\n");
    // Piped, the final count alone; no warning of any toolkit: nothing wanted a display.
    EXPECT_EQ(before_final_count(f.err, chapters.size()), "");
    Text expected;
    for (const auto& c : chapters) expected += c.title + c.clean;
    EXPECT_EQ(testing::read_file(book), expected);
  }
}

TEST(Command, AnInstalledCommandPutsTheBookIntoTheDownloadFolderItMakesOnlyForAJob) {
  SiteServer server;
  testing::TempDir dir;
  const fs::path home = dir.path() / "home", installed = home / ".local" / "bin" / "lumetra";
  fs::create_directories(installed.parent_path());
  fs::copy_file(lumetra_executable, installed);
  const auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, testing::sample_title(1), chapters);
  const auto env = child_environment(home);

  // Commands that run no job leave the home folder alone.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--list-sites"}, {"--site", "1"}})
    ChildProcess(installed, args, env).wait();
  EXPECT_FALSE(fs::exists(home / "Downloads"));

  const ChildResult f =
      ChildProcess(installed, {"--site", "1", server.url(testing::catalog_path(1))}, env).wait();
  EXPECT_EQ(f.status, 0) << f.err;
  const fs::path book = home / "Downloads" / "小说下载" / book_name(testing::sample_title(1));
  EXPECT_EQ(split(f.out, "\n").back(), book.string());
  EXPECT_TRUE(fs::is_regular_file(book));
  EXPECT_FALSE(fs::exists(installed.parent_path() / "小说下载"));
}

TEST(Command, ExitStatusOneWhenAChapterFailedOrTheBookCouldNotBeWritten) {
  SiteServer server;
  testing::TempDir dir;
  auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, testing::sample_title(1), chapters);
  // A page without the chapter's text at every attempt (a busy answer would only be waited for).
  server.put(testing::chapter_path(1, chapters[1]), "<html>no delimiters</html>");
  const std::string address = server.url(testing::catalog_path(1));
  const fs::path folder = dir.path() / "books";
  const fs::path book = folder / "小说下载" / book_name(testing::sample_title(1));

  ChildResult f = run_lumetra({"--site", "1", "--folder", folder.string(), address}, dir.path());
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.out, "小说下载完成！\n1 章下载失败\n" + book.string() + "\n");
  const Text written = testing::read_file(book);
  EXPECT_NE(written.find(chapters[0].title + chapters[0].clean), std::string::npos);
  EXPECT_NE(written.find(chapters[2].title + chapters[2].clean), std::string::npos);

  // A folder in the book's place: the job ends, but without a book.
  fs::remove(book);
  fs::create_directories(book);
  server.put(testing::chapter_path(1, chapters[1]), testing::chapter_page(1, chapters[1].raw));
  f = run_lumetra({"--site", "1", "--folder", folder.string(), address}, dir.path());
  EXPECT_EQ(f.status, 1);
  EXPECT_FALSE(f.out.empty());
  for (const std::string& line : split(f.out, "\n"))
    EXPECT_FALSE(fs::is_regular_file(line)) << line;

  // A file where the download folder would be made.
  testing::write_file(dir.path() / "file", "x");
  f = run_lumetra({"--site", "1", "--folder", (dir.path() / "file").string(), address}, dir.path());
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.out, "目录操作失败！\n");
}

// A run that fails: its arguments and what it says on standard error.
struct Failing {
  std::vector<std::string> args;
  std::string said;
};

// Each run ends with `status`, says its text on standard error and prints nothing else.
void expect_each_fails(int status, const fs::path& home, const std::vector<Failing>& runs) {
  for (const auto& [args, said] : runs) {
    std::string shown;
    for (const auto& a : args) shown += " '" + a + "'";
    SCOPED_TRACE(shown);
    const ChildResult f = run_lumetra(args, home);
    EXPECT_EQ(f.status, status);
    EXPECT_NE(f.err.find(said), std::string::npos) << f.err;
    EXPECT_EQ(f.out, "");
  }
}

TEST(Command, ExitStatusTwoForBadUsageOrAnUnknownSite) {
  SiteServer server;
  testing::TempDir dir;
  server.put("/wrong-site/", "<html><body>a page of another site</body></html>\r\n");
  const std::string missing = server.url("/missing/"), wrong = server.url("/wrong-site/");
  expect_each_fails(
      2, dir.path(),
      {
          {{"--bogus"}, "Unknown option 'bogus'"},
          {{"--site"}, "Missing value after '--site'"},
          {{"--site", "1"}, "the catalog's address is missing"},
          {{missing}, "--site is missing"},
          {{"--site", "1", missing, wrong}, "one address at a time, got 2"},
          {{"--site", "5", missing}, "unknown site \"5\""},
          {{"--site", "起点", missing}, "unknown site \"起点\""},
          {{"--site", "1", "--folder", "", missing}, "--folder is empty"},
          {{"--site", "1", "--proxy", "127.0.0.1", missing}, "--proxy must be HOST:PORT"},
          {{"--site", "1", "--proxy", "http://127.0.0.1:3128", missing},
           "--proxy must be HOST:PORT"},
          {{"--site", "1", "--proxy", "proxy:0", missing}, "--proxy must be HOST:PORT"},
          {{"--site", "1", "--proxy", "proxy:65536", missing}, "--proxy must be HOST:PORT"},
          {{"--site", "1", "--proxy", "user@proxy:3128", missing}, "--proxy must be HOST:PORT"},
          {{"--site", "1", "--proxy", "", missing}, "--proxy must be HOST:PORT"},
      });
}

TEST(Command, ExitStatusThreeForACatalogThatCouldNotBeFetchedOrHeldNoChapter) {
  // A script tells "the site is down or changed" from "the command was wrong".
  SiteServer server;
  testing::TempDir dir;
  server.put("/wrong-site/", "<html><body>a page of another site</body></html>\r\n");
  const std::string missing = server.url("/missing/"), wrong = server.url("/wrong-site/");
  const std::string folder = (dir.path() / "books").string();
  expect_each_fails(
      3, dir.path(),
      {
          {{"--site", "1", "--folder", folder, missing}, "总章节：0\n目录页无法获取：HTTP 404\n"},
          {{"--site", "1", "--folder", folder, wrong},
           "总章节：0\n目录页中没有找到章节：所选网站不对，或网站已改版\n"},
          // After "--" an option's name is the address.
          {{"--site", "1", "--folder", folder, "--", "--version"}, "总章节：0\n目录页无法获取："},
      });
}

TEST(Command, HelpVersionAndTheSiteList) {
  testing::TempDir dir;
  const ChildResult help = run_lumetra({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("用法 Usage:  lumetra --site"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("130"), std::string::npos);
  EXPECT_EQ(run_lumetra({"-h"}, dir.path()).out, help.out);

  // The version as the about window shows it after a start has written the version file.
  ui::HeadlessToolkit toolkit;
  ui::SecondaryWindowSettings settings;
  settings.version_file = dir.path() / "ver.ini";
  ui::write_version_file(settings.version_file);
  ui::register_secondary_windows(toolkit, settings);
  Text shown;
  toolkit.run_on_ui([&] {
    ui::Form& about = toolkit.load(ui::window_kind::about);
    shown = toolkit.text(about, ui::about_window::credits);
  });
  const ChildResult version = run_lumetra({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, gbk_to_utf8(shown) + "\n");
  EXPECT_NE(version.out.find(ui::program_version), std::string::npos);

  const ChildResult list = run_lumetra({"--list-sites"}, dir.path());
  EXPECT_EQ(list.status, 0);
  const auto listed = split(list.out, "\n");
  ASSERT_EQ(listed.size(), 5u);
  for (int i = 0; i < site_count; ++i)
    EXPECT_EQ(listed[i], std::to_string(i) + "  " + gbk_to_utf8(built_in_sites().entry(i)));
}

TEST(Command, RuleSitesAreListedWithTheirFilesExportedAndRun) {
  SiteServer server;
  testing::TempDir dir;
  const auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, testing::sample_title(1), chapters);
  // A built-in site exported, renamed and pointed at the test site, in the default rule folder.
  const ChildResult exported = run_lumetra({"--export-site", "顶点小说"}, dir.path());
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string rule = exported.out;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"顶点小说\"", "\"甲乙\""},
                                 {"\"www.x23us.com\"", "\"" + server.host() + "\""}})
    rule.replace(rule.find(from), from.size(), to);
  const fs::path folder = dir.path() / ".config" / "lumetra" / "sites";
  fs::create_directories(folder);
  testing::write_file(folder / "jia.toml", rule);

  const ChildResult list = run_lumetra({"--list-sites"}, dir.path());
  EXPECT_EQ(list.status, 0) << list.err;
  const auto listed = split(list.out, "\n");
  ASSERT_EQ(listed.size(), 6u) << list.out;
  EXPECT_EQ(listed[5], "5  甲乙（" + server.host() + "）  " + (folder / "jia.toml").string());

  // Another folder, with a bad file beside the good one: listed with why, and exit status 1.
  const fs::path other = dir.path() / "other";
  fs::create_directories(other);
  testing::write_file(other / "jia.toml", rule);
  testing::write_file(other / "bad.toml", "name = \"坏\"\nhost = \"bad.example\"\n");
  const ChildResult bad = run_lumetra({"--sites", other.string(), "--list-sites"}, dir.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find((other / "bad.toml").string() + ": catalog: "), std::string::npos)
      << bad.out;

  // A folder that is not there is said to be so, not taken for one without rule files.
  const ChildResult missing =
      run_lumetra({"--sites", (dir.path() / "nowhere").string(), "--list-sites"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find((dir.path() / "nowhere").string() + ": 不是文件夹 / is not a folder"),
            std::string::npos)
      << missing.out;

  // A job on the rule site, named by its name or its host, writes the built-in site's book; the
  // bad file is named on standard error.
  for (const std::string& named : {std::string("甲乙"), server.host()}) {
    const fs::path books = dir.path() / ("books-" + std::to_string(named.size()));
    const ChildResult job = run_lumetra({"--sites", other.string(), "--site", named, "--folder",
                                         books.string(), server.url(testing::catalog_path(1))},
                                        dir.path());
    EXPECT_EQ(job.status, 0) << job.err;
    // One line for the bad file, with both of its problems (the two tables it lacks).
    EXPECT_NE(job.err.find("lumetra: " + (other / "bad.toml").string() + ": catalog: "),
              std::string::npos)
        << job.err;
    EXPECT_NE(job.err.find("; chapter: "), std::string::npos) << job.err;
    Text expected;
    for (const auto& c : chapters) expected += c.title + c.clean;
    EXPECT_EQ(testing::read_file(books / "小说下载" / book_name(testing::sample_title(1))),
              expected);
  }
}

TEST(Command, ARuleFileTooDeepForTheTomlReaderIsRefusedAndTheOtherSitesRun) {
  // One key of 100,000 parts (200 KB) in the default rule folder took every start down.
  SiteServer server;
  testing::TempDir dir;
  const auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, testing::sample_title(1), chapters);
  const fs::path folder = dir.path() / ".config" / "lumetra" / "sites";
  fs::create_directories(folder);
  std::string key = "a";
  for (int i = 1; i < 100'000; ++i) key += ".a";
  testing::write_file(folder / "deep.toml", key + " = 1\n");
  testing::write_file(folder / "yi.toml",
                      "name = \"乙\"\nhost = \"yi.example\"\n"
                      "[catalog]\npattern = '<a href=\"([^\"]+)\">([^<]*)</a>'\n"
                      "title = '<h1>([^<]+)</h1>'\n"
                      "[chapter]\nstart = '<p>'\nend = '</p>'\n");
  const std::string why = (folder / "deep.toml").string() +
                          ":1: 键或值嵌套超过 32 层 / keys or values nested deeper than 32 levels";

  const ChildResult list = run_lumetra({"--list-sites"}, dir.path());
  EXPECT_EQ(list.status, 1) << list.err;
  const auto listed = split(list.out, "\n");
  ASSERT_EQ(listed.size(), 9u) << list.out;
  EXPECT_EQ(listed[5], "5  乙（yi.example）  " + (folder / "yi.toml").string());
  EXPECT_EQ(listed[8], why);

  // A job goes on with the built-in site and names the refused file.
  const fs::path books = dir.path() / "books";
  const ChildResult job =
      run_lumetra({"--site", "1", "--folder", books.string(), server.url(testing::catalog_path(1))},
                  dir.path());
  EXPECT_EQ(job.status, 0) << job.err;
  EXPECT_NE(job.err.find("lumetra: " + why + "\n"), std::string::npos) << job.err;
  Text expected;
  for (const auto& c : chapters) expected += c.title + c.clean;
  EXPECT_EQ(testing::read_file(books / "小说下载" / book_name(testing::sample_title(1))), expected);
}

TEST(Command, CheckSiteTriesARuleStepByStepAndNamesTheKeyThatFoundNothing) {
  SiteServer server;
  testing::TempDir dir;
  const auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, testing::sample_title(1), chapters);
  const std::string rule = R"toml(name = "试"
host = "127.0.0.1"
[catalog]
pattern = '<a href="([^"]+)">([^<]*)</a></td>'
title = '<meta property="og:title" content="([^"]+)"'
[chapter]
start = '<dd id="contents">'
end = '</dd>'
)toml";
  struct Case {
    std::string from, to;  // the change to the good rule
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"", "", 0, "通过 / every step found something"},
      {"</a></td>", "</a></dd>", 1, "catalog.pattern matched nothing on 1 page"},
      {"og:title", "og:name", 1, "catalog.title matched nothing"},
      {"contents", "content", 1, "chapter.start is not on the first chapter's page"},
  };
  const std::string address = server.url(testing::catalog_path(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::string text = rule;
    if (!c.from.empty()) text.replace(text.find(c.from), c.from.size(), c.to);
    testing::write_file(dir.path() / "rule.toml", text);
    const ChildResult f =
        run_lumetra({"--check-site", (dir.path() / "rule.toml").string(), address}, dir.path());
    EXPECT_EQ(f.status, c.status) << f.out << f.err;
    EXPECT_NE(f.out.find(c.says), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("字符集 charset: gbk\n目录页 catalog: 1 page\n"), std::string::npos)
        << f.out;
    if (c.status == 0) {
      EXPECT_NE(f.out.find("章节 rows: " + std::to_string(chapters.size())), std::string::npos);
      EXPECT_NE(
          f.out.find("  1  " + gbk_to_utf8(chapters[0].title) + "  " + address + chapters[0].href),
          std::string::npos)
          << f.out;
      EXPECT_NE(f.out.find("书名 title: " + gbk_to_utf8(testing::sample_title(1))),
                std::string::npos);
      EXPECT_NE(f.out.find("第一章 first chapter: 1 page\n"), std::string::npos);
    }
  }
  // The tester writes no book, nor any folder for one.
  EXPECT_FALSE(fs::exists(dir.path() / "Downloads"));
}

TEST(Command, CheckSiteSaysWhereAPatternRanOutOfTimeOrDoesNotCompile) {
  SiteServer server;
  testing::TempDir dir;
  // A title that never closes, under a pattern that tries it every way.
  Text endless;
  for (int i = 0; i < 60; ++i) endless += utf8_to_gbk("长");
  server.put("/t/", "<dd><a href=\"1.html\">x</a></dd>\n<h1>" + endless + "\n");
  const std::string rule = R"toml(name = "试"
host = "127.0.0.1"
[catalog]
pattern = '<dd><a href="([^"]+)">([^<]*)</a></dd>'
title = '<h1>((?:.|..)*?)</h1>'
[chapter]
start = '<p>'
end = '</p>'
)toml";
  const fs::path file = dir.path() / "sites" / "rule.toml";
  fs::create_directories(file.parent_path());
  testing::write_file(file, rule);
  const ChildResult slow =
      run_lumetra({"--check-site", file.string(), server.url("/t/")}, dir.path());
  EXPECT_EQ(slow.status, 1) << slow.out << slow.err;
  EXPECT_NE(slow.out.find("章节 rows: 1\n"), std::string::npos) << slow.out;
  EXPECT_NE(slow.out.find("\ncatalog.title: 超时 / timed out after 0.5 s on page 1\n"),
            std::string::npos)
      << slow.out;
  EXPECT_EQ(slow.out.find("matched nothing"), std::string::npos) << slow.out;

  // PCRE2's reason and where it stopped, with the key and a caret under that character of the
  // pattern as the file writes it (an ideograph takes two columns).
  struct Case {
    std::string from, to;
    std::string says, pattern_line, caret_line;
  };
  const Case cases[] = {
      {"([^<]*)</a></dd>", "([^<]*</a></dd>",
       "rule.toml:4: catalog.pattern: 正则表达式无法编译 / the pattern does not compile: missing "
       "closing parenthesis (at character 38)\n",
       "    catalog.pattern: <dd><a href=\"([^\"]+)\">([^<]*</a></dd>\n",
       "    " + std::string(17 + 37, ' ') + "^\n"},
      {"<h1>((?:.|..)*?)</h1>", "<h1>(第[9-0]章)</h1>",
       "rule.toml:5: catalog.title: 正则表达式无法编译 / the pattern does not compile: range out "
       "of order in character class (at character 10)\n",
       "    catalog.title: <h1>(第[9-0]章)</h1>\n", "    " + std::string(15 + 10, ' ') + "^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = rule;
    text.replace(text.find(c.from), c.from.size(), c.to);
    testing::write_file(file, text);
    const ChildResult tried =
        run_lumetra({"--check-site", file.string(), server.url("/t/")}, dir.path());
    EXPECT_EQ(tried.status, 1);
    EXPECT_NE(tried.err.find(c.says + c.pattern_line + c.caret_line), std::string::npos)
        << tried.err;
    const ChildResult listed =
        run_lumetra({"--sites", file.parent_path().string(), "--list-sites"}, dir.path());
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.out.find(c.says + c.pattern_line + c.caret_line), std::string::npos)
        << listed.out;
  }
}

// A server that answers each request with what `site` answers for the same path: the front of
// a site for a proxy (absolute-form request lines for `served_host`) or a TLS front of it.
testing::HttpHandler passing_on(SiteServer& site, const std::string& served_host,
                                std::vector<std::string>& targets, std::mutex& mutex) {
  return [&site, served_host, &targets, &mutex](const testing::HttpRequest& request) {
    {
      std::lock_guard lock(mutex);
      targets.push_back(request.target);
    }
    std::string path = request.target;
    if (!served_host.empty()) {
      const std::string prefix = "http://" + served_host;
      if (!path.starts_with(prefix + "/")) return testing::HttpResponse{.status = 502};
      path.erase(0, prefix.size());
    }
    const Response answer = fetch(site.url(path));
    return testing::HttpResponse{.status = answer.status(), .body = answer.body};
  };
}

TEST(Command, AProxyCarriesEveryRequestOfTheJobAndWithoutOneConnectionsAreDirect) {
  SiteServer site;
  testing::TempDir dir;
  const Text title = gbk<"代理">();
  const auto chapters = numbered_chapters(30);
  site.put_book(1, title, chapters);
  // A host that refuses every direct connection: only the proxy reaches the book.
  const testing::RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string away = "127.0.0.1:" + std::to_string(refusing.port());
  std::mutex mutex;
  std::vector<std::string> targets;
  testing::HttpServer proxy(passing_on(site, away, targets, mutex));
  const std::string address = "http://" + away + testing::catalog_path(1);
  const fs::path folder = dir.path() / "books";

  ChildResult f =
      run_lumetra({"--site", "1", "--proxy", "127.0.0.1:" + std::to_string(proxy.port()),
                   "--folder", folder.string(), address},
                  dir.path());
  EXPECT_EQ(f.status, 0) << f.err;
  Text expected;
  for (const auto& c : chapters) expected += c.title + c.clean;
  EXPECT_EQ(testing::read_file(folder / "小说下载" / book_name(title)), expected);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(targets.size(), chapters.size() + 1);  // the catalog and each chapter, once
    for (const std::string& target : targets)
      EXPECT_TRUE(target.starts_with("http://" + away + "/")) << target;
  }

  // Without --proxy the same address is tried directly, and refused.
  proxy.reset_counts();
  f = run_lumetra({"--site", "1", "--folder", folder.string(), address}, dir.path());
  EXPECT_NE(f.status, 0);
  EXPECT_NE(f.err.find("目录页无法获取"), std::string::npos) << f.err;
  EXPECT_EQ(proxy.request_count(), 0);
}

// The hashed name under which OpenSSL looks an authority up in a folder ("5ed36f99.0").
std::string hashed_name(const std::string& ca_file) {
  std::string hash;
  if (std::FILE* p = popen(("openssl x509 -hash -noout -in '" + ca_file + "'").c_str(), "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, p)) hash = line;
    pclose(p);
  }
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  return hash + ".0";
}

TEST(Command, APrivateAuthorityIsTrustedThroughSslCertFileOrSslCertDir) {
  SiteServer site;
  testing::TempDir dir;
  const Text title = gbk<"私有">();
  const auto chapters = numbered_chapters(3);
  site.put_book(1, title, chapters);
  // A site over TLS whose certificate comes from an authority no system trusts.
  const testing::TestCertificates own = testing::make_test_certificates(dir.path().string());
  std::mutex mutex;
  std::vector<std::string> targets;
  testing::HttpServer secure(passing_on(site, "", targets, mutex),
                             {own.certificate_file, own.key_file});
  const fs::path certs = dir.path() / "certs";
  fs::create_directories(certs);
  const std::string hashed = hashed_name(own.ca_file);
  ASSERT_NE(hashed, ".0");
  fs::copy_file(own.ca_file, certs / hashed);

  struct Case {
    std::string env;  // added to the child's environment; empty: none
    bool trusted;
  };
  const Case cases[] = {
      {"", false},
      {"SSL_CERT_FILE=" + own.ca_file, true},
      {"SSL_CERT_DIR=" + (dir.path() / "missing").string() + ":" + certs.string(), true},
      {"SSL_CERT_FILE=" + (dir.path() / "missing.pem").string(), false},
  };
  for (const auto& [env, trusted] : cases) {
    SCOPED_TRACE(env);
    const fs::path folder = dir.path() / "books";
    fs::remove_all(folder);
    std::vector<std::string> environment = child_environment(dir.path());
    if (!env.empty()) environment.push_back(env);
    const ChildResult f = ChildProcess(lumetra_executable,
                                       {"--site", "1", "--folder", folder.string(),
                                        secure.base_url() + testing::catalog_path(1)},
                                       environment)
                              .wait();
    if (trusted) {
      EXPECT_EQ(f.status, 0) << f.err;
      EXPECT_TRUE(fs::is_regular_file(folder / "小说下载" / book_name(title)));
    } else {
      // Verification stays on: an authority not named is no authority.
      EXPECT_NE(f.status, 0);
      EXPECT_NE(f.err.find("安全连接失败"), std::string::npos) << f.err;
    }
  }
}

// The progress line as a terminal shows it: the pieces between carriage returns.
std::vector<std::string> progress_drawings(const std::string& shown) {
  std::vector<std::string> out;
  for (const std::string& line : split(shown, "\n")) {
    std::size_t start = 0;
    for (std::size_t end; start <= line.size(); start = end + 1) {
      end = line.find('\r', start);
      if (end == std::string::npos) end = line.size();
      std::string piece = line.substr(start, end - start);
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      if (piece.starts_with("章节") || piece.starts_with("正在读取目录")) out.push_back(piece);
    }
  }
  return out;
}

// Columns as a terminal counts them: two for East Asian wide characters, one for the others,
// ambiguous ones (an ellipsis) included.
std::size_t columns(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The characters of a UTF-8 text, each with its bytes.
std::vector<std::pair<char32_t, std::string>> characters(const std::string& s) {
  std::vector<std::pair<char32_t, std::string>> out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t size = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = size == 1 ? c : c & (0x7F >> size);
    for (std::size_t k = 1; k < size && i + k < s.size(); ++k)
      code = code << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.emplace_back(code, s.substr(i, size));
    i += size;
  }
  return out;
}

std::size_t columns(const std::string& s) {
  std::size_t width = 0;
  for (const auto& [code, bytes] : characters(s)) width += columns(code);
  return width;
}

// The lines a terminal ends up showing: a carriage return goes back to the start of the line,
// and each character overwrites the cells under it.
std::vector<std::string> screen(const std::string& output) {
  std::vector<std::vector<std::string>> rows(1);
  std::size_t column = 0;
  for (const auto& [code, bytes] : characters(output)) {
    if (code == '\r') {
      column = 0;
    } else if (code == '\n') {
      rows.emplace_back();
      column = 0;
    } else {
      std::vector<std::string>& row = rows.back();
      const std::size_t width = columns(code);
      if (row.size() < column + width) row.resize(column + width, " ");
      row[column] = bytes;
      if (width == 2) row[column + 1].clear();
      column += width;
    }
  }
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string line;
    for (const auto& cell : row) line += cell;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

TEST(Command, OnATerminalOneProgressLineIsRedrawnInPlace) {
  SiteServer server;
  testing::TempDir dir;
  // Three rounds of 100 chapters, each chapter answering after 600 ms.
  const Text title = gbk<"长篇">();
  server.put_book(1, title, numbered_chapters(300), 600ms);
  const fs::path folder = dir.path() / "books";
  const std::string address = server.url(testing::catalog_path(1));
  for (int width : {80, 30}) {
    SCOPED_TRACE(width);
    fs::remove_all(folder);
    ChildProcess child(lumetra_executable, {"--site", "1", "--folder", folder.string(), address},
                       child_environment(dir.path()), {.columns = width});
    const ChildResult f = child.wait();
    EXPECT_EQ(f.status, 0) << f.out;
    const auto drawn = progress_drawings(f.out);
    ASSERT_GE(drawn.size(), 4u) << f.out;
    for (const std::string& piece : drawn) EXPECT_LT(columns(piece), std::size_t(width)) << piece;
    // What stays on the screen is the last drawing alone, nothing of a longer one before it.
    const auto shown = screen(f.out);
    EXPECT_NE(std::find(shown.begin(), shown.end(), drawn.back()), shown.end()) << f.out;
    if (width == 80) {
      // Counts that only grow, a rate and the time left while chapters remain, the last drawing
      // with every chapter in; then the message and the book's path on lines of their own.
      EXPECT_NE(f.out.find("\r章节 "), std::string::npos);
      EXPECT_NE(drawn.back().find("章节 300/300  失败 0"), std::string::npos) << drawn.back();
      bool rate_shown = false;
      for (const std::string& piece : drawn)
        rate_shown = rate_shown || (piece.find(" 章/秒  剩余 ") != std::string::npos &&
                                    piece.find("剩余 --:--") == std::string::npos);
      EXPECT_TRUE(rate_shown) << f.out;
      const auto printed = split(f.out, "\n");
      ASSERT_GE(printed.size(), 2u);
      EXPECT_EQ(printed[printed.size() - 2], "小说下载完成！\r");
      EXPECT_EQ(printed.back(), (folder / "小说下载" / book_name(title)).string() + "\r");
    }
  }
}

TEST(Command, CtrlCCancelsTheJobAndKeepsTheEarlierBook) {
  SiteServer server;
  testing::TempDir dir;
  // Chapters that answer only after a minute: the job is still downloading when it is stopped.
  const Text title = gbk<"长篇">();
  server.put_book(1, title, numbered_chapters(300), 60s);
  const fs::path folder = dir.path() / "books", downloads = folder / "小说下载";
  fs::create_directories(downloads);
  testing::write_file(downloads / book_name(title), "the earlier book");

  ChildProcess child(
      lumetra_executable,
      {"--site", "1", "--folder", folder.string(), server.url(testing::catalog_path(1))},
      child_environment(dir.path()));
  std::chrono::steady_clock::time_point stopped{};
  // Piped, the progress comes as a plain line now and then, the first after five seconds; the
  // job is stopped once that line is out and the workers wait for their chapters.
  const ChildResult f = child.wait([&](const ChildResult& so_far) {
    if (stopped == std::chrono::steady_clock::time_point{} &&
        so_far.err.find("章节 0/300  失败 0") != std::string::npos &&
        server.http().request_count() > 100) {
      kill(child.pid(), SIGINT);
      stopped = std::chrono::steady_clock::now();
    }
  });
  const auto winding_down = std::chrono::steady_clock::now() - stopped;
  // Status 130 in a shell: the child ends by SIGINT itself, after its clean-up has said so.
  EXPECT_EQ(f.status, 130) << f.err;
  EXPECT_EQ(f.signal, SIGINT);
  EXPECT_LT(winding_down, 10s);
  EXPECT_EQ(f.out, "");
  EXPECT_NE(f.err.find("Cancelled: no book was written."), std::string::npos) << f.err;
  EXPECT_EQ(f.err.find('\r'), std::string::npos);
  EXPECT_EQ(testing::read_file(downloads / book_name(title)), "the earlier book");
  EXPECT_EQ(files_in(downloads), std::vector<fs::path>{downloads / book_name(title)});
}

// Serves a second book of site 1's format at `/other/` beside the one `put_book` serves.
void put_other_book(SiteServer& server, const Text& title,
                    const std::vector<testing::SampleChapter>& chapters,
                    std::chrono::milliseconds delay) {
  server.put("/other/", testing::catalog_page(1, title, chapters, ""));
  for (const auto& c : chapters)
    server.put("/other/" + c.href, testing::chapter_page(1, c.raw), 0, delay);
}

Text book_of(const std::vector<testing::SampleChapter>& chapters) {
  Text book;
  for (const auto& c : chapters) book += c.title + c.clean;
  return book;
}

TEST(Command, TwoJobsInOneFolderTakeTurnsAndEachPrintsItsOwnBook) {
  SiteServer server;
  testing::TempDir dir;
  // Two books of 200 chapters, each chapter answering after a second: a job takes two, and the
  // second starts while the first downloads.
  auto first_chapters = numbered_chapters(200), second_chapters = numbered_chapters(200);
  for (auto& c : second_chapters) c.clean = c.raw = "u\r\n";
  server.put_book(1, gbk<"甲书">(), first_chapters, 1s);
  put_other_book(server, gbk<"乙书">(), second_chapters, 1s);
  const fs::path folder = dir.path() / "books", downloads = folder / "小说下载";
  const std::vector<std::string> first_args = {"--site", "1", "--folder", folder.string(),
                                               server.url(testing::catalog_path(1))};
  ChildProcess first(lumetra_executable, first_args, child_environment(dir.path()));
  for (int i = 0; i < 1000 && server.http().request_count() < 50; ++i)
    std::this_thread::sleep_for(5ms);
  ChildProcess second(lumetra_executable,
                      {"--site", "1", "--folder", folder.string(), server.url("/other/")},
                      child_environment(dir.path()));
  const ChildResult one = first.wait(), two = second.wait();

  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(one.out, "小说下载完成！\n" + (downloads / "甲书.txt").string() + "\n");
  EXPECT_EQ(two.out, "小说下载完成！\n" + (downloads / "乙书.txt").string() + "\n");
  EXPECT_EQ(testing::read_file(downloads / "甲书.txt"), book_of(first_chapters));
  EXPECT_EQ(testing::read_file(downloads / "乙书.txt"), book_of(second_chapters));
  // The second said once, on standard error, that it waited, and for whom.
  std::string command_line = lumetra_executable.string();
  for (const auto& a : first_args) command_line += " " + a;
  const std::string waiting =
      "等待下载文件夹，它正被另一个任务使用： Waiting for the download folder, in use by: 进程 / "
      "pid " +
      std::to_string(first.pid()) + "（" + command_line + "）\n";
  EXPECT_EQ(before_final_count(two.err, second_chapters.size()), waiting);
  EXPECT_EQ(before_final_count(one.err, first_chapters.size()), "");
  EXPECT_FALSE(fs::exists(downloads / FolderLock::lock_file_name));
}

TEST(Command, AStopAsTheTextBookAppearsFinishesTheEpubAndSaysWhatWasWritten) {
  SiteServer server;
  testing::TempDir dir;
  const Text title = gbk<"临门">();
  std::vector<testing::SampleChapter> chapters;
  for (int i = 1; i <= 1500; ++i) {
    const Text text = Text(2000, static_cast<char>('a' + i % 26)) + "\r\n";
    chapters.push_back(
        {utf8_to_gbk("第" + std::to_string(i) + "章"), std::to_string(i) + ".html", text, text});
  }
  server.put_book(1, title, chapters);
  const fs::path folder = dir.path() / "books", downloads = folder / "小说下载";
  const fs::path book = downloads / book_name(title),
                 epub = fs::path(book).replace_extension(".epub");
  fs::create_directories(downloads);
  // Ctrl-C the moment the text book is renamed into place; a job that has already ended by
  // then is tried again.
  ChildResult f;
  for (int round = 0; round < 3; ++round) {
    testing::write_file(book, "the earlier book");
    testing::write_file(epub, "the earlier epub");
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, downloads.c_str(), IN_MOVED_TO), 0);
    ChildProcess child(
        lumetra_executable,
        {"--site", "1", "--folder", folder.string(), server.url(testing::catalog_path(1))},
        child_environment(dir.path()));
    std::thread stopper([&] {
      alignas(inotify_event) char buffer[4096];
      for (int i = 0; i < 600; ++i) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          if (e->len > 0 && book.filename() == e->name) {
            kill(child.pid(), SIGINT);
            return;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    });
    f = child.wait();
    stopper.join();
    close(watch);
    if (f.status != 0) break;
  }
  ASSERT_EQ(f.status, 130) << f.err;
  // The text book was in place: it stays, its EPUB beside it tells the same story, and the
  // message names both instead of saying that nothing was written.
  EXPECT_EQ(testing::read_file(book), book_of(chapters));
  EXPECT_NE(f.err.find("Cancelled after the book was written:\n" + book.string() + "\n" +
                       epub.string() + "\n"),
            std::string::npos)
      << f.err;
  EXPECT_EQ(f.err.find("no book was written"), std::string::npos) << f.err;
  const testing::ReadEpub written = testing::read_epub(epub);
  ASSERT_EQ(written.chapters.size(), chapters.size());
  EXPECT_EQ(written.chapters.back().heading, "第1500章");
  EXPECT_EQ(f.out, "");
}

TEST(Command, AHangUpCancelsTheJobUnlessTheCommandWasToldToIgnoreIt) {
  SiteServer server;
  testing::TempDir dir;
  const Text title = gbk<"挂断">();
  server.put_book(1, title, numbered_chapters(150), 1500ms);
  const fs::path folder = dir.path() / "books", downloads = folder / "小说下载";
  struct Case {
    bool ignored;  // as `nohup lumetra ...` starts it
    int status;
  };
  for (const auto& [ignored, status] : {Case{false, 128 + SIGHUP}, Case{true, 0}}) {
    SCOPED_TRACE(ignored ? "nohup" : "plain");
    fs::remove_all(folder);
    server.http().reset_counts();
    ChildSetup setup;
    if (ignored) setup.ignored_signals = {SIGHUP};
    ChildProcess child(
        lumetra_executable,
        {"--site", "1", "--folder", folder.string(), server.url(testing::catalog_path(1))},
        child_environment(dir.path()), setup);
    for (int i = 0; i < 2000 && server.http().request_count() < 100; ++i)
      std::this_thread::sleep_for(5ms);
    kill(child.pid(), SIGHUP);  // the terminal closes
    const ChildResult f = child.wait();
    EXPECT_EQ(f.status, status) << f.err;
    EXPECT_EQ(fs::exists(downloads / book_name(title)), ignored);
  }
}

TEST(Command, AStandardOutputThatCannotBeWrittenIsNoSuccess) {
  SiteServer server;
  testing::TempDir dir;
  const auto chapters = testing::sample_chapters(1, server.host());
  server.put_book(1, testing::sample_title(1), chapters);
  const fs::path folder = dir.path() / "books";
  const std::vector<std::string> job = {"--site", "1", "--folder", folder.string(),
                                        server.url(testing::catalog_path(1))};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    ChildSetup setup;
    const char* why;
  };
  const Case cases[] = {
      {"a job, a closed pipe", job, {.stdout_closed_pipe = true}, "Broken pipe"},
      {"a job, a full disk", job, {.stdout_file = "/dev/full"}, "No space left on device"},
      {"the help, a full disk", {"--help"}, {.stdout_file = "/dev/full"}, "No space left"},
  };
  for (const auto& [what, args, setup, why] : cases) {
    SCOPED_TRACE(what);
    const ChildResult f =
        ChildProcess(lumetra_executable, args, child_environment(dir.path()), setup).wait();
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.err.find(std::string("lumetra: 标准输出无法写入 / standard output: ") + why),
              std::string::npos)
        << f.err;
  }
  // The book itself was written: only its path was lost.
  EXPECT_EQ(testing::read_file(folder / "小说下载" / book_name(testing::sample_title(1))),
            book_of(chapters));
}

}  // namespace
}  // namespace lumetra
