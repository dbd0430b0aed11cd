// How many requests a site takes at once, and when: per host, as TCP paces a connection.
//
// Usage: the attempt policy asks `enter` before each request and tells `leave` what the answer
// said. A host starts with a window of `max_window` requests in flight. A busy answer (429,
// 503), or a refused or reset connection at a host that has answered before, cuts: it halves
// the window, down to 1, and spaces the requests out, with a gap between two starts that starts
// at `first_gap` and doubles with each cut, up to `max_gap`; once a round (an answer to a request
// sent before the last cut cuts no further). Each answer that is not busy narrows the gap again
// by an eighth, and once there is none raises the window by `step`, never above `max_window`. A
// Retry-After holds every request of the host until the time it names. Requests that wait go in
// the order they came. A host that has given nothing but busy answers or none for `patience` is
// not busy but down: it is no longer paced nor held by a Retry-After (those waiting go at once),
// and `leave` says so, so that its busy answers count as failed attempts until it serves a page
// again. A site that never says busy never waits here:
// `max_window` is the workers' own limit.
//
// Threads: any number at once; `cancel` from any thread, final: waits end, nothing enters.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "text/text.h"

namespace lumetra {

struct PacingOptions {
  int max_window = 100;
  double step = 1;                            // added to the window by an answer
  std::chrono::milliseconds first_gap{10};    // the gap after the first cut
  std::chrono::milliseconds max_gap{1000};    // the widest gap between two starts
  std::chrono::milliseconds patience{60000};  // busy answers only, this long: the host is down
};

class HostPacing {
 public:
  using Clock = std::chrono::steady_clock;

  // What an answer said about the host.
  enum class Signal {
    served,     // an answer that is not busy, whatever its status
    busy,       // 429 or 503
    congested,  // no connection, or the connection was reset or closed early
    neutral,    // says nothing of the host's load (a time-out, a cancel, a bad address)
  };
  // A request let through by `enter`, handed back to `leave`.
  struct Pass {
    std::string host;
    std::uint64_t round = 0;
  };

  explicit HostPacing(PacingOptions options = {});
  ~HostPacing();
  HostPacing(const HostPacing&) = delete;
  HostPacing& operator=(const HostPacing&) = delete;

  // Waits until `host` ("name:port") takes one more request; false when cancelled first.
  bool enter(const std::string& host, Pass& pass);
  // The request of `pass` got `signal`; `retry_after` (zero: none) holds the host that long.
  // True when the host is down: a busy answer from it is a failed attempt.
  bool leave(const Pass& pass, Signal signal, std::chrono::milliseconds retry_after = {});

  void cancel();
  // Forgets every host no request is at: the next job starts each at the full window.
  void forget();

  // How a host stands now, for tests and benchmarks.
  struct State {
    double window = 0;
    std::chrono::milliseconds gap{0};
    int in_flight = 0;
    bool down = false;
  };
  State state(const std::string& host) const;

 private:
  struct Host;
  struct Waiter;
  Host& host(const std::string& name);
  int limit(const Host& h) const;  // requests it takes at once now
  bool may_start(const Host& h, Clock::time_point now) const;
  void cut(Host& h, Clock::time_point now);

  const PacingOptions options_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::map<std::string, std::unique_ptr<Host>, std::less<>> hosts_;
};

}  // namespace lumetra
