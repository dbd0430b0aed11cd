// What a book's files were last written from, kept for the next update to copy what did not
// change. The library keeps it as it is given: its writer reads it.
#include <sqlite3.h>

#include "library/internal.h"
#include "library/library.h"

namespace lumetra {
using namespace library_internal;

// The records live in a table of their own, made by the first write of one: a library without
// it has none, and an older program that opens the file passes it by.
constexpr const char* book_records_table =
    "CREATE TABLE IF NOT EXISTS book_records("
    "book INTEGER PRIMARY KEY REFERENCES books(id) ON DELETE CASCADE, record BLOB NOT NULL)";

bool Library::set_book_record(std::int64_t book, std::string_view record) {
  return write([&] {
    if (!exec(book_records_table, "making the book records' table")) return false;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_,
                                record.empty() ? "DELETE FROM book_records WHERE book=?1"
                                               : "INSERT OR REPLACE INTO book_records(book, "
                                                 "record) VALUES(?1, ?2)",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int64(s, 1, book);
      if (!record.empty()) bind_text(s, 2, record);
      rc = sqlite3_step(s);
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE || fail("keeping a book's record", rc);
  });
}

Bytes Library::book_record(std::int64_t book) {
  sqlite3_stmt* s = nullptr;
  Bytes record;
  // A library that never kept one has no table: nothing to read, and no error.
  if (sqlite3_prepare_v2(db_, "SELECT record FROM book_records WHERE book=?", -1, &s, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_int64(s, 1, book);
    if (sqlite3_step(s) == SQLITE_ROW) record = column_text(s, 0);
  }
  sqlite3_finalize(s);
  return record;
}

}  // namespace lumetra
