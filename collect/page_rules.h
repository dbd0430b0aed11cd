// How a site's fetched pages are read: the catalog's rows and next pages, the book's title and
// author, a chapter's text and the page it goes on at. A site holds one `PageRules`, made once
// with the site: a rule site's regular expressions (`regex_page_rules`), or a book source's rules
// over the parsed HTML (sources/source_site.h). The job, the update, the search and the tester
// ask the site's rules and never which kind they are.
//
// Usage: `site.rules->catalog_rows(site, page, ...)` and so on. Texts in and out are the job's
// texts (see `site_text`), links resolved as rows hold them; but a page is what `page_text` made
// of an answer, for the same site's rules and nothing else to read (a rule site's is the job's
// text; a source keeps a page of UTF-8 as it came).
// A call that could not search its page names the key and why (`RuleMiss`); a call that found
// nothing is no miss.
//
// Threads: a site's rules are shared by every thread of its jobs and keep no state; the calls
// given a `Regex` use it as the caller's own (the catalog's shared one on the collector thread).
#pragma once

#include <memory>
#include <vector>

#include "collect/sites.h"
#include "pattern/regex.h"
#include "text/text.h"
#include "web/web.h"

namespace lumetra {

struct CatalogRow;

// A book a search answer lists: its address resolved as a row's link (empty when the rule
// captured none), title, author and newest chapter as the page gives them.
struct FoundBook {
  Text link, title, author, latest;
};

// A page that a site's rule could not search: the rule's key, and why.
struct RuleMiss {
  const char* key = nullptr;  // "catalog.pattern", "chapter.next"...; null: none
  Regex::Failure failure = Regex::Failure::none;
  explicit operator bool() const { return key != nullptr; }
};

class PageRules {
 public:
  virtual ~PageRules() = default;

  // A whole answer's body as the site's rules read it.
  virtual Text page_text(const Site& site, Response& answer) const = 0;
  // The address of the catalog when the page the reader named (`page`, at `address`) is a book's
  // page that leads to it; empty when that page is the catalog itself.
  virtual Text catalog_address(const Site& site, const Text& page, const Text& address) const = 0;
  // Appends the rows of one catalog page at `page_address`; `link_base` goes before each link of
  // a site whose links are not the page's own. `slice` (may be null) takes the part of the page
  // the rows were read from.
  virtual RuleMiss catalog_rows(const Site& site, const Text& page, const Text& page_address,
                                const Text& link_base, Regex& regex, std::vector<CatalogRow>& rows,
                                Text* slice) const = 0;
  // The catalog's next pages named on `page`, resolved against its address; none when it is
  // the last.
  virtual RuleMiss catalog_next(const Site& site, const Text& page, const Text& page_address,
                                Regex& regex, std::vector<Text>& next) const = 0;
  // The book's title and author on the page the reader named; empty when not found.
  virtual RuleMiss title(const Site& site, const Text& page, const Text& address, Regex& regex,
                         Text& title) const = 0;
  virtual RuleMiss author(const Site& site, const Text& page, const Text& address, Regex& regex,
                          Text& author) const = 0;

  // A chapter's text on one of its pages at `address`: for a rule site the part between the
  // delimiters the window shows (`left`, `right`), which a reader may have changed.
  virtual Text chapter_cut(const Site& site, const Text& page, const Text& address,
                           const Text& left, const Text& right) const = 0;
  // Whether a chapter may go on over more pages.
  virtual bool chapter_pages(const Site& site) const = 0;
  // The pages `page` names as where the chapter goes on, resolved against `address`.
  virtual RuleMiss chapter_next(const Site& site, const Text& page, const Text& address,
                                Regex& regex, std::vector<Text>& next) const = 0;
  // The chapter's text joined from all its pages, before the cleaning every site takes.
  virtual Text chapter_joined(const Site& site, Text joined) const = 0;

  // The books a search answer at `address` lists (the site's `search` rule).
  virtual RuleMiss search_results(const Site& site, const Text& page, const Text& address,
                                  Regex& regex, std::vector<FoundBook>& found) const = 0;
};

// The rules of the built-in sites and rule files: the site's regular expressions and delimiters.
std::shared_ptr<const PageRules> regex_page_rules();

}  // namespace lumetra
