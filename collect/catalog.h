// The catalog page of a book: fetched under the attempt policy, parsed into rows and a title.
//
// Usage: for each job, `fetch` the page with the site's catalog request; then `parse` counts
// its chapters and `row` gives each in catalog order (link base glued to group 1, the title
// group 2), and `title` finds the book title; when there is no row, `why_empty` gives the one
// line the body pane shows. The texts of the last collection stay readable (`address`,
// `page_text`, `catalog_slice`, `book_title`) until the next.
//
// Threads: the collector thread alone, which is the one user of the `shared regex`; the book
// title is read by the assembly only after it has joined that thread.
#pragma once

#include "collect/attempts.h"
#include "collect/sites.h"
#include "pattern/regex.h"
#include "text/text.h"

namespace lumetra {

struct CatalogRow {
  Text link;   // the link base followed directly by the captured link
  Text title;  // exactly as captured
};

class Catalog {
 public:
  Catalog(const SiteTable& sites, AttemptPolicy& attempts, Regex& shared_regex);
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Fetches the page at `address`; true when a whole answer came. Otherwise (the attempts were
  // spent, or the job was cancelled) the page is empty.
  bool fetch(int site_index, const Text& address);
  // Runs the site's catalog pattern over the fetched page, for site index 3 over the slice of
  // it that holds the catalog; the number of rows.
  int parse(int site_index);
  // Row `row` (from 0) of the last parse.
  CatalogRow row(int row, const Text& link_base) const;
  // Group 1 of the first match of the site's title pattern; empty when it has none.
  const Text& title(int site_index);
  // Why the page gave no chapter: it could not be fetched (and why), or it holds none.
  Text why_empty() const;

  const Text& page_text() const { return page_text_; }
  const Text& catalog_slice() const { return catalog_slice_; }
  const Text& book_title() const { return book_title_; }
  // The address of the last fetch, exactly as typed: it names the book's EPUB identifier.
  const Text& address() const { return address_; }

 private:
  const SiteTable& sites_;
  AttemptPolicy& attempts_;
  Regex& regex_;
  Response last_;
  bool fetched_ = false;
  Text address_, page_text_, catalog_slice_, book_title_;
};

}  // namespace lumetra
