// The book as an EPUB 3, for e-readers and reading programs, written beside the GBK text file.
//
// Usage: fill an `EpubBook` (title, catalog address, time, the rows in row order, and how to get
// a row's chapter text) and call `write_epub` with the path of the `.epub`. It writes a temporary
// file in the same folder, syncs it and renames it into place, so the path holds either the
// earlier file or the whole new book; on failure or cancel nothing is left behind. Failures do not
// throw: the result is false.
//
// What the file holds: `mimetype` (stored, first), the container, the package document (title,
// zh-CN, an identifier that is a name-based UUID of the catalog address, the modification time),
// a navigation document and an NCX, a style sheet, and one XHTML document per row with the row's
// title as heading and its text as paragraphs. Every text is converted from GBK to UTF-8 here:
// a byte that is not GBK becomes U+FFFD and control characters are dropped.
//
// Memory: a chapter's text is asked for, converted and compressed only when its document is
// written into the archive, and released after it, so a long book costs no more than its titles.
//
// Threads: any thread; a call uses no state shared with other calls. `chapter_text` and
// `cancelled` are called on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "text/text.h"

namespace lumetra {

struct EpubRow {
  Text title{};         // GBK, as the chapter list shows it
  bool failed = false;  // shown as its title and "本章下载失败", whatever its text
};

struct EpubBook {
  Text title{};            // GBK; an empty one becomes "未命名"
  Text catalog_address{};  // the same address gives the same identifier
  std::chrono::system_clock::time_point modified{};
  std::vector<EpubRow> rows{};  // in row order; a book needs at least one
  // The cleaned chapter text of row i (GBK, without its title), asked for once, in row order,
  // while that row's document is written. Not asked for failed rows.
  std::function<Text(std::size_t)> chapter_text{};
  // Asked between documents; true stops the writing and removes what was written.
  std::function<bool()> cancelled = [] { return false; };
};

// Writes `book` to `path` atomically. False when it could not be written, when it was cancelled
// and when the book has no row; the earlier file at `path`, if any, then stays as it was.
bool write_epub(const std::filesystem::path& path, const EpubBook& book);

// A chapter file's text: its bytes after the title they begin with (all of them when they do not
// begin with it).
Text chapter_text_of(const Bytes& chapter_file, const Text& title);

}  // namespace lumetra
