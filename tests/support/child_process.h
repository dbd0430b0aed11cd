// A real executable run as a child process: its arguments, its environment, its output and its
// exit status; optionally as another user (a test run as root sees what a reader's files do), on
// a pseudo-terminal, with signals ignored (as `nohup` does) or a standard output of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumetra::testing {

struct ChildResult {
  int status = -1;       // the exit status, or 128 + the signal that ended the child
  int signal = 0;        // the signal that ended the child
  std::string out, err;  // on a pseudo-terminal everything is in `out`
};

// How a child starts, beyond its arguments and environment.
struct ChildSetup {
  int user = -1;    // run as this user and group id when the test runs as root
  int columns = 0;  // > 0: on a pseudo-terminal this wide (24 rows)
  std::vector<int> ignored_signals{};
  std::string stdout_file{};        // its standard output goes there (`/dev/full`), not to `out`
  bool stdout_closed_pipe = false;  // a pipe whose reading end is closed at once
};

class ChildProcess {
 public:
  // Starts `executable` with `args` and exactly `env`. Its output goes to files of its own (or
  // the pseudo-terminal), so a test that does not read it meanwhile never holds the child up.
  ChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const ChildSetup& setup = {});
  // Kills a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end and reads the output; `tick` runs every few milliseconds meanwhile, with what
  // the child has written so far. A child still running after `limit` is killed and fails the
  // test.
  ChildResult wait(const std::function<void(const ChildResult&)>& tick = {},
                   std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  int terminal_ = -1;  // the pseudo-terminal's master side
  std::filesystem::path out_, err_;
  bool reaped_ = false;
};

// The test's environment without `drop` (names followed by "="), with `add`.
std::vector<std::string> environment(const std::vector<std::string>& drop,
                                     const std::vector<std::string>& add);

}  // namespace lumetra::testing
