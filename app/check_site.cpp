// `lumetra --check-site FILE URL`: one rule file (or an imported source, by name) against one live
// catalog, step by step, without writing any book, so that a reader can write a rule by running
// this until it is right.
#include <algorithm>
#include <cstdio>
#include <map>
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

// A page a pattern could not search is no "found nothing": the key, why and on which page.
int unsearched(const SearchProblem& problem) {
  std::printf("%s\n", describe(problem).c_str());
  return 1;
}

// The catalog's rows: every one with `all_rows`, else the first three and the last; `as_utf8`
// reads the site's texts.
void print_rows(const Catalog& catalog, int rows, bool all_rows,
                std::string (*as_utf8)(const Text&)) {
  std::printf("章节 rows: %d\n", rows);
  for (int i = 0; i < rows; ++i)
    if (all_rows || i < 3 || i == rows - 1) {
      if (!all_rows && i == rows - 1 && rows > 4) std::printf("  ...\n");
      std::printf("  %d  %s  %s\n", i + 1, as_utf8(catalog.row(i).title).c_str(),
                  as_utf8(catalog.row(i).link).c_str());
    }
}

// The first chapter's page as a worker takes it; false, after saying why, when it cannot be had.
bool first_chapter_page(const Site& site, AttemptPolicy& attempts, const Text& link, Text& page) {
  const AttemptPolicy::Result fetched = attempts.fetch(
      link, 0,
      [&](Response& answer) {
        page = site.rules->page_text(site, answer);
        return true;
      },
      request_headers(site));
  if (fetched.accepted) return true;
  nothing("the first chapter's page: " + (fetched.last.error.empty()
                                              ? "HTTP " + std::to_string(fetched.last.status())
                                              : shown(fetched.last.error)));
  return false;
}

// Why the catalog has no row when a next page could not be fetched (which empties it); empty
// when its pages simply list none.
std::string lost_page(const Catalog& catalog) {
  const Text why = catalog.why_empty();
  return why == gbk<"目录页中没有找到章节：所选网站不对，或网站已改版">() ? std::string()
                                                                          : shown(why);
}

// A source site's texts are GB18030.
std::string shown_gb18030(const Text& text) {
  return gb18030_to_utf8(text);
}

// Something that will not stop the book but makes it other than its rule's writer may think.
int warnings = 0;
void warn(const std::string& what) {
  std::printf("注意 / warning: %s\n", what.c_str());
  ++warnings;
}

std::string times(int n) {
  return n == 1 ? "once" : n == 2 ? "twice" : std::to_string(n) + " times";
}

// The links the catalog pages list more than once, and where the book keeps each: `listed` are
// the rows as the pages list them, `rows` the book's, as the catalog made them.
void note_repeated_links(const Site& site, const std::vector<CatalogRow>& listed,
                         const std::vector<CatalogRow>& rows, bool all_rows) {
  std::map<Text, int> count;
  std::vector<const Text*> repeated;  // in the order they are first listed
  for (const CatalogRow& row : listed)
    if (++count[row.link] == 2) repeated.push_back(&row.link);
  if (repeated.empty()) return;
  std::map<Text, std::vector<int>> kept;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (count[rows[i].link] > 1) kept[rows[i].link].push_back(static_cast<int>(i) + 1);
  warn(std::to_string(repeated.size()) + (repeated.size() == 1 ? " link is" : " links are") +
       " listed more than once; " +
       (site.unique_links ? "the book keeps each once, at its last place (catalog.unique)"
                          : "the book keeps each at every place (catalog.unique = false)") +
       "; catalog.slice can leave a block of newest chapters out:");
  constexpr std::size_t shown_repeats = 10;
  for (std::size_t i = 0; i < repeated.size() && (all_rows || i < shown_repeats); ++i) {
    const std::vector<int>& at = kept[*repeated[i]];
    std::string places;
    for (int place : at) places += (places.empty() ? "" : ", ") + std::to_string(place);
    const Text& title = at.empty() ? Text() : rows[static_cast<std::size_t>(at[0] - 1)].title;
    std::printf("  %s  listed %s, kept as row%s %s  %s\n", shown(title).c_str(),
                times(count[*repeated[i]]).c_str(), at.size() == 1 ? "" : "s", places.c_str(),
                shown(*repeated[i]).c_str());
  }
  if (!all_rows && repeated.size() > shown_repeats)
    std::printf("  ... %zu more (--rows shows all)\n", repeated.size() - shown_repeats);
}

void note_backwards(const std::vector<CatalogRow>& rows) {
  std::vector<Text> titles;
  for (const CatalogRow& row : rows) titles.push_back(row.title);
  const Backwards back = numbers_backwards(titles);
  if (back.count == 0) return;
  // The pair is the first numbered row after `first`.
  std::size_t next = static_cast<std::size_t>(back.first) + 1;
  while (next < rows.size() && !chapter_number(rows[next].title)) ++next;
  warn("chapter numbers go backwards " + times(back.count) + ", first at row " +
       std::to_string(back.first + 1) + " \"" +
       shown(rows[static_cast<std::size_t>(back.first)].title) + "\" then row " +
       std::to_string(next + 1) + " \"" + shown(rows[next].title) + "\"");
}

