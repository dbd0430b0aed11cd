#include "collect/chapter_pages.h"

#include <deque>
#include <set>

#include "collect/page_rules.h"
#include "pattern/regex.h"
#include "web/web.h"

namespace lumetra {

ChapterPages follow_chapter_pages(const Site& site, AttemptPolicy& attempts, const Text& first_page,
                                  const Text& link, const Text& next_chapter, const Text& left,
                                  const Text& right, Text& cut) {
  ChapterPages result;
  const PageRules& rules = *site.rules;
  if (!rules.chapter_pages(site)) return result;
  Regex regex;
  regex.set_time_limit(rule_pattern_time_limit);
  const Text next_chapter_address = next_chapter.empty() ? Text() : resolve_url(next_chapter, "");
  std::set<Text> visited{resolve_url(link, "")};
  std::deque<Text> waiting;  // pages named and not yet read, in the order named
  std::vector<Text> next;
  Text address = link, page;
  const Text* current = &first_page;
  for (; result.pages < max_chapter_pages; ++result.pages) {
    // A pattern the page makes backtrack past its time fails the chapter.
    if (const RuleMiss miss = rules.chapter_next(site, *current, address, regex, next)) {
      result.whole = false;
      result.unsearched = miss.failure;
      break;
    }
    // The next chapter's own page is where this one has ended.
    for (Text& named : next) {
      if (named == next_chapter_address) break;
      if (visited.insert(named).second) waiting.push_back(std::move(named));
    }
    if (waiting.empty()) break;
    const Text next_address = std::move(waiting.front());
    waiting.pop_front();
    Text body;
    const bool accepted = attempts
                              .fetch(
                                  next_address, 0,
                                  [&](Response& answer) {
                                    body = rules.page_text(site, answer);
                                    return true;
                                  },
                                  request_headers(site))
                              .accepted;
    // A chapter with a page missing is no whole chapter.
    if (!accepted) {
      result.whole = false;
      break;
    }
    cut += rules.chapter_cut(site, body, next_address, left, right);
    page = std::move(body);
    current = &page;
    address = next_address;
  }
  return result;
}

}  // namespace lumetra
