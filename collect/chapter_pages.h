// A chapter that goes on over more pages: the site's rules name the next ones (for a rule site,
// its `chapter_next` pattern).
//
// Usage: `follow_chapter_pages` with the chapter's first page (already fetched, at `link`) and
// the text cut from it; each next page is fetched under the attempt policy and the text cut from
// it (for a rule site, between `left` and `right`) is joined directly after. It stops at a page
// without a next link, at a page already read, at the next chapter's own page and after `max_pages`
// pages in all. Fails (the chapter is no whole chapter) when a page cannot be fetched or the
// pattern cannot search a page within its time.
//
// Threads: any number at once (each call has its own regex).
#pragma once

#include "collect/attempts.h"
#include "collect/sites.h"
#include "pattern/regex.h"
#include "text/text.h"

namespace lumetra {

struct ChapterPages {
  bool whole = true;  // every page it named was read
  int pages = 1;      // pages read, the first included
  // Why the pattern could not search the last page read; none when it could.
  Regex::Failure unsearched = Regex::Failure::none;
};

inline constexpr int max_chapter_pages = 50;

ChapterPages follow_chapter_pages(const Site& site, AttemptPolicy& attempts, const Text& first_page,
                                  const Text& link, const Text& next_chapter, const Text& left,
                                  const Text& right, Text& cut);

}  // namespace lumetra