// The site's own cleaning steps (`remove`, then `replace`) that changed nothing on `cut`: each is
// tried after those before it, with the cleaner the job uses.
void note_idle_steps(const SiteTable& table, int index, const Text& cut, int page_count) {
  const Site& site = table.sites[static_cast<std::size_t>(index)];
  const std::size_t removes = site.remove.size(), steps = removes + site.replace.size();
  if (steps == 0) return;
  SiteTable trial = table;
  Site& own = trial.sites[static_cast<std::size_t>(index)];
  auto cleaned = [&](std::size_t k) {
    own.remove.assign(site.remove.begin(), site.remove.begin() + std::min(k, removes));
    own.replace.assign(site.replace.begin(),
                       site.replace.begin() + (k > removes ? k - removes : 0));
    return ChapterCleaner(trial).clean_twice(
        cut, [index] { return index; }, [](const Text&) {});
  };
  Text before = cleaned(0);
  for (std::size_t k = 1; k <= steps; ++k) {
    Text after = cleaned(k);
    if (after == before) {
      const bool remove = k <= removes;
      const std::string key = remove ? "chapter.remove[" + std::to_string(k - 1) + "]"
                                     : "chapter.replace[" + std::to_string(k - 1 - removes) + "]";
      const Text& what = remove ? site.remove[k - 1] : site.replace[k - 1 - removes].first;
      warn(key + " '" + shown(what) + "' changed nothing on the first chapter's " +
           pages(page_count) + " (it runs after the cleaning every site takes)");
    }
    before = std::move(after);
  }
}

}  // namespace

int check_site(const std::filesystem::path& file, const std::string& address, bool all_rows) {
  warnings = 0;
  std::error_code missing;
  if (!std::filesystem::exists(file, missing)) {
    const LoadedSites loaded = load_sites();
    const std::optional<int> source = find_site(file.string(), loaded.table);
    if (source && *source >= loaded.first_source)
      return check_source_site(loaded.table, *source, address, all_rows);
  }
  std::optional<Site> rule = read_rule_file(file);
  if (!rule) return 1;
  SiteTable table = built_in_sites();
  // Beside the site, the same site keeping every row as its pages list them, in their order:
  // what its catalog made of them shows against it.
  table.sites.push_back(*rule);
  rule->unique_links = rule->reverse = false;
  table.sites.push_back(std::move(*rule));
  const int index = table.size() - 2;
  const Site& site = table.sites[static_cast<std::size_t>(index)];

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
  if (rows == 0 && catalog.search_problem()) return unsearched(catalog.search_problem());
  if (rows == 0) {
    if (const std::string lost = lost_page(catalog); !lost.empty())
      return nothing(lost + " (catalog.next)");
    return nothing("catalog.pattern matched nothing on " + pages(catalog.pages()));
  }
  print_rows(catalog, rows, all_rows, shown);
  std::vector<CatalogRow> rows_kept;
  for (int i = 0; i < rows; ++i) rows_kept.push_back(catalog.row(i));
  const Text title = catalog.title(index);
  if (catalog.search_problem()) return unsearched(catalog.search_problem());
  if (title.empty()) return nothing("catalog.title matched nothing");
  std::printf("书名 title: %s\n", shown(title).c_str());
  if (!site.author_pattern.empty()) {
    const Text author = catalog.author(index);
    if (author.empty()) return nothing("catalog.author matched nothing");
    std::printf("作者 author: %s\n", shown(author).c_str());
  }
  if (!site.unique_links) {
    note_repeated_links(site, rows_kept, rows_kept, all_rows);
  } else {
    // The pages once more, as they list the rows (the catalog of the book stays as it is).
    Catalog listing(table, attempts, regex);
    if (listing.fetch(index, typed)) {
      const int n = listing.parse(index + 1, link_base);
      std::vector<CatalogRow> listed;
      for (int i = 0; i < n; ++i) listed.push_back(listing.row(i));
      note_repeated_links(site, listed, rows_kept, all_rows);
    }
  }
  note_backwards(rows_kept);

  // The first chapter, as a worker takes it.
  const CatalogRow& first = catalog.row(0);
  Text page;
  if (!first_chapter_page(site, attempts, first.link, page)) return 1;
  if (find_text(page, site.left_delimiter) == npos)
    return nothing("chapter.start is not on the first chapter's page");
  Text cut = text_between(page, site.left_delimiter, site.right_delimiter);
  if (cut.empty()) return nothing("chapter.end does not follow chapter.start");
  const ChapterPages followed = follow_chapter_pages(
      site, attempts, page, first.link, rows > 1 ? catalog.row(1).link : Text(),
      site.left_delimiter, site.right_delimiter, cut);
  std::printf("第一章 first chapter: %s\n", pages(followed.pages).c_str());
  if (followed.unsearched != Regex::Failure::none)
    return unsearched(
        {"chapter.next", followed.pages, followed.unsearched, rule_pattern_time_limit});
  if (!followed.whole) return nothing("a page that chapter.next names could not be read");
  const ChapterCleaner cleaner(table);
  const Text text = cleaner.clean_twice(
      cut, [index] { return index; }, [](const Text&) {});
  if (text.empty()) return nothing("the cleaning left no text (chapter.remove, chapter.replace)");
  // As the book will hold it: the title, the text straight after it, in the site's charset.
  const Bytes title_bytes = book_bytes(site, Text(first.title));
  const Bytes text_bytes = book_bytes(site, Text(text));
  const Bytes chapter = title_bytes + text_bytes;
  const std::string drawn =
      drawn_exactly(site.charset == Charset::utf8 ? chapter : gbk_to_utf8(chapter));
  std::fwrite(drawn.data(), 1, drawn.size(), stdout);
  const LineEnds ends = line_ends(chapter);
  std::printf(
      "字节 bytes: %zu as the book holds them (%s): title %zu, text %zu; lines end in CR LF "
      "%d, LF %d\n",
      chapter.size(), charset_name(site.charset), title_bytes.size(), text_bytes.size(), ends.crlf,
      ends.lf);
  note_idle_steps(table, index, cut, followed.pages);
  if (const TagsLeft tags = tags_left(text); tags.count > 0)
    warn("HTML tags left in the cleaned text: " + shown(Text(tags.first)) +
         (tags.count > 1 ? " and " + std::to_string(tags.count - 1) + " more" : "") +
         " (chapter.replace can take them out)");
  if (is_placeholder(site, text)) {
    const Text* phrase =
        text.size() < site.placeholder_below ? nullptr : placeholder_phrase(site, text);
    const std::string why = phrase ? "holds \"" + shown(*phrase) + "\" (chapter.placeholder)"
                                   : "fewer than chapter.placeholder_below = " +
                                         std::to_string(site.placeholder_below) + " bytes";
    warn("the first chapter's text is a placeholder by the site's rules: " + why +
         "; lumetra --update fetches such a chapter again");
  }
  std::printf("通过 / every step found something");
  if (warnings > 0) std::printf(", %d %s", warnings, warnings == 1 ? "warning" : "warnings");
  std::printf("\n");
  return 0;
}

