// The book of a job: its chapters joined in row order into "<title>.txt", written so that the
// book's name holds the earlier book or the whole new one at every instant, and the same
// chapters as "<title>.epub" beside it for e-readers.
//
// Usage: give `write_book` the book's path, what names the book (its title and catalog
// address), the rows in order (title, whether the row failed), the folders that hold their
// chapter files and a `stop` test. The text book is the bytes of the chapter files one after the
// other (a missing file gives none), written into a temporary file beside the book, flushed to
// the disk and renamed over it. Only once it is in place is the EPUB written, atomically too,
// from the same rows and chapter files. `stop` is asked between chapters: when it holds, the
// temporary files go and nothing else changes. A failed write leaves the earlier file and no
// temporary one.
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

// What names a book, beyond its path.
struct BookIdentity {
  Text title;            // as the catalog page gave it (GBK)
  Text catalog_address;  // the same address gives the EPUB the same identifier
};

struct BookResult {
  bool written = false;          // the text book is in place
  bool stopped = false;          // `stop` held: nothing more was changed
  int error = 0;                 // why it was not written (a system error number)
  std::filesystem::path epub{};  // the EPUB's path beside the book
  bool epub_written = false;     // the EPUB is in place (never without the text book)
};

BookResult write_book(const std::filesystem::path& book, const BookIdentity& identity,
                      const std::vector<BookChapter>& chapters, const JobFolders& folders,
                      const std::function<bool()>& stop);

}  // namespace lumetra
