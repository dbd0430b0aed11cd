// The download folder's layout, and its preparation for a job.
//
// Usage: `JobFolders(program_dir)` names the folders and files of every job: "小说下载" in the
// program's directory, "temp" inside it, chapter file N + 1 ".txt" for row N, and the book
// "<title>.txt". `make_download_folder` makes the download folder (so that its lock can be
// taken, see folder_lock.h); `prepare` readies both folders at the start of a job, and
// `remove_stale_temporaries` clears what jobs that died left behind.
//
// Threads: the names from any thread; the rest while holding the download folder's lock.
#pragma once

#include <filesystem>
#include <string>

#include "text/text.h"

namespace lumetra {

class JobFolders {
 public:
  explicit JobFolders(std::filesystem::path program_dir);

  std::filesystem::path download_folder() const;
  std::filesystem::path temp_folder() const;
  std::filesystem::path chapter_file(int row) const;
  static std::string chapter_file_name(int row);  // in the temp folder
  std::filesystem::path book_file(const Text& title) const;

  // Makes the download folder, with the folders above it that are missing, and an empty temp
  // folder; true when both are real folders afterwards. A download folder that is a symbolic
  // link is refused and nothing behind it is touched; a temp folder that is one is removed (the
  // link itself) and made anew.
  bool prepare() const;
  // The first half of `prepare`: the download folder alone, refused when it is a link.
  bool make_download_folder() const;
  // Removes the temporary files of the books (named with `temporary_prefix`, files.h) from the
  // download folder: a job that held the lock and died left them. Only regular files so marked;
  // the number removed.
  int remove_stale_temporaries() const;

 private:
  std::filesystem::path program_dir_;
  std::filesystem::path download_folder_, temp_folder_;
};

// A book title from a page made into one safe file name (UTF-8, without ".txt").
std::string book_file_name(const Text& title);

}  // namespace lumetra
