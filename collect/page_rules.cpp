/*
 * Reads rule-site pages with the site's regular expressions and delimiters, through one stateless
 * instance shared by every site. Each method runs one search with the caller's Regex and reads its
 * submatches; a search that fails returns a RuleMiss with the rule's key and the Regex's failure,
 * while an empty capture is no miss.
 */
#include "collect/page_rules.h"

#include "collect/catalog.h"

namespace lumetra {
namespace {

class RegexPageRules final : public PageRules {
 public:
  Text page_text(const Site& site, Response& answer) const override {
    return site_text(site, std::move(answer.body));
  }

  // A rule site always takes the named page as the catalog itself.
  Text catalog_address(const Site&, const Text&, const Text&) const override { return {}; }

  RuleMiss catalog_rows(const Site& site, const Text& page, const Text& page_address,
                        const Text& link_base, Regex& regex, std::vector<CatalogRow>& rows,
                        Text* slice) const override {
    const Text* subject = &page;
    Text part;
    // With either delimiter set, rows are read only from the text between them; with both empty
    // the whole page is searched.
    if (!site.slice_left.empty() || !site.slice_right.empty()) {
      part = text_between(page, site.slice_left, site.slice_right);
      subject = &part;
    }
    if (!regex.search(site.catalog_pattern, *subject)) return {"catalog.pattern", regex.failure()};
    // Matches count from 1: group 1 of each is the link, resolved by row_link from the site's
    // link_base, the page address and the given base; group 2 is the row's text.
    const int n = regex.match_count();
    rows.reserve(rows.size() + static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      Text link = row_link(site.link_base, page_address, link_base, regex.submatch_text(i, 1));
      rows.push_back({std::move(link), regex.submatch_text(i, 2)});
    }
    // The slice is handed out only when one was cut.
    if (slice && subject == &part) *slice = std::move(part);
    return {};
  }

  RuleMiss catalog_next(const Site& site, const Text& page, const Text& page_address, Regex& regex,
                        std::vector<Text>& next) const override {
    return next_link(site.catalog_next, "catalog.next", page, page_address, regex, next);
  }

  RuleMiss title(const Site& site, const Text& page, const Text&, Regex& regex,
                 Text& title) const override {
    title.clear();
    if (!regex.search(site.title_pattern, page)) return {"catalog.title", regex.failure()};
    title = regex.submatch_text(1, 1);
    return {};
  }

  RuleMiss author(const Site& site, const Text& page, const Text&, Regex& regex,
                  Text& author) const override {
    author.clear();
    // The author is optional: an empty pattern gives an empty author and no miss, while the
    // title's pattern is always searched.
    if (site.author_pattern.empty()) return {};
    if (!regex.search(site.author_pattern, page)) return {"catalog.author", regex.failure()};
    author = regex.submatch_text(1, 1);
    return {};
  }

  Text chapter_cut(const Site&, const Text& page, const Text&, const Text& left,
                   const Text& right) const override {
    return text_between(page, left, right);
  }

  bool chapter_pages(const Site& site) const override { return !site.chapter_next.empty(); }

  RuleMiss chapter_next(const Site& site, const Text& page, const Text& address, Regex& regex,
                        std::vector<Text>& next) const override {
    return next_link(site.chapter_next, "chapter.next", page, address, regex, next);
  }

  Text chapter_joined(const Site&, Text joined) const override { return joined; }

  RuleMiss search_results(const Site& site, const Text& page, const Text& address, Regex& regex,
                          std::vector<FoundBook>& found) const override {
    const SearchRule& rule = site.search;
    const Text base = rule.link_base == LinkBase::host              ? site.host
                      : rule.link_base == LinkBase::catalog_address ? address
                                                                    : Text();
    if (!regex.search(rule.pattern, page)) return {"search.pattern", regex.failure()};
    for (int i = 1; i <= regex.match_count(); ++i) {
      // A blank captured link leaves the book's link empty instead of resolving nothing against
      // the base; author and newest chapter are read only when their group number is above zero.
      const Text link = trim_spaces(regex.submatch_text(i, rule.link));
      found.push_back({link.empty() ? Text() : row_link(rule.link_base, address, base, link),
                       regex.submatch_text(i, rule.title),
                       rule.author > 0 ? regex.submatch_text(i, rule.author) : Text(),
                       rule.latest > 0 ? regex.submatch_text(i, rule.latest) : Text()});
    }
    return {};
  }

 private:
  // Group 1 of the pattern's first match, resolved; none when the pattern is empty or matches
  // nothing.
  static RuleMiss next_link(const Text& pattern, const char* key, const Text& page,
                            const Text& address, Regex& regex, std::vector<Text>& next) {
    // Cleared first, so an empty pattern, a miss or an empty capture each leave no next page.
    next.clear();
    if (pattern.empty()) return {};
    if (!regex.search(pattern, page)) return {key, regex.failure()};
    const Text link = regex.submatch_text(1, 1);
    if (!link.empty()) next.push_back(resolve_url(address, link));
    return {};
  }
};

}  // namespace

std::shared_ptr<const PageRules> regex_page_rules() {
  // Built on the first call; every later call returns the same instance.
  static const std::shared_ptr<const PageRules> rules = std::make_shared<RegexPageRules>();
  return rules;
}

}  // namespace lumetra
