// The download folder's lock, across real processes: one holder at a time, who it is, a holder
// that dies lets go, and what it leaves on the disk.
#include "collect/folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"
#include "text/text.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process that takes the lock of `folder` as `job`, says so on a pipe and then waits to
// be killed. Its process id, once it holds the lock.
pid_t holding_child(const fs::path& folder, const std::string& job) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    FolderLock lock = FolderLock::try_acquire(folder, job);
    const char held = lock.held() ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) _exit(1);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char held = 0;
  const bool said = ::read(ready[0], &held, 1) == 1;
  ::close(ready[0]);
  if (said && held == 'y') return pid;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(FolderLock, OneHolderAtATimeSaysWhoItIsAndDiesWithItsProcess) {
  testing::TempDir dir;
  const fs::path lock_file = dir.path() / FolderLock::lock_file_name;
  const pid_t child = holding_child(dir.path(), "lumetra --site 1 http://例子/");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(fs::exists(lock_file));

  FolderLock mine = FolderLock::try_acquire(dir.path(), "窗口");
  EXPECT_FALSE(mine.held());
  EXPECT_TRUE(mine.busy());
  EXPECT_EQ(mine.error(), 0);
  EXPECT_EQ(mine.holder().pid, child);
  EXPECT_EQ(mine.holder().job, "lumetra --site 1 http://例子/");

  // Waiting: told who holds it each round, and free to give up.
  int rounds = 0;
  FolderLock waited = FolderLock::acquire(dir.path(), "窗口", [&](const FolderHolder& holder) {
    EXPECT_EQ(holder.pid, child);
    return ++rounds < 3;
  });
  EXPECT_EQ(rounds, 3);
  EXPECT_TRUE(waited.busy());

  // A holder that is killed lets go at once; its file, left behind, is taken over.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(fs::exists(lock_file));
  mine = FolderLock::try_acquire(dir.path(), "窗口");
  ASSERT_TRUE(mine.held());
  EXPECT_EQ(testing::read_file(lock_file), std::to_string(::getpid()) + "\n窗口\n");

  // Within one process a second lock is refused as well; moving a lock keeps it held.
  FolderLock again = FolderLock::try_acquire(dir.path(), "again");
  EXPECT_TRUE(again.busy());
  EXPECT_EQ(again.holder().pid, ::getpid());
  FolderLock moved = std::move(mine);
  EXPECT_FALSE(mine.held());
  EXPECT_TRUE(moved.held());
  EXPECT_TRUE(FolderLock::try_acquire(dir.path(), "again").busy());
  // Released, the file goes: nothing of the lock stays in the folder between jobs.
  moved.release();
  EXPECT_FALSE(fs::exists(lock_file));
  EXPECT_TRUE(FolderLock::try_acquire(dir.path(), "again").held());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FolderLock, ProcessesThatWaitTakeTurnsAndNeverOverlap) {
  // Four processes each take the lock twenty times, waiting for it, and note in one file when
  // they enter and leave; a holder removes the lock file as it lets go, while others wait on it.
  testing::TempDir dir;
  const fs::path log = dir.path() / "log";
  std::vector<pid_t> children;
  for (int c = 0; c < 4; ++c) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int round = 0; round < 20; ++round) {
        FolderLock lock = FolderLock::acquire(dir.path(), "child", [](const FolderHolder&) {
          std::this_thread::sleep_for(1ms);
          return true;
        });
        if (!lock.held()) _exit(2);
        FILE* out = std::fopen(log.c_str(), "a");
        std::fprintf(out, "in %d\n", c);
        std::fflush(out);
        std::this_thread::sleep_for(500us);
        std::fprintf(out, "out %d\n", c);
        std::fclose(out);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<Text> lines = split(testing::read_file(log), "\n");
  ASSERT_EQ(lines.size(), 160u);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    ASSERT_TRUE(lines[i].starts_with("in ")) << i;
    EXPECT_EQ(lines[i + 1], "out " + lines[i].substr(3)) << i;
  }
  EXPECT_FALSE(fs::exists(dir.path() / FolderLock::lock_file_name));
}

TEST(FolderLock, ALinkOrAMissingFolderIsNoLockAndNothingBehindItIsTouched) {
  testing::TempDir dir, elsewhere;
  const fs::path target = elsewhere.path() / "target";
  testing::write_file(target, "someone's file");
  fs::create_symlink(target, dir.path() / FolderLock::lock_file_name);
  for (const fs::path& folder : {dir.path(), dir.path() / "missing"}) {
    SCOPED_TRACE(folder);
    FolderLock lock = FolderLock::try_acquire(folder, "窗口");
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.busy());
    EXPECT_NE(lock.error(), 0);
  }
  EXPECT_EQ(testing::read_file(target), "someone's file");
  EXPECT_TRUE(fs::is_symlink(dir.path() / FolderLock::lock_file_name));
}

}  // namespace
}  // namespace lumetra
