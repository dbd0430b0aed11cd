// A desktop of its own for the X11 tests and benchmarks: Xvfb, a window manager (openbox) and a
// compositing manager (xcompmgr) as child processes, ended with the object.
//
// Usage: `Desktop desktop; if (desktop.start(why).empty()) skip(why);` before any X connection;
// DISPLAY then names the new display. Not thread-safe; start it before the process has threads
// of Qt's own where possible (children are spawned, never forked).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumetra::testing {

// Starts a program, its output dropped; its process id, or 0 when it could not start.
pid_t spawn(std::vector<std::string> args);
// Runs a program to its end, its output dropped.
void run(std::vector<std::string> args);

class Desktop {
 public:
  Desktop() = default;
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Starts the three and waits until the window manager and the compositor have taken the
  // screen; the display name, or empty with `why` saying what is missing.
  std::string start(std::string& why);
  // The compositor alone goes, or comes back; true once it owns the screen's selection again.
  void stop_compositor();
  bool start_compositor();
  // True while a compositing manager owns the screen's `_NET_WM_CM_S<n>` selection, asked on a
  // connection of the caller's own.
  bool composited() const;

 private:
  pid_t own(std::vector<std::string> args);
  bool settled(bool window_manager) const;

  std::string display_;
  std::vector<pid_t> pids_;
  pid_t compositor_ = 0;
};

}  // namespace lumetra::testing
