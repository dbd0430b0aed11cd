#include "collect/attempts.h"

#include <algorithm>

namespace lumetra {
namespace {

// The seconds of a Retry-After line, or -1 when there is none in that form (a date is not
// waited for: the usual back-off applies).
long retry_after_seconds(const Text& head) {
  for (const Text& line : split(head, "\r\n")) {
    if (lower_ascii(line.substr(0, 12)) != "retry-after:") continue;
    const Text value = trim_spaces(line.substr(12));
    if (value.empty() || value.size() > 9 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return -1;
    return std::stol(value);
  }
  return -1;
}

}  // namespace

AttemptPolicy::AttemptPolicy(AttemptOptions options) : options_(options) {}

AttemptPolicy::Result AttemptPolicy::fetch(const Text& url, int method,
                                           const std::function<bool(Response&)>& accept) {
  Result result;
  RequestOptions request;
  request.method = method;
  request.cancel = &requests_;
  for (int attempt = 1; attempt <= options_.attempts; ++attempt) {
    if (attempt > 1 && !wait(pause_after(attempt - 1, result.last))) break;
    result.last = lumetra::fetch(url, request);
    if (cancelled()) break;
    if (result.last.usable() && accept(result.last)) {
      result.accepted = true;
      break;
    }
  }
  return result;
}

std::chrono::milliseconds AttemptPolicy::pause_after(int attempt, const Response& answer) const {
  const int status = answer.status();
  if (answer.failure == Failure::none && (status == 429 || status == 503))
    if (const long after = retry_after_seconds(answer.head); after >= 0)
      return std::min<std::chrono::milliseconds>(std::chrono::seconds(after),
                                                 options_.retry_after_limit);
  return options_.retry_delay * attempt;
}

bool AttemptPolicy::wait(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !cancelled_.wait_for(lock, pause, [&] { return cancelled(); });
}

void AttemptPolicy::cancel() {
  {
    std::lock_guard lock(mutex_);
    requests_.cancel();
  }
  cancelled_.notify_all();
}

}  // namespace lumetra
