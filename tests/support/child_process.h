// A real executable run as a child process: its arguments, its environment, its output and its
// exit status, optionally as another user (a test run as root sees what a reader's files do).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra::testing {

struct ChildResult {
  int status = -1;  // the exit status, or 128 + the signal that ended the child
  std::string out, err;
};

class ChildProcess {
 public:
  // Starts `executable` with `args` and exactly `env`; its output goes to files of its own.
  // `user`: run as this user and group id when the test runs as root; -1 keeps the test's.
  ChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& args,
               const std::vector<std::string>& env, int user = -1);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end (killing it after `limit`, which fails the test) and reads its output.
  ChildResult wait(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_, err_;
  bool reaped_ = false;
};

// The test's environment without `drop` (names followed by "="), with `add`.
std::vector<std::string> environment(const std::vector<std::string>& drop,
                                     const std::vector<std::string>& add);

}  // namespace lumetra::testing
