// The library: every book a job wrote, with its chapters keyed by their links, kept in one SQLite
// file so that a later update fetches only what changed.
//
// Usage: `library_file()` is where the program keeps it. `Library::open(file)` opens (or makes)
// it and gives a handle, or says why it cannot: a file that is no database, one a newer Lumetra
// made, a read-only file. A job hands its chapters to a `LibraryRecorder` as they arrive and
// shows a row "下载完成" only once the recorder says its chapter is committed, so a job killed at
// any instant leaves every chapter it had shown so in the library. An update reads a book's
// chapters in order (`chapters`, `each_text`), stores what it fetched and `arrange`s the book in
// the site's current order. A book's order is kept apart from its chapters, so that a catalog
// that lists a link twice makes the same book from the library as from the site.
//
// Chapter texts are stored compressed (Zstandard), with a hash of the text; a chapter is whole,
// failed (no text), a placeholder (a site's "正在手打中" page, to be fetched again) or gone from
// the site (kept, with its text, at its old place among the others).
//
// Errors never throw: a call that fails returns false (or nothing) and `error()` names the file,
// the step and SQLite's message with its extended code. Two processes may share the file: each
// waits for the other's write (busy time-out), and writes are IMMEDIATE transactions.
//
// The shelf reads every book in one query (`shelf`), with its new chapters: those first seen after
// the reader last opened the book or marked it read (`mark_read`), counted only once its files
// hold them. A book's read mark is set when its files are first written whole, so the chapters
// of the job (or of the update that finished it) are never new; a book never opened shows what
// each update since added.
//
// Threads: a `Library` is used by one thread at a time. A `LibraryRecorder` owns its own
// `Library` on a writer thread of its own; its members may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "text/hash.h"  // `text_hash`: the hash kept of each chapter's text
#include "text/text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumetra {

// `$XDG_DATA_HOME/lumetra/library.sqlite3`, by default `~/.local/share/lumetra/library.sqlite3`.
std::filesystem::path library_file();

enum class ChapterState { whole = 0, failed = 1, placeholder = 2, gone = 3 };

// Where a book came from and where its files lie. Texts are GBK as the site gave them; paths
// and the rule file are the system's (UTF-8).
struct LibraryBook {
  std::int64_t id = 0;
  Text site_name, site_host;
  std::string site_file;  // a rule site's file; empty for a built-in site
  // As typed at the first job, and so fetched. The book's key is the site, the address made
  // normal (`normal_address`) and the folder: a book typed another way is the same book, one
  // in another folder another.
  Text catalog_address;
  std::string folder;  // the download folder its files go into (absolute)
  // The EPUB identifier's name (the identifier is a name-based UUID of it), fixed by the book's
  // first job: reading programs know the book by it. Empty when recording: the normal address.
  Text epub_address;
  Text title;
  Text author;  // as a rule site's `[catalog] author` found it; empty: not known
  std::string book_path, epub_path;
  std::int64_t made = 0;         // seconds since 1970 of the first job
  std::int64_t updated = 0;      // of the last time its files were written whole; 0: never
  int chapters = 0, failed = 0;  // counted by `books` and `find_book`, gone ones included
  int placeholders = 0;          // of them, those the site still lists
};

struct LibraryChapter {
  Text link, title;
  int place = 0;  // in the book, from 0
  ChapterState state = ChapterState::whole;
  bool has_text = false;
  std::uint64_t hash = 0;
  // `first_seen` is past the book's `updated` for a chapter its files lacked when last written.
  std::int64_t first_seen = 0, last_fetched = 0;
};

// A row of a site's catalog.
struct LibraryRow {
  Text link, title;
};

// A chapter as a job or an update fetched it. An empty text is a failed chapter.
struct FetchedChapter {
  Text link, title;
  int place = 0;
  Text text;
  bool placeholder = false;
};

// A book as the shelf shows it.
struct ShelfBook {
  LibraryBook book;
  // Chapters first seen after `read` that the book's files hold (an update that stopped before
  // it wrote them adds none); 0 while the book was never written whole.
  int fresh = 0;
  std::int64_t newest = 0;  // when its newest chapter was first seen; 0: it has none
  std::int64_t read = 0;    // its read mark; 0: its files were never written whole
};

