#include "collect/catalog.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>
#include <string_view>

#include "collect/page_rules.h"
#include "text/gbk.h"

namespace lumetra {
namespace {

// A reader's patterns are held to a time; the built-in sites' are known to end.
std::chrono::milliseconds time_limit_of(const Site& site) {
  return site.file.empty() ? std::chrono::milliseconds(0) : rule_pattern_time_limit;
}

}  // namespace

void book_rows(const Site& site, std::vector<CatalogRow>& rows) {
  if (site.unique_links) {
    std::set<std::string_view> seen;
    std::vector<bool> keep(rows.size());
    for (std::size_t i = rows.size(); i-- > 0;) keep[i] = seen.insert(rows[i].link).second;
    std::vector<CatalogRow> kept;
    kept.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (keep[i]) kept.push_back(std::move(rows[i]));
    rows.swap(kept);
  }
  if (site.reverse) std::reverse(rows.begin(), rows.end());
}

std::string describe(const SearchProblem& problem) {
  std::string why;
  switch (problem.failure) {
    case Regex::Failure::too_long:
      if (problem.limit.count() > 0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", problem.limit.count() / 1000.0);
        why = std::string("超时 / timed out after ") + seconds + " s";
      } else {
        why = "超出匹配限制 / ran past the match limit";
      }
      break;
    case Regex::Failure::refused:
      why = "无法编译 / does not compile";
      break;
    default:
      why = "页面过大 / the page is too large to search";
  }
  return std::string(problem.key ? problem.key : "") + ": " + why + " on page " +
         std::to_string(problem.page);
}

Text row_link(LinkBase base, const Text& page, const Text& link_base, const Text& link) {
  return base == LinkBase::page ? resolve_url(page, link) : link_base + link;
}

Catalog::Catalog(const SiteTable& sites, AttemptPolicy& attempts, Regex& shared_regex)
    : sites_(sites), attempts_(attempts), regex_(shared_regex) {}

bool Catalog::fetch(int site_index, const Text& address) {
  // Any whole answer of a usable status is the page; whether it holds chapters is for `rows`.
  page_text_.clear();
  catalog_page_.clear();
  search_problem_ = {};
  address_ = catalog_address_ = address;
  const Site& site = sites_.sites[site_index];
  fetched_ = fetch_page(site, address, page_text_);
  if (!fetched_) return false;
  // A book's page that leads to its catalog: the rows are read there, the title here.
  Text catalog = site.rules->catalog_address(site, page_text_, address);
  if (catalog.empty()) return true;
  catalog_address_ = std::move(catalog);
  fetched_ = fetch_page(site, catalog_address_, catalog_page_);
  if (!fetched_) page_text_.clear();
  return fetched_;
}

bool Catalog::fetch_page(const Site& site, const Text& address, Text& page) {
  AttemptPolicy::Result result = attempts_.fetch(
      address, site.catalog_method,
      [&](Response& answer) {
        page = site.rules->page_text(site, answer);
        return true;
      },
      request_headers(site));
  last_ = std::move(result.last);
  return result.accepted;
}

int Catalog::parse(int site_index, const Text& link_base) {
  const Site& site = sites_.sites[site_index];
  const PageRules& rules = *site.rules;
  regex_.set_time_limit(time_limit_of(site));
  rows_.clear();
  pages_ = 0;
  search_problem_ = {};
  Text page_address = catalog_address_, next_page;
  const Text* page = catalog_page_.empty() ? &page_text_ : &catalog_page_;
  std::set<Text> visited{resolve_url(page_address, "")};
  std::deque<Text> waiting;  // next pages named and not yet read, in the order named
  std::vector<Text> next;
  while (true) {
    ++pages_;
    // A page whose rows cannot be read would leave a gap nobody is told of.
    if (!searched(site,
                  rules.catalog_rows(site, *page, page_address, link_base, regex_, rows_,
                                     pages_ == 1 ? &catalog_slice_ : nullptr),
                  pages_)) {
      rows_.clear();
      return 0;
    }
    if (pages_ >= max_catalog_pages) break;
    if (!searched(site, rules.catalog_next(site, *page, page_address, regex_, next), pages_)) {
      rows_.clear();
      return 0;
    }
    for (Text& link : next)
      if (visited.insert(link).second) waiting.push_back(std::move(link));
    if (waiting.empty()) break;
    const Text next_address = std::move(waiting.front());
    waiting.pop_front();
    if (!fetch_page(site, next_address, next_page)) {
      // A catalog with a page missing would make a book with a gap nobody is told of.
      fetched_ = false;
      rows_.clear();
      return 0;
    }
    page_address = next_address;
    page = &next_page;
  }
  book_rows(site, rows_);
  return static_cast<int>(rows_.size());
}

bool Catalog::searched(const Site& site, const RuleMiss& miss, int page) {
  if (!miss) return true;
  search_problem_ = {miss.key, page, miss.failure, time_limit_of(site)};
  return false;
}

const Text& Catalog::title(int site_index) {
  const Site& site = sites_.sites[site_index];
  regex_.set_time_limit(time_limit_of(site));
  Text title;
  if (!searched(site, site.rules->title(site, page_text_, address_, regex_, title), 1))
    title.clear();
  book_title_ = std::move(title);
  return book_title_;
}

const Text& Catalog::author(int site_index) {
  const Site& site = sites_.sites[site_index];
  regex_.set_time_limit(time_limit_of(site));
  // A page the pattern cannot search names no author; the book goes on without one.
  if (site.rules->author(site, page_text_, address_, regex_, book_author_)) book_author_.clear();
  return book_author_;
}

Text Catalog::why_empty() const {
  // One line in the body pane: no message box, but no silence either.
  const int status = last_.status();
  if (search_problem_)
    return gbk<"目录页无法搜索：">() + utf8_to_gb18030(describe(search_problem_));
  if (!last_.error.empty()) return gbk<"目录页无法获取：">() + last_.error;
  if (status == 0 && !fetched_) return gbk<"目录页无法获取：服务器没有应答">();
  if (!fetched_) return gbk<"目录页无法获取：HTTP ">() + std::to_string(status);
  return gbk<"目录页中没有找到章节：所选网站不对，或网站已改版">();
}

}  // namespace lumetra
