/*
 * Checks how site rule files in TOML become Site values. parse_rule_file takes the text and a file
 * name and returns the site. On failure it returns nothing and adds RuleProblems giving the file,
 * line, key and message. export_rule writes one site of a SiteTable back as text, and the tests
 * parse that text again to compare. load_rule_folder reads a folder's .toml files and reports the
 * files it cannot read. add_rule_sites then adds the good sites after the built-in ones, refusing
 * any name or host that is already taken. A nesting pre-check, rule_parts::line_nested_past, turns
 * away files too deep for the TOML reader before it runs.
 */
#include "rules/rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "rules/nesting.h"

#include "tests/support/temp_dir.h"
#include "text/gbk.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// The smallest good file; each bad case changes one thing of it.
const std::string good = R"toml(name = "书海阁"
host = "www.shuhaige.example"
charset = "gbk"

[catalog]
pattern = '<dd><a href="([^"]+)">([^<]*)</a></dd>'
title = '<h1>([^<]+)</h1>'

[chapter]
start = '<div id="content">'
end = '</div>'
)toml";

// Replaces only the first occurrence. A missing piece fails the test but returns the text
// unchanged, so the case still runs.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The full file uses every key the reader accepts. Each EXPECT checks where that key lands in
// Site.
TEST(RuleFile, EveryKeyReadsIntoTheSite) {
  const std::string full = R"toml(name = "书海阁"
host = "www.shuhaige.example"
home = "https://www.shuhaige.example/"
charset = "gbk"

[catalog]
method = "POST"
slice = ['<div id="list">', '</div>']
pattern = '<dd><a href="([^"]+)">([^<]*)</a></dd>'
link_base = "host"
title = '<h1>([^<]+)</h1>'
author = '<meta name="author" content="([^"]+)"'
next = '<a href="([^"]+)">下一页</a>'
reverse = true

[chapter]
start = '<div id="content">'
end = '</div>'
next = '<a href="([^"]+)">下一页</a>'
remove = ["本章未完，请点击下一页继续阅读"]
replace = [['<br\s*/?>', "\r\n"]]
placeholder_below = 40
placeholder = ["正在手打中", "稍后再来"]

[request]
headers = { Referer = "https://www.shuhaige.example/" }
max_in_flight = 8
)toml";
  std::vector<RuleProblem> problems;
  const auto site = parse_rule_file(full, "shuhaige.toml", problems);
  ASSERT_TRUE(site) << (problems.empty() ? "" : problems[0].describe());
  EXPECT_EQ(site->name, gbk<"书海阁">());
  EXPECT_EQ(site->host, "www.shuhaige.example");
  EXPECT_EQ(site->home_page, "https://www.shuhaige.example/");
  // method = "POST" reads as 1; an absent method reads as 0.
  EXPECT_EQ(site->catalog_method, 1);
  EXPECT_EQ(site->slice_left, "<div id=\"list\">");
  EXPECT_EQ(site->slice_right, "</div>");
  EXPECT_EQ(site->link_base, LinkBase::host);
  EXPECT_EQ(site->catalog_next, gbk<"<a href=\"([^\"]+)\">下一页</a>">());
  EXPECT_TRUE(site->reverse);
  // No key in the file names unique_links, yet a parsed file sets it.
  EXPECT_TRUE(site->unique_links);
  EXPECT_EQ(site->remove, std::vector<Text>{gbk<"本章未完，请点击下一页继续阅读">()});
  ASSERT_EQ(site->replace.size(), 1u);
  // The literal single-quoted pattern keeps its backslash. The basic string turns "\r\n" into the
  // two control characters.
  EXPECT_EQ(site->replace[0], (std::pair<Text, Text>{"<br\\s*/?>", "\r\n"}));
  EXPECT_EQ(site->headers,
            (std::vector<std::pair<Text, Text>>{{"Referer", "https://www.shuhaige.example/"}}));
  EXPECT_EQ(site->max_in_flight, 8);
  EXPECT_EQ(site->file, "shuhaige.toml");
  EXPECT_EQ(site->placeholder_below, 40u);
  EXPECT_EQ(site->placeholder_phrases, (std::vector<Text>{gbk<"正在手打中">(), gbk<"稍后再来">()}));
  EXPECT_EQ(site->author_pattern, "<meta name=\"author\" content=\"([^\"]+)\"");
  // Exported, the site reads back with its author pattern.
  SiteTable table = built_in_sites();
  // The built-in sites take indices 0 to site_count-1, so index site_count is the appended site.
  table.sites.push_back(*site);
  const auto again = parse_rule_file(export_rule(table, site_count), "again.toml", problems);
  ASSERT_TRUE(again) << (problems.empty() ? "" : problems[0].describe());
  EXPECT_EQ(again->author_pattern, site->author_pattern);

  // The defaults of the optional keys.
  const auto least = parse_rule_file(good, "least.toml", problems);
  ASSERT_TRUE(least);
  EXPECT_EQ(least->home_page, "http://www.shuhaige.example/");
  EXPECT_EQ(least->catalog_method, 0);
  EXPECT_EQ(least->link_base, LinkBase::page);
  EXPECT_EQ(least->charset, Charset::gbk);
  EXPECT_FALSE(least->reverse);
  EXPECT_TRUE(least->author_pattern.empty());
  EXPECT_EQ(least->max_in_flight, 0);
  EXPECT_EQ(least->placeholder_below, 100u);
  EXPECT_EQ(least->placeholder_phrases, default_placeholder_phrases());
  EXPECT_TRUE(problems.empty());

  // An empty list: no phrase marks a placeholder, only the length.
  const auto bare =
      parse_rule_file(good + "placeholder = []\nplaceholder_below = 0\n", "bare.toml", problems);
  ASSERT_TRUE(bare) << (problems.empty() ? "" : problems[0].describe());
  EXPECT_TRUE(bare->placeholder_phrases.empty());
  EXPECT_EQ(bare->placeholder_below, 0u);
}

