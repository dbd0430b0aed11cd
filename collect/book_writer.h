// The book of a job or an update: its chapters joined in row order into "<title>.txt", written
// so that the book's name holds the earlier book or the whole new one at every instant, and the
// same chapters as "<title>.epub" beside it for e-readers.
//
// Usage: give `write_book` the book's path, what names the book (its title and catalog
// address), the rows in order (title, whether the row failed), the folders that hold their
// chapter files, a `stop` test and, when the downloads kept one, the book's draft. The text book
// is the bytes of the chapter files one after the other (a missing file gives none), written into
// a temporary file, flushed to the disk and renamed over the book. Only once it is in place is the
// EPUB written, atomically too, from the same rows and chapter files (`chapter_bytes`), whatever
// `stop` says by then; when it cannot be, an earlier EPUB of that name goes, as it would tell
// another story than the book; a book none of whose rows failed removes the "（不完整）" book
// and EPUB beside it. `stop` is asked between the text book's chapters: when it holds,
// the temporary files go and nothing else changes. A failed write (a chapter file that exists
// but cannot be read included) leaves the earlier file and no temporary one.
//
// A `BookDraft` is the book written while the chapters come, so that the chapter files need not
// be read back nor the EPUB's chapters made at the end. The text: each row's bytes go into a
// temporary file in the temp folder as soon as every row before it is in; rows that come early
// wait in memory, up to `waiting_limit` bytes. The EPUB: each row's document is made and deflated
// into an `EpubDraft` in the temp folder by the draft's own thread, so that a worker goes back to
// the site at once; past `drafting_limit` bytes waiting for that thread, the worker makes its
// row's document itself. The draft keeps each chapter file's stamp.
// The text draft becomes the book only when every chapter file is still the one written; a row of
// the EPUB's draft is used when its own file is. Otherwise, or when a draft was given up (too
// much waiting, a failed write), the book or the row is made from the files.
//
// An update gives `write_book` the texts it keeps (`StoredChapters`) instead of the folders; the
// pair is written the same way, and the rows that did not change since the record the last write
// left (`BookResult::record`) are copied from the earlier text book and EPUB.
//
// Threads: `write_book` on the assembly thread (an update's: its own), one book at a time per
// path. A draft's `add` and `give_up` from any thread; it has a thread of its own while it lives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "collect/epub/epub.h"
#include "collect/files.h"
#include "collect/folders.h"
#include "text/text.h"

namespace lumetra {

// One row of the book, in row order: its title, as its worker wrote it into the chapter file,
// and whether it failed ("下载失败": its file holds the title alone, if any). Row N's chapter
// file (the title, then the text) is the folders' `chapter_file(N)`. The EPUB's row is the same.
using BookChapter = EpubRow;

// What names a book, beyond its path.
struct BookIdentity {
  Text title;            // as the catalog page gave it (GBK)
  Text catalog_address;  // the same address gives the EPUB the same identifier
  // The site's pages are UTF-8: its chapters were kept as GB18030, and the book goes back to
  // UTF-8 before it takes its name.
  bool utf8 = false;
  Text author{};  // the EPUB's `dc:creator`; empty: none
};

class BookDraft;

struct BookResult {
  bool written = false;          // the text book is in place
  bool stopped = false;          // `stop` held before the text book was in place: nothing changed
  int error = 0;                 // why it was not written (a system error number)
  std::filesystem::path epub{};  // the EPUB's path beside the book
  bool epub_written = false;     // the EPUB is in place (never without the text book)
  // What the pair was written from, row by row, for the next write over it
  // (`StoredChapters::record`).
  Bytes record{};
};

// `chapters` are handed over: the EPUB keeps them while it is written.
BookResult write_book(const std::filesystem::path& book, const BookIdentity& identity,
                      std::vector<BookChapter> chapters, const JobFolders& folders,
                      const std::function<bool()>& stop, BookDraft* draft = nullptr);

// A book's chapter texts kept elsewhere than in chapter files (an update's, in the library),
// without their titles. A failed row's text is empty.
struct StoredChapters {
  // Calls `each` with every row's text in row order; false when a text could not be read or
  // `each` returned false.
  std::function<bool(const std::function<bool(Text text)>& each)> each_text;
  // Row `row`'s text again, for the EPUB; none when it cannot be read.
  std::function<std::optional<Text>(std::size_t row)> text;
  // Each row's text's `text_hash`, and the record the last write of the pair left
  // (`BookResult::record`): the rows the earlier text book holds are copied from it, and the
  // EPUB's documents made from the same rows from the earlier EPUB, without their texts. Either
  // empty: every row is made from its text.
  std::vector<std::uint64_t> hashes{};
  Bytes record{};
};

// The same pair from `stored`: row N of the text book is row N's title followed by its text,
// as its chapter file would hold them. Nothing stops it. A text that cannot be read fails the
// text book with `error` 0, or, once the text book is in place, the EPUB.
BookResult write_book(const std::filesystem::path& book, const BookIdentity& identity,
                      std::vector<BookChapter> chapters, const StoredChapters& stored);

// "<name>（不完整）.txt" beside the book "<name>.txt": a job's book with failed chapters, kept
// beside a book of its title; a whole book of the title, by a job or an update, removes it and
// its EPUB.
std::filesystem::path incomplete_book_beside(const std::filesystem::path& book);
class BookDraft {
 public:
  static constexpr std::size_t waiting_limit = 8 << 20;
  static constexpr std::size_t drafting_limit = 256 << 10;

