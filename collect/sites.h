// The sites, as one table of data: the five built-in sites first, then any a reader adds from
// rule files (see rules/rules.h), all of them the same `Site` and read by the same job.
//
// Usage: `built_in_sites()` is the table of the five; a test copies it and points hosts at
// 127.0.0.1, and the program appends the reader's rule sites. `cleaning_steps(table)` gives the
// literal replacements that clean a chapter, with the watermarks built from the table's hosts.
// All texts are GBK bytes, or for a site whose pages are in another charset, that charset's
// bytes (see `Charset`).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace lumetra {

inline constexpr int site_count = 5;

// "正在手打中", "防盗章节" and the like (GBK).
std::vector<Text> default_placeholder_phrases();

enum class LinkBase {
  host,             // the site's web host, without scheme
  catalog_address,  // the catalog address exactly as typed
  none,             // the captured link alone
  page,             // resolved against the address of the page it was found on, as a browser does
};

class PageRules;  // collect/page_rules.h
std::shared_ptr<const PageRules> regex_page_rules();

// What a site's pages are written in.
enum class Charset { gbk, gb18030, utf8 };

// How a site answers a search by title (a rule file's `[search]`); a site whose `url` is empty
// has none, as the built-in five.
struct SearchRule {
  Text url;        // "{key}" stands for the reader's words, percent-encoded in the charset
  int method = 0;  // 0 GET, 1 POST
  Text body;       // POST only, with "{key}" as in `url`
  Text pattern;    // one match a result
  int link = 0;    // groups of `pattern`: the book's catalog address, its title (both
  int title = 0;   // required), the newest chapter's title and the author (0: none)
  int latest = 0;
  int author = 0;
  LinkBase link_base = LinkBase::page;
  Text none;  // a literal text on the site's own "no results" page; empty: none known
  // A book source's search may name a charset for the words and its answer, other than its
  // pages', and send headers of its own beside the site's (request lines joined by CR LF).
  std::optional<Charset> words_charset{};
  Text headers{};
};

struct Site {
  Text name;
  Text host;               // the web host, without scheme and trailing "/"
  int catalog_method = 0;  // 0 GET, 1 POST with an empty body
  Text catalog_pattern;    // group 1 the link, group 2 the title
  LinkBase link_base = LinkBase::host;
  Text title_pattern;  // group 1 the book title
  bool dispatch_before_title = false;
  Text left_delimiter, right_delimiter;
  Text home_page;

  // What the built-in five do not need; a rule file may set each.
  Charset charset = Charset::gbk;
  Text slice_left{}, slice_right{};  // only the catalog page's part between these is parsed
  Text catalog_next{};               // group 1: the catalog's next page
  Text author_pattern{};             // group 1: the book's author, from the first page
  bool unique_links = false;         // a link seen twice is kept once, at its last place
  bool reverse = false;              // the site lists the newest chapter first
  Text chapter_next{};               // group 1: the page where the chapter goes on
  std::vector<Text> remove{};        // literal texts taken out after the common cleaning
  std::vector<std::pair<Text, Text>> replace{};  // then pattern, replacement, in order
  std::vector<std::pair<Text, Text>> headers{};  // sent with every request of its jobs
  int max_in_flight = 0;                         // requests at once; 0: the worker limit
  std::filesystem::path file{};                  // the rule file; empty for a built-in site
  // A chapter text shorter than this many bytes, or holding one of these phrases, is a page the
  // site puts up before the chapter ("正在手打中"): the library fetches it again at an update.
  std::size_t placeholder_below = 100;
  std::vector<Text> placeholder_phrases = default_placeholder_phrases();
  SearchRule search{};
  // How its pages are read: by the patterns above, or by a book source's rules.
  std::shared_ptr<const PageRules> rules = regex_page_rules();
};

// Whether `text` is one of the site's placeholders rather than the chapter.
bool is_placeholder(const Site& site, std::string_view text);
// The phrase that makes `text` a placeholder; null when none does (it may still be too short).
const Text* placeholder_phrase(const Site& site, std::string_view text);

// The site's rule file as a book records where it came from: made absolute, so that an update
// run from another folder finds it; empty for a built-in site.
std::string rule_file_of(const Site& site);

struct SiteTable {
  // The five built-in sites at indexes 0-4 (`site_count`), then the rule sites.
  std::vector<Site> sites;
  // Site index 3's catalog slice (its site's `slice_left`, `slice_right`).
  Text slice_left, slice_right;
  Text wuming_mobile_host;
  // Hosts of two sites whose watermarks appear on every site's pages.
  Text xiaoshuowu_host, meikewenxue_host;

  // The site list's entry: the name, then the host in full-width parentheses.
  Text entry(int index) const;
  // Every site's entry, in site order.
  std::vector<Text> entries() const;
  int size() const { return static_cast<int>(sites.size()); }
};

const SiteTable& built_in_sites();

// How long one search of a rule site's pattern may take: a pattern that backtracks without end
// on a hostile page fails that page instead of hanging the job.
inline constexpr std::chrono::milliseconds rule_pattern_time_limit{500};

// A page body of the site as text: its bytes up to the first zero byte, for a UTF-8 site
// written as GB18030 (which holds every character, and GBK's in GBK's bytes); the book turns
// them back (the book writer's `BookIdentity::utf8`).
Text site_text(const Site& site, Bytes&& body);
// A text of the job as the site's book holds it: the site's own charset (the tester shows it so).
Bytes book_bytes(const Site& site, Text&& text);
// The site's request headers as request lines joined by CR LF.
Text request_headers(const Site& site);

// One literal replacement of the cleaning sequence; `site` -1 applies to every site.
struct CleaningStep {
  int site;
  Text find, replacement;
};
std::vector<CleaningStep> cleaning_steps(const SiteTable& table);

// "x23us.com" in full-width characters of the code page ("Ｘ２３ＵＳ．ＣＯＭ").
Text full_width(const Text& ascii);

}  // namespace lumetra
