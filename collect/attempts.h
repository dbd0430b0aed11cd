// How often and how patiently a page is asked for: the catalog and every chapter alike.
//
// Usage: one `AttemptPolicy` per collector. `fetch(url, method, accept)` requests the page until
// an answer is taken: an answer that did not arrive whole (no answer, a transfer cut off, an
// error status) is a failed attempt; a whole one is handed to `accept`, which says whether it
// will do. Between attempts it waits `retry_delay` times the number of the attempt that failed,
// or what a busy site's Retry-After says (429, 503; seconds, capped at `retry_after_limit`).
// `cancel` ends requests in flight, ends the waits and starts no further attempt.
//
// Threads: `fetch` from any number of threads at once (the collector and every worker);
// `accept` runs on the calling thread. `cancel` from any thread, any number of times; final.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "text/text.h"
#include "web/web.h"

namespace lumetra {

struct AttemptOptions {
  int attempts = 3;
  std::chrono::milliseconds retry_delay{300};  // times the number of the attempt that failed
  std::chrono::milliseconds retry_after_limit{30000};
};

class AttemptPolicy {
 public:
  explicit AttemptPolicy(AttemptOptions options = {});
  AttemptPolicy(const AttemptPolicy&) = delete;
  AttemptPolicy& operator=(const AttemptPolicy&) = delete;

  struct Result {
    Response last;          // the answer of the last attempt made
    bool accepted = false;  // `accept` took it
  };
  // The page at `url` with `method` (0 GET, 1 POST with an empty body), as the attempts gave it;
  // `accept` may take the answer's body over. After a cancel the result is not accepted.
  Result fetch(const Text& url, int method, const std::function<bool(Response&)>& accept);

  // How long to wait after attempt number `attempt` got `answer`.
  std::chrono::milliseconds pause_after(int attempt, const Response& answer) const;
  // Waits `pause` unless cancelled first; false when cancelled.
  bool wait(std::chrono::milliseconds pause);

  void cancel();
  bool cancelled() const { return requests_.cancelled(); }

 private:
  const AttemptOptions options_;
  RequestCancel requests_;
  std::mutex mutex_;
  std::condition_variable cancelled_;  // wakes the waits
};

}  // namespace lumetra
