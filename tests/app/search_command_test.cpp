// `lumetra --search` run as a child process against rule sites on 127.0.0.1: what it prints,
// its JSON checked by jq against the structure scripts read, its exit statuses, its progress
// line on a terminal only, `--check-site FILE --search`, and a download without --site.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ChildResult;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

// Path of the program under test, fixed at compile time by the LUMETRA_EXECUTABLE macro, so each
// test runs the real executable in a child process.
const fs::path lumetra_executable = LUMETRA_EXECUTABLE;

// The first list names the variables the child's window, home, configuration, locale and terminal
// handling could read. The second sets HOME to the test's folder, the C locale and TERM=xterm, so
// what the child prints depends on the test and not on the machine.
std::vector<std::string> child_environment(const fs::path& home) {
  return testing::environment({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HOME",
                               "XDG_CONFIG_HOME", "LANG", "LC_ALL", "LANGUAGE", "TERM"},
                              {"HOME=" + home.string(), "LC_ALL=C", "TERM=xterm"});
}

// Starts the executable with these arguments and this environment, then blocks until it exits. The
// result carries the exit status and both output streams. `setup` is passed through, as the
// progress test does with a column count.
ChildResult run_lumetra(const std::vector<std::string>& args, const fs::path& home,
                        const testing::ChildSetup& setup = {}) {
  return ChildProcess(lumetra_executable, args, child_environment(home), setup).wait();
}

// A search site: its rule file in the test's folder, and the server that answers it.
struct SearchSite {
  // Used both as the rule file's name (name + ".toml") and as the `name` inside it, so the output
  // shows this text for the site.
  std::string name;
  // Not owned: the server must stay alive for as long as the child may send requests to the site.
  HttpServer* server;
};

std::string rule_text(const std::string& name, const std::string& base) {
  return "name = \"" + name + "\"\nhost = \"" + base.substr(7) +
         "\"\n[catalog]\npattern = '<dd><a href=\"([^\"]+)\">([^<]*)</a></dd>'\n"
         "title = '<h1>([^<]+)</h1>'\n[chapter]\nstart = '<div>'\nend = '</div>'\n"
         "[search]\nurl = \"" +
         base +
         "/search?q={key}\"\n"
         "pattern = '<li><a href=\"([^\"]+)\">([^<]+)</a><i>([^<]*)</i><b>([^<]*)</b></li>'\n"
         "link = 1\ntitle = 2\nlatest = 3\nauthor = 4\n";
}

// Writes one rule file per site into `folder` and returns the folder, ready to pass to --sites.
fs::path write_rules(const fs::path& folder, const std::vector<SearchSite>& sites) {
  fs::create_directories(folder);
  for (const SearchSite& s : sites)
    std::ofstream(folder / (s.name + ".toml")) << rule_text(s.name, s.server->base_url());
  return folder;
}

// The rule sites' pages are served as GBK bytes, so the program has to decode them before the
// UTF-8 expectations can match.
HttpResponse rows(const std::string& utf8) {
  return HttpResponse{.body = utf8_to_gbk(utf8)};
}

// Two results. The second title begins with the first, so the grouping must compare whole titles.
// A site serving this gives two results, with links relative to the site.
const std::string book_row =
    "<li><a href=\"/book/7/\">斗破苍穹</a><i>第三章 大结局</i><b>天蚕土豆</b></li>"
    "<li><a href=\"/book/8/\">斗破苍穹前传</a><i>第一章</i><b>别人</b></li>";

