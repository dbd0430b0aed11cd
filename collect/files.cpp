#include "collect/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/gbk.h"

namespace lumetra {
namespace fs = std::filesystem;
namespace {

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The process's file mode mask, read without changing it (umask() would, for every thread).
mode_t current_umask() {
  static const mode_t mask = [] {
    mode_t m = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned value = 0;
      while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Umask: %o", &value) == 1) m = static_cast<mode_t>(value);
      std::fclose(status);
    }
    return m;
  }();
  return mask;
}

FileStamp stamp_of(const struct stat& s) {
  return {static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino),
          static_cast<std::uint64_t>(s.st_size),
          std::int64_t{s.st_mtim.tv_sec} * 1'000'000'000 + s.st_mtim.tv_nsec,
          std::int64_t{s.st_ctim.tv_sec} * 1'000'000'000 + s.st_ctim.tv_nsec};
}

}  // namespace

std::optional<FileStamp> stamp_open_file(int fd) {
  struct stat s {};
  if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) return std::nullopt;
  return stamp_of(s);
}

std::vector<std::optional<FileStamp>> stamp_files(const fs::path& folder,
                                                  const std::vector<std::string>& names) {
  std::vector<std::optional<FileStamp>> stamps(names.size());
  // Relative to the folder: a book has thousands of chapters, each full path a walk of its own.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return stamps;
  for (std::size_t i = 0; i < names.size(); ++i) {
    struct stat s;
    if (::fstatat(dir, names[i].c_str(), &s, 0) == 0 && S_ISREG(s.st_mode)) stamps[i] = stamp_of(s);
  }
  ::close(dir);
  return stamps;
}

WrittenFile write_whole_file(const fs::path& path, std::string_view head, std::string_view tail) {
  WrittenFile out;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  out.error = write_all(fd, head);
  if (out.error == 0) out.error = write_all(fd, tail);
  struct stat s;
  if (out.error == 0 && ::fstat(fd, &s) != 0) out.error = errno;
  if (::close(fd) != 0 && out.error == 0) out.error = errno;
  if (out.error == 0) {
    out.stamp = stamp_of(s);
    return out;
  }
  ::unlink(path.c_str());  // half a chapter must not pass for a whole one
  return out;
}

Bytes read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  Bytes out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

AtomicFile::AtomicFile(fs::path path) : path_(std::move(path)) {
  // Beside the name, so that the rename stays within one file system; marked as the program's.
  std::string name = (path_.parent_path() /
                      (std::string(temporary_prefix) + path_.filename().string() + ".XXXXXX"))
                         .string();
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  temporary_ = name;
  buffer_.reset(new char[buffer_size]);
  // A book, not a secret: the mode a file made by open would get.
  ::fchmod(fd_, 0666 & ~current_umask());
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicFile::fail(int error) {
  if (error_ == 0) error_ = error;
}

bool AtomicFile::flush() {
  if (error_ == 0 && used_ > 0)
    if (const int e = write_all(fd_, std::string_view(buffer_.get(), used_))) fail(e);
  used_ = 0;
  return error_ == 0;
}

bool AtomicFile::write(std::string_view bytes) {
  if (error_ != 0) return false;
  if (used_ + bytes.size() > buffer_size && !flush()) return false;
  if (bytes.size() >= buffer_size) {
    if (const int e = write_all(fd_, bytes)) fail(e);
  } else {
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  return error_ == 0;
}

void AtomicFile::start_writeback() {
  if (flush()) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool AtomicFile::append_file(const fs::path& source) {
  if (error_ != 0) return false;
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file adds nothing; one that is there but cannot be read would make the book
    // shorter than its chapters, so the book fails instead.
    if (errno != ENOENT) fail(errno);
    return error_ == 0;
  }
  // Read straight into the buffer.
  while (true) {
    if (buffer_size - used_ < 16384 && !flush()) break;
    const ssize_t n = ::read(fd, buffer_.get() + used_, buffer_size - used_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n <= 0) break;
    used_ += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return error_ == 0;
}

bool AtomicFile::append_range(int fd, std::uint64_t offset, std::uint64_t size) {
  if (error_ != 0 || !flush()) return false;
  auto from = static_cast<off64_t>(offset);
  while (size > 0) {
    // In the kernel, and on a file system that shares blocks, without copying them at all.
    const ssize_t n = ::copy_file_range(fd, &from, fd_, nullptr, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      size -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0 || (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)) {
      fail(n == 0 ? EIO : errno);
      return false;
    }
    // Across file systems or where the call is missing: through the buffer.
    while (size > 0) {
      const ssize_t r =
          ::pread(fd, buffer_.get(), std::min<std::uint64_t>(size, buffer_size), from);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        fail(r == 0 ? EIO : errno);
        return false;
      }
      used_ = static_cast<std::size_t>(r);
      if (!flush()) return false;
      from += r;
      size -= static_cast<std::uint64_t>(r);
    }
  }
  return true;
}

bool AtomicFile::commit_as(const fs::path& path) {
  if (fd_ < 0) return false;
  flush();
  if (error_ == 0 && ::fsync(fd_) != 0) fail(errno);
  if (::close(fd_) != 0) fail(errno);
  fd_ = -1;
  if (error_ == 0 && ::rename(temporary_.c_str(), path.c_str()) != 0) fail(errno);
  if (error_ != 0) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  temporary_.clear();
  // The rename itself lasts only once the folder is on the disk too.
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

Text describe_file_error(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return gbk<"磁盘空间不足">();
    case EACCES:
    case EPERM:
      return gbk<"没有写入权限">();
    case EROFS:
      return gbk<"磁盘只能读取">();
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
      return gbk<"已有同名的文件夹">();
    case ENAMETOOLONG:
      return gbk<"文件名太长">();
    default:
      return gbk<"系统错误：">() + std::strerror(error);
  }
}

std::filesystem::path config_home() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return config;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".config";
}

}  // namespace lumetra
