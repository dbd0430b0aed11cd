// The threads a job starts for its stages (the dispatcher, the assembly), which their owner
// waits for before it goes. The chapter workers are the downloads' own, long-lived.
//
// Usage: `start` a body on a thread of its own; `wait_all` before anything the bodies use is
// destroyed. Threads are detached with small stacks, which stay in the C library's stack cache
// where the default 8 MiB ones would be mapped and unmapped each time.
//
// Threads: `start` from any thread, also from a body; `wait_all` from a thread that is none of
// the bodies.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumetra {

class JobThreads {
 public:
  JobThreads() = default;
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // False when the system refuses a thread; the body then never runs.
  bool start(std::function<void()> body);
  // Returns once every body started has returned and let go of what it held.
  void wait_all();

 private:
  void ended();

  std::mutex mutex_;
  std::condition_variable none_left_;
  int live_ = 0;
};

}  // namespace lumetra
