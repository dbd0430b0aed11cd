/*
 * Keeps the phase in an atomic that readers load without the lock, while each transition checks
 * and stores it under the mutex, so a cancel and a begin, advance or finish racing it cannot both
 * succeed. Finish, cancel and written_after_cancel record the outcome under the lock, then release
 * it, wake wait_until_ended and call the observers through ended.
 */
#include "collect/job_state.h"

namespace lumetra {
namespace {

bool is_running(JobPhase phase) {
  return phase == JobPhase::collecting || phase == JobPhase::downloading ||
         phase == JobPhase::assembling;
}

}  // namespace

bool JobState::running() const {
  return is_running(phase());
}

bool JobState::begin() {
  std::lock_guard lock(mutex_);
  const JobPhase now = phase();
  if (now != JobPhase::idle && now != JobPhase::finished) return false;
  phase_.store(JobPhase::collecting, std::memory_order_release);
  return true;
}

bool JobState::advance(JobPhase from, JobPhase to) {
  std::lock_guard lock(mutex_);
  if (phase() != from) return false;
  phase_.store(to, std::memory_order_release);
  return true;
}

bool JobState::finish(JobOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    if (!is_running(phase())) return false;
    outcome.phase = JobPhase::finished;
    outcome_ = outcome;
    phase_.store(JobPhase::finished, std::memory_order_release);
  }
  changed_.notify_all();
  ended(outcome);
  return true;
}

void JobState::cancel() {
  JobOutcome outcome;
  bool was_running = false;
  {
    std::lock_guard lock(mutex_);
    // A second cancel rewrites no outcome and calls no observer again.
    if (cancelled()) return;
    was_running = is_running(phase());
    phase_.store(JobPhase::cancelled, std::memory_order_release);
    // Only a running job gets a fresh outcome; a cancel from idle or finished keeps the last job's
    // outcome as it was and calls no observer.
    if (was_running) {
      outcome_ = JobOutcome{};
      outcome_.phase = JobPhase::cancelled;
      outcome_.failed = failed_count;
    }
    outcome = outcome_;
  }
  changed_.notify_all();
  if (was_running) ended(outcome);
}

bool JobState::written_after_cancel(JobOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled()) return false;
    outcome.phase = JobPhase::cancelled;
    outcome_ = outcome;
  }
  changed_.notify_all();
  ended(outcome);
  return true;
}

void JobState::ended(const JobOutcome& outcome) {
  std::vector<std::function<void(const JobOutcome&)>> observers;
  {
    std::lock_guard lock(mutex_);
    // The list is copied and the lock released before the calls, so an observer may call outcome
    // or on_end without deadlocking.
    observers = observers_;
  }
  for (const auto& observer : observers) observer(outcome);
}

JobOutcome JobState::outcome() const {
  std::lock_guard lock(mutex_);
  return outcome_;
}

bool JobState::wait_until_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Each ending transition stores its phase under this mutex before notifying, so the predicate
  // cannot miss the change.
  return changed_.wait_for(lock, timeout, [&] { return !is_running(phase()); });
}

void JobState::on_end(std::function<void(const JobOutcome&)> observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

}  // namespace lumetra
