// `lumetra --check-site FILE URL`: one rule file against one live catalog, step by step, without
// writing any book, so that a reader can write a rule by running this until it is right.
#include <cstdio>
#include <string>

#include "app/sites_option.h"
#include "collect/catalog.h"
#include "collect/chapter_pages.h"
#include "collect/cleaning.h"
#include "pattern/regex.h"
#include "text/gbk.h"
#include "web/web.h"

namespace lumetra {
namespace {

constexpr int shown_lines = 5;

std::string shown(const Text& text) {
  return gbk_to_utf8(text);
}

const char* charset_name(Charset charset) {
  return charset == Charset::gbk ? "gbk" : charset == Charset::gb18030 ? "gb18030" : "utf-8";
}

std::string pages(int n) {
  return std::to_string(n) + (n == 1 ? " page" : " pages");
}

// A step that found nothing: what to look at, on standard output with the rest.
int nothing(const std::string& what) {
  std::printf("没有找到 / found nothing: %s\n", what.c_str());
  return 1;
}

void print_row(int n, const CatalogRow& row) {
  std::printf("  %d  %s  %s\n", n, shown(row.title).c_str(), shown(row.link).c_str());
}

}  // namespace

int check_site(const std::filesystem::path& file, const std::string& address) {
  std::optional<Site> rule = read_rule_file(file);
  if (!rule) return 1;
  SiteTable table = built_in_sites();
  table.sites.push_back(std::move(*rule));
  const int index = table.size() - 1;
  const Site& site = table.sites.back();

  AttemptPolicy attempts;
  Regex regex;
  Catalog catalog(table, attempts, regex);
  std::printf("字符集 charset: %s\n", charset_name(site.charset));
  const Text typed = utf8_to_gb18030(address);
  if (!catalog.fetch(index, typed)) return nothing(shown(catalog.why_empty()));
  if ((!site.slice_left.empty() || !site.slice_right.empty()) &&
      text_between(catalog.page_text(), site.slice_left, site.slice_right).empty())
    return nothing("catalog.slice found nothing on the first page");
  const Text link_base = site.link_base == LinkBase::host              ? site.host
                         : site.link_base == LinkBase::catalog_address ? typed
                                                                       : Text();
  const int rows = catalog.parse(index, link_base);
  std::printf("目录页 catalog: %s\n", pages(catalog.pages()).c_str());
  if (rows == 0) {
    // A next page that could not be fetched empties the catalog; its reason says so.
    const Text why = catalog.why_empty();
    if (why != gbk<"目录页中没有找到章节：所选网站不对，或网站已改版">())
      return nothing(shown(why) + " (catalog.next)");
    return nothing("catalog.pattern matched nothing on " + pages(catalog.pages()));
  }
  std::printf("章节 rows: %d\n", rows);
  for (int i = 0; i < rows && i < 3; ++i) print_row(i + 1, catalog.row(i));
  if (rows > 4) std::printf("  ...\n");
  if (rows > 3) print_row(rows, catalog.row(rows - 1));
  const Text title = catalog.title(index);
  if (title.empty()) return nothing("catalog.title matched nothing");
  std::printf("书名 title: %s\n", shown(title).c_str());

  // The first chapter, as a worker takes it.
  const CatalogRow& first = catalog.row(0);
  Text page;
  const AttemptPolicy::Result fetched = attempts.fetch(
      first.link, 0,
      [&](Response& answer) {
        page = site_text(site, std::move(answer.body));
        return true;
      },
      request_headers(site));
  if (!fetched.accepted)
    return nothing("the first chapter's page: " +
                   (fetched.last.error.empty() ? "HTTP " + std::to_string(fetched.last.status())
                                               : shown(fetched.last.error)));
  if (find_text(page, site.left_delimiter) == npos)
    return nothing("chapter.start is not on the first chapter's page");
  Text cut = text_between(page, site.left_delimiter, site.right_delimiter);
  if (cut.empty()) return nothing("chapter.end does not follow chapter.start");
  const ChapterPages followed = follow_chapter_pages(
      site, attempts, page, first.link, rows > 1 ? catalog.row(1).link : Text(),
      site.left_delimiter, site.right_delimiter, cut);
  std::printf("第一章 first chapter: %s\n", pages(followed.pages).c_str());
  if (!followed.whole) return nothing("a page that chapter.next names could not be read");
  const ChapterCleaner cleaner(table);
  const Text text = cleaner.clean_twice(
      std::move(cut), [index] { return index; }, [](const Text&) {});
  if (text.empty()) return nothing("the cleaning left no text (chapter.remove, chapter.replace)");
  int lines = 0;
  for (const Text& line : split(text, "\n")) {
    const std::string readable = shown(trim_spaces(replace_all(line, "\r", "")));
    if (readable.empty()) continue;
    std::printf("  %s\n", readable.c_str());
    if (++lines == shown_lines) break;
  }
  std::printf("通过 / every step found something\n");
  return 0;
}

}  // namespace lumetra