// Two sites return the same rows and a third refuses with 403. Results are grouped by title and
// author, with one indented line per site giving its latest chapter and the link made absolute
// against that site's base URL. After a blank line come the sites that gave nothing, each with its
// reason.
TEST(SearchCommand, PrintsTheResultsGroupedThenEachSiteThatGaveNothing) {
  testing::TempDir dir;
  HttpServer first([](const HttpRequest&) { return rows(book_row); });
  HttpServer second([](const HttpRequest&) { return rows(book_row); });
  HttpServer refusing([](const HttpRequest&) { return HttpResponse{.status = 403, .body = "x"}; });
  const fs::path rules =
      write_rules(dir.path() / "sites", {{"甲站", &first}, {"乙站", &second}, {"丙站", &refusing}});
  const ChildResult r =
      run_lumetra({"--sites", rules.string(), "--search", "斗破苍穹"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string a = "甲站（" + first.base_url().substr(7) + "）",
                    b = "乙站（" + second.base_url().substr(7) + "）",
                    c = "丙站（" + refusing.base_url().substr(7) + "）";
  // Sites are listed in the order of their names' GBK bytes: 丙, 甲, 乙.
  EXPECT_EQ(r.out,
            "斗破苍穹  天蚕土豆\n"
            "  " +
                a + "  第三章 大结局  " + first.base_url() + "/book/7/\n" + "  " + b +
                "  第三章 大结局  " + second.base_url() + "/book/7/\n" +
                "斗破苍穹前传  别人\n"
                "  " +
                a + "  第一章  " + first.base_url() + "/book/8/\n" + "  " + b + "  第一章  " +
                second.base_url() + "/book/8/\n" +
                "\n没有结果的网站 / sites without results:\n"
                "  " +
                c + "：HTTP 403\n");
  // Piped, no progress line.
  EXPECT_EQ(r.err, "");
}

// Runs with --json and checks the output with jq instead of comparing text. The filter passes only
// if it matches exactly: `keys` is sorted, so each comparison also rules out extra keys. The ranks
// must run 1, 2, … with no gaps: with two results, `[.results[].rank]` must equal `[1,2]`. Each
// status must be one of the seven listed strings.
TEST(SearchCommand, JsonHasExactlyTheKeysAndTypesScriptsRead) {
  testing::TempDir dir;
  HttpServer found([](const HttpRequest&) { return rows(book_row); });
  // A page that answers but holds no rows, which should give the site status "no-match" and not an
  // error.
  HttpServer empty([](const HttpRequest&) { return rows("<p>nothing</p>"); });
  const fs::path rules = write_rules(dir.path() / "sites", {{"甲站", &found}, {"乙站", &empty}});
  const std::string schema =
      "keys == [\"results\", \"sites\"]"
      " and ([.results[].rank] == [range(1; (.results | length) + 1)])"
      " and all(.results[]; keys == [\"author\", \"host\", \"latest\", \"rank\", \"site\", "
      "\"title\", \"url\"] and (.rank | type == \"number\") and"
      " ([.title, .author, .latest, .site, .host, .url] | all(type == \"string\")))"
      " and all(.sites[]; keys == [\"host\", \"results\", \"seconds\", \"site\", \"status\"]"
      " and (.status | IN(\"ok\", \"none\", \"no-match\", \"timeout\", \"http\", \"connect\","
      " \"encode\")) and (.results | type == \"number\") and (.seconds | type == \"number\")"
      " and (.site | type == \"string\") and (.host | type == \"string\"))";
  const ChildResult r =
      run_lumetra({"--sites", rules.string(), "--search", "斗破苍穹", "--json"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // jq reads the output from a file written in the test's folder.
  const fs::path json = dir.path() / "out.json";
  std::ofstream(json) << r.out;
  // `-e` makes jq's exit status follow its last output, so a schema that evaluates to false or
  // null fails this check.
  const ChildResult checked =
      ChildProcess("/usr/bin/jq", {"-e", schema, json.string()}, testing::environment({}, {}))
          .wait();
  EXPECT_EQ(checked.status, 0) << r.out << checked.err;
  // Picks a few values in order: the first result's title, author and site, the first site's
  // status and count, and the second site's status. Sites come out as 甲站 then 乙站, the same order
  // as in the text output.
  const ChildResult picked =
      ChildProcess("/usr/bin/jq",
                   {"-r",
                    "[.results[0].title, .results[0].author, .results[0].site, "
                    ".sites[0].status, (.sites[0].results | tostring), .sites[1].status]"
                    " | join(\",\")",
                    json.string()},
                   testing::environment({}, {}))
          .wait();
  EXPECT_EQ(picked.out, "斗破苍穹,天蚕土豆,甲站,ok,2,no-match\n");
}

// The exit status is 1 when some site answered but nothing was found, and an HTTP 403 still counts
// as answered. It is 3 when no site answered at all (timeout or refused connection), and 2 for bad
// usage, with the reason on standard error.
TEST(SearchCommand, ExitStatusSaysWhetherAnythingWasFoundOrAnswered) {
  testing::TempDir dir;
  HttpServer refusing([](const HttpRequest&) { return HttpResponse{.status = 403, .body = "x"}; });
  // This server never replies, so only the 0.3-second --timeout in its case ends the search.
  HttpServer silent([](const HttpRequest&) { return HttpResponse{.never_answer = true}; });
  // Gives a port for the last site, which is written by hand below because that site has no
  // HttpServer to take a base URL from.
  testing::RefusingPort closed;
  const fs::path answering = write_rules(dir.path() / "403", {{"拒站", &refusing}});
  const fs::path quiet = write_rules(dir.path() / "quiet", {{"静站", &silent}});
  fs::create_directories(dir.path() / "closed");
  std::ofstream(dir.path() / "closed" / "关站.toml")
      << rule_text("关站", "http://127.0.0.1:" + std::to_string(closed.port()));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // on standard output, or standard error for bad usage
  };
  // The usage cases cover a missing search word, an unknown --site name, a --site naming a site
  // without a search rule, a zero timeout, and --json without --search.
  const std::array cases{
      Case{{"--sites", answering.string(), "--search", "书"}, 1, "HTTP 403"},
      Case{{"--sites", quiet.string(), "--search", "书", "--timeout", "0.3"}, 3, "超时"},
      Case{{"--sites", (dir.path() / "closed").string(), "--search", "书"}, 3, "无法连接"},
      Case{{"--sites", answering.string(), "--search"}, 2, "the words to search for are missing"},
      Case{{"--sites", answering.string(), "--search", "书", "--site", "起点"},
           2,
           "unknown site \"起点\""},
      Case{{"--sites", answering.string(), "--search", "书", "--site", "1"},
           2,
           "no site with a search rule"},
      Case{{"--sites", answering.string(), "--search", "书", "--timeout", "0"},
           2,
           "--timeout must be seconds"},
      Case{{"--sites", answering.string(), "--json"}, 2, "go with --search"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    // Zeroes the counter so the no-request check below sees only this case's run.
    refusing.reset_counts();
    const ChildResult r = run_lumetra(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Usage errors are looked for on standard error and the other outcomes on standard output.
    EXPECT_NE((c.status == 2 ? r.err : r.out).find(c.said), std::string::npos) << r.out << r.err;
    // Bad usage sends nothing.
    if (c.status == 2) {
      // Usage must be rejected before any request is sent. Every usage case points at the refusing
      // site's folder, so its counter is the one to watch.
      EXPECT_EQ(refusing.request_count(), 0);
    }
  }
}

// With a 100-column terminal as the child's setup, the program shows a progress line that counts
// answered sites from 0/1 to 1/1, and it still prints the results. When piped, as in the first
// test, there is no such line.
TEST(SearchCommand, OnATerminalAProgressLineCountsTheSitesThatAnswered) {
  testing::TempDir dir;
  HttpServer found([](const HttpRequest&) { return rows(book_row); });
  const fs::path rules = write_rules(dir.path() / "sites", {{"甲站", &found}});
  const ChildResult r = run_lumetra({"--sites", rules.string(), "--search", "斗破苍穹"}, dir.path(),
                                    {.columns = 100});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("0/1 个网站已应答 sites answered"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1/1 个网站已应答 sites answered"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("斗破苍穹  天蚕土豆"), std::string::npos) << r.out;
}

// Runs one rule file directly with --check-site, without --sites. The server returns rows only for
// a target containing "%B6%B7", which begins the query expected for the first word. The second
// word's query gets a page with no rows.
TEST(SearchCommand, CheckSiteTriesOneRulesSearchAndNamesThePatternWhenNothingMatched) {
  testing::TempDir dir;
  HttpServer found([](const HttpRequest& request) {
    return request.target.find("%B6%B7") != std::string::npos ? rows(book_row)
                                                              : rows("<p>changed</p>");
  });
  const fs::path rules = write_rules(dir.path() / "sites", {{"甲站", &found}});
  const std::string file = (rules / "甲站.toml").string();
  const ChildResult r = run_lumetra({"--check-site", file, "--search", "斗破苍穹"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The check prints the full request line with the search word percent-encoded in the site's
  // encoding, then the status, the result count, and the grouped results.
  EXPECT_NE(r.out.find("请求 request: GET " + found.base_url() +
                       "/search?q=%B6%B7%C6%C6%B2%D4%F1%B7\n状态 status: ok\n结果 results: 2\n"
                       "斗破苍穹  天蚕土豆\n"),
            std::string::npos)
      << r.out;
  // When the pattern finds nothing the exit status is 1, and the message names the rule key
  // search.pattern so the rule file can be fixed.
  const ChildResult missed = run_lumetra({"--check-site", file, "--search", "凡人"}, dir.path());
  EXPECT_EQ(missed.status, 1);
  EXPECT_NE(missed.out.find("search.pattern matched nothing"), std::string::npos) << missed.out;
}

// A download address whose host matches exactly one site's host picks that site without --site.
// The site answers 404, so the job itself fails with status 3. At least one request shows it
// reached the matched site. An address on a host no site has is refused as usage (status 2).
TEST(SearchCommand, ADownloadNeedsNoSiteWhenOneSiteHasTheAddresssHost) {
  testing::TempDir dir;
  HttpServer site([](const HttpRequest&) { return HttpResponse{.status = 404, .body = "x"}; });
  const fs::path rules = write_rules(dir.path() / "sites", {{"甲站", &site}});
  const std::string folder = (dir.path() / "books").string();
  // The site's own catalog: the job runs (and finds the catalog gone).
  const ChildResult ran = run_lumetra(
      {"--sites", rules.string(), "--folder", folder, site.base_url() + "/book/7/"}, dir.path());
  EXPECT_EQ(ran.status, 3) << ran.out << ran.err;
  EXPECT_NE(ran.err.find("HTTP 404"), std::string::npos) << ran.err;
  EXPECT_GE(site.request_count(), 1);
  const ChildResult other = run_lumetra(
      {"--sites", rules.string(), "--folder", folder, "http://127.0.0.1:1/book/7/"}, dir.path());
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("--site is missing: no site has this address's host"), std::string::npos)
      << other.err;
}

}  // namespace
}  // namespace lumetra