// Whether the book's files are where the library says: its text book, and its EPUB when it
// recorded one. A book whose files were moved or deleted is written again by its update.
bool book_files_present(const LibraryBook& book);

// A catalog address as it keys a book, whatever way it was typed: the scheme added when missing
// (http, as a request takes it) and lower-cased, the host lower-cased, a default port and a
// "#fragment" dropped; the path and the query stay byte for byte.
Text normal_address(const Text& address);
// A chapter's link as it keys the chapter in its book: a link that is an address ("http://...",
// or "host/path" as a site's catalog address or host makes it) with its scheme, host and port
// made normal as a catalog address's are (its fragment kept), so that the same chapter found
// through the catalog typed another way is the same chapter; any other text as it is.
Text chapter_key(const Text& link);

class Library {
 public:
  static std::unique_ptr<Library> open(const std::filesystem::path& file, std::string* error);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& error() const { return error_; }
  const std::filesystem::path& file() const { return file_; }

  // Runs `writes` in one IMMEDIATE transaction, committed when it returns true, rolled back
  // otherwise (also when the commit fails).
  bool write(const std::function<bool()>& writes);

  // Within `write`, or alone (each is then its own transaction):
  // The book of this site, address and folder (or of `book.id`, when given), made when missing;
  // its id, and its EPUB identifier's name in `epub_address`. The title and paths are changed
  // only when given (non-empty).
  std::int64_t record_book(const LibraryBook& book, Text* epub_address = nullptr);
  bool set_title(std::int64_t book, const Text& title, const std::string& book_path,
                 const std::string& epub_path);
  bool set_author(std::int64_t book, const Text& author);
  // Marks the book's files written whole now (a second past the last time, when that was this
  // second): the chapters first seen later are those its files lack.
  bool mark_updated(std::int64_t book);
  // What the book's files were last written from, as their writer records it (opaque bytes),
  // so that the next update copies what did not change; empty bytes forget it.
  bool set_book_record(std::int64_t book, std::string_view record);
  // Stores a fetched chapter; the one place that decides whether a fetched text replaces the
  // stored one. A failed one, and a placeholder where the stored text is whole, keep the
  // stored text (and its state); a text equal to the stored one changes only when it was
  // fetched. `changed`: the stored text was replaced (or there was none).
  bool store(std::int64_t book, const FetchedChapter& chapter, bool* changed = nullptr);
  // The text as `store` keeps it. `pack` may run on any thread, ahead of the transaction that
  // stores it: compressing is the costly part.
  struct Packed {
    std::string compressed;
    std::uint64_t hash = 0;
    std::size_t size = 0;
  };
  static Packed pack(std::string_view text);
  bool store(std::int64_t book, const FetchedChapter& chapter, const Packed& packed,
             bool* changed = nullptr);
  // The book's order from now on: `rows` exactly as given (the book's rows, whose titles the
  // chapters take; a link listed twice stands at both places, one chapter), and each chapter the
  // site no longer lists marked gone and kept after the chapter it followed before, or deleted
  // when `prune`. A gone chapter whose title a link new to the book has at that very place is
  // the same chapter under its new link: it is deleted, and its text stands in for the new
  // link's when that one's fetch failed. The number of gone chapters: kept, or deleted when
  // `prune`.
  std::optional<int> arrange(std::int64_t book, const std::vector<LibraryRow>& rows, bool prune);

