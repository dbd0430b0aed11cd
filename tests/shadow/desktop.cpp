/*
 * Runs a private X desktop for the tests: Xvfb, openbox and xcompmgr as child processes, each
 * spawned with its output sent to /dev/null and its pid recorded so that the destructor ends them
 * newest first. start learns the display number from Xvfb through a pipe and sets DISPLAY so that
 * later children and connections use it. It then waits in settled, which polls the root's
 * window-manager check and the compositing selection. The compositor's pid is also held apart, so
 * stop_compositor and start_compositor can remove and restore it alone.
 */
#include "tests/shadow/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace lumetra::testing {
namespace {

// only_if_exists is 0, so the atom is created when absent; a failed reply gives XCB_ATOM_NONE, and
// the malloc'd reply is freed either way.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

// waitpid blocks until the child has exited and reaps it.
void end(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace

pid_t spawn(std::vector<std::string> args) {
  // Spawned rather than forked: the caller may run threads of Qt's, and a forked child of a
  // threaded process may not start any of its own.
  std::vector<char*> argv;
  // argv points into `args`, which is owned by this call and outlives posix_spawnp.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp looks argv[0] up on PATH; a nonzero result means nothing was started and maps to
  // 0.
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? 0 : pid;
}

void run(std::vector<std::string> args) {
  if (pid_t pid = spawn(std::move(args)); pid > 0) waitpid(pid, nullptr, 0);
}

Desktop::~Desktop() {
  // Reverse order ends the compositor and window manager before the Xvfb they are connected to.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) end(*it);
}

pid_t Desktop::own(std::vector<std::string> args) {
  const pid_t pid = spawn(std::move(args));
  // Only started children are kept, so the destructor never calls kill with 0, which would signal
  // the whole process group.
  if (pid > 0) pids_.push_back(pid);
  return pid;
}

std::string Desktop::start(std::string& why) {
  int fds[2];
  if (pipe(fds) != 0) return why = "no pipe", "";
  // With -displayfd, Xvfb writes the display number it picked and a newline to this descriptor,
  // which the child inherits.
  const std::string fd = std::to_string(fds[1]);
  const pid_t xvfb =
      own({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x900x24", "-nolisten", "tcp"});
  // Closing the parent's write end lets read reach end of file if Xvfb dies without writing,
  // instead of blocking.
  close(fds[1]);
  if (xvfb <= 0) {
    close(fds[0]);
    return why = "Xvfb is not installed (scripts/setup installs it)", "";
  }
  std::string number;
  char ch;
  while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  if (number.empty()) return why = "Xvfb did not start", "";
  display_ = ":" + number;
  // Set before openbox and xcompmgr are spawned, since they inherit environ and open DISPLAY.
  setenv("DISPLAY", display_.c_str(), 1);
  if (own({"openbox", "--sm-disable"}) <= 0) return why = "openbox is not installed", "";
  if (!start_compositor()) return why = "xcompmgr is not installed or did not start", "";
  if (!settled(true)) return why = "openbox did not take the screen", "";
  return display_;
}

void Desktop::stop_compositor() {
  if (compositor_ <= 0) return;
  end(compositor_);
  // Dropped from pids_ so that the destructor does not signal a reaped, possibly reused pid.
  pids_.erase(std::remove(pids_.begin(), pids_.end(), compositor_), pids_.end());
  compositor_ = 0;
}

bool Desktop::start_compositor() {
  if (compositor_ > 0) return true;
  compositor_ = own({"xcompmgr"});
  return compositor_ > 0 && settled(false);
}

bool Desktop::composited() const {
  int screen = 0;
  // xcb_connect returns a connection object even on failure, and it must still be disconnected.
  xcb_connection_t* c = xcb_connect(display_.c_str(), &screen);
  bool owned = false;
  if (!xcb_connection_has_error(c)) {
    // The selection is named for the screen xcb_connect chose, e.g. "_NET_WM_CM_S0" for screen 0.
    const xcb_atom_t cm = atom(c, "_NET_WM_CM_S" + std::to_string(screen));
    xcb_get_selection_owner_reply_t* o =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cm), nullptr);
    owned = o && o->owner != XCB_WINDOW_NONE;
    std::free(o);
  }
  xcb_disconnect(c);
  return owned;
}

// True once a compositing manager owns the screen's selection and, when asked, a window manager
// announces itself on the root, so that a test starts on a settled desktop.
bool Desktop::settled(bool window_manager) const {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display_.c_str(), &screen);
  if (xcb_connection_has_error(c)) return xcb_disconnect(c), false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_atom_t wm_check = atom(c, "_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t cm = atom(c, "_NET_WM_CM_S" + std::to_string(screen));
  bool done = false;
  // Up to 200 tries 50 ms apart, about ten seconds before giving up.
  for (int i = 0; i < 200 && !done; ++i) {
    bool wm = true;
    if (window_manager) {
      xcb_get_property_reply_t* p = xcb_get_property_reply(
          c, xcb_get_property(c, 0, root, wm_check, XCB_ATOM_WINDOW, 0, 1), nullptr);
      wm = p && xcb_get_property_value_length(p) > 0;
      std::free(p);
    }
    xcb_get_selection_owner_reply_t* o =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cm), nullptr);
    const bool composited = o && o->owner != XCB_WINDOW_NONE;
    std::free(o);
    done = wm && composited;
    if (!done) usleep(50 * 1000);
  }
  xcb_disconnect(c);
  return done;
}

}  // namespace lumetra::testing
