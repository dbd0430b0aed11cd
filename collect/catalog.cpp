#include "collect/catalog.h"

#include "text/gbk.h"

namespace lumetra {

Catalog::Catalog(const SiteTable& sites, AttemptPolicy& attempts, Regex& shared_regex)
    : sites_(sites), attempts_(attempts), regex_(shared_regex) {}

bool Catalog::fetch(int site_index, const Text& address) {
  // Any whole answer of a usable status is the page; whether it holds chapters is for `rows`.
  page_text_.clear();
  address_ = address;
  AttemptPolicy::Result result =
      attempts_.fetch(address, sites_.sites[site_index].catalog_method, [&](Response& answer) {
        page_text_ = text_from_body(std::move(answer.body));
        return true;
      });
  last_ = std::move(result.last);
  fetched_ = result.accepted;
  return fetched_;
}

int Catalog::parse(int site_index) {
  const Text* subject = &page_text_;
  if (site_index == 3) {
    catalog_slice_ = text_between(page_text_, sites_.slice_left, sites_.slice_right);
    subject = &catalog_slice_;
  }
  regex_.search(sites_.sites[site_index].catalog_pattern, *subject);
  return regex_.match_count();
}

CatalogRow Catalog::row(int row, const Text& link_base) const {
  return {link_base + regex_.submatch_text(row + 1, 1), regex_.submatch_text(row + 1, 2)};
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
