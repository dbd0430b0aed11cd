#include "collect/cleaning.h"

#include <array>
#include <cstdint>

#include "pattern/regex.h"

namespace lumetra {

// Which byte pairs a text holds, or may hold: a cleaning step whose find text has a pair the
// chapter lacks cannot match, so it is skipped without a scan: most steps find nothing in most
// chapters. A replacement only adds the pairs it brings and those across its joints, so the set
// is kept up to date without a look at the rest of the text (pairs that went stay: a step may
// then scan for nothing, never miss).
class ChapterCleaner::BytePairs {
 public:
  explicit BytePairs(std::string_view text) {
    bits_.fill(0);
    add_all(text);
  }
  void add_all(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) add(text[i], text[i + 1]);
  }
  void add(char first, char second) {
    const unsigned p = pair(first, second);
    bits_[p >> 6] |= std::uint64_t{1} << (p & 63);
  }
  bool may_hold(std::string_view needle) const {
    for (std::size_t i = 0; i + 1 < needle.size(); ++i) {
      const unsigned p = pair(needle[i], needle[i + 1]);
      if (!(bits_[p >> 6] >> (p & 63) & 1)) return false;
    }
    return true;
  }

 private:
  static unsigned pair(char first, char second) {
    return static_cast<unsigned char>(first) << 8 | static_cast<unsigned char>(second);
  }
  std::array<std::uint64_t, 65536 / 64> bits_;
};

// `replace_all` of the step, in place; `pairs` gains those of the result. Nothing is copied
// when nothing matches.
void ChapterCleaner::replace(Text& text, const CleaningStep& step, BytePairs& pairs) {
  const std::string_view find = step.find, replacement = step.replacement;
  std::size_t c = find_text(text, find, 0);
  if (c == npos) return;
  Text out;
  out.reserve(text.size());
  std::vector<std::size_t> joints;  // where a replacement meets the text before or after it
  std::size_t pos = 0;
  for (; c != npos; c = find_text(text, find, pos)) {
    out.append(text, pos, c - pos);
    joints.push_back(out.size());
    out.append(replacement);
    joints.push_back(out.size());
    pos = c + find.size();
  }
  out.append(text, pos);
  pairs.add_all(replacement);
  for (std::size_t j : joints)
    if (j > 0 && j < out.size()) pairs.add(out[j - 1], out[j]);
  text = std::move(out);
}

ChapterCleaner::ChapterCleaner(const SiteTable& sites) : steps_(cleaning_steps(sites)) {
  for (const Site& site : sites.sites) {
    SiteSteps own{site.remove, {}};
    for (const auto& [pattern, replacement] : site.replace) {
      // A pattern that is a literal text matched exactly (as a built-in site's steps are when
      // written as a rule file) is replaced as the built-in steps are, without a regex.
      std::string_view p = pattern;
      const bool literal = p.starts_with("(?-i)\\Q") && p.ends_with("\\E") &&
                           p.substr(7, p.size() - 9).find("\\E") == std::string_view::npos &&
                           replacement.find('$') == npos;
      own.replace.push_back(
          {literal ? Text(p.substr(7, p.size() - 9)) : pattern, replacement, literal});
    }
    has_site_steps_ = has_site_steps_ || !own.remove.empty() || !own.replace.empty();
    site_steps_.push_back(std::move(own));
  }
  // A find text that ends in a lead byte could end a match inside a character, where the next
  // search would start out of step with the characters; `replace_all` takes those.
  for (const CleaningStep& step : steps_)
    needs_replace_all_.push_back(step.find.empty() ||
                                 is_lead_byte(static_cast<unsigned char>(step.find.back())));
}

Text ChapterCleaner::clean(Text text, const std::function<int()>& site_index) const {
  BytePairs pairs(text);
  apply(text, pairs, site_index);
  return text;
}

Text ChapterCleaner::clean_twice(Text text, const std::function<int()>& site_index,
                                 const std::function<void(const Text&)>& between) const {
  // The pairs of the first result are those the second starts from: the text is read once.
  BytePairs pairs(text);
  apply(text, pairs, site_index);
  between(text);
  apply(text, pairs, site_index);
  return text;
}

void ChapterCleaner::apply(Text& text, BytePairs& pairs,
                           const std::function<int()>& site_index) const {
  int group = -1;  // the site group whose index was read last
  bool applies = false;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const CleaningStep& step = steps_[i];
    if (step.site >= 0 && step.site != group) {
      group = step.site;
      applies = site_index() == group;
    }
    if ((step.site >= 0 && !applies) || !pairs.may_hold(step.find)) continue;
    if (!needs_replace_all_[i]) {
      replace(text, step, pairs);
    } else if (Text replaced = replace_all(text, step.find, step.replacement); replaced != text) {
      text = std::move(replaced);
      pairs = BytePairs(text);
    }
  }
  if (!has_site_steps_) return;
  // A site's own removals and replacements come after the steps every site takes, in order.
  const int index = site_index();
  if (index < 0 || static_cast<std::size_t>(index) >= site_steps_.size()) return;
  const SiteSteps& own = site_steps_[static_cast<std::size_t>(index)];
  if (own.remove.empty() && own.replace.empty()) return;
  for (const Text& find : own.remove) text = replace_all(text, find, "");
  Regex regex;
  regex.set_time_limit(rule_pattern_time_limit);
  for (const Replacement& r : own.replace) {
    if (r.literal) {
      text = replace_all(text, r.pattern, r.replacement);
    } else if (!regex.search(r.pattern, text)) {
      // The pattern could not search this text (past the match limit): no text, a failure.
      text.clear();
      break;
    } else {
      text = regex.replace(r.replacement);
    }
  }
  pairs = BytePairs(text);
}

}  // namespace lumetra
