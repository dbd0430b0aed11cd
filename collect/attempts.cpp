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

bool is_busy(const Response& answer) {
  const int status = answer.status();
  return answer.failure == Failure::none && (status == 429 || status == 503);
}

HostPacing::Signal signal_of(const Response& answer) {
  switch (answer.failure) {
    case Failure::none:
      return is_busy(answer) ? HostPacing::Signal::busy : HostPacing::Signal::served;
    case Failure::refused:
    case Failure::cut_off:
      return HostPacing::Signal::congested;
    default:
      return HostPacing::Signal::neutral;
  }
}

}  // namespace

AttemptPolicy::AttemptPolicy(AttemptOptions options) : options_(options), pacing_(options.pacing) {}

AttemptPolicy::Result AttemptPolicy::fetch(const Text& url, int method,
                                           const std::function<bool(Response&)>& accept,
                                           const Text& headers) {
  Result result;
  RequestOptions request;
  request.method = method;
  request.headers = headers;
  request.proxy = options_.proxy;
  request.cancel = &requests_;
  const std::string host = url_host(url, true);
  int failed = 0, busy = 0;
  while (true) {
    HostPacing::Pass pass;
    if (!pacing_.enter(host, pass)) break;
    result.last = lumetra::fetch(url, request);
    const std::chrono::milliseconds hold =
        is_busy(result.last) ? pause_after(0, result.last) : std::chrono::milliseconds::zero();
    const bool down = pacing_.leave(pass, signal_of(result.last), hold);
    if (cancelled()) break;
    if (result.last.usable() && accept(result.last)) {
      result.accepted = true;
      break;
    }
    // A busy site is waited for at its host's pace; one that is down is failing.
    if (is_busy(result.last) && !down) {
      if (++busy >= options_.busy_answers) break;
      continue;
    }
    // A host that is down is not waited for as it asks: its pages fail within their attempts.
    const std::chrono::milliseconds pause =
        down ? options_.retry_delay * (failed + 1) : pause_after(failed + 1, result.last);
    if (++failed >= options_.attempts || !wait(pause)) break;
  }
  return result;
}

std::chrono::milliseconds AttemptPolicy::pause_after(int attempt, const Response& answer) const {
  if (is_busy(answer))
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
  pacing_.cancel();
}

}  // namespace lumetra
