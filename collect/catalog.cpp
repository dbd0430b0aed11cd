#include "collect/catalog.h"

#include "text/gbk.h"

namespace lumetra {

Catalog::Catalog(const SiteTable& sites, AttemptPolicy& attempts, Regex& shared_regex)
    : sites_(sites), attempts_(attempts), regex_(shared_regex) {}

bool Catalog::fetch(int site_index, const Text& address) {
  // Any whole answer of a usable status is the page; whether it holds chapters is for `rows`.
  const AttemptPolicy::Result result = attempts_.fetch(
      address, sites_.sites[site_index].catalog_method, [](const Response&) { return true; });
  last_ = result.last;
  fetched_ = result.accepted;
  page_text_ = fetched_ ? text_from_body(last_.body) : Text();
  last_.body.clear();
  return fetched_;
}

std::vector<CatalogRow> Catalog::rows(int site_index, const Text& link_base) {
  const Site& site = sites_.sites[site_index];
  const Text* subject = &page_text_;
  if (site_index == 3) {
    catalog_slice_ = text_between(page_text_, sites_.slice_left, sites_.slice_right);
    subject = &catalog_slice_;
  }
  regex_.search(site.catalog_pattern, *subject);
  const int n = regex_.match_count();
  std::vector<CatalogRow> rows;
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i)
    rows.push_back({link_base + regex_.submatch_text(i, 1), regex_.submatch_text(i, 2)});
  return rows;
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
  if (status == 0 && !fetched_) return gbk<"目录页无法获取：服务器没有应答">();
  if (!fetched_) return gbk<"目录页无法获取：HTTP ">() + std::to_string(status);
  return gbk<"目录页中没有找到章节：所选网站不对，或网站已改版">();
}

}  // namespace lumetra
