// How often and how patiently a page is asked for: the catalog and every chapter alike.
//
// Usage: one `AttemptPolicy` per collector. `fetch(url, method, accept)` requests the page until
// an answer is taken: a whole one is handed to `accept`, which says whether it will do. A busy
// answer (429, 503) is no failed attempt: the request waits its host's pace (`HostPacing`,
// which also keeps a Retry-After for every request of the host, in seconds, capped at
// `retry_after_limit`) and is made again, up to `busy_answers` times. Any other answer that is
// not taken (no answer, a transfer cut off, an error status, a page `accept` refuses) is a
// failed attempt; after `attempts` of them the page is given up. Between failed attempts it waits
// `retry_delay` times the number of the attempt that failed (a busy answer's Retry-After instead,
// unless its host is down). A site that answers nothing but "busy" is down after its `patience`:
// a job against it ends within that plus one Retry-After and the attempts, whatever its size.
// `cancel` ends requests in flight, ends the waits and starts no further attempt; `forget_hosts`
// starts a new job's pace afresh.
//
// Threads: `fetch` from any number of threads at once (the collector and every worker);
// `accept` runs on the calling thread. `cancel` from any thread, any number of times; final.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "collect/pacing.h"
#include "text/text.h"
#include "web/web.h"

namespace lumetra {

struct AttemptOptions {
  int attempts = 3;
  std::chrono::milliseconds retry_delay{300};  // times the number of the attempt that failed
  std::chrono::milliseconds retry_after_limit{30000};
  int busy_answers = 100;  // a page is given up after this many busy answers
  PacingOptions pacing{};
  Text proxy{};  // "host:port" every request goes through, by the request's proxy rule; "": direct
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
  // `headers`: request lines of the site's own, joined by CR LF.
  Result fetch(const Text& url, int method, const std::function<bool(Response&)>& accept,
               const Text& headers = {});

  // How long to wait after failed attempt number `attempt` got `answer`.
  std::chrono::milliseconds pause_after(int attempt, const Response& answer) const;
  // Waits `pause` unless cancelled first; false when cancelled.
  bool wait(std::chrono::milliseconds pause);

  void cancel();
  bool cancelled() const { return requests_.cancelled(); }
  // Between jobs: every host starts again at the full window.
  void forget_hosts() { pacing_.forget(); }

 private:
  const AttemptOptions options_;
  RequestCancel requests_;
  HostPacing pacing_;
  std::mutex mutex_;
  std::condition_variable cancelled_;  // wakes the waits
};

}  // namespace lumetra
