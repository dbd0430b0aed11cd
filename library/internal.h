// What the library's source files share; not part of the module's interface (that is
// library.h). Threads: as the `Library` that calls them, except the packing, which any thread
// may do.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/library.h"
#include "text/text.h"

namespace lumetra::library_internal {

inline std::int64_t now_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

inline std::string_view column_text(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  const int size = sqlite3_column_bytes(s, column);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string_view();
}

inline void bind_text(sqlite3_stmt* s, int index, std::string_view text) {
  // Stored as blobs: GBK bytes are no UTF-8 text for SQLite.
  sqlite3_bind_blob64(s, index, text.data(), text.size(), SQLITE_TRANSIENT);
}

// A path made absolute and canonical where it exists, as paths are compared and folders kept.
std::string comparable_path(const std::filesystem::path& path);

// What a chapter whose text cannot be unpacked (its bytes or its size damaged) is called.
inline std::string damaged_text(const std::filesystem::path& file) {
  return "书库 library " + file.string() + ": a chapter's text is damaged";
}

// A text as `Library::pack` packed it, given its size; none when the bytes or the size are
// damaged.
std::optional<Text> unpack_text(std::string_view packed, std::size_t size);
// A text as the first version of the library kept it (raw deflate).
std::optional<Text> inflate_first_version(std::string_view deflated, std::size_t size);

// A book's columns as `book_of` reads them, over `books b LEFT JOIN chapters c` grouped by book;
// its chapters counted from the columns of the index `chapters_by_arrival`.
#define BOOK_COLUMNS                                                                       \
  "b.id, b.site_name, b.site_host, b.site_file, b.catalog_address, b.title, b.book_path, " \
  "b.epub_path, b.made, b.updated, count(c.book), coalesce(sum(c.state=1), 0), "           \
  "coalesce(sum(c.state=2 AND NOT c.gone), 0), b.author, b.folder, b.epub_address"
inline constexpr int book_column_count = 16;
LibraryBook book_of(sqlite3_stmt* s);

// Statements by call site, prepared once per connection.
enum Slot {
  begin_slot,
  commit_slot,
  find_book_slot,
  insert_book_slot,
  set_title_slot,
  set_author_slot,
  mark_updated_slot,
  old_chapter_slot,
  insert_chapter_slot,
  update_chapter_slot,
  refetched_slot,
  touch_chapter_slot,
  order_slot,
  place_slot,
  delete_gone_slot,
  read_rows_slot,
  clear_rows_slot,
  add_row_slot,
  add_rows_slot,
  inherit_slot,
  books_slot,
  shelf_slot,
  shelf_book_slot,
  mark_read_slot,
  updated_slot,
  chapters_slot,
  texts_slot,
  text_slot,
  slot_count,
};

}  // namespace lumetra::library_internal
