// The epub module's own (not for its callers): the archive's file, and the earlier one an archive
// copies entries from. The file is made hidden beside its name, written by libzip through a buffer
// of ours, flushed to the disk and renamed into place.
//
// libzip's own file output goes back to each entry's header to fill in its sizes through a stdio
// stream, which reads back and rewrites a 4 KiB block for each of them: for a book of thousands
// of chapters that was most of the time the archive took once its chapters were drafted. Here the
// header is in the buffer still, and the file sees a write per buffer.
//
// Threads: one at a time.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "collect/epub/epub.h"

namespace lumetra::epub_parts {

// The file at `path` as an archive to copy entries from, when it is still the file `record` was
// made with (the same inode, size and times); null otherwise. Closed with `zip_discard`.
zip_t* open_earlier(const std::filesystem::path& path, const EpubRecord& record);
// `record` takes the stamp of the file at `path` now; it stays as it was when there is none.
void stamp(const std::filesystem::path& path, EpubRecord& record);

// Writes all of `data` at `offset` of the file `fd`, whatever the system takes at a time; 0, or
// the system's error number.
int write_all_at(int fd, std::string_view data, std::uint64_t offset);

class ArchiveFile {
 public:
  // Makes a file of a fresh hidden name beside `path`, with the permissions a new file gets;
  // `made` tells whether it could.
  explicit ArchiveFile(const std::filesystem::path& path);
  // Removes the file unless it was renamed into place.
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool made() const { return fd_ >= 0; }
  // A libzip source that writes a new archive into the file, for `zip_open_from_source`; libzip
  // frees it with the archive. Null when libzip cannot make one.
  zip_source_t* source(zip_error_t* error);
  // The bytes on the disk; then the file renamed over the path, and the rename on the disk too.
  bool sync();
  bool rename_into_place();

 private:
  static zip_int64_t serve(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);
  zip_int64_t write(const char* data, std::uint64_t size);
  bool flush();

  static constexpr std::size_t buffer_size = 64 << 10;

  std::filesystem::path path_, temporary_;
  int fd_ = -1;
  zip_error_t error_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t buffer_at_ = 0;  // where in the file the buffer's first byte goes
  std::size_t buffered_ = 0;     // bytes of the buffer that hold something
  std::uint64_t position_ = 0;   // where libzip writes next
  std::uint64_t length_ = 0;     // of the file, with what the buffer holds
};

}  // namespace lumetra::epub_parts
