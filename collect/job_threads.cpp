/*
 * Runs each body on a detached pthread with a 512 KiB stack and counts the live bodies under a
 * mutex, so wait_all blocks until the count is back to zero.
 */
#include "collect/job_threads.h"

#include <pthread.h>

#include <memory>

namespace lumetra {

bool JobThreads::start(std::function<void()> body) {
  struct Start {
    JobThreads* self;
    std::function<void()> body;
  };
  auto* start = new Start{this, std::move(body)};
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so a wait_all that runs first cannot see zero while this
    // body is still to start.
    ++live_;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<Start> start(static_cast<Start*>(arg));
        JobThreads* self = start->self;
        start->body();
        start.reset();  // nothing of the job may outlive the count below
        self->ended();
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (error == 0) return true;
  // The thread never ran, so its Start and its count are undone here.
  delete start;
  ended();
  return false;
}

void JobThreads::ended() {
  std::lock_guard lock(mutex_);
  --live_;
  none_left_.notify_all();
}

void JobThreads::wait_all() {
  std::unique_lock lock(mutex_);
  none_left_.wait(lock, [&] { return live_ == 0; });
}

}  // namespace lumetra
