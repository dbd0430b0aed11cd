// Finding a book by its title on every site at once: each site's `[search]` rule asked with the
// reader's words, all sites together, each within one time limit; their answers parsed into
// results, then ranked and grouped.
//
// Usage: `search_sites(table, sites, words, options, on_site)` asks the sites (indexes into the
// table; those without a search rule are left out) and calls `on_site` once per site as its
// answer comes, or at the time limit for a site that gave none; it returns once every site has
// been reported, with the results ranked (`rank_results`). `search_request` builds one site's
// request, `read_search_page` reads one answer: both are what `search_sites` does for a site, for
// `--check-site FILE --search`. `search_json` writes a report as scripts and the window read it.
// Results and statuses hold UTF-8, whatever the site's charset, so that sites of different
// charsets compare and group.
//
// Failure shows as a site's status, never thrown: words its charset cannot write
// (`SearchStatus::encode`, no request sent), no connection, no answer in time, an HTTP error,
// a page that holds the site's "no results" text, or one its pattern does not match.
//
// Threads: `search_sites` blocks its caller and runs one thread a site; `on_site` is called on
// those threads (and on the caller's at the time limit), one call at a time, never after
// `search_sites` has returned. Everything else may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/sites.h"
#include "text/text.h"

namespace lumetra {

class RequestCancel;

enum class SearchStatus {
  ok,        // results
  none,      // the page holds the rule's `none` text
  no_match,  // the pattern matched nothing otherwise: the site's layout may have changed
  timeout,   // no whole answer within the time limit
  http,      // an answer, of a status other than 2xx
  connect,   // no connection, or it broke off
  encode,    // the charset cannot write the words: nothing was sent
};

// "ok", "none", "no-match", ... as `--json` writes them.
const char* status_name(SearchStatus status);

struct SearchResult {
  std::string title{}, author{}, latest{};  // UTF-8; author and latest "" when the rule has none
  std::string url{};                        // the book's catalog address (http or https)
  int site = 0;                             // index into the table
  int group = 0;  // results of the same title and author share one, in ranked order from 0
};

struct SiteOutcome {
  int site = 0;
  SearchStatus status = SearchStatus::ok;
  int http_status = 0;  // for `SearchStatus::http`
  double seconds = 0;   // from the start of the search to the answer (or the time limit)
  std::vector<SearchResult> results{};
};

// What a site gave nothing, as a person reads it (UTF-8): "超时", "HTTP 403", "无法连接",
// "无法编码关键词", "没有结果", "页面没有匹配（search.pattern）"; empty for `ok`.
std::string status_text(const SiteOutcome& outcome);

// One site's request: the rule's address and body with the words put in.
struct SearchRequest {
  Text url;
  int method = 0;  // 0 GET, 1 POST
  Text body{};
};
// None when the site's charset cannot write `words` (UTF-8).
std::optional<SearchRequest> search_request(const Site& site, std::string_view words);

// The words as the site's charset writes them, each byte but A-Z a-z 0-9 - . _ ~ as %XX; none
// when the charset cannot write them.
std::optional<std::string> percent_encoded(Charset charset, std::string_view words);

// Reads one whole answer (its status 2xx, the body as received, the address it came from after
// redirects, its header block, which may name its charset) into `outcome`'s status and results.
// A page on which the search pattern finds nothing but the site's catalog pattern finds chapters
// is the one book the site found: its title from `[catalog] title`, its address that page's.
void read_search_page(const Site& site, int index, Bytes body, const Text& final_url,
                      SiteOutcome& outcome, const Text& head = {});

struct SearchOptions {
  std::chrono::milliseconds time_limit{10000};
  Text proxy{};                     // "host:port" every request goes through; empty: direct
  RequestCancel* cancel = nullptr;  // ends the search early; the sites not yet answered time out
};

struct SearchReport {
  std::vector<SiteOutcome> sites;     // in the order they were asked
  std::vector<SearchResult> results;  // ranked and grouped
  double seconds = 0;                 // the whole search
};

// The sites of `sites` (all with a search rule when it is empty) that have a search rule.
std::vector<int> searchable_sites(const SiteTable& table, const std::vector<int>& sites);

SearchReport search_sites(const SiteTable& table, const std::vector<int>& sites,
                          std::string_view words, const SearchOptions& options,
                          const std::function<void(const SiteOutcome&)>& on_site = {});

// Ranks `results` for `words` (UTF-8): titles equal to the words first, then titles that
// contain them, then the rest by how near the title comes to the words; results of the same
// title and author are grouped at the place of their best, in the order of their sites.
std::vector<SearchResult> rank_results(std::vector<SearchResult> results, std::string_view words);

// The report as one JSON object (UTF-8): {"results": [{"title", "author", "latest", "site",
// "host", "url", "rank"}...], "sites": [{"site", "host", "status", "results", "seconds"}...]}.
std::string search_json(const SiteTable& table, const SearchReport& report);

}  // namespace lumetra
