// How long the book-source rules take over the pages a job reads: a catalog of 10,000 chapters
// (the list, then each row's name and link) and a 20 KB chapter (its text as paragraphs), each
// with typical Default, CSS and XPath rules. Prints the parse and the evaluation per page, and
// what building the XPath tree costs, measured in this run (best of several rounds). The parse
// is printed beside gumbo's own on the same page (its tree built without gumbo for plain pages).
//
// Usage: bench_html
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "html/html.h"
#include "html/internal.h"

namespace {

using namespace lumetra::html;
using Clock = std::chrono::steady_clock;

std::string catalog_page(int chapters) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=utf-8><title>书名_作者_站</title></head><body>"
      "<div class=header><a href=/>首页</a></div><div "
      "id=info><h1>书名</h1><p>作&nbsp;者：某人</p></div>"
      "<div class=listmain><dl id=list><dt>《书名》正文</dt>\n";
  for (int i = 1; i <= chapters; ++i)
    page += "<dd><a href=\"/book/1/" + std::to_string(100000 + i) + ".html\">第" +
            std::to_string(i) + "章 标题文字在这里</a></dd>\n";
  return page + "</dl></div><div class=footer>版权</div></body></html>";
}

std::string chapter_page() {
  std::string page =
      "<!DOCTYPE html><html><head><title>第一章</title><script>var a = 1;</script></head><body>"
      "<div class=bookname><h1>第一章 标题</h1></div><div id=content>";
  while (page.size() < 20 * 1024)
    page +=
        "&nbsp;&nbsp;&nbsp;&nbsp;他抬起头，看着远处的山，心里想着这一路走来的种种。<br /><br />\n";
  return page + "</div><div class=bottem><a href=2.html>下一章</a></div></body></html>";
}

// The page parsed by gumbo alone, as every page was before the plain pages' own builder (the
// non-ASCII runs marked first, as then).
void gumbo_parse(const std::string& page) {
  MarkedPage marked;
  Arena arena;
  if (!mark_runs(page, marked)) {
    std::string source = page;
    arena.parse(source);
    return;
  }
  GumboOutput* output = arena.parse(marked.text);
  restore_runs(output->document, marked, arena);
}

// The best of `rounds` runs of `work`, in milliseconds.
double best_ms(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

Rule rule(const char* text) {
  std::string why;
  auto parsed = Rule::parse(text, &why);
  if (!parsed) {
    std::fprintf(stderr, "bench_html: %s: %s\n", text, why.c_str());
    std::exit(2);
  }
  return *parsed;
}

struct Syntax {
  const char* name;
  Rule list, chapter_name, chapter_url, content;
};

std::size_t sink = 0;  // keeps the results alive past the optimizer

}  // namespace

int main() {
  const std::string catalog = catalog_page(10000);
  const std::string chapter = chapter_page();
  const std::string address = "http://site.test/book/1/";
  Syntax syntaxes[] = {
      {"Default", rule("class.listmain@tag.dd"), rule("tag.a@text"), rule("tag.a@href"),
       rule("id.content@html")},
      {"CSS", rule("@css:#list > dd"), rule("@css:a@text"), rule("@css:a@href"),
       rule("@css:#content@html")},
      {"XPath", rule("//dl[@id='list']/dd"), rule("//a/text()"), rule("//a/@href"),
       rule("//div[@id='content']")},
  };

  double parse_catalog =
      best_ms(5, [&] { sink += Document::parse(catalog, address)->root().tag().size(); });
  double parse_chapter =
      best_ms(50, [&] { sink += Document::parse(chapter, address)->root().tag().size(); });
  const double gumbo_catalog = best_ms(5, [&] { gumbo_parse(catalog); });
  const double gumbo_chapter = best_ms(50, [&] { gumbo_parse(chapter); });
  // What an XPath rule over a fresh page costs beyond its evaluation: the page's libxml2 tree.
  Rule count_xpath = rule("@XPath:count(//dd)");
  double first_xpath = best_ms(5,
                               [&] {
                                 auto page = Document::parse(catalog, address);
                                 sink += count_xpath.text(page->root()).size();
                               }) -
                       parse_catalog;
  auto warm = Document::parse(catalog, address);
  sink += count_xpath.text(warm->root()).size();
  double warm_xpath = best_ms(5, [&] { sink += count_xpath.text(warm->root()).size(); });

  double tree = std::max(0.0, first_xpath - warm_xpath);
  std::printf(
      "catalog page, 10000 chapters (%zu KB): parse %.1f ms (gumbo %.1f ms, %.2f x); XPath tree"
      " on first use %.1f ms (%.2f x the parse)\n",
      catalog.size() / 1024, parse_catalog, gumbo_catalog, parse_catalog / gumbo_catalog, tree,
      tree / parse_catalog);
  std::printf("chapter page (%zu KB): parse %.3f ms (gumbo %.3f ms, %.2f x)\n",
              chapter.size() / 1024, parse_chapter, gumbo_chapter, parse_chapter / gumbo_chapter);
  auto page = Document::parse(catalog, address);
  auto text = Document::parse(chapter, address);
  for (const Syntax& s : syntaxes) {
    std::size_t rows = 0;
    double per_catalog = best_ms(3, [&] {
      rows = 0;
      for (const Node& row : s.list.elements(page->root())) {
        sink += s.chapter_name.text(row).size() + s.chapter_url.text(row).size();
        ++rows;
      }
    });
    std::size_t lines = 0;
    // As a job reads a chapter: its paragraphs as lines, one after each line break.
    double per_chapter = best_ms(50, [&] {
      const std::string read = s.content.paragraph_lines(text->root());
      lines = static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    });
    std::printf(
        "%-7s rules: per catalog %.1f ms (%.2f x its parse, %zu chapters), per chapter"
        " %.3f ms (%.2f x its parse, %zu paragraphs)\n",
        s.name, per_catalog, per_catalog / parse_catalog, rows, per_chapter,
        per_chapter / parse_chapter, lines);
  }
  return sink == 0;
}
