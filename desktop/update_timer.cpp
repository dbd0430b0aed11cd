// The systemd user timer that updates the library every night: its unit files and what systemd
// says of it, through `systemctl --user` as a child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "collect/files.h"
#include "desktop/desktop.h"

// Passed to `posix_spawnp`, so systemctl runs with this program's own environment.
extern char** environ;

namespace lumetra {
namespace fs = std::filesystem;

namespace {

// The outcome of one systemctl run. `why` prefers the first line of stderr and falls back to the
// status: empty stderr with status 1 gives "systemctl exit status 1".
struct Ran {
  bool started = false;  // false: the program could not be run (`err` says why)
  int status = -1;       // its exit status; -1 when killed or timed out
  std::string out, err;
  std::string why() const {
    std::string line = err.substr(0, err.find('\n'));
    return line.empty() ? "systemctl exit status " + std::to_string(status) : line;
  }
};

std::string systemctl_program() {
  const char* given = std::getenv("SYSTEMCTL");
  return given && *given ? given : "systemctl";
}

// `systemctl --user ARGS`, its output read whole; killed after `limit` (a hung bus never holds
// the window's box).
Ran systemctl(const std::vector<std::string>& args,
              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  Ran ran;
  const std::string program = systemctl_program();
  std::vector<std::string> all{program, "--user"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return ran.err = std::strerror(errno), ran;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return ran.err = std::strerror(errno), ran;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so the child never waits for input. The copies dup2'd onto 1 and
  // 2 do not keep close-on-exec, while the original pipe ends do.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends at once; otherwise the reads below would never see end of
  // file after the child exits.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    ran.err = program + ": " + std::strerror(spawned);
    return ran;
  }
  ran.started = true;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&ran.out, &ran.err};
  int open_pipes = 2;
  bool late = false;
  // Both pipes are drained together, so neither can fill up and stall the child while the other is
  // read. The time left is recomputed each round from one fixed deadline.
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  if (late) {
    // The killed child is still reaped by `waitpid` below, and `status` stays -1. A 20000 ms limit
    // is reported as "20 s".
    kill(pid, SIGKILL);
    ran.err = program + ": no answer within " + std::to_string(limit.count() / 1000) + " s";
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!late && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

std::string first_word(const std::string& text) {
  // Skips leading blanks and stops at the next blank or the end: "  active\n" gives "active".
  const std::size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return {};
  return text.substr(from, text.find_first_of(" \t\r\n", from) - from);
}

// A path as an ExecStart line takes it: quoted when it has a space or a quote, "%" doubled
// (systemd's specifiers).
std::string exec_path(const std::string& path) {
  // For "/opt/my app/a%b" this gives "\"/opt/my app/a%%b\"". A single quote only forces quoting,
  // while a double quote or a backslash also gets a backslash in front.
  std::string escaped;
  bool quote = false;
  for (char c : path) {
    if (c == '%') escaped += '%';
    if (c == '"' || c == '\\') escaped += '\\';
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\') quote = true;
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

bool write_atomically(const fs::path& path, const std::string& text, std::string* why) {
  AtomicFile file(path);
  // Both the write and the commit must succeed. The reason given is the path with `file.error()`
  // read as an errno value.
  if (file.write(text) && file.commit()) return true;
  if (why) *why = path.string() + ": " + std::strerror(file.error());
  return false;
}

}  // namespace

fs::path user_unit_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules require. If HOME is
  // unset too, the folder becomes "/.config/systemd/user".
  if (config && *config && fs::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/") / ".config";
  }
  return base / "systemd" / "user";
}

std::string update_service_text(const fs::path& program) {
  return "[Unit]\n"
         "Description=Update the books in Lumetra's library\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" +
         exec_path(program.string()) + " --update-all --notify\n";
}

// Runs daily at 03:30 plus a random delay of up to 30 minutes. `Persistent` has systemd start a
// run that was missed while the machine was off.
std::string update_timer_text() {
  return "[Unit]\n"
         "Description=Update Lumetra's books every night\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=*-*-* 03:30\n"
         "RandomizedDelaySec=30min\n"
         "Persistent=true\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

TimerState update_timer_state() {
  TimerState state;
  // A user manager answers with its state ("running", "degraded"...), whatever its exit status;
  // without one systemctl says why it cannot connect.
  const Ran manager = systemctl({"is-system-running"});
  const std::string running = first_word(manager.out);
  // An empty first word covers a systemctl that was killed or printed nothing; "offline" and
  // "unknown" are treated as no session too.
  if (!manager.started || running.empty() || running == "offline" || running == "unknown") {
    state.why = "没有 systemd 用户会话 / no systemd user session: " +
                (manager.started ? manager.why() : manager.err);
    return state;
  }
  state.available = true;
  // Only the exact word counts: "enabled-runtime", or a call that timed out, leaves `enabled`
  // false.
  state.enabled = first_word(systemctl({"is-enabled", update_timer_name}).out) == "enabled";
  state.active = first_word(systemctl({"is-active", update_timer_name}).out) == "active";
  return state;
}

bool enable_update_timer(const fs::path& program, std::string* why) {
  const fs::path folder = user_unit_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    if (why) *why = folder.string() + ": " + ec.message();
    return false;
  }
  if (!write_atomically(folder / update_service_name, update_service_text(program), why) ||
      !write_atomically(folder / update_timer_name, update_timer_text(), why))
    return false;
  // daemon-reload comes first, so systemd reads the new files before `enable --now`. The loop
  // stops at the first status that is not 0, including -1 for a run that was killed or never
  // started.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"daemon-reload"}, {"enable", "--now", update_timer_name}}) {
    const Ran ran = systemctl(args);
    if (ran.status != 0) {
      if (why) *why = ran.started ? ran.why() : ran.err;
      return false;
    }
  }
  return true;
}

bool disable_update_timer(std::string* why) {
  const fs::path folder = user_unit_folder();
  std::error_code ec;
  const bool there = fs::exists(folder / update_timer_name, ec);
  // A timer systemd no longer knows (its files removed by hand) is not an error.
  const Ran disabled = there ? systemctl({"disable", "--now", update_timer_name}) : Ran{};
  std::string failure;
  if (there && disabled.status != 0) failure = disabled.started ? disabled.why() : disabled.err;
  // Both files are removed even when `disable` failed, and only the first failure is reported. A
  // file already gone is no error, since `remove` then just returns false.
  for (const char* name : {update_timer_name, update_service_name}) {
    fs::remove(folder / name, ec);
    if (ec && failure.empty()) failure = (folder / name).string() + ": " + ec.message();
  }
  // Reloads only after a successful disable, and its own result is not checked.
  if (there && disabled.status == 0) systemctl({"daemon-reload"});
  if (failure.empty()) return true;
  if (why) *why = failure;
  return false;
}

}  // namespace lumetra
