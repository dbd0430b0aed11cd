// One site's search request and answer, and all sites asked at once within a time limit.
#include "search/search.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "collect/catalog.h"
#include "pattern/regex.h"
#include "text/gbk.h"
#include "web/web.h"

namespace lumetra {
namespace {

using Clock = std::chrono::steady_clock;

std::string utf8_of(const Site& site, std::string_view text) {
  return site.charset == Charset::gbk ? gbk_to_utf8(text) : gb18030_to_utf8(text);
}

// A captured text as a result shows it: the blanks and line breaks around it gone.
std::string shown(const Site& site, const Text& text) {
  Text t = replace_all(replace_all(replace_all(text, "\r", " "), "\n", " "), "\t", " ");
  return utf8_of(site, trim_spaces(t));
}

// A result's link as a person can paste it: http and https only. A link glued to the site's host
// has no scheme, and is fetched as http, as the catalog's are.
std::optional<std::string> web_address(LinkBase base, const Text& link) {
  if (starts_with_ignoring_case(link, "http://") || starts_with_ignoring_case(link, "https://"))
    return link;
  if (base == LinkBase::host && !contains(link, ":")) return "http://" + link;
  return std::nullopt;
}

// The page is a book's own catalog page: the site answered a search with one match by sending
// the reader there.
std::optional<SearchResult> catalog_page_result(const Site& site, int index, const Text& page,
                                                const Text& final_url, Regex& regex) {
  std::vector<CatalogRow> rows;
  if (site.rules->catalog_rows(site, page, final_url, site.host, regex, rows, nullptr) ||
      rows.empty())
    return std::nullopt;
  Text found;
  if (site.rules->title(site, page, final_url, regex, found)) return std::nullopt;
  const std::string title = shown(site, found);
  const std::optional<std::string> url = web_address(LinkBase::page, final_url);
  if (title.empty() || !url) return std::nullopt;
  return SearchResult{.title = title, .url = *url, .site = index};
}

SiteOutcome answered(const Site& site, int index, Response& answer) {
  SiteOutcome out;
  out.site = index;
  if (answer.failure == Failure::refused || answer.failure == Failure::cut_off ||
      answer.failure == Failure::other) {
    out.status = SearchStatus::connect;
  } else if (answer.failure != Failure::none) {
    out.status = SearchStatus::timeout;
  } else if (!answer.usable()) {
    out.status = SearchStatus::http;
    out.http_status = answer.head_too_long ? 0 : answer.status();
  } else {
    read_search_page(site, index, std::move(answer.body), answer.final_url, out, answer.head);
  }
  return out;
}

}  // namespace

std::optional<std::string> percent_encoded(Charset charset, std::string_view words) {
  std::string bytes;
  if (charset == Charset::gbk) {
    try {
      bytes = utf8_to_gbk(words);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  } else if (charset == Charset::gb18030) {
    bytes = utf8_to_gb18030(words);
  } else {
    bytes = words;
  }
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : bytes) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::optional<SearchRequest> search_request(const Site& site, std::string_view words) {
  const std::optional<std::string> key =
      percent_encoded(site.search.words_charset.value_or(site.charset), words);
  if (!key) return std::nullopt;
  const SearchRule& rule = site.search;
  // The rule's own texts back in the site's charset; the key is ASCII by now.
  SearchRequest request{.url = book_bytes(site, replace_all(rule.url, "{key}", *key)),
                        .method = rule.method};
  if (rule.method == 1) request.body = book_bytes(site, replace_all(rule.body, "{key}", *key));
  return request;
}

void read_search_page(const Site& site, int index, Bytes body, const Text& final_url,
                      SiteOutcome& outcome, const Text& head) {
  const SearchRule& rule = site.search;
  Response answer;
  answer.body = std::move(body);
  // A source's search that names its charset names the answer's too, before its header does.
  const std::optional<Charset> named = rule.words_charset;
  answer.head = !named ? head
                : *named == Charset::utf8
                    ? Text("\r\nContent-Type: text/html; charset=utf-8\r\n")
                    : Text("\r\nContent-Type: text/html; charset=gb18030\r\n");
  const Text page = site.rules->page_text(site, answer);
  Regex regex;
  regex.set_time_limit(rule_pattern_time_limit);
  outcome.results.clear();
  std::set<std::string> seen;
  std::vector<FoundBook> found;
  // A page the pattern cannot search lists nothing.
  if (!site.rules->search_results(site, page, final_url, regex, found)) {
    for (const FoundBook& book : found) {
      const std::optional<std::string> url = web_address(rule.link_base, book.link);
      SearchResult result{.title = shown(site, book.title),
                          .author = shown(site, book.author),
                          .latest = shown(site, book.latest),
                          .url = url.value_or(std::string()),
                          .site = index};
      if (book.link.empty() || !url || result.title.empty() || !seen.insert(*url).second) continue;
      outcome.results.push_back(std::move(result));
    }
  }
  outcome.status = SearchStatus::ok;
  if (!outcome.results.empty()) return;
  if (!rule.none.empty() && contains(page, rule.none)) {
    outcome.status = SearchStatus::none;
  } else if (auto book = catalog_page_result(site, index, page, final_url, regex)) {
    outcome.results.push_back(std::move(*book));
  } else {
    outcome.status = SearchStatus::no_match;
  }
}

std::vector<int> searchable_sites(const SiteTable& table, const std::vector<int>& sites) {
  std::vector<int> out;
  auto add = [&](int index) {
    if (index >= 0 && index < table.size() && !table.sites[index].search.url.empty())
      out.push_back(index);
  };
  if (sites.empty()) {
    for (int i = 0; i < table.size(); ++i) add(i);
  } else {
    for (int index : sites) add(index);
  }
  return out;
}

SearchReport search_sites(const SiteTable& table, const std::vector<int>& sites,
                          std::string_view words, const SearchOptions& options,
                          const std::function<void(const SiteOutcome&)>& on_site) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + options.time_limit;
  const std::vector<int> asked = searchable_sites(table, sites);
  const std::size_t n = asked.size();
  auto since_start = [start] {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  SearchReport report;
  report.sites.resize(n);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> reported(n, false);
  std::size_t left = n;
  // The first word on a site stands: an answer that comes after its time-out is dropped.
  auto report_site = [&](std::size_t i, SiteOutcome outcome) {
    std::lock_guard lock(mutex);
    if (reported[i]) return;
    reported[i] = true;
    outcome.seconds = since_start();
    if (on_site) on_site(outcome);
    report.sites[i] = std::move(outcome);
    --left;
    changed.notify_all();
  };

  // All made before the first thread starts, which reads its own while the loop goes on.
  std::vector<std::unique_ptr<RequestCancel>> cancels;
  for (std::size_t i = 0; i < n; ++i) cancels.push_back(std::make_unique<RequestCancel>());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < n; ++i) {
    const Site& site = table.sites[asked[i]];
    std::optional<SearchRequest> request = search_request(site, words);
    if (!request) {
      report_site(i, SiteOutcome{.site = asked[i], .status = SearchStatus::encode});
      continue;
    }
    threads.emplace_back([&, i, request = std::move(*request)] {
      RequestOptions ask;
      ask.method = request.method;
      ask.submit_text = request.body;
      ask.headers = request_headers(site);
      if (!site.search.headers.empty())
        ask.headers += (ask.headers.empty() ? "" : "\r\n") + site.search.headers;
      ask.proxy = options.proxy;
      ask.cancel = cancels[i].get();
      Response answer = fetch(request.url, ask);
      report_site(i, answered(site, asked[i], answer));
    });
  }

  {
    std::unique_lock lock(mutex);
    // Polled, so that a cancel from another thread ends the wait as the time limit does.
    while (left > 0 && Clock::now() < deadline && !(options.cancel && options.cancel->cancelled()))
      changed.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)));
  }
  for (std::size_t i = 0; i < n; ++i) {
    report_site(i, SiteOutcome{.site = asked[i], .status = SearchStatus::timeout});
    cancels[i]->cancel();
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<SearchResult> all;
  for (const SiteOutcome& outcome : report.sites)
    all.insert(all.end(), outcome.results.begin(), outcome.results.end());
  report.results = rank_results(std::move(all), words);
  report.seconds = since_start();
  return report;
}

}  // namespace lumetra
