// The cleaning of a chapter's text: the fixed sequence of literal replacements that strips HTML
// remnants and the sites' watermarks, with the site groups that apply to the selected site.
//
// Usage: `ChapterCleaner(table).clean(text, site_index)`; `site_index` is asked afresh before
// each site group, as the selection may change during a job.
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
  Text clean(const Text& text, const std::function<int()>& site_index) const;

 private:
  std::vector<CleaningStep> steps_;
};

}  // namespace lumetra
