// The progress line: its figures, its rate over the last few seconds, and its drawing in place.
#include "app/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace lumetra {
namespace {
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds rate_window = 5s, draw_period = 200ms, plain_period = 5s;
constexpr std::size_t label_columns = 30;

// Columns a terminal gives a progress line. The line holds ASCII and CJK characters only, never
// one of ambiguous width (an ellipsis, say) that terminals count differently, so a three-byte
// character takes two columns. `cut_at`: where to cut for at most `limit` columns.
std::size_t columns(std::string_view s, std::size_t* cut_at = nullptr, std::size_t limit = 0) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t size = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::size_t w = size >= 3 ? 2 : 1;
    if (cut_at && width + w > limit) {
      *cut_at = i;
      return width;
    }
    width += w;
    i += size;
  }
  if (cut_at) *cut_at = s.size();
  return width;
}

std::string clock_text(long seconds) {
  char out[32];
  if (seconds >= 3600)
    std::snprintf(out, sizeof out, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  else
    std::snprintf(out, sizeof out, "%ld:%02ld", seconds / 60, seconds % 60);
  return out;
}

}  // namespace

ProgressLine::ProgressLine(std::string label, Piped piped)
    : label_(std::move(label)),
      terminal_(isatty(STDERR_FILENO) == 1),
      silent_(!terminal_ && piped == Piped::silent),
      start_(Clock::now()),
      next_(terminal_ ? start_ : start_ + plain_period) {}

bool ProgressLine::due() const {
  return !silent_ && Clock::now() >= next_;
}

void ProgressLine::show(const ProgressFigures& figures) {
  if (silent_) return;
  const Clock::time_point now = Clock::now();
  samples_.emplace_back(now, figures.settled());
  while (samples_.size() > 2 && now - samples_[1].first >= rate_window) samples_.pop_front();
  next_ = now + (terminal_ ? draw_period : plain_period);
  if (terminal_)
    draw(line(figures, now));
  else
    std::fprintf(stderr, "%s\n", line(figures, now).c_str());
}

void ProgressLine::clear() {
  if (!terminal_ || last_width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(last_width_), "");
  std::fflush(stderr);
  last_width_ = 0;
}

void ProgressLine::finish(const ProgressFigures& figures, std::size_t echoed) {
  if (silent_) return;
  if (!terminal_) {
    if (figures.catalog_in) std::fprintf(stderr, "%s\n", line(figures, Clock::now(), true).c_str());
    return;
  }
  last_width_ += echoed;
  draw(line(figures, Clock::now(), true));
  std::fputs("\n", stderr);
}

// `over`: the work has ended, so nothing is under way any more.
std::string ProgressLine::line(const ProgressFigures& figures, Clock::time_point now,
                               bool over) const {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // A long title leaves the figures room on a narrow terminal.
  std::size_t cut = 0;
  columns(label_, &cut, label_columns);
  const std::string label = label_.empty() ? "" : label_.substr(0, cut) + "  ";
  if (!figures.catalog_in) return label + "正在读取目录  " + clock_text(static_cast<long>(elapsed));
  std::string out = label + "章节 " + std::to_string(figures.settled()) + "/" +
                    std::to_string(figures.total) + "  失败 " + std::to_string(figures.failed);
  char numbers[64];
  if (over) {
    if (elapsed < 60) {
      std::snprintf(numbers, sizeof numbers, "  用时 %.1f 秒", elapsed);
      return out + numbers;
    }
    return out + "  用时 " + clock_text(static_cast<long>(elapsed));
  }
  const int left = figures.total - figures.settled();
  if (left == 0) return out + "  正在写入书籍";
  // The rate over the last few seconds, once there is a span to measure it over.
  const double span = std::chrono::duration<double>(now - samples_.front().first).count();
  if (span < 0.2) return out;
  const double rate = (figures.settled() - samples_.front().second) / span;
  std::snprintf(numbers, sizeof numbers, rate < 10 ? "  %.1f 章/秒" : "  %.0f 章/秒", rate);
  out += numbers;
  return out + "  剩余 " + (rate > 0 ? clock_text(static_cast<long>(left / rate + 0.5)) : "--:--");
}

void ProgressLine::draw(std::string text) {
  winsize size{};
  const std::size_t width =
      ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
  std::size_t cut = 0;
  std::size_t shown = columns(text, &cut, width - 1);
  text.resize(cut);
  // Blanks over what the previous, longer line left; no escape sequences, so any terminal
  // (and TERM=dumb) shows it right.
  const std::size_t blanks =
      std::min(last_width_, width - 1) > shown ? std::min(last_width_, width - 1) - shown : 0;
  std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(blanks), "");
  if (blanks) std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
  last_width_ = shown;
}

}  // namespace lumetra
