/*
 * Starts a program as a child process and collects its output and exit status. In terminal mode it
 * runs on a pseudo-terminal; otherwise its standard input is /dev/null, its standard output goes
 * to a file or pipe, and its standard error goes to a file. The constructor builds argv and envp
 * before forking, so the child makes only system calls before execve. wait then reads the files or
 * the terminal master while polling waitpid. The destructor kills a child that was never reaped
 * and removes the files, and environment builds an env list from the test's own.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace lumetra::testing {
namespace fs = std::filesystem;

ChildProcess::ChildProcess(const fs::path& executable, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const ChildSetup& setup) {
  // The process id plus this counter keeps names apart across test processes and across children
  // of one process: pid 4321's third child writes lumetra-child-4321-2.out and .err.
  static std::atomic<int> serial{0};
  const fs::path base = fs::temp_directory_path() / ("lumetra-child-" + std::to_string(getpid()) +
                                                     "-" + std::to_string(serial++));
  out_ = base.string() + ".out";
  err_ = base.string() + ".err";
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<std::string> argv_text{executable.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  // These pointers point into argv_text and env_text, which live in this frame and so are still
  // there in the forked child when execve reads them.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A user id is honoured only when running as root; otherwise setup.user is ignored and the child
  // keeps the test's identity.
  const bool switch_user = setup.user >= 0 && geteuid() == 0;
  const int user = setup.user;
  // Runs in the child only. Ignored signals stay ignored across execve. Groups are dropped before
  // setgid and setuid, because after setuid they can no longer be changed. Any failure exits with
  // 126, which wait reports as the status.
  auto become = [&] {
    for (int s : setup.ignored_signals) signal(s, SIG_IGN);
    if (switch_user && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
      _exit(126);
  };

  if (setup.columns > 0) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(setup.columns);
    // The child gets the terminal's slave side as its standard streams and the parent keeps the
    // master in terminal_; no output files are opened in this mode.
    pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      become();
      // Closes every descriptor above standard error, so nothing the test process holds open
      // reaches the program.
      close_range(3, ~0U, 0);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return;
  }
  int out = -1, closed_pipe[2] = {-1, -1};
  // A named file is opened without O_CREAT, so it must already exist. If pipe2 fails, output falls
  // back to the out_ file like the default case.
  if (!setup.stdout_file.empty())
    out = open(setup.stdout_file.c_str(), O_WRONLY | O_CLOEXEC);
  else if (setup.stdout_closed_pipe && pipe2(closed_pipe, O_CLOEXEC) == 0)
    out = closed_pipe[1];
  else
    out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    become();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    close_range(3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Only the parent's copies are closed here; wait reopens out_ and err_ by name for reading.
  close(out);
  close(err);
  // The reading end goes at once: whatever the child writes there meets a closed pipe.
  if (closed_pipe[0] >= 0) close(closed_pipe[0]);
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (terminal_ >= 0) close(terminal_);
  std::error_code ec;
  fs::remove(out_, ec);
  fs::remove(err_, ec);
}

ChildResult ChildProcess::wait(const std::function<void(const ChildResult&)>& tick,
                               std::chrono::seconds limit) {
  ChildResult result;
  if (pid_ <= 0) return result;
  const int out = terminal_ >= 0 ? -1 : open(out_.c_str(), O_RDONLY | O_CLOEXEC);
  const int err = terminal_ >= 0 ? -1 : open(err_.c_str(), O_RDONLY | O_CLOEXEC);
  // Whatever was appended to a file since the last look.
  auto take = [](int fd, std::string& into) {
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
      into.append(buffer, static_cast<std::size_t>(n));
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  while (true) {
    if (terminal_ >= 0) {
      pollfd fd{terminal_, POLLIN, 0};
      // The 20 ms poll paces the loop in terminal mode just as the 5 ms sleep does for files.
      poll(&fd, 1, 20);
      if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        const ssize_t n = read(terminal_, buffer, sizeof buffer);
        if (n > 0) {
          result.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {  // a pseudo-terminal ends with EIO
          close(terminal_);
          terminal_ = -1;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    take(out, result.out);
    take(err, result.err);
    if (tick) tick(result);
    // Once reaped, raw holds the status and waitpid is not called again for this pid.
    if (!reaped_ && waitpid(pid_, &raw, WNOHANG) != 0) reaped_ = true;
    // On a pseudo-terminal, what the child wrote last is read before the end.
    if (reaped_ && terminal_ < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the child ran longer than " << limit.count() << " s";
      kill(pid_, SIGKILL);
      // Pushing the deadline to the end of time reports the failure and sends the kill only once;
      // the loop then runs until the killed child is reaped.
      deadline = std::chrono::steady_clock::time_point::max();  // said once; killed, it ends
    }
  }
  take(out, result.out);
  take(err, result.err);
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  // An exit(3) gives status 3 and signal 0; death by SIGKILL (9) gives status 137 and signal 9.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
  return result;
}

std::vector<std::string> environment(const std::vector<std::string>& drop,
                                     const std::vector<std::string>& add) {
  std::vector<std::string> env;
  // Matching name plus "=" means dropping "HOME" removes HOME=... but keeps HOMEPATH=....
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    bool dropped = false;
    for (const std::string& name : drop) dropped = dropped || v.starts_with(name + "=");
    if (!dropped) env.emplace_back(v);
  }
  env.insert(env.end(), add.begin(), add.end());
#if defined(__SANITIZE_THREAD__)
  // The child is built with ThreadSanitizer too. Qt frees on its pool threads what it allocated
  // on another (the shadow pictures made at start): calls made inside libraries that are not
  // instrumented are left out, and the child's own code is still watched.
  auto options = std::find_if(env.begin(), env.end(),
                              [](const std::string& e) { return e.starts_with("TSAN_OPTIONS="); });
  // An existing value is extended rather than replaced: TSAN_OPTIONS=halt_on_error=1 becomes
  // TSAN_OPTIONS=halt_on_error=1:ignore_noninstrumented_modules=1.
  if (options == env.end()) options = env.insert(env.end(), "TSAN_OPTIONS=");
  *options += ":ignore_noninstrumented_modules=1";
#endif
  return env;
}

}  // namespace lumetra::testing
