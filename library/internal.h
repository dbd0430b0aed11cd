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
  inherit_slot,
  books_slot,
  updated_slot,
  chapters_slot,
  texts_slot,
  text_slot,
  slot_count,
};

}  // namespace lumetra::library_internal