  // A draft of `rows` rows, in `folder` (the temp folder: a draft left by a crash goes with it).
  BookDraft(const std::filesystem::path& folder, int rows);
  ~BookDraft();
  BookDraft(const BookDraft&) = delete;
  BookDraft& operator=(const BookDraft&) = delete;

  // Row `row`'s chapter file was written with its title followed by its text, and has `stamp`;
  // none: it could not be written. `failed`: the row failed ("下载失败"). Once a row.
  void add(int row, std::string_view title, std::string_view text, bool failed,
           const std::optional<FileStamp>& stamp);
  // Drops the drafts and the disk space they take; false when they were dropped already.
  bool give_up();

 private:
  friend BookResult write_book(const std::filesystem::path&, const BookIdentity&,
                               std::vector<BookChapter>, const JobFolders&,
                               const std::function<bool()>&, BookDraft*);
  void write_ready();
  // The drafting thread: makes the EPUB's documents handed to it, until the draft goes.
  void draft_documents();
  // Returns once every document handed to the drafting thread is made.
  void drain();
  // Whether every row is in and every chapter file is as written, so that the text draft is the
  // book; the EPUB's draft lets go of each row whose file is not.
  bool matches(const JobFolders& folders, const std::function<bool()>& stop);

  EpubDraft epub_;
  std::mutex mutex_;
  std::unique_ptr<AtomicFile> file_;  // null once given up
  std::vector<std::optional<FileStamp>> stamps_;
  std::vector<char> added_;
  // Each row's title and text's hash (`titled_hash`) and the bytes it gives the text book.
  std::vector<std::uint64_t> keys_, sizes_;
  std::vector<Text> waiting_;  // rows in, not yet written: those after a row still missing
  std::size_t waiting_bytes_ = 0;
  int written_ = 0;  // rows written into the file
  static constexpr std::size_t writeback_step = 1 << 20;
  std::size_t unsynced_ = 0;  // bytes written since the disk was last told to write

  // Rows handed to the drafting thread, and the bytes of their texts.
  struct Handed {
    std::size_t row;
    Text title, text;
    bool failed;
    std::uint64_t hash;
  };
  std::mutex drafting_mutex_;
  std::condition_variable drafting_;  // a row handed, the queue drained, or the draft going
  std::deque<Handed> handed_;
  std::size_t handed_bytes_ = 0;
  bool making_ = false, closing_ = false;
  std::thread drafter_;  // last: it starts once the rest is there
};

// The bytes row `row` gives the book: those of its chapter file, none when it cannot be read.
Bytes chapter_bytes(const JobFolders& folders, int row);

}  // namespace lumetra
