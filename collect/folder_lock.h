// One job at a time in a download folder, across processes: the window's job, every terminal
// job and anything else that writes the folder's books and temp folder take its lock first.
//
// Usage: `FolderLock::try_acquire(folder, job)` takes the lock of `folder` (a folder that
// exists) when no one holds it; `FolderLock::acquire(folder, job, wait)` waits for it, calling
// `wait` (which should pause a tenth of a second or so, and may give up) while another holds
// it. `job` says who holds it to whoever finds it taken, in a line a person reads (UTF-8): a
// command line, "窗口". The lock is held until `release` or the object goes, and the kernel lets
// go of it when the holding process dies, however it dies.
//
// On the disk: `flock` on the hidden file `lock_file_name` in the folder, which names the
// holder (its process id on the first line, `job` on the second). The holder removes the file
// when it lets go; a file left by a process that died is taken over by the next holder. The file
// is opened close-on-exec, so a program the holder starts (a file manager) never keeps it.
//
// Threads: any. One object is used by one thread at a time. Two locks on one folder exclude each
// other within one process as well as across processes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lumetra {

// Who holds a folder's lock, as its file says.
struct FolderHolder {
  pid_t pid = 0;    // 0 when the file does not say (yet)
  std::string job;  // UTF-8
};

class FolderLock {
 public:
  static constexpr const char* lock_file_name = ".lumetra-lock";

  FolderLock() = default;  // holds nothing
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Takes the lock now, or says who has it (`busy`) or why it could not be taken (`error`).
  static FolderLock try_acquire(const std::filesystem::path& folder, std::string_view job);
  // Takes the lock, waiting as long as `wait` returns true; `wait` is called with the holder
  // each time the lock is found taken. When `wait` returns false the result is `busy`.
  static FolderLock acquire(const std::filesystem::path& folder, std::string_view job,
                            const std::function<bool(const FolderHolder&)>& wait);

  bool held() const { return fd_ >= 0; }
  // Another job held it at the try; `holder` says who.
  bool busy() const { return busy_; }
  const FolderHolder& holder() const { return holder_; }
  // Why it could not be taken, neither held nor busy (a system error number: the folder is
  // missing or not writable, the lock file is a link); 0 otherwise.
  int error() const { return error_; }
  const std::filesystem::path& folder() const { return folder_; }

  // Removes the lock file and lets go; nothing when not held.
  void release();

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool busy_ = false;
  FolderHolder holder_;
  int error_ = 0;
};

}  // namespace lumetra
