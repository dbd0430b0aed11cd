#include "collect/catalog.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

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
  search_problem_ = {};
  address_ = address;
  const Site& site = sites_.sites[site_index];
  AttemptPolicy::Result result = attempts_.fetch(
      address, site.catalog_method,
      [&](Response& answer) {
        page_text_ = site_text(site, std::move(answer.body));
        return true;
      },
      request_headers(site));
  last_ = std::move(result.last);
  fetched_ = result.accepted;
  return fetched_;
}

int Catalog::parse(int site_index, const Text& link_base) {
  const Site& site = sites_.sites[site_index];
  regex_.set_time_limit(time_limit_of(site));
  rows_.clear();
  pages_ = 0;
  search_problem_ = {};
  Text page_address = address_, next_page, slice;
  const Text* page = &page_text_;
  std::set<Text> visited{resolve_url(address_, "")};
  while (true) {
    ++pages_;
    const Text* subject = page;
    if (!site.slice_left.empty() || !site.slice_right.empty()) {
      slice = text_between(*page, site.slice_left, site.slice_right);
      if (pages_ == 1) catalog_slice_ = slice;
      subject = &slice;
    }
    // A page whose rows cannot be read would leave a gap nobody is told of.
    if (!searched(site, "catalog.pattern", site.catalog_pattern, *subject, pages_)) {
      rows_.clear();
      return 0;
    }
    const int n = regex_.match_count();
    rows_.reserve(rows_.size() + static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      Text link = regex_.submatch_text(i, 1);
      link = row_link(site.link_base, page_address, link_base, link);
      rows_.push_back({std::move(link), regex_.submatch_text(i, 2)});
    }
    if (site.catalog_next.empty() || pages_ >= max_catalog_pages) break;
    if (!searched(site, "catalog.next", site.catalog_next, *page, pages_)) {
      rows_.clear();
      return 0;
    }
    const Text next = regex_.submatch_text(1, 1);
    if (next.empty()) break;
    const Text next_address = resolve_url(page_address, next);
    if (!visited.insert(next_address).second) break;
    AttemptPolicy::Result result = attempts_.fetch(
        next_address, site.catalog_method,
        [&](Response& answer) {
          next_page = site_text(site, std::move(answer.body));
          return true;
        },
        request_headers(site));
    if (!result.accepted) {
      // A catalog with a page missing would make a book with a gap nobody is told of.
      last_ = std::move(result.last);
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

bool Catalog::searched(const Site& site, const char* key, const Text& pattern, const Text& subject,
                       int page) {
  if (regex_.search(pattern, subject)) return true;
  search_problem_ = {key, page, regex_.failure(), time_limit_of(site)};
  return false;
}

const Text& Catalog::title(int site_index) {
  const Site& site = sites_.sites[site_index];
  regex_.set_time_limit(time_limit_of(site));
  book_title_ = searched(site, "catalog.title", site.title_pattern, page_text_, 1)
                    ? regex_.submatch_text(1, 1)
                    : Text();
  return book_title_;
}

const Text& Catalog::author(int site_index) {
  const Site& site = sites_.sites[site_index];
  book_author_.clear();
  if (site.author_pattern.empty()) return book_author_;
  regex_.set_time_limit(time_limit_of(site));
  // A page the pattern cannot search names no author; the book goes on without one.
  if (regex_.search(site.author_pattern, page_text_)) book_author_ = regex_.submatch_text(1, 1);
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
