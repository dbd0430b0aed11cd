#include "collect/chapter_pages.h"

#include <set>

#include "pattern/regex.h"
#include "web/web.h"

namespace lumetra {

ChapterPages follow_chapter_pages(const Site& site, AttemptPolicy& attempts, const Text& first_page,
                                  const Text& link, const Text& next_chapter, const Text& left,
                                  const Text& right, Text& cut) {
  ChapterPages result;
  if (site.chapter_next.empty()) return result;
  Regex regex;
  regex.set_time_limit(rule_pattern_time_limit);
  const Text next_chapter_address = next_chapter.empty() ? Text() : resolve_url(next_chapter, "");
  std::set<Text> visited{resolve_url(link, "")};
  Text address = link, page;
  const Text* current = &first_page;
  for (; result.pages < max_chapter_pages; ++result.pages) {
    // A pattern the page makes backtrack past its time fails the chapter.
    if (!regex.search(site.chapter_next, *current)) {
      result.whole = false;
      result.unsearched = regex.failure();
      break;
    }
    const Text next = regex.submatch_text(1, 1);
    if (next.empty()) break;
    const Text next_address = resolve_url(address, next);
    if (next_address == next_chapter_address || !visited.insert(next_address).second) break;
    Text body;
    const bool accepted = attempts
                              .fetch(
                                  next_address, 0,
                                  [&](Response& answer) {
                                    body = site_text(site, std::move(answer.body));
                                    return true;
                                  },
                                  request_headers(site))
                              .accepted;
    // A chapter with a page missing is no whole chapter.
    if (!accepted) {
      result.whole = false;
      break;
    }
    cut += text_between(body, left, right);
    page = std::move(body);
    current = &page;
    address = next_address;
  }
  return result;
}

}  // namespace lumetra
