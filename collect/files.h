// The job's files: written whole or not at all, read whole.
//
// Usage: `write_whole_file` for a chapter file, with the `FileStamp` that tells later whether
// the file is still the one written; `AtomicFile` for a file a person keeps (the book): its
// bytes, written or copied from other files, go into a temporary file beside it (or in another
// folder of the same disk), which `commit` flushes to the disk and renames over the name, so that
// the name holds the earlier file or the whole new one at every instant. Failures do not throw:
// they return false and keep the system's error number for `describe_file_error`.
//
// Threads: any; one object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace lumetra {

// Which file a path named, with which bytes: the same stamp later means the same file, not
// written since (a person may delete or change a chapter file before the book is made).
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the open file `fd`; none when it is no regular file.
std::optional<FileStamp> stamp_open_file(int fd);
// The stamps of the regular files `names` in `folder` now, in order; none where there is none.
std::vector<std::optional<FileStamp>> stamp_files(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& names);

struct WrittenFile {
  int error = 0;    // the system's error number; 0 when the file was written
  FileStamp stamp;  // of the file as written
  explicit operator bool() const { return error == 0; }
};
// The file holds `head` followed by `tail`, or, when that cannot be written, does not exist.
// Straight system calls: a job writes a file per chapter, and streams cost more than the calls.
WrittenFile write_whole_file(const std::filesystem::path& path, std::string_view head,
                             std::string_view tail);

// The bytes of the file at `path`; none when it cannot be read.
Bytes read_whole_file(const std::filesystem::path& path);

class AtomicFile {
 public:
  // Creates the temporary file in the folder of `path` at once (see `error`).
  explicit AtomicFile(std::filesystem::path path);
  // A temporary file that was not committed is removed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool write(std::string_view bytes);
  // Has the disk start writing what was written so far, without waiting: `commit` then waits
  // for less.
  void start_writeback();
  // Adds the bytes of the file at `source`; a missing file adds none, one that cannot be opened
  // or read whole fails the file (see `error`).
  bool append_file(const std::filesystem::path& source);
  // Adds `size` bytes of the open file `fd` from `offset`, copied by the system where it can;
  // bytes that cannot be read, or fewer than asked, fail the file.
  bool append_range(int fd, std::uint64_t offset, std::uint64_t size);
  // Flushes the bytes to the disk, closes and renames the temporary file over the name, then
  // flushes the folder. False (and the temporary file gone) when any step failed before.
  bool commit() { return commit_as(path_); }
  // The same, over `path` instead, in a folder of the same disk.
  bool commit_as(const std::filesystem::path& path);
  // The error number of the first step that failed; 0 while none has.
  int error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void fail(int error);
  bool flush();

  // Writes go out 64 KiB at a time: a book is thousands of small chapter files.
  static constexpr std::size_t buffer_size = 64 << 10;

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// The mark that begins the name of every temporary file the program makes beside a person's
// files: hidden, and a name no person gives a file, so that a clean-up after a killed job
// removes the program's own and nothing else. (The EPUB's archive file bears it too.)
inline constexpr std::string_view temporary_prefix = ".lumetra-tmp-";

// Why a file could not be written, as a person reads it (GBK).
Text describe_file_error(int error);

// Where the reader's own settings and files live: `$XDG_CONFIG_HOME` when it is an absolute path,
// else `$HOME/.config`. The rule files and the imported book sources are folders in it.
std::filesystem::path config_home();

}  // namespace lumetra
