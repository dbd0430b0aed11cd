// `lumetra --check-site SOURCE URL`: an imported book source against one live book page, step by
// step, each failing step named by the source's rule key, as a rule file's are.
#include <cstdio>
#include <string>

#include "app/check_site_notes.h"
#include "app/sites_option.h"
#include "collect/catalog.h"
#include "collect/chapter_pages.h"
#include "collect/cleaning.h"
#include "collect/page_rules.h"
#include "pattern/regex.h"
#include "text/gbk.h"
#include "web/web.h"

namespace lumetra {
namespace {

// The job's texts of a source's site are GB18030.
std::string shown(const Text& text) {
  return gb18030_to_utf8(text);
}

// Prints on standard output with the rest of the report and returns 1, so that a failing step can
// end the check with `return nothing(...)` as its exit status.
int nothing(const std::string& what) {
  std::printf("没有找到 / found nothing: %s\n", what.c_str());
  return 1;
}

std::string pages(int n) {
  return std::to_string(n) + (n == 1 ? " page" : " pages");
}

}  // namespace

// The steps run in order (book page, title, author, catalog rows, first chapter, its further
// pages, cleaning) and the first that finds nothing ends the check with 1, naming the source's
// rule key. 0 means every step found something.
int check_source_site(const SiteTable& table, int index, const std::string& address,
                      bool all_rows) {
  const Site& site = table.sites[static_cast<std::size_t>(index)];
  const PageRules& rules = *site.rules;
  std::printf("书源 source: %s\n", shown(site.name).c_str());
  AttemptPolicy attempts;
  Regex regex;
  Catalog catalog(table, attempts, regex);
  // The address is turned into GB18030 so that it compares with `catalog_address()`. When the two
  // differ, the source's rule sent the catalog elsewhere, and a failed fetch then names
  // ruleBookInfo.tocUrl.
  const Text typed = utf8_to_gb18030(address);
  if (!catalog.fetch(index, typed))
    return nothing(shown(catalog.why_empty()) +
                   (catalog.catalog_address() == typed ? "" : " (ruleBookInfo.tocUrl)"));
  const Text title = catalog.title(index);
  if (title.empty()) return nothing("ruleBookInfo.name, and the page has no <title>");
  std::printf("书名 title: %s\n", shown(title).c_str());
  // An empty title stops the check, but an empty author only leaves its line out.
  if (const Text author = catalog.author(index); !author.empty())
    std::printf("作者 author: %s\n", shown(author).c_str());
  if (catalog.catalog_address() != typed)
    std::printf("目录页 catalog: %s\n", shown(catalog.catalog_address()).c_str());
  // An empty link base is passed, unlike for a rule file, whose base comes from its site's
  // setting.
  const int rows = catalog.parse(index, {});
  std::printf("目录 pages: %s\n", pages(catalog.pages()).c_str());
  if (rows == 0) {
    // The catalog's stock message means its pages listed no row. Any other reason means a next
    // page could not be fetched, which empties the catalog, so the failure is put on
    // ruleToc.nextTocUrl.
    const Text why = catalog.why_empty();
    if (why != gbk<"目录页中没有找到章节：所选网站不对，或网站已改版">())
      return nothing(shown(why) + " (ruleToc.nextTocUrl)");
    return nothing("ruleToc.chapterList, ruleToc.chapterUrl on " + pages(catalog.pages()));
  }
  std::printf("章节 rows: %d\n", rows);
  // Without --rows only rows 1-3 and the last are shown, with "..." before the last when there are
  // more than four. With 10 rows that prints 1, 2, 3, "...", 10. With 4 rows it prints all four
  // and no "...".
  for (int i = 0; i < rows; ++i)
    if (all_rows || i < 3 || i == rows - 1) {
      if (!all_rows && i == rows - 1 && rows > 4) std::printf("  ...\n");
      std::printf("  %d  %s  %s\n", i + 1, shown(catalog.row(i).title).c_str(),
                  shown(catalog.row(i).link).c_str());
    }

  // The first chapter, as a worker takes it.
  const CatalogRow first = catalog.row(0);
  Text page;
  // The callback accepts every answer and keeps the page text the source's rules make of it. A
  // refusal reports the HTTP status when there is no error text, else the error text.
  const AttemptPolicy::Result fetched = attempts.fetch(
      first.link, 0,
      [&](Response& answer) {
        page = rules.page_text(site, answer);
        return true;
      },
      request_headers(site));
  if (!fetched.accepted)
    return nothing("the first chapter's page: " +
                   (fetched.last.error.empty() ? "HTTP " + std::to_string(fetched.last.status())
                                               : shown(fetched.last.error)));
  Text cut = rules.chapter_cut(site, page, first.link, {}, {});
  if (cut.empty()) return nothing("ruleContent.content on the first chapter's page");
  // The second row's link goes along with the first, or nothing when the catalog has one row.
  const ChapterPages followed = follow_chapter_pages(
      site, attempts, page, first.link, rows > 1 ? catalog.row(1).link : Text(), {}, {}, cut);
  std::printf("第一章 first chapter: %s\n", pages(followed.pages).c_str());
  if (!followed.whole)
    return nothing("a page that ruleContent.nextContentUrl names could not be read");
  // The cut pages are joined by the source's rules first, then cleaned as a job cleans them. The
  // lambda names this source's index, and the last callback discards what it is given.
  const Text text = ChapterCleaner(table).clean_twice(
      rules.chapter_joined(site, std::move(cut)), [index] { return index; }, [](const Text&) {});
  if (text.empty()) return nothing("ruleContent.replaceRegex and the cleaning left no text");
  // The bytes are as the book will hold them, title then text, shown with a margin and every
  // control character drawn.
  const Bytes chapter = book_bytes(site, Text(first.title)) + book_bytes(site, Text(text));
  const std::string drawn = drawn_exactly(chapter);
  std::fwrite(drawn.data(), 1, drawn.size(), stdout);
  std::printf("通过 / every step found something\n");
  return 0;
}

}  // namespace lumetra
