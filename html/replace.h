// A rule's regular expressions (`##regex##replacement`, `##regex##replacement###`, and the CSS
// selectors' `[attr~=regex]`, `:matches(regex)`), run with PCRE2 over UTF-8.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::html {

struct Pattern;  // a compiled regular expression

// Nothing, and `why`, when `regex` does not compile.
std::shared_ptr<const Pattern> compile_pattern(std::string_view regex, std::string* why);
// Whether `regex` matches somewhere in `subject` (a search that runs past its bound: no).
bool search(const Pattern& pattern, std::string_view subject);

struct Replacement {
  std::shared_ptr<const Pattern> pattern;
  std::string replacement;  // PCRE2's syntax
  bool first_only = false;
};

// Nothing, and `why`, when `regex` does not compile. `replacement` is in Java's syntax.
std::optional<Replacement> compile_replacement(std::string_view regex, std::string_view replacement,
                                               bool first_only, std::string* why);
// `##regex##replacement`: every match replaced. `###` at the end: the first match alone, replaced,
// is the result (nothing when there is none). A replacement the engine cannot finish leaves the
// text as it was.
std::string apply(const Replacement& replacement, std::string text);

}  // namespace lumetra::html