  std::vector<LibraryBook> books();
  // Every book with its new chapters, newest arrival first, then by title; one query. None on
  // an error.
  std::optional<std::vector<ShelfBook>> shelf();
  // One book as `shelf` gives it; none when it is not there (`error()` empty) or on an error.
  std::optional<ShelfBook> shelf_book(std::int64_t book);
  // The reader opened the book or marked it read: none of its chapters is new from now on.
  bool mark_read(std::int64_t book);
  // Forgets the book: its record, chapters and rows. Its files stay (they are the caller's).
  // True also when it was not there.
  bool remove_book(std::int64_t book);
  // When the book's files were last written whole (0: never); none on an error.
  std::optional<std::int64_t> updated_at(std::int64_t book);
  // A book by its title, its catalog address (typed any way) or the path of its text book or
  // EPUB; the same book in two folders is two books.
  std::vector<LibraryBook> find_books(const std::string& given);
  // The book's chapters in order, without their texts: one for each row, with that row's
  // title, so a link the book lists twice comes twice.
  std::optional<std::vector<LibraryChapter>> chapters(std::int64_t book);
  // Each chapter's text in order, one at a time (a failed one's is empty); false on an error,
  // or when `each` returned false.
  bool each_text(std::int64_t book, const std::function<bool(int place, Text text)>& each);
  // One chapter's text; none when it has none or on an error.
  std::optional<Text> text(std::int64_t book, const Text& link);
  // The book's record (`set_book_record`); empty when none is kept or it cannot be read (the
  // files are then written whole, which is never wrong).
  Bytes book_record(std::int64_t book);

 private:
  explicit Library(std::filesystem::path file);
  bool fail(const std::string& step, int code);
  bool exec(const char* sql, const char* step);
  sqlite3_stmt* statement(int slot, const char* sql, const char* step);
  bool prepare_schema();
  bool repack_chapters();
  bool key_books_by_folder();
  bool write_rows(std::int64_t book, const std::vector<Text>& order,
                  const std::vector<const Text*>& titles);

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::string error_;
  bool in_transaction_ = false;
  std::vector<sqlite3_stmt*> statements_;  // prepared once, by call site
};

// A job's recording: the chapters of one book, handed over by the workers as they arrive and
// written by one thread in batches (each a transaction), so that a hundred workers never queue
// behind a commit each. While chapters keep coming the writer lets a batch grow (up to 200, or
// 50 ms), as each commit costs about as much again as the chapters in it; after a lull of 2 ms
// it commits at once, and a call that waits alone is never held.
class LibraryRecorder {
 public:
  // Opens the library on the writer thread. A library that cannot be opened records nothing:
  // every call returns false at once and `error` says why.
  explicit LibraryRecorder(std::filesystem::path file);
  // Writes what is queued, then closes.
  ~LibraryRecorder();
  LibraryRecorder(const LibraryRecorder&) = delete;
  LibraryRecorder& operator=(const LibraryRecorder&) = delete;

  // The book the following chapters belong to (made when missing). Waits for the commit.
  // `epub_address`: the book's EPUB identifier's name, as `Library::record_book` gives it.
  bool begin_book(const LibraryBook& book, Text* epub_address = nullptr);
  bool set_title(const Text& title, const std::string& book_path, const std::string& epub_path);
  bool set_author(const Text& author);
  // Returns once the chapter is committed; false when it could not be recorded. `changed`: the
  // stored text differed, or there was none.
  bool record(FetchedChapter chapter, bool* changed = nullptr);
  // Gives a chapter to the writer and returns at once, so that a worker goes on to its next
  // chapter while this one is packed and written. `then` is called on the writer thread once
  // the chapter is committed (true) or could not be (false); never when `hand` returns false
  // (the library records nothing).
  bool hand(FetchedChapter chapter, std::function<void(bool recorded)> then);
  // The book's files were written: its order is the catalog's `rows`, what they were written
  // from `book_record` (`Library::set_book_record`).
  bool finish_book(std::vector<LibraryRow> rows, Bytes book_record = {});
  // Why the library records nothing (UTF-8), once a write failed or it could not be opened.
  std::string error() const;

 private:
  using Task = std::function<bool(Library&, std::int64_t& book)>;
  struct Pending;
  bool hand(std::unique_ptr<Pending> pending);
  bool run(Task task);
  void serve(std::filesystem::path file);

  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::unique_ptr<Pending>> queue_;
  bool open_ = true, stopping_ = false;
  std::string error_;
  std::thread writer_;  // last: it starts once the rest is there
};

}  // namespace lumetra
