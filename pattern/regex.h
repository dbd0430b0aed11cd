// The regular-expression object: runs a pattern over a GBK subject and keeps the matches.
//
// Usage: `search(pattern, subject)` (ignore case, multiline and global by default), then
// `match_count()` and `match_text(n)` / `submatch_text(n, g)` with numbers counted from 1.
// Matching works on characters (a double-byte character is one), and every returned text is cut
// from the subject's own bytes. A search that could not be done (a refused pattern, a page past
// the limits) makes `search` return false, and `failure` says why: a caller must look, since no
// match list is no "matched nothing". Reads outside the matches give empty text or 0. One thread
// at a time per object.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/text.h"

namespace lumetra {

class Regex {
 public:
  Regex();
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Why the last `search` returned false.
  enum class Failure {
    none,
    refused,    // the pattern does not compile
    too_long,   // the subject made it backtrack past the time or match limit
    too_large,  // the subject is beyond what the engine takes
  };
  // Where and why a pattern does not compile: PCRE2's message and the character of the pattern
  // (from 0) at which it stopped.
  struct CompileError {
    std::string message;  // UTF-8
    std::size_t offset = 0;
  };

  // Shares the compiled engine and the match list, copies the subject.
  std::unique_ptr<Regex> clone() const;
  [[nodiscard]] bool search(const Text& pattern, const Text& subject, bool case_sensitive = false,
                            bool multiline = true, bool global = true, bool quote_escape = false);
  Failure failure() const { return failure_; }
  void no_operation() {}
  Text pattern() const;
  Text replace(const Text& replacement) const;
  int match_count() const;
  // `position`, when given, receives the 0-based byte offset of the text within the subject
  // (npos when there is no such match or group).
  Text match_text(int match, std::size_t* position = nullptr) const;
  Text submatch_text(int match, int group, std::size_t* position = nullptr) const;
  int group_count() const;
  // Bounds every later `search` of this object to about `limit` of matching, for patterns a
  // reader wrote: a search that backtracks past it fails as a refused pattern does. Each call
  // of the engine then has a lower match limit, so the time is looked at often. 0: no bound.
  void set_time_limit(std::chrono::milliseconds limit) { time_limit_ = limit; }
  // The capture groups a pattern has (with the options `search` uses by default), or -1 when it
  // does not compile; for a rule file's patterns, checked before any page is searched.
  static int capture_count(const Text& pattern);
  // Why `pattern` does not compile; none when it does.
  static std::optional<CompileError> compile_error(const Text& pattern);

 private:
  struct Engine;   // the compiled pattern and its options
  struct Matches;  // the match list of the last search
  // Slot 0 is the whole match, slot g group g; empty text and npos outside the matches.
  Text cut(int match, int slot, std::size_t* position) const;
  std::shared_ptr<const Engine> engine_;
  std::shared_ptr<const Matches> matches_;
  Text subject_;
  std::chrono::milliseconds time_limit_{0};
  Failure failure_ = Failure::none;
  // Decoding buffers kept from search to search: the subject's characters and their offsets.
  std::vector<std::uint32_t> units_;
  std::vector<std::uint32_t> offsets_;
};

}  // namespace lumetra
