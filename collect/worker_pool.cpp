/*
 * Keeps small-stack pthreads alive between jobs. `run` publishes one task and a count under the
 * mutex. Each idle thread in `serve` takes one from the count and runs the task unlocked. `stop`
 * sets `stopping_` and joins every thread.
 */
#include "collect/worker_pool.h"

#include <algorithm>

namespace lumetra {

WorkerPool::WorkerPool(int limit) : limit_(limit) {}

WorkerPool::~WorkerPool() {
  stop();
}

int WorkerPool::run(int count, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return 0;
  count = std::min(count, limit_);
  work_ = std::move(work);
  // Small stacks: a worker's deepest call is a request and a page's cleaning, and a hundred
  // default 8 MiB stacks would only be address space.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  while (static_cast<int>(threads_.size()) < count) {
    pthread_t thread;
    if (pthread_create(&thread, &attr, &WorkerPool::main, this) != 0) break;
    threads_.push_back(thread);
  }
  pthread_attr_destroy(&attr);
  // With three threads already running and `count` 2, `wanted_` is 2, so one thread stays idle.
  wanted_ = std::min(count, static_cast<int>(threads_.size()));
  wake_.notify_all();
  return wanted_;
}

void* WorkerPool::main(void* self) {
  static_cast<WorkerPool*>(self)->serve();
  return nullptr;
}

void WorkerPool::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || wanted_ > 0; });
    if (stopping_) return;
    --wanted_;
    // Copied under the lock, so a later `run` may replace `work_` while this copy still runs.
    const std::function<void()> work = work_;
    lock.unlock();
    work();
    lock.lock();
  }
}

void WorkerPool::stop() {
  std::vector<pthread_t> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
}

}  // namespace lumetra
