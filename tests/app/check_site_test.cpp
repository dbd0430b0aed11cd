// The rule tester, `lumetra --check-site`, run as a child process against rule sites on
// 127.0.0.1: every row with --rows, the notes on what would make the book other than meant, and
// the first chapter exactly as the book holds it. Then where a title puts its chapter.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/check_site_notes.h"
#include "tests/collect/site_server.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "text/text.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ChildResult;
using testing::SiteServer;

const fs::path lumetra_executable = LUMETRA_EXECUTABLE;

// A rule that reads the pages `catalog` and `chapter_page` make.
const std::string rule = R"toml(name = "试"
host = "127.0.0.1"
[catalog]
pattern = '<li><a href="([^"]+)">([^<]*)</a></li>'
title = '<h1>([^<]+)</h1>'
[chapter]
start = '<div id="text">'
end = '</div>'
)toml";

// A list of chapters as the catalog page shows them (UTF-8): the link "cN.html" and its title.
std::string entries(const std::vector<std::pair<int, std::string>>& chapters) {
  std::string out;
  for (const auto& [n, title] : chapters)
    out += "<li><a href=\"c" + std::to_string(n) + ".html\">" + title + "</a></li>\r\n";
  return out;
}

std::vector<std::pair<int, std::string>> numbered(int from, int to) {
  std::vector<std::pair<int, std::string>> out;
  for (int n = from; n <= to; ++n) out.push_back({n, "第" + std::to_string(n) + "章 甲"});
  return out;
}

// A site of one book under /b/, and a folder for the rule file and the books.
struct Site {
  SiteServer server;
  testing::TempDir dir;

  std::string address() const { return server.url("/b/"); }
  std::string link(int n) const { return server.url("/b/c" + std::to_string(n) + ".html"); }
  // The catalog page (UTF-8 `body`, sent as GBK unless `utf8`).
  void catalog(const std::string& body, const std::string& path = "/b/", bool utf8 = false) {
    const std::string page = "<html><h1>书</h1>\r\n" + body + "</html>\r\n";
    server.put(path, utf8 ? page : utf8_to_gbk(page));
  }
  void chapter(int n, const std::string& text, bool utf8 = false) {
    const std::string page = "<html><div id=\"text\">" + text + "</div></html>\r\n";
    server.put("/b/c" + std::to_string(n) + ".html", utf8 ? page : utf8_to_gbk(page));
  }
  fs::path write_rule(const std::string& toml) const {
    const fs::path file = dir.path() / "sites" / "shi.toml";
    fs::create_directories(file.parent_path());
    testing::write_file(file, toml);
    return file;
  }
  ChildResult run(const std::vector<std::string>& args) const {
    return ChildProcess(lumetra_executable, args,
                        testing::environment({"DISPLAY", "WAYLAND_DISPLAY", "HOME",
                                              "XDG_CONFIG_HOME", "XDG_DATA_HOME", "LC_ALL"},
                                             {"HOME=" + dir.path().string(), "LC_ALL=C"}))
        .wait();
  }
  ChildResult check(const std::string& toml, const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"--check-site", write_rule(toml).string(), address()};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  }
};

// The lines of `out` from the one that starts with `first` up to the one before `end`.
std::vector<std::string> lines_between(const std::string& out, const std::string& first,
                                       const std::string& end) {
  std::vector<std::string> lines;
  bool in = false;
  for (const std::string& line : split(out, "\n")) {
    if (line.starts_with(end) && in) break;
    in = in || line.starts_with(first);
    if (in) lines.push_back(line);
  }
  return lines;
}