// A book source, step by step: each failing step names the source's rule key.
int check_source_site(const SiteTable& table, int index, const std::string& address,
                      bool all_rows) {
  const Site& site = table.sites[static_cast<std::size_t>(index)];
  const PageRules& rules = *site.rules;
  std::printf("书源 source: %s\n", shown_gb18030(site.name).c_str());
  AttemptPolicy attempts;
  Regex regex;
  Catalog catalog(table, attempts, regex);
  const Text typed = utf8_to_gb18030(address);
  if (!catalog.fetch(index, typed))
    return nothing(shown(catalog.why_empty()) +
                   (catalog.catalog_address() == typed ? "" : " (ruleBookInfo.tocUrl)"));
  const Text title = catalog.title(index);
  if (title.empty()) return nothing("ruleBookInfo.name, and the page has no <title>");
  std::printf("书名 title: %s\n", shown_gb18030(title).c_str());
  if (const Text author = catalog.author(index); !author.empty())
    std::printf("作者 author: %s\n", shown_gb18030(author).c_str());
  if (catalog.catalog_address() != typed)
    std::printf("目录页 catalog: %s\n", shown_gb18030(catalog.catalog_address()).c_str());
  const int rows = catalog.parse(index, {});
  std::printf("目录 pages: %s\n", pages(catalog.pages()).c_str());
  if (rows == 0) {
    if (const std::string lost = lost_page(catalog); !lost.empty())
      return nothing(lost + " (ruleToc.nextTocUrl)");
    return nothing("ruleToc.chapterList, ruleToc.chapterUrl on " + pages(catalog.pages()));
  }
  print_rows(catalog, rows, all_rows, shown_gb18030);

  // The first chapter, as a worker takes it.
  const CatalogRow first = catalog.row(0);
  Text page;
  if (!first_chapter_page(site, attempts, first.link, page)) return 1;
  Text cut = rules.chapter_cut(site, page, first.link, {}, {});
  if (cut.empty()) return nothing("ruleContent.content on the first chapter's page");
  const ChapterPages followed = follow_chapter_pages(
      site, attempts, page, first.link, rows > 1 ? catalog.row(1).link : Text(), {}, {}, cut);
  std::printf("第一章 first chapter: %s\n", pages(followed.pages).c_str());
  if (!followed.whole)
    return nothing("a page that ruleContent.nextContentUrl names could not be read");
  const Text text = ChapterCleaner(table).clean_twice(
      rules.chapter_joined(site, std::move(cut)), [index] { return index; }, [](const Text&) {});
  if (text.empty()) return nothing("ruleContent.replaceRegex and the cleaning left no text");
  const Bytes chapter = book_bytes(site, Text(first.title)) + book_bytes(site, Text(text));
  const std::string drawn = drawn_exactly(chapter);
  std::fwrite(drawn.data(), 1, drawn.size(), stdout);
  std::printf("通过 / every step found something\n");
  return 0;
}

}  // namespace lumetra
