// The book of a job: its chapters joined in row order into "<title>.txt", written so that the
// book's name holds the earlier book or the whole new one at every instant.
//
// Usage: give `write_book` the book's path, the rows in order (title, whether the row failed),
// the folders that hold their chapter files and a `stop` test. The text book is the bytes of the
// chapter files one after the other (a missing file gives none), written into a temporary file
// beside the book, flushed to the disk and renamed over it. `stop` is asked between chapters: when
// it holds, the temporary file goes and nothing else changes. A failed write leaves the earlier
// book and no temporary file.
//
// Threads: the assembly thread; one book at a time per path.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "collect/folders.h"
#include "text/text.h"

namespace lumetra {

// One row of the book, in row order; row N's chapter file (the title, then the text) is the
// folders' `chapter_file(N)`.
struct BookChapter {
  Text title;           // the row's title, as its worker wrote it into the chapter file
  bool failed = false;  // the row reads "下载失败": its file holds the title alone, if any
};

struct BookResult {
  bool written = false;  // the book is in place
  bool stopped = false;  // `stop` held: nothing was changed
  int error = 0;         // why it was not written (a system error number)
};

BookResult write_book(const std::filesystem::path& book, const std::vector<BookChapter>& chapters,
                      const JobFolders& folders, const std::function<bool()>& stop);

}  // namespace lumetra
