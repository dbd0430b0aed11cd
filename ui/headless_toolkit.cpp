/*
 * Runs a toolkit with no display: a thread of its own runs posted tasks and fires the timer
 * controls of loaded forms, while message boxes, shell opens and the clipboard are only recorded
 * for callers to read back. One mutex and condition variable serve the task queue, the exit code
 * and the recorded messages, so `post`, `quit` and `message_box` each wake every waiter, `run` and
 * `wait_for_messages` among them. Activation follows loaded and raised forms, one active at a
 * time.
 */
#include "ui/headless_toolkit.h"

#include <map>
#include <utility>

namespace lumetra::ui {

using Clock = std::chrono::steady_clock;

HeadlessToolkit::HeadlessToolkit() {
  ui_thread_ = std::thread([this] { loop(); });
}

HeadlessToolkit::~HeadlessToolkit() {
  {
    std::lock_guard lock(loop_mutex_);
    // Set under the lock so the loop cannot miss it between checking its predicate and waiting;
    // the join then waits for any running task or timer handler.
    stopping_ = true;
  }
  loop_wake_.notify_all();
  ui_thread_.join();
}

void HeadlessToolkit::loop() {
  // Local to the loop thread, so it needs no lock.
  std::map<std::pair<Form*, std::string>, Clock::time_point> next_tick;
  std::unique_lock lock(loop_mutex_);
  while (!stopping_) {
    run_pending(lock);
    // Timers: each timer control of a loaded form fires at its own period.
    Clock::time_point wake = Clock::now() + std::chrono::milliseconds(50);
    // Unlocked while handlers run, since a handler may post or show a message box, which lock
    // `loop_mutex_` themselves.
    lock.unlock();
    for (Form* form : loaded_forms()) {
      for (const std::string& name : form->order()) {
        if (!is_loaded(*form)) break;  // a timer handler destroyed it
        // Kind and period are fixed when the form is built, so they are read without a copy.
        const Control& c = form->control(name);
        if (c.kind != ControlKind::timer || c.interval_ms <= 0) continue;
        auto period = std::chrono::milliseconds(c.interval_ms);
        // A timer first seen only gets its deadline: with a 1000 ms period it fires about 1000 ms
        // after the loop notices it, not at once.
        auto [it, fresh] = next_tick.try_emplace({form, name}, Clock::now() + period);
        if (!fresh && Clock::now() >= it->second) {
          raise(*form, name, Event::timer);
          it->second = Clock::now() + period;
        }
        // The loop sleeps until the nearest deadline but never more than 50 ms, so timers of forms
        // loaded meanwhile are picked up.
        wake = std::min(wake, it->second);
      }
    }
    // Drops the deadlines of unloaded forms, so a form later found at the same address starts
    // afresh.
    std::erase_if(next_tick, [&](auto& tick) { return !is_loaded(*tick.first.first); });
    lock.lock();
    loop_wake_.wait_until(lock, wake, [&] { return stopping_ || !tasks_.empty(); });
  }
}

void HeadlessToolkit::run_pending(std::unique_lock<std::mutex>& lock) {
  while (!tasks_.empty()) {
    // Each task leaves the queue before the lock is released, so a task that posts another has it
    // run in this same pass.
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

int HeadlessToolkit::run(Form&) {
  std::unique_lock lock(loop_mutex_);
  // The form argument is not used; the caller blocks until `quit` sets a code.
  loop_wake_.wait(lock, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

void HeadlessToolkit::quit(int code) {
  {
    std::lock_guard lock(loop_mutex_);
    exit_code_ = code;
  }
  loop_wake_.notify_all();
}

std::optional<int> HeadlessToolkit::exit_code() const {
  std::lock_guard lock(loop_mutex_);
  return exit_code_;
}

void HeadlessToolkit::changed(const Change& change) {
  // Cleared at once, so no later activation task deactivates a destroyed form.
  if (change.what == Change::What::destroyed && active_ == change.form) active_ = nullptr;
  if (change.what != Change::What::loaded && change.what != Change::What::raise) return;
  Form* form = change.form;
  // The switch runs on the loop thread, which checks again that the form is still loaded, since it
  // may have been destroyed before the task ran.
  post([this, form] {
    if (!is_loaded(*form) || active_ == form) return;
    if (Form* before = std::exchange(active_, form); before && is_loaded(*before))
      deactivate(*before);
    if (is_loaded(*form)) activate(*form);
  });
}

void HeadlessToolkit::message_box(const Text& text) {
  // `active_` is only changed here on the UI thread; from any other thread the box is only
  // recorded.
  if (on_ui_thread() && active_) {
    // The box takes the activation from the window that showed it.
    if (Form* before = std::exchange(active_, nullptr); is_loaded(*before)) deactivate(*before);
  }
  {
    std::lock_guard lock(loop_mutex_);
    messages_.push_back(text);
  }
  loop_wake_.notify_all();
}

void HeadlessToolkit::process_events() {
  if (!on_ui_thread()) return;
  std::unique_lock lock(loop_mutex_);
  run_pending(lock);
}

void HeadlessToolkit::post(std::function<void()> task) {
  {
    std::lock_guard lock(loop_mutex_);
    tasks_.push_back(std::move(task));
  }
  loop_wake_.notify_all();
}

void HeadlessToolkit::open_in_shell(const std::string& target) {
  std::lock_guard lock(loop_mutex_);
  opened_.push_back(target);
}

void HeadlessToolkit::copy_to_clipboard(const std::string& text) {
  std::lock_guard lock(loop_mutex_);
  clipboard_ = text;
}

std::string HeadlessToolkit::clipboard() const {
  std::lock_guard lock(loop_mutex_);
  return clipboard_;
}

std::vector<Text> HeadlessToolkit::messages() const {
  std::lock_guard lock(loop_mutex_);
  return messages_;
}

std::vector<std::string> HeadlessToolkit::opened() const {
  std::lock_guard lock(loop_mutex_);
  return opened_;
}

bool HeadlessToolkit::wait_for_messages(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(loop_mutex_);
  // False when the timeout passes with fewer messages; each `message_box` wakes this wait to check
  // the count again.
  return loop_wake_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

}  // namespace lumetra::ui
