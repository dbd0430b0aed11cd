// Threads that outlive their work, for the chapter workers: a job's chapters run on at most
// `limit` threads that wait for the next job instead of ending, so that a book of thousands of
// chapters starts each thread once, not once a chapter.
//
// Usage: `run(count, work)` has `count` threads run `work` at once (threads that are idle first,
// new ones up to the limit); `work` returns when there is no more to do, and its thread waits
// for the next `run`. `stop` waits for the work that runs and ends the threads.
//
// Threads: `run` from any thread, also while earlier work still returns; `stop` from a thread
// that is none of the pool's, once no further `run` comes.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace lumetra {

class WorkerPool {
 public:
  explicit WorkerPool(int limit);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many threads will run `work`: `count`, or fewer when the limit or the system allows
  // fewer. A `run` that comes before every thread of the last one took it replaces it.
  int run(int count, std::function<void()> work);
  void stop();

 private:
  static void* main(void* self);
  void serve();

  const int limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> work_;
  int wanted_ = 0;  // threads still to take `work_`
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
};

}  // namespace lumetra
