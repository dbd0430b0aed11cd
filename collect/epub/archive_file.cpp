/*
 * Writes a new archive through libzip into a hidden temporary file beside its final path, then
 * moves it there. `source` hands libzip a callback source whose `serve` sends its write commands
 * to `write`. `write` gathers bytes in one 64 KiB buffer, so that a seek back into the buffer
 * patches a header in memory. `flush` pushes the buffer out with `write_all_at`. After libzip
 * commits, `sync` and `rename_into_place` put the bytes, then the rename, on the disk.
 */
#include "collect/epub/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace lumetra::epub_parts {
namespace fs = std::filesystem;
namespace {

// Opens the folder itself so fsync reaches its entries; the descriptor is closed even when fsync
// failed, and either failure gives false.
bool sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

}  // namespace

// A short write leaves the rest for the next turn; an interrupted call is retried, and a write of
// zero bytes gives EIO so the loop cannot spin.
int write_all_at(int fd, std::string_view data, std::uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

ArchiveFile::ArchiveFile(const fs::path& path) : path_(path) {
  zip_error_init(&error_);
  std::random_device random;
  // Up to 100 random names are tried; only EEXIST earns another try, and any other error leaves
  // `fd_` at -1, so `made` is false.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    // The mark of the program's temporary files (collect/files.h), which a later job's clean-up
    // of a killed one's removes.
    fs::path temp = path.parent_path() / (".lumetra-tmp-" + path.filename().string() + suffix);
    fd_ = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = std::move(temp);
      return;
    }
    if (errno != EEXIST) break;
  }
}

// `temporary_` is cleared once renamed, so only a file never put in place is unlinked.
ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  zip_error_fini(&error_);
}

zip_source_t* ArchiveFile::source(zip_error_t* error) {
  // The buffer is allocated on first use and kept from then on.
  if (!buffer_) buffer_.reset(new char[buffer_size]);
  return zip_source_function_create(serve, this, error);
}

bool ArchiveFile::flush() {
  if (const int e = write_all_at(fd_, {buffer_.get(), buffered_}, buffer_at_)) {
    zip_error_set(&error_, ZIP_ER_WRITE, e);
    return false;
  }
  // The buffer now starts empty at the current position, so the next write lands at its offset 0.
  buffered_ = 0;
  buffer_at_ = position_;
  return true;
}

zip_int64_t ArchiveFile::write(const char* data, std::uint64_t size) {
  // The buffer holds bytes from `buffer_at_` on without a gap: a write elsewhere starts it anew.
  if (position_ < buffer_at_ || position_ > buffer_at_ + buffered_ ||
      position_ - buffer_at_ + size > buffer_size) {
    if (!flush()) return -1;
    // A write larger than the whole buffer goes straight to the file and leaves the buffer empty
    // at the new position.
    if (size > buffer_size) {
      if (const int e = write_all_at(fd_, {data, static_cast<std::size_t>(size)}, position_)) {
        zip_error_set(&error_, ZIP_ER_WRITE, e);
        return -1;
      }
      position_ += size;
      length_ = std::max(length_, position_);
      buffer_at_ = position_;
      return static_cast<zip_int64_t>(size);
    }
  }
  const std::size_t at = position_ - buffer_at_;
  std::memcpy(buffer_.get() + at, data, size);
  buffered_ = std::max<std::size_t>(buffered_, at + size);
  position_ += size;
  length_ = std::max(length_, position_);
  return static_cast<zip_int64_t>(size);
}

zip_int64_t ArchiveFile::serve(void* self, void* data, zip_uint64_t length,
                               zip_source_cmd_t command) {
  ArchiveFile& f = *static_cast<ArchiveFile*>(self);
  switch (command) {
    case ZIP_SOURCE_STAT:
      // No archive yet: libzip starts a new one.
      zip_error_set(&f.error_, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_BEGIN_WRITE:
      // Beginning a write empties the file and resets the buffer, so nothing from an earlier try
      // survives.
      if (::ftruncate(f.fd_, 0) != 0) {
        zip_error_set(&f.error_, ZIP_ER_WRITE, errno);
        return -1;
      }
      f.buffer_at_ = f.buffered_ = f.position_ = f.length_ = 0;
      return 0;
    case ZIP_SOURCE_WRITE:
      return f.write(static_cast<const char*>(data), length);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &f.error_);
      if (args == nullptr) return -1;
      const zip_int64_t at =
          zip_source_seek_compute_offset(f.position_, f.length_, data, length, &f.error_);
      if (at < 0) return -1;
      f.position_ = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(f.position_);
    case ZIP_SOURCE_COMMIT_WRITE:
      // Commit only writes out what is still buffered; the disk and the rename are left to `sync`
      // and `rename_into_place`.
      return f.flush() ? 0 : -1;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      f.buffered_ = 0;  // the file goes with this object
      return 0;
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;  // the file belongs to this object
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f.error_, data, length);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      // Reading: never asked for, as the archive is a new one.
      zip_error_set(&f.error_, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

bool ArchiveFile::sync() {
  return fd_ >= 0 && ::fsync(fd_) == 0;
}

bool ArchiveFile::rename_into_place() {
  // The descriptor is given up whether or not close succeeds, so nothing later uses it.
  if (fd_ < 0 || ::close(fd_) != 0) {
    fd_ = -1;
    return false;
  }
  fd_ = -1;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return false;
  temporary_.clear();
  // The rename itself reaches the disk with the folder.
  sync_folder(path_.has_parent_path() ? path_.parent_path() : fs::path("."));
  return true;
}

}  // namespace lumetra::epub_parts