std::string with(std::string text, const std::string& after, const std::string& added) {
  const std::size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  return text.insert(at + after.size(), added);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(CheckSite, ListsEveryRowWithRowsAndTheFirstThreeAndTheLastWithout) {
  Site site;
  site.catalog(entries(numbered(1, 6)));
  site.chapter(1, std::string(200, 'x'));
  std::vector<std::string> all = {"章节 rows: 6"};
  for (int n = 1; n <= 6; ++n)
    all.push_back("  " + std::to_string(n) + "  第" + std::to_string(n) + "章 甲  " + site.link(n));

  const ChildResult every = site.check(rule, {"--rows"});
  EXPECT_EQ(every.status, 0) << every.out << every.err;
  EXPECT_EQ(lines_between(every.out, "章节 rows:", "书名 title:"), all) << every.out;

  const ChildResult some = site.check(rule);
  EXPECT_EQ(some.status, 0) << some.out << some.err;
  EXPECT_EQ(lines_between(some.out, "章节 rows:", "书名 title:"),
            (std::vector<std::string>{all[0], all[1], all[2], all[3], "  ...", all[6]}))
      << some.out;
  EXPECT_EQ(some.out.find("注意"), std::string::npos) << some.out;

  // Without --check-site, --rows is a mistake of usage.
  EXPECT_EQ(site.run({"--rows", "--site", "1", site.address()}).status, 2);
}

// The reader's catalog: three pages, each beginning with a block of the newest chapters
// ("最新章节", newest first) above its part of the full list. Kept at its last place, a link of
// the block on the last page that the last page's list does not hold lands out of order.
TEST(CheckSite, NotesRepeatedLinksWhereTheBookKeepsThemAndNumbersThatGoBackwards) {
  Site site;
  const std::string newest =
      "<div>最新章节<ul>\r\n" +
      entries(
          {{9, "第9章 甲"}, {8, "第8章 甲"}, {7, "第7章 甲"}, {6, "第6章 甲"}, {5, "第5章 甲"}}) +
      "</ul></div>\r\n";
  for (int page = 1; page <= 3; ++page) {
    const std::string next =
        page < 3 ? "<a href=\"p" + std::to_string(page + 1) + ".html\">下一页</a>\r\n" : "";
    site.catalog(newest + "<ul id=\"list\">\r\n" + entries(numbered(3 * page - 2, 3 * page)) +
                     "</ul>\r\n" + next,
                 page == 1 ? "/b/" : "/b/p" + std::to_string(page) + ".html");
  }
  for (int n = 1; n <= 9; ++n) site.chapter(n, std::string(200, 'x'));
  const std::string paged =
      with(rule, "title = '<h1>([^<]+)</h1>'\n", "next = '<a href=\"([^\"]+)\">下一页</a>'\n");

  const ChildResult found = site.check(paged, {"--rows"});
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  std::vector<std::string> rows = {"章节 rows: 9"};
  int place = 0;
  for (int n : {1, 2, 3, 4, 6, 5, 7, 8, 9})
    rows.push_back("  " + std::to_string(++place) + "  第" + std::to_string(n) + "章 甲  " +
                   site.link(n));
  EXPECT_EQ(lines_between(found.out, "章节 rows:", "书名 title:"), rows) << found.out;
  std::vector<std::string> repeated = {
      "注意 / warning: 5 links are listed more than once; the book keeps each once, at its last "
      "place (catalog.unique); catalog.slice can leave a block of newest chapters out:"};
  for (auto [n, row] : std::vector<std::pair<int, int>>{{9, 9}, {8, 8}, {7, 7}, {6, 5}, {5, 6}})
    repeated.push_back("  第" + std::to_string(n) + "章 甲  listed 4 times, kept as row " +
                       std::to_string(row) + "  " + site.link(n));
  EXPECT_EQ(lines_between(found.out, "注意 / warning: 5 links", "注意 / warning: chapter"),
            repeated)
      << found.out;
  EXPECT_NE(found.out.find("注意 / warning: chapter numbers go backwards once, first at row 5 "
                           "\"第6章 甲\" then row 6 \"第5章 甲\"\n"),
            std::string::npos)
      << found.out;
  EXPECT_NE(found.out.find("通过 / every step found something, 2 warnings\n"), std::string::npos);

  // Without `unique` every place is kept; with a `slice` around the full list (on every page),
  // the book is in order and nothing is noted.
  const ChildResult twice = site.check(with(paged, "[catalog]\n", "unique = false\n"));
  EXPECT_EQ(twice.status, 0) << twice.out;
  EXPECT_NE(twice.out.find("章节 rows: 24\n"), std::string::npos) << twice.out;
  EXPECT_NE(twice.out.find("the book keeps each at every place (catalog.unique = false)"),
            std::string::npos)
      << twice.out;
  EXPECT_NE(twice.out.find("  第5章 甲  listed 4 times, kept as rows 5, 13, 15, 21  "),
            std::string::npos)
      << twice.out;
  const ChildResult sliced =
      site.check(with(paged, "[catalog]\n", "slice = ['<ul id=\"list\">', '</ul>']\n"));
  EXPECT_EQ(sliced.status, 0);
  EXPECT_NE(sliced.out.find("章节 rows: 9\n"), std::string::npos) << sliced.out;
  EXPECT_EQ(sliced.out.find("注意"), std::string::npos) << sliced.out;
}

TEST(CheckSite, NotesCleaningStepsThatChangedNothingTagsLeftAndPlaceholders) {
  Site site;
  site.catalog(entries(numbered(1, 2)));
  // Paragraphs as the reader's site writes them: the cleaning every site takes has removed
  // "<p>" before the rule's own steps run, but not "</p>".
  site.chapter(1,
               "<p>　　他停下来，望着远处的灯火，心里说不出是什么滋味。</p>\r\n"
               "<p>　　风从林子里吹过来<span class=\"w\">水印</span>，带着一点潮湿的气息。</p>\r\n"
               "<p>　　天亮之前还得赶到镇上。</p>\r\n");
  const std::string good = "replace = [['</p>', ''], ['<span[^>]*>[^<]*</span>', '']]\n";
  struct Case {
    std::string added;  // to the rule's [chapter]
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {good, {}},
      {"", {"HTML tags left in the cleaned text: </p> and 4 more"}},
      {"replace = [['<p>([^<]*)</p>', '$1']]\n",
       {"chapter.replace[0] '<p>([^<]*)</p>' changed nothing on the first chapter's 1 page",
        "HTML tags left in the cleaned text: </p> and 4 more"}},
      {"remove = [\"水印\", \"本章未完\"]\n" + good,
       {"chapter.remove[1] '本章未完' changed nothing on the first chapter's 1 page"}},
      {"replace = [['</p>', ''], ['<span[^>]*>', ''], ['</span>', ''], ['<b>', '']]\n",
       {"chapter.replace[3] '<b>' changed nothing"}},
      {"placeholder = [\"潮湿\"]\n" + good,
       {"the first chapter's text is a placeholder by the site's rules: holds \"潮湿\" "
        "(chapter.placeholder)"}},
      {"placeholder_below = 100000\n" + good,
       {"placeholder by the site's rules: fewer than chapter.placeholder_below = 100000 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added);
    const ChildResult tried = site.check(rule + c.added);
    EXPECT_EQ(tried.status, 0) << tried.out << tried.err;
    std::vector<std::string> noted;
    for (const std::string& line : split(tried.out, "\n"))
      if (line.starts_with("注意 / warning: ")) noted.push_back(line);
    ASSERT_EQ(noted.size(), c.notes.size()) << tried.out;
    for (std::size_t i = 0; i < noted.size(); ++i)
      EXPECT_NE(noted[i].find(c.notes[i]), std::string::npos) << noted[i];
    EXPECT_NE(tried.out.find(c.notes.empty() ? "通过 / every step found something\n"
                                             : "通过 / every step found something, "),
              std::string::npos)
        << tried.out;
  }
}

// The chapter as the book holds it, byte for byte: the text straight after the title, its
// leading ideographic spaces and blank lines, a tab and a lone CR drawn as what they are, and the
// size of the book's bytes, checked against the book a job with the same rule writes.
TEST(CheckSite, ShowsTheFirstChapterExactlyAsTheBookHoldsIt) {
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf-8" : "gbk");
    Site site;
    // An emoji stands beyond GBK: only a UTF-8 site's book holds it.
    const std::string odd = utf8 ? "😀" : "";
    site.catalog("<p>作者：张三</p>\r\n" + entries({{1, "第1章 夜路"}}), "/b/", utf8);
    site.chapter(1, "\r\n　　他停下来" + odd + "。\r\n\r\n　　风\t吹\r过来。\r\n", utf8);
    const std::string toml =
        with(with(rule, "host = \"127.0.0.1\"\n", utf8 ? "charset = \"utf-8\"\n" : ""),
             "title = '<h1>([^<]+)</h1>'\n", "author = '作者：([^<]+)<'\n");
    const ChildResult tried = site.check(toml);
    EXPECT_EQ(tried.status, 0) << tried.out << tried.err;
    EXPECT_NE(tried.out.find("书名 title: 书\n作者 author: 张三\n"), std::string::npos)
        << tried.out;
    // An author pattern that finds nothing is a step that found nothing.
    const ChildResult no_author = site.check(replaced(toml, "作者：", "著者："));
    EXPECT_EQ(no_author.status, 1);
    EXPECT_NE(no_author.out.find("没有找到 / found nothing: catalog.author matched nothing\n"),
              std::string::npos)
        << no_author.out;

    const ChildResult job = site.run({"--sites", (site.dir.path() / "sites").string(), "--site",
                                      "试", "--folder", site.dir.path().string(), site.address()});
    ASSERT_EQ(job.status, 0) << job.out << job.err;
    const std::string book = testing::read_file(site.dir.path() / "小说下载" / "书.txt");
    const std::string chapter =
        "第1章 夜路\r\n　　他停下来" + odd + "。\r\n\r\n　　风\t吹\r过来。\r\n";
    EXPECT_EQ(book, utf8 ? chapter : utf8_to_gbk(chapter));
    const std::size_t title =
        utf8 ? std::string("第1章 夜路").size() : utf8_to_gbk("第1章 夜路").size();
    const std::string shown =
        "第一章 first chapter: 1 page\n"
        "  │第1章 夜路\n"
        "  │　　他停下来" +
        odd +
        "。\n"
        "  │\n"
        "  │　　风␉吹␍过来。\n"
        "  │\n"
        "字节 bytes: " +
        std::to_string(book.size()) + " as the book holds them (" + (utf8 ? "utf-8" : "gbk") +
        "): title " + std::to_string(title) + ", text " + std::to_string(book.size() - title) +
        "; lines end in CR LF 4, LF 0\n";
    EXPECT_NE(tried.out.find(shown), std::string::npos) << tried.out;
  }
}

TEST(CheckSite, AnImportedSourceByNameEachStepOrTheRuleKeyThatFoundNothing) {
  Site site;
  site.catalog(entries(numbered(1, 2)));
  site.chapter(1, "第一段<br>第二段&amp;" + std::string(120, 'x'));
  struct Case {
    const char* chapter_list;
    const char* content;
    int status;
    std::string shown;
  };
  const Case cases[] = {
      {"tag.li", "id.text@html", 0, "  │第1章 甲\n  │第一段\n  │第二段&xx"},
      {"tag.ol", "id.text@html", 1, "没有找到 / found nothing: ruleToc.chapterList"},
      {"tag.li", "id.nope@html", 1, "没有找到 / found nothing: ruleContent.content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chapter_list + std::string(" ") + c.content);
    const fs::path collection = site.dir.path() / ".config/lumetra/sources/test.json";
    fs::create_directories(collection.parent_path());
    testing::write_file(collection,
                        R"([{"bookSourceName": "试源", "bookSourceUrl": ")" + site.server.url("/") +
                            R"(", "bookSourceType": 0,
        "ruleBookInfo": {"name": "tag.h1@text"},
        "ruleToc": {"chapterList": ")" +
                            c.chapter_list +
                            R"(", "chapterName": "tag.a@text", "chapterUrl": "tag.a@href"},
        "ruleContent": {"content": ")" +
                            c.content + R"("}}])");
    const ChildResult result = site.run({"--check-site", "试源", site.address()});
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_NE(result.out.find("书名 title: 书\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.shown), std::string::npos) << result.out;
  }
}

TEST(CheckSite, TitlesPutTheirChapterByChineseOrArabicNumeralsOrALeadingNumber) {
  struct Case {
    std::string title;
    long volume, number;  // -1: no number
  };
  const std::vector<Case> cases = {
      {"第1章 夜路", 0, 1},       {"第０１８章", 0, 18},
      {"第十章", 0, 10},          {"第十二回 归来", 0, 12},
      {"第二十节", 0, 20},        {"第一百零五章", 0, 105},
      {"第一千零一章", 0, 1001},  {"第两万三千章", 0, 23000},
      {"第二〇一章", 0, 201},     {"第三卷 第九章 风", 3, 9},
      {"第一部 第十一章", 1, 11}, {"18. 夜路", 0, 18},
      {"　０２ 风", 0, 2},        {"序章", 0, -1},
      {"第一卷 归来", 0, -1},     {"番外 第三者", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::optional<ChapterNumber> n = chapter_number(utf8_to_gbk(c.title));
    if (c.number < 0) {
      EXPECT_FALSE(n);
      continue;
    }
    ASSERT_TRUE(n);
    EXPECT_EQ(n->volume, c.volume);
    EXPECT_EQ(n->number, c.number);
  }
  auto backwards = [](const std::vector<std::string>& titles) {
    std::vector<Text> gbk;
    for (const std::string& t : titles) gbk.push_back(utf8_to_gbk(t));
    const Backwards b = numbers_backwards(gbk);
    return std::pair{b.count, b.first};
  };
  EXPECT_EQ(backwards({"第一章", "第二章", "第十一章", "第十章", "第十二章"}), std::pair(1, 2));
  // A new volume starts its numbers again; titles without a number are passed over.
  EXPECT_EQ(backwards({"第一卷 第一章", "第二章", "序", "第二卷 第一章", "第二章"}),
            std::pair(0, -1));
  EXPECT_EQ(backwards({"3 风", "楔子", "2 风", "1 风"}), std::pair(2, 0));
}

}  // namespace
}  // namespace lumetra
