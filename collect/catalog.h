// The catalog page of a book: fetched under the attempt policy, parsed into rows and a title.
//
// Usage: for each job, `fetch` the page with the site's catalog request (and, for a site whose
// rules name a book's page that leads to the catalog, the catalog after it); then `parse` counts
// its chapters and `row` gives each in catalog order (the link base glued to group 1, or for a
// site whose links are the page's own, group 1 resolved against the page's address; the title
// group 2), and `title` finds the book title; when there is no row, `why_empty` gives the one
// line the body pane shows. A site with a `catalog_next` pattern has its catalog over several
// pages: `parse` follows them (at most `max_catalog_pages`, never one already read), their rows
// after the first page's; then a site with `unique_links` keeps a link seen twice at its last
// place only, and one with `reverse` turns the list around (`book_rows`: the one definition of a
// book's rows, which the library and the update take as they stand). A page that the site's
// patterns cannot search (past the time or match limit) fails the catalog as a page that cannot
// be fetched does, with no row: `search_problem` says which key and page. The texts of the last
// collection stay readable (`address`, `page_text` of the first page, `catalog_slice`,
// `book_title`, `pages`) until the next.
//
// Threads: the collector thread alone, which is the one user of the `shared regex`; the book
// title is read by the assembly only after it has joined that thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "collect/attempts.h"
#include "collect/page_rules.h"
#include "collect/sites.h"
#include "pattern/regex.h"
#include "text/text.h"

namespace lumetra {

struct CatalogRow {
  Text link;   // the link base followed directly by the captured link
  Text title;  // exactly as captured
};

// The rows of a book from the rows its catalog pages listed, in their order: for a site with
// `unique_links` a link listed twice is kept at its last place only, which is its place in the
// full list below a block of the newest chapters; without it every row stays, repeats included.
// Then a `reverse` site's list is turned around.
void book_rows(const Site& site, std::vector<CatalogRow>& rows);

// A page that a site's pattern could not search: a catalog page, or a chapter's for `chapter.next`.
struct SearchProblem {
  const char* key = nullptr;  // "catalog.pattern", "catalog.title", "chapter.next"...; null: none
  int page = 0;               // from 1
  Regex::Failure failure = Regex::Failure::none;
  std::chrono::milliseconds limit{0};  // the time limit it searched under; 0: none
  explicit operator bool() const { return key != nullptr; }
};
// For a person (UTF-8): "catalog.title: 超时 / timed out after 0.5 s on page 1".
std::string describe(const SearchProblem& problem);

// A captured link as a row holds it: for links that are the page's own (`LinkBase::page`)
// resolved against `page`, the address of the page it was found on; else `link_base` followed
// directly by it. The search resolves its results' links the same way.
Text row_link(LinkBase base, const Text& page, const Text& link_base, const Text& link);

class Catalog {
 public:
  Catalog(const SiteTable& sites, AttemptPolicy& attempts, Regex& shared_regex);
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  static constexpr int max_catalog_pages = 1000;

  // Fetches the page at `address`; true when a whole answer came. Otherwise (the attempts were
  // spent, or the job was cancelled) the page is empty.
  bool fetch(int site_index, const Text& address);
  // Runs the site's catalog pattern over the fetched page, or over the slice of it that holds
  // the catalog when the site has one, and over its next pages; the number of rows.
  // `link_base` goes before each captured link (not for a site whose links are the page's own).
  int parse(int site_index, const Text& link_base);
  // Row `row` (from 0) of the last parse.
  const CatalogRow& row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // The rows are in the chapter list now: a big catalog's copy goes.
  void release_rows() { std::vector<CatalogRow>().swap(rows_); }
  // How many catalog pages the last parse read.
  int pages() const { return pages_; }
  // Group 1 of the first match of the site's title pattern; empty when it has none, or when the
  // pattern could not search the page (then `search_problem` says so).
  const Text& title(int site_index);
  // Why the page gave no chapter: it could not be fetched (and why), a page could not be
  // searched, or it holds none.
  Text why_empty() const;
  // The page of the last fetch, parse or title that a pattern could not search.
  const SearchProblem& search_problem() const { return search_problem_; }

  // Group 1 of the first match of the site's author pattern on the first page; empty when the
  // site has none or it matches nothing.
  const Text& author(int site_index);

  const Text& page_text() const { return page_text_; }
  const Text& catalog_slice() const { return catalog_slice_; }
  const Text& book_title() const { return book_title_; }
  const Text& book_author() const { return book_author_; }
  // The address of the last fetch, exactly as typed: it names the book's EPUB identifier.
  const Text& address() const { return address_; }
  // Where the rows were read: `address`, or the catalog its book's page leads to.
  const Text& catalog_address() const { return catalog_address_; }

 private:
  const SiteTable& sites_;
  AttemptPolicy& attempts_;
  Regex& regex_;
  Response last_;
  bool fetched_ = false;
  SearchProblem search_problem_;
  // Notes the key and page of a rule that could not search its page.
  bool searched(const Site& site, const RuleMiss& miss, int page);
  bool fetch_page(const Site& site, const Text& address, Text& page);
  Text address_, page_text_, catalog_slice_, book_title_;
  // A book's page that leads to its catalog: the catalog's address and first page.
  Text catalog_address_, catalog_page_;
  std::vector<CatalogRow> rows_;
  int pages_ = 0;
  Text book_author_;
};

}  // namespace lumetra
