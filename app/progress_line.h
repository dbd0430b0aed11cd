// The progress line of a terminal job and of an update, on standard error.
//
// Usage: make one `ProgressLine` when the work starts; while it goes on, `show` its figures
// whenever `due` says a line is due; when it ends, `finish` (the last figures stay) or `clear`
// (the line goes, for work that ends without figures to keep). On a terminal the line is redrawn
// in place, never wider than the terminal, so that "\r" reaches its start; elsewhere a job
// writes a plain line every few seconds for a log, and an update writes none (its result lines
// say all a log needs).
//
// Threads: one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <utility>

namespace lumetra {

// Where the work stands.
struct ProgressFigures {
  bool catalog_in = false;  // the chapters to fetch are known
  int total = 0, done = 0, failed = 0;
  int settled() const { return done + failed; }
};

class ProgressLine {
 public:
  enum class Piped { plain_lines, silent };
  // `label`: what the line is about (a book's title), shown before the figures; may be empty.
  explicit ProgressLine(std::string label = {}, Piped piped = Piped::plain_lines);

  // Piped, for work whose lines are silent there: nothing is ever drawn.
  bool silent() const { return silent_; }
  // Whether the next line is due; read the figures only then.
  bool due() const;
  void show(const ProgressFigures& figures);
  // Takes the line away.
  void clear();
  // The last figures stay on the terminal; what follows starts on a line of its own.
  // `echoed`: columns the terminal itself wrote after the line (its "^C"), to blank out. Piped,
  // a job's figures come as a plain line once its catalog was read, so that a log or a script
  // learns how many chapters came even of a job shorter than the plain lines' period.
  void finish(const ProgressFigures& figures, std::size_t echoed = 0);

 private:
  using Clock = std::chrono::steady_clock;
  std::string line(const ProgressFigures& figures, Clock::time_point now, bool over = false) const;
  void draw(std::string text);

  const std::string label_;
  const bool terminal_, silent_;
  const Clock::time_point start_;
  Clock::time_point next_;
  std::size_t last_width_ = 0;
  std::deque<std::pair<Clock::time_point, int>> samples_;
};

}  // namespace lumetra
