#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace lumetra::testing {
namespace fs = std::filesystem;

ChildProcess::ChildProcess(const fs::path& executable, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, int user) {
  static std::atomic<int> serial{0};
  const fs::path base = fs::temp_directory_path() / ("lumetra-child-" + std::to_string(getpid()) +
                                                     "-" + std::to_string(serial++));
  out_ = base.string() + ".out";
  err_ = base.string() + ".err";
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<std::string> argv_text{executable.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool switch_user = user >= 0 && geteuid() == 0;
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (switch_user && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(err);
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove(out_, ec);
  fs::remove(err_, ec);
}

ChildResult ChildProcess::wait(std::chrono::seconds limit) {
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  while (!reaped_) {
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_ || done < 0) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the child ran longer than " << limit.count() << " s";
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = read_file(out_);
  result.err = read_file(err_);
  return result;
}

std::vector<std::string> environment(const std::vector<std::string>& drop,
                                     const std::vector<std::string>& add) {
  std::vector<std::string> env;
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
  if (options == env.end()) options = env.insert(env.end(), "TSAN_OPTIONS=");
  *options += ":ignore_noninstrumented_modules=1";
#endif
  return env;
}

}  // namespace lumetra::testing
