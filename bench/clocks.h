// The clocks the benchmarks read: how long ago this process started (so a figure counts
// everything from its first instruction), the calling thread's own CPU time, and the moment a
// window is first painted.
#pragma once

#include <time.h>
#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

namespace lumetra::bench {

// Seconds since this process started, from the kernel's record of its start (in clock ticks:
// 10 ms steps).
inline double seconds_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // Field 22 (starttime, in clock ticks since boot) counted after the command's closing ")".
  std::size_t at = all.rfind(')');
  unsigned long long start_ticks = 0;
  if (at != std::string::npos) {
    const char* p = all.c_str() + at + 2;
    for (int field = 3; field < 22 && p; ++field)
      if ((p = std::strchr(p, ' '))) ++p;
    if (p) start_ticks = std::strtoull(p, nullptr, 10);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return now.tv_sec + now.tv_nsec / 1e9 - double(start_ticks) / sysconf(_SC_CLK_TCK);
}

inline double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Calls `seen` once, when the widget it watches (installEventFilter) is first painted.
class FirstPaint : public QObject {
 public:
  std::function<void()> seen;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && seen) std::exchange(seen, nullptr)();
    return false;
  }
};

}  // namespace lumetra::bench