TEST(RuleFile, ABadFileIsNotLoadedAndSaysWhereAndWhy) {
  struct Case {
    std::string text;
    int line;
    std::string key;
    std::string says;
  };
  const std::array cases{
      Case{"name = \"x\n", 1, "", "not TOML"},
      Case{replaced(good, "name = \"书海阁\"\n", ""), 1, "name", "missing"},
      Case{replaced(good, "host = \"www.shuhaige.example\"", "host = \"http://x.example/\""), 2,
           "host", "without scheme"},
      Case{replaced(good, "[chapter]\nstart = '<div id=\"content\">'\n", "[chapter]\n"), 9,
           "chapter.start", "missing"},
      Case{replaced(good, "pattern = '<dd><a href=\"([^\"]+)\">([^<]*)</a></dd>'",
                    "pattern = '<dd><a href=\"([^\"]+)\">([^<]*</a></dd>'"),
           6, "catalog.pattern", "does not compile"},
      Case{replaced(good, "pattern = '<dd><a href=\"([^\"]+)\">([^<]*)</a></dd>'",
                    "pattern = '<dd><a href=\"([^\"]+)\">[^<]*</a></dd>'"),
           6, "catalog.pattern", "needs 2 groups"},
      Case{replaced(good, "charset = \"gbk\"", "charset = \"latin1\""), 3, "charset",
           "unknown charset"},
      Case{good + "link_base = \"site\"\n", 12, "chapter.link_base", "unknown key"},
      Case{replaced(good, "[chapter]", "[catalog2]\nx = 1\n[chapter]"), 9, "catalog2",
           "unknown key"},
      Case{replaced(good, "title = '<h1>([^<]+)</h1>'",
                    "title = '<h1>([^<]+)</h1>'\nlink_base = \"site\""),
           8, "catalog.link_base", "unknown link base"},
      Case{replaced(good, "title = '<h1>([^<]+)</h1>'",
                    "title = '<h1>([^<]+)</h1>'\nauthor = '<b>[^<]+</b>'"),
           8, "catalog.author", "needs 1 group"},
      Case{good + "[request]\nmax_in_flight = 101\n", 13, "request.max_in_flight", "1-100"},
      Case{good + "[request]\nmax_in_flight = 0\n", 13, "request.max_in_flight", "1-100"},
      Case{good + "[request]\nheaders = { Referer = \"a\\r\\nX-Evil: 1\" }\n", 13,
           "request.headers.Referer", "one line"},
      Case{good + "replace = [['(', '']]\n", 12, "chapter.replace", "does not compile"},
      Case{replaced(good, "end = '</div>'", "end = ''"), 11, "chapter.end", "empty"},
      Case{replaced(good, "start = '<div id=\"content\">'", "start = '<div>😀'"), 10,
           "chapter.start", "GBK cannot write"},
      Case{replaced(good, "[catalog]", "[catalog]\nreverse = \"yes\""), 6, "catalog.reverse",
           "true or false"},
      Case{good + "placeholder_below = -1\n", 12, "chapter.placeholder_below", "0-1000000"},
      Case{good + "placeholder_below = \"100\"\n", 12, "chapter.placeholder_below", "0-1000000"},
      Case{good + "placeholder = \"正在手打中\"\n", 12, "chapter.placeholder", "list of texts"},
      Case{good + "placeholder = [\"正在手打中\", \"\"]\n", 12, "chapter.placeholder", "not empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<RuleProblem> problems;
    EXPECT_FALSE(parse_rule_file(c.text, "/rules/bad.toml", problems));
    ASSERT_FALSE(problems.empty());
    const RuleProblem& p = problems.front();
    EXPECT_EQ(p.file, "/rules/bad.toml");
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.key, c.key);
    EXPECT_NE(p.message.find(c.says), std::string::npos) << p.message;
    // describe() begins with "file:line: ".
    EXPECT_EQ(p.describe().rfind("/rules/bad.toml:" + std::to_string(c.line) + ": ", 0), 0u)
        << p.describe();
  }
}

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(RuleFile, WhatTheTomlReaderCannotBearIsRefusedBeforeIt) {
  // One key of 100,000 parts (200 KB) took the program down at every start.
  struct Case {
    std::string text;
    int line;
    std::string says;
  };
  // "a" plus 99,999 copies of ".a" makes a key of 100,000 parts.
  const std::array cases{
      Case{good + "a" + repeated(".a", 99'999) + " = 1\n", 12, "nested deeper than 32"},
      Case{good + "[a" + repeated(".a", 99'999) + "]\nb = 1\n", 12, "nested deeper than 32"},
      Case{good + "x = " + repeated("[", 100'000) + "\n", 12, "nested deeper than 32"},
      Case{good + "# " + std::string(max_rule_file_size, '-') + "\n", 0, "larger than 1024 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(good.size(), 40));
    std::vector<RuleProblem> problems;
    EXPECT_FALSE(parse_rule_file(c.text, "/rules/deep.toml", problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, c.line);
    EXPECT_NE(problems[0].describe().find(c.says), std::string::npos) << problems[0].describe();
  }

  // The depth counts keys, headers, arrays and inline tables, not what strings and comments say.
  struct Nesting {
    std::string text;
    int line;  // the first line past 3 levels; 0: none
  };
  const std::array nestings{
      Nesting{"[a.b]\nc = 1.5\nd = 'x.y.z.w' # e.f.g.h\n", 0},
      Nesting{"[a]\n\"b.c.d.e\" = \"\"\"\n.f.g.h = [[[\n\\\"\"\"\"\" \nx.y = 1\n", 0},
      Nesting{"b = '''\n.x.y.z''''\nc = [[1, 2], {}]\n", 0},
      Nesting{"[[a]]\nb = { c = 1, d = 'x' }\n[a.b.c]\n", 0},
      Nesting{"a = 1\nb.c.d.e = 2\n", 2},
      Nesting{"[a.b]\nc.d = 1\n", 2},
      Nesting{"[a]\nb = [1,\n  [2, [3]]]\n", 3},
      Nesting{"a = [ { b = 1 }, { c.d = 2 } ]\n", 1},
      Nesting{"[a.b.c.d]\n", 1},
      Nesting{"a = \"unterminated\n[b.c.d.e]\n", 2},
  };
  for (const auto& [text, line] : nestings) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rule_parts::line_nested_past(text, 3), line);
  }
}

// A search rule with every key; each bad case below changes one line of it.
const std::string search_table = R"toml([search]
url = "https://www.shuhaige.example/search.php"
method = "POST"
body = "searchkey={key}&type=articlename"
pattern = '<td><a href="([^"]+)">([^<]+)</a></td><td>([^<]*)</td><td>([^<]*)</td>'
link = 1
title = 2
latest = 3
author = 4
link_base = "host"
none = "没有找到相关小说"
)toml";

TEST(RuleFile, ASearchTableReadsIntoTheSiteAndExportsBack) {
  std::vector<RuleProblem> problems;
  const auto site = parse_rule_file(good + search_table, "search.toml", problems);
  ASSERT_TRUE(site) << (problems.empty() ? "" : problems[0].describe());
  const SearchRule& rule = site->search;
  EXPECT_EQ(rule.url, "https://www.shuhaige.example/search.php");
  EXPECT_EQ(rule.method, 1);
  EXPECT_EQ(rule.body, "searchkey={key}&type=articlename");
  EXPECT_EQ(std::vector<int>({rule.link, rule.title, rule.latest, rule.author}),
            std::vector<int>({1, 2, 3, 4}));
  EXPECT_EQ(rule.link_base, LinkBase::host);
  EXPECT_EQ(rule.none, utf8_to_gbk("没有找到相关小说"));

  SiteTable table = built_in_sites();
  table.sites.push_back(*site);
  // table.size() - 1 is the appended site, so its search table is exported and read again.
  const auto again = parse_rule_file(export_rule(table, table.size() - 1), "again.toml", problems);
  ASSERT_TRUE(again) << export_rule(table, table.size() - 1);
  EXPECT_EQ(again->search.url, rule.url);
  EXPECT_EQ(again->search.body, rule.body);
  EXPECT_EQ(again->search.pattern, rule.pattern);
  EXPECT_EQ(again->search.author, 4);
  EXPECT_EQ(again->search.link_base, LinkBase::host);
  EXPECT_EQ(again->search.none, rule.none);
  // The built-in sites have no search: their files have no such table.
  for (int i = 0; i < site_count; ++i)
    EXPECT_EQ(export_rule(table, i).find("[search]"), std::string::npos);
}

TEST(RuleFile, ABadSearchTableIsRefusedWithItsLineAndKey) {
  struct Case {
    std::string from, to;
    int line;
    std::string key, says;
  };
  const std::array cases{
      Case{"url = \"https://www.shuhaige.example/search.php\"\n", "", 12, "search.url", "missing"},
      Case{"https://www.shuhaige.example/search.php", "ftp://www.shuhaige.example/s", 13,
           "search.url", "http(s)://"},
      Case{"https://www.shuhaige.example/search.php", "https://www.shuhaige.example/s p", 13,
           "search.url", "blanks"},
      Case{"searchkey={key}", "searchkey=", 15, "search.body", "{key} is missing"},
      Case{"method = \"POST\"", "method = \"PUT\"", 14, "search.method", "GET or POST"},
      Case{"method = \"POST\"", "method = \"GET\"", 15, "search.body",
           "with method = \"POST\" only"},
      Case{"link = 1\n", "", 12, "search.link", "missing"},
      Case{"title = 2", "title = \"2\"", 18, "search.title", "group number"},
      Case{"author = 4", "author = 5", 16, "search.pattern", "needs 5 groups"},
      Case{"([^<]+)</a>", "([^<]+</a>", 16, "search.pattern", "does not compile"},
      Case{"link_base = \"host\"", "link_base = \"site\"", 21, "search.link_base",
           "unknown link base"},
      Case{"none = \"没有找到相关小说\"", "none = \"\"", 22, "search.none", "empty"},
      Case{"none = \"没有找到相关小说\"", "none = \"没有😀\"", 22, "search.none",
           "GBK cannot write"},
      Case{"none = \"没有找到相关小说\"", "nothing = \"x\"", 22, "search.nothing", "unknown key"},
  };
  for (const Case& c : cases) {
    const std::string text = good + replaced(search_table, c.from, c.to);
    SCOPED_TRACE(text);
    std::vector<RuleProblem> problems;
    EXPECT_FALSE(parse_rule_file(text, "/rules/bad.toml", problems));
    ASSERT_FALSE(problems.empty());
    const RuleProblem& p = problems.front();
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.key, c.key);
    EXPECT_NE(p.message.find(c.says), std::string::npos) << p.message;
  }
}

// a.toml and b.toml are good. c.toml repeats a's name, and d.toml's host is treated as already
// taken by b's. e.toml uses a built-in name, and f.toml is broken. g.txt is not a .toml file, so
// it is not read. The folder load parses c, d and e as sites. Only add_rule_sites, which sees the
// other sites, refuses them.
TEST(RuleFolder, LoadsTheGoodFilesSortedAndReportsTheRest) {
  testing::TempDir dir;
  auto site = [](const std::string& name, const std::string& host) {
    return replaced(replaced(good, "书海阁", name), "www.shuhaige.example", host);
  };
  testing::write_file(dir.path() / "a.toml", site("阅读乐", "a.example"));
  testing::write_file(dir.path() / "b.toml", site("八一中文", "b.example"));
  testing::write_file(dir.path() / "c.toml", site("阅读乐", "c.example"));    // its name taken
  testing::write_file(dir.path() / "d.toml", site("丁", "WWW.B.example"));    // its host taken
  testing::write_file(dir.path() / "e.toml", site("顶点小说", "e.example"));  // a built-in's
  testing::write_file(dir.path() / "f.toml", "not = [toml");                  // broken
  testing::write_file(dir.path() / "g.txt", "not a rule file at all");        // left alone
  const RuleSites rules = load_rule_folder(dir.path());
  ASSERT_EQ(rules.sites.size(), 5u);
  ASSERT_EQ(rules.problems.size(), 1u);
  EXPECT_EQ(rules.problems[0].file, dir.path() / "f.toml");

  std::vector<RuleProblem> problems = rules.problems;
  // add_rule_sites appends its three refusals after f's problem, making four. The table grows by
  // just a and b, sorted by name, so b comes first even though a's file sorts earlier. Entries 5
  // and 6 are the two added sites, each shown as name（host）.
  const SiteTable table = add_rule_sites(built_in_sites(), rules, problems);
  ASSERT_EQ(table.size(), site_count + 2);
  for (int i = 0; i < site_count; ++i) EXPECT_EQ(table.entry(i), built_in_sites().entry(i));
  // By the GBK bytes of the name: 八 (B0CB) before 阅 (D4C4), pinyin order.
  EXPECT_EQ(table.entry(5), gbk<"八一中文（b.example）">());
  EXPECT_EQ(table.sites[5].file, dir.path() / "b.toml");
  EXPECT_EQ(table.entry(6), gbk<"阅读乐（a.example）">());
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[1].file, dir.path() / "c.toml");
  EXPECT_EQ(problems[1].key, "name");
  EXPECT_NE(problems[1].message.find("a.toml"), std::string::npos);
  EXPECT_EQ(problems[2].file, dir.path() / "d.toml");
  EXPECT_EQ(problems[2].key, "host");
  EXPECT_EQ(problems[3].file, dir.path() / "e.toml");
  EXPECT_NE(problems[3].message.find("built-in"), std::string::npos);

  // A folder that is not there holds no site and no problem.
  const RuleSites none = load_rule_folder(dir.path() / "missing");
  EXPECT_TRUE(none.sites.empty());
  EXPECT_TRUE(none.problems.empty());
}

// b.toml is made a named pipe, and c.toml is good text padded past max_rule_file_size. Neither is
// opened for parsing; each gets one bilingual problem. a.toml alone loads.
TEST(RuleFolder, APipeOrAFileTooLargeIsNotReadAndSaysWhy) {
  // A pipe would hold every start until something wrote to it; a huge file would be read whole.
  testing::TempDir dir;
  testing::write_file(dir.path() / "a.toml", good);
  ASSERT_EQ(::mkfifo((dir.path() / "b.toml").c_str(), 0600), 0);
  testing::write_file(dir.path() / "c.toml", good + "# " + std::string(max_rule_file_size, '-'));
  const RuleSites rules = load_rule_folder(dir.path());
  ASSERT_EQ(rules.sites.size(), 1u);
  ASSERT_EQ(rules.problems.size(), 2u);
  EXPECT_EQ(rules.problems[0].describe(),
            (dir.path() / "b.toml").string() + ": 不是普通文件 / not a regular file");
  EXPECT_EQ(
      rules.problems[1].describe(),
      (dir.path() / "c.toml").string() + ": 文件大于 1024 KiB / the file is larger than 1024 KiB");
}

// Each built-in site, exported and parsed again, must give back the same values. unique_links and
// reverse come back false.
TEST(RuleFile, ABuiltInSiteExportedReadsBackAsTheSameSite) {
  const SiteTable& table = built_in_sites();
  const auto steps = cleaning_steps(table);
  for (int i = 0; i < site_count; ++i) {
    SCOPED_TRACE(i);
    const std::string file = export_rule(table, i);
    std::vector<RuleProblem> problems;
    const auto site = parse_rule_file(file, "x.toml", problems);
    ASSERT_TRUE(site) << file << (problems.empty() ? "" : problems[0].describe());
    const Site& built_in = table.sites[i];
    EXPECT_EQ(site->name, built_in.name);
    EXPECT_EQ(site->host, built_in.host);
    EXPECT_EQ(site->home_page, built_in.home_page);
    EXPECT_EQ(site->catalog_method, built_in.catalog_method);
    EXPECT_EQ(site->catalog_pattern, built_in.catalog_pattern);
    EXPECT_EQ(site->link_base, built_in.link_base);
    EXPECT_EQ(site->title_pattern, built_in.title_pattern);
    EXPECT_EQ(site->slice_left, built_in.slice_left);
    EXPECT_EQ(site->slice_right, built_in.slice_right);
    EXPECT_EQ(site->left_delimiter, built_in.left_delimiter);
    EXPECT_EQ(site->right_delimiter, built_in.right_delimiter);
    EXPECT_FALSE(site->unique_links);
    EXPECT_FALSE(site->reverse);
    EXPECT_EQ(site->placeholder_below, built_in.placeholder_below);
    EXPECT_EQ(site->placeholder_phrases, built_in.placeholder_phrases);
    // The site's own cleaning steps, in order, as patterns of their exact text.
    std::size_t own = 0;
    // Adding the booleans counts the cleaning steps that belong to site i. The export must hold
    // exactly that many replace entries.
    for (const CleaningStep& step : steps) own += step.site == i;
    EXPECT_EQ(site->replace.size(), own);
  }
}

}  // namespace
}  // namespace lumetra
