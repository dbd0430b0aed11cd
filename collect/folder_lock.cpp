#include "collect/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace lumetra {
namespace fs = std::filesystem;
namespace {

FolderHolder read_holder(int fd) {
  FolderHolder holder;
  char buffer[4096];
  ssize_t n;
  do n = ::pread(fd, buffer, sizeof buffer, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return holder;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return holder;  // still being written
  long pid = 0;
  for (char c : text.substr(0, line_end)) {
    if (c < '0' || c > '9' || pid > 1'000'000'000) return holder;
    pid = pid * 10 + (c - '0');
  }
  holder.pid = static_cast<pid_t>(pid);
  std::string_view job = text.substr(line_end + 1);
  if (const std::size_t end = job.find('\n'); end != std::string_view::npos)
    job = job.substr(0, end);
  holder.job = job;
  return holder;
}

void write_holder(int fd, std::string_view job) {
  std::string text = std::to_string(::getpid()) + "\n";
  for (char c : job) text += c == '\n' || c == '\r' ? ' ' : c;  // one line, whatever was given
  text += "\n";
  // Advisory only: a lock file that cannot be written still locks.
  if (::ftruncate(fd, 0) != 0) return;
  std::string_view rest = text;
  off_t at = 0;
  while (!rest.empty()) {
    const ssize_t n = ::pwrite(fd, rest.data(), rest.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept {
  *this = std::move(other);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this == &other) return *this;
  release();
  folder_ = std::move(other.folder_);
  fd_ = std::exchange(other.fd_, -1);
  device_ = other.device_;
  inode_ = other.inode_;
  busy_ = std::exchange(other.busy_, false);
  holder_ = std::move(other.holder_);
  error_ = std::exchange(other.error_, 0);
  return *this;
}

FolderLock::~FolderLock() {
  release();
}

FolderLock FolderLock::try_acquire(const fs::path& folder, std::string_view job) {
  FolderLock lock;
  lock.folder_ = folder;
  const fs::path path = folder / lock_file_name;
  // A holder removes the file as it lets go: a file opened just before that is no longer the
  // lock, so the file locked must still be the one at the name. A few rounds settle any race.
  for (int round = 0; round < 16; ++round) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Another user's lock file in a shared folder still locks, read only.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      lock.error_ = errno;
      return lock;
    }
    int locked;
    do locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int why = errno;
      if (why == EWOULDBLOCK) {
        lock.busy_ = true;
        lock.holder_ = read_holder(fd);
      } else {
        lock.error_ = why;
      }
      ::close(fd);
      return lock;
    }
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      lock.fd_ = fd;
      lock.device_ = opened.st_dev;
      lock.inode_ = opened.st_ino;
      write_holder(fd, job);
      return lock;
    }
    ::close(fd);
  }
  lock.error_ = EAGAIN;
  return lock;
}

FolderLock FolderLock::acquire(const fs::path& folder, std::string_view job,
                               const std::function<bool(const FolderHolder&)>& wait) {
  while (true) {
    FolderLock lock = try_acquire(folder, job);
    if (!lock.busy() || !wait(lock.holder())) return lock;
  }
}

void FolderLock::release() {
  if (fd_ < 0) return;
  // Removed while still locked, and only while the name is still this file: a file put in its
  // place by hand, and locked by another, stays.
  const fs::path path = folder_ / lock_file_name;
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_)
    ::unlink(path.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace lumetra
