// The library as the shelf reads it: every book with its new chapters, the read marks, removal.
#include <sqlite3.h>

#include <system_error>

#include "library/internal.h"
#include "library/library.h"

namespace lumetra {
namespace fs = std::filesystem;
using namespace library_internal;

namespace {

// The columns `book_of` reads, then new (first seen after the read mark, in the files: not past
// their last writing), the newest arrival and the read mark. Each count is a range of an index
// (by state, by arrival), so a book's chapters are not stepped through one by one for every
// figure; the newest arrival is the last entry of its book's range.
#define SHELF_COUNT(condition) "(SELECT count(*) FROM chapters c WHERE c.book=b.id" condition ")"
#define SHELF_SQL(where) \
  "SELECT b.id, b.site_name, b.site_host, b.site_file, b.catalog_address, b.title, "           \
  "b.book_path, b.epub_path, b.made, b.updated, " SHELF_COUNT("") ", "                         \
  SHELF_COUNT(" AND c.state=1") ", " SHELF_COUNT(" AND c.state=2 AND c.gone=0") ", "           \
  "b.author, b.folder, b.epub_address, "                                                       \
  SHELF_COUNT(" AND c.first_seen>b.read_mark AND c.first_seen<=b.updated") ", "                \
  "(SELECT coalesce(max(c.first_seen), 0) FROM chapters c WHERE c.book=b.id), b.read_mark "    \
  "FROM books b " where " ORDER BY 18 DESC, b.title, b.id"

ShelfBook shelf_book_of(sqlite3_stmt* s) {
  ShelfBook shelf;
  shelf.book = book_of(s);
  shelf.fresh = sqlite3_column_int(s, book_column_count);
  shelf.newest = sqlite3_column_int64(s, book_column_count + 1);
  shelf.read = sqlite3_column_int64(s, book_column_count + 2);
  return shelf;
}

}  // namespace

bool book_files_present(const LibraryBook& book) {
  std::error_code ec;
  if (book.book_path.empty() || !fs::is_regular_file(book.book_path, ec)) return false;
  return book.epub_path.empty() || fs::is_regular_file(book.epub_path, ec);
}

std::optional<std::vector<ShelfBook>> Library::shelf() {
  sqlite3_stmt* s = statement(shelf_slot, SHELF_SQL(""), "read the shelf");
  if (!s) return std::nullopt;
  std::vector<ShelfBook> out;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(shelf_book_of(s));
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return fail("reading the shelf", rc), std::nullopt;
  return out;
}

std::optional<ShelfBook> Library::shelf_book(std::int64_t book) {
  error_.clear();
  sqlite3_stmt* s = statement(shelf_book_slot, SHELF_SQL("WHERE b.id=?"), "read a shelf's book");
  if (!s) return std::nullopt;
  sqlite3_bind_int64(s, 1, book);
  const int rc = sqlite3_step(s);
  std::optional<ShelfBook> out;
  if (rc == SQLITE_ROW) out = shelf_book_of(s);
  sqlite3_reset(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("reading a shelf's book", rc);
  return out;
}

bool Library::mark_read(std::int64_t book) {
  return write([&] {
    // The reader has the files as they were last written: what they hold is read, and what
    // comes later is new (first seen after that writing, by `store`).
    sqlite3_stmt* s = statement(mark_read_slot, "UPDATE books SET read_mark=updated WHERE id=?",
                                "mark a book read");
    if (!s) return false;
    sqlite3_bind_int64(s, 1, book);
    const int rc = sqlite3_step(s);
    return rc == SQLITE_DONE || fail("marking a book read", rc);
  });
}

bool Library::remove_book(std::int64_t book) {
  return write([&] {
    // Each table by itself: a file whose tables were made anew in its history may lack the
    // cascade.
    sqlite3_stmt* s = nullptr;
    for (const char* sql : {"DELETE FROM book_rows WHERE book=?",
                            "DELETE FROM chapters WHERE book=?", "DELETE FROM books WHERE id=?"}) {
      int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, book);
        rc = sqlite3_step(s);
      }
      sqlite3_finalize(s);
      if (rc != SQLITE_DONE) return fail("removing a book", rc);
    }
    return true;
  });
}

}  // namespace lumetra
