#include "collect/pacing.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace lumetra {

// One request waiting for its turn; only the first of a host's queue is woken.
struct HostPacing::Waiter {
  std::condition_variable wake;
};

struct HostPacing::Host {
  explicit Host(int window) : window(window) {}
  double window;
  int in_flight = 0;
  Clock::duration gap{};           // between two starts, once the window is down to 1
  Clock::time_point next_start{};  // the gap's end
  Clock::time_point held_until{};  // a Retry-After's end
  std::uint64_t round = 0;         // raised by every cut
  std::deque<Waiter*> queue;
  bool served_any = false;  // a refused connection cuts only a host known to be there
  bool unanswered = false;  // nothing but busy or no answers since `unanswered_since`
  Clock::time_point unanswered_since{};
  bool down = false;

  void wake_first() {
    if (!queue.empty()) queue.front()->wake.notify_one();
  }
};

HostPacing::HostPacing(PacingOptions options) : options_(options) {}
HostPacing::~HostPacing() = default;

HostPacing::Host& HostPacing::host(const std::string& name) {
  auto it = hosts_.find(name);
  if (it == hosts_.end())
    it = hosts_.emplace(name, std::make_unique<Host>(options_.max_window)).first;
  return *it->second;
}

int HostPacing::limit(const Host& h) const {
  return h.down ? options_.max_window : std::max(1, static_cast<int>(h.window));
}

bool HostPacing::may_start(const Host& h, Clock::time_point now) const {
  // A host that is down is not waited for: its pages are failing, and must fail soon.
  return h.in_flight < limit(h) && (h.down || (now >= h.held_until && now >= h.next_start));
}

bool HostPacing::enter(const std::string& name, Pass& pass) {
  std::unique_lock lock(mutex_);
  if (cancelled_) return false;
  Host& h = host(name);
  auto start = [&](Clock::time_point now) {
    ++h.in_flight;
    if (h.gap > Clock::duration::zero() && !h.down) h.next_start = now + h.gap;
    pass.host = name;
    pass.round = h.round;
  };
  if (h.queue.empty() && may_start(h, Clock::now())) {
    start(Clock::now());
    return true;
  }
  Waiter me;
  h.queue.push_back(&me);
  while (true) {
    if (cancelled_) {
      std::erase(h.queue, &me);
      return false;
    }
    if (h.queue.front() != &me) {
      me.wake.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (may_start(h, now)) {
      h.queue.pop_front();
      start(now);
      h.wake_first();  // the window may take the next one as well
      return true;
    }
    // Only time ends a hold or a gap; a full window ends when a request leaves.
    const Clock::time_point until = h.down ? now : std::max(h.held_until, h.next_start);
    if (h.in_flight < limit(h) && until > now)
      me.wake.wait_until(lock, until);
    else
      me.wake.wait(lock);
  }
}

void HostPacing::cut(Host& h, Clock::time_point now) {
  // A busy answer comes back at once: without the gap, the requests it sends back would be
  // answered busy again before any other could end, and the rounds would run the window down
  // to 1 in a moment. The gap spaces the new round out, so that it meets refilled room.
  h.window = std::max(1.0, std::floor(h.window / 2));
  h.gap = h.gap == Clock::duration::zero() ? Clock::duration(options_.first_gap)
                                           : std::min<Clock::duration>(h.gap * 2, options_.max_gap);
  h.next_start = std::max(h.next_start, now + h.gap);
  ++h.round;
}

bool HostPacing::leave(const Pass& pass, Signal signal, std::chrono::milliseconds retry_after) {
  std::lock_guard lock(mutex_);
  auto it = hosts_.find(pass.host);
  if (it == hosts_.end()) return false;
  Host& h = *it->second;
  --h.in_flight;
  const Clock::time_point now = Clock::now();
  if (signal == Signal::served) {
    h.served_any = true;
    h.unanswered = h.down = false;
    if (h.gap > Clock::duration::zero()) {
      h.gap -= h.gap / 8;
      if (h.gap < std::chrono::milliseconds(1)) h.gap = {};
    } else {
      h.window = std::min<double>(options_.max_window, h.window + options_.step);
    }
  } else if (signal == Signal::busy || signal == Signal::congested) {
    if (!h.unanswered) {
      h.unanswered = true;
      h.unanswered_since = now;
    } else if (!h.down && now - h.unanswered_since >= options_.patience) {
      // Not busy but down: it gets the workers' own limit, and its answers count as failures.
      h.down = true;
      h.window = options_.max_window;
      h.gap = {};
    }
    if (retry_after > std::chrono::milliseconds::zero() && !h.down)
      h.held_until = std::max(h.held_until, now + retry_after);
    const bool cuts = signal == Signal::busy || h.served_any;
    if (cuts && !h.down && pass.round == h.round) cut(h, now);
  }
  h.wake_first();
  return h.down;
}

void HostPacing::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  for (auto& [name, h] : hosts_)
    for (Waiter* w : h->queue) w->wake.notify_one();
}

void HostPacing::forget() {
  std::lock_guard lock(mutex_);
  std::erase_if(hosts_, [](const auto& entry) {
    return entry.second->in_flight == 0 && entry.second->queue.empty();
  });
}

HostPacing::State HostPacing::state(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = hosts_.find(name);
  if (it == hosts_.end()) return {static_cast<double>(options_.max_window), {}, 0, false};
  const Host& h = *it->second;
  return {h.window, std::chrono::duration_cast<std::chrono::milliseconds>(h.gap), h.in_flight,
          h.down};
}

}  // namespace lumetra
