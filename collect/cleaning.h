// The cleaning of a chapter's text: the fixed sequence of literal replacements that strips HTML
// remnants and the sites' watermarks, with the site groups that apply to the selected site.
//
// Usage: `ChapterCleaner(table).clean(text, site_index)`; `site_index` is asked afresh before
// each site group, as the selection may change during a job. `clean_twice` is `clean` of `clean`,
// handing the text cleaned once to `between` (a chapter shows it and keeps the second).
//
// `cut_between` is `text_between` for a chapter page, byte for byte.
//
// Threads: any number at once; the cleaner keeps no state beyond its steps.
#pragma once

#include <functional>
#include <vector>

#include "collect/sites.h"
#include "text/text.h"

namespace lumetra {

// `text_between(page, left, right)`, the same bytes, faster where a marker begins with a byte
// below 0x40 (markup does): such a byte is never a character's second, so the marker is found
// without a walk over every character before it.
Text cut_between(std::string_view page, std::string_view left, std::string_view right);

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

  std::vector<CleaningStep> steps_;
  std::vector<bool> needs_replace_all_;  // steps left to `replace_all` itself
};

}  // namespace lumetra
