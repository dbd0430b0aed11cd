// The cleaning of a chapter's text: the fixed sequence of literal replacements that strips HTML
// remnants and the sites' watermarks, with the site groups that apply to the selected site.
//
// Usage: `ChapterCleaner(table).clean(text, site_index)`; `site_index` is asked afresh before
// each site group, as the selection may change during a job. A site with texts to `remove` and
// patterns to `replace` (a rule file's) has them applied after the steps every site takes: the
// texts literally, then each pattern with the regex object's `replace`; a pattern that cannot
// search the text (past the match limit) leaves no text, so the chapter fails. `clean_twice` is
// `clean` of `clean`, handing the text cleaned once to `between` (a chapter shows it and keeps the
// second).
//
// Threads: any number at once; the cleaner keeps no state beyond its steps.
#pragma once

#include <functional>
#include <vector>

#include "collect/sites.h"
#include "text/text.h"

namespace lumetra {

class ChapterCleaner {
 public:
  explicit ChapterCleaner(const SiteTable& sites);
  Text clean(Text text, const std::function<int()>& site_index) const;
  Text clean_twice(Text text, const std::function<int()>& site_index,
                   const std::function<void(const Text&)>& between) const;

 private:
  class BytePairs;
  void apply(Text& text, BytePairs& pairs, const std::function<int()>& site_index) const;
  static void replace(Text& text, const CleaningStep& step, BytePairs& pairs);

  struct Replacement {
    Text pattern, replacement;
    bool literal;  // `pattern` is the literal text to replace
  };
  struct SiteSteps {
    std::vector<Text> remove;
    std::vector<Replacement> replace;
  };

  std::vector<CleaningStep> steps_;
  std::vector<SiteSteps> site_steps_;  // by site index
  bool has_site_steps_ = false;
  std::vector<bool> needs_replace_all_;  // steps left to `replace_all` itself
};

}  // namespace lumetra
