#include "collect/catalog.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "text/gbk.h"

namespace lumetra {

Text row_link(LinkBase base, const Text& page, const Text& link_base, const Text& link) {
  return base == LinkBase::page ? resolve_url(page, link) : link_base + link;
}

Catalog::Catalog(const SiteTable& sites, AttemptPolicy& attempts, Regex& shared_regex)
    : sites_(sites), attempts_(attempts), regex_(shared_regex) {}

bool Catalog::fetch(int site_index, const Text& address) {
  // Any whole answer of a usable status is the page; whether it holds chapters is for `rows`.
  page_text_.clear();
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
  regex_.set_time_limit(site.file.empty() ? std::chrono::milliseconds(0) : rule_pattern_time_limit);
  rows_.clear();
  pages_ = 0;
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
    regex_.search(site.catalog_pattern, *subject);
    const int n = regex_.match_count();
    rows_.reserve(rows_.size() + static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      Text link = regex_.submatch_text(i, 1);
      link = row_link(site.link_base, page_address, link_base, link);
      rows_.push_back({std::move(link), regex_.submatch_text(i, 2)});
    }
    if (site.catalog_next.empty() || pages_ >= max_catalog_pages) break;
    regex_.search(site.catalog_next, *page);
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
  if (site.unique_links) {
    // The block of newest chapters above the full list repeats links: each is kept at its last
    // place, which is its place in the full list.
    std::set<std::string_view> seen;
    std::vector<bool> keep(rows_.size());
    for (std::size_t i = rows_.size(); i-- > 0;) keep[i] = seen.insert(rows_[i].link).second;
    std::vector<CatalogRow> kept;
    kept.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (keep[i]) kept.push_back(std::move(rows_[i]));
    rows_.swap(kept);
  }
  if (site.reverse) std::reverse(rows_.begin(), rows_.end());
  return static_cast<int>(rows_.size());
}

const Text& Catalog::title(int site_index) {
  regex_.search(sites_.sites[site_index].title_pattern, page_text_);
  book_title_ = regex_.submatch_text(1, 1);
  return book_title_;
}

Text Catalog::why_empty() const {
  // One line in the body pane: no message box, but no silence either.
  const int status = last_.status();
  if (!last_.error.empty()) return gbk<"目录页无法获取：">() + last_.error;
  if (last_.head_too_long && !fetched_) return gbk<"目录页无法获取：应答头过长">();
  if (status == 0 && !fetched_) return gbk<"目录页无法获取：服务器没有应答">();
  if (!fetched_) return gbk<"目录页无法获取：HTTP ">() + std::to_string(status);
  return gbk<"目录页中没有找到章节：所选网站不对，或网站已改版">();
}

}  // namespace lumetra
