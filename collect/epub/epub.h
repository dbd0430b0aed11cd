// The book as an EPUB 3, for e-readers and reading programs, written beside the GBK text file.
//
// Usage: fill an `EpubBook` (title, catalog address, time, the rows in row order, and how to get
// a row's chapter text) and call `write_epub` with the path of the `.epub`. It writes a temporary
// file in the same folder, syncs it and renames it into place, so the path holds either the
// earlier file or the whole new book; on failure or cancel nothing is left behind. Failures do not
// throw: the result is false.
//
// What the file holds: `mimetype` (stored, first), the container, the package document (title,
// zh-CN, the author when the book has one, an identifier that is a name-based UUID of the catalog
// address, the modification time), a navigation document and an NCX, a style sheet, and one XHTML
// document per row with the row's title as heading and its text as paragraphs. Every text is
// converted from GBK to UTF-8 here: a byte that is not GBK becomes U+FFFD and control characters
// are dropped.
//
// Memory: a chapter's text is asked for, converted and compressed only when its document is
// written into the archive, and released after it, so a long book costs no more than its titles.
//
// An `EpubRecord` says what each chapter's document in a written file was made from. Handed back
// with the file's record when that file is written over (an update), each row made from the same
// title, failure and text is copied from the earlier file as it lies, still deflated, and its text
// is not asked for: rewriting a long book costs what changed in it. A record whose file is no
// longer the one written (replaced, touched) copies nothing.
//
// An `EpubDraft` makes the chapters' documents while the chapters come (a job has a core to spare
// while it waits for the site), so that the writing at the end has only to copy them into the
// archive: a row the draft holds is copied as drafted, and its text is not asked for.
//
// Threads: any thread; a call uses no state shared with other calls but its draft. `chapter_text`
// and `cancelled` are called on the calling thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace lumetra {

struct EpubRow {
  Text title{};         // GBK, as the chapter list shows it
  bool failed = false;  // shown as its title and "本章下载失败", whatever its text
};

class EpubDraft;

// What a written EPUB's chapter documents were made from: a key per row (its title, whether it
// failed and its text's `text_hash`), and the file as it stood once written. Kept by the caller
// as `pack`ed bytes (the library keeps a book's).
struct EpubRecord {
  std::vector<std::uint64_t> rows{};
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;

  Bytes pack() const;
  // None when `bytes` are no record of this program's version (a record kept by a version that
  // made the documents otherwise is none either).
  static std::optional<EpubRecord> unpack(std::string_view bytes);
};

struct EpubBook {
  Text title{};            // GBK; an empty one becomes "未命名"
  Text catalog_address{};  // the same address gives the same identifier
  Text author{};           // GBK; empty: the book names none (no `dc:creator`)
  std::chrono::system_clock::time_point modified{};
  std::vector<EpubRow> rows{};  // in row order; a book needs at least one
  // The cleaned chapter text of row i (GBK, without its title), asked for once, in row order,
  // while that row's document is written. Not asked for failed rows.
  std::function<Text(std::size_t)> chapter_text{};
  // Asked between documents; true stops the writing and removes what was written.
  std::function<bool()> cancelled = [] { return false; };
  // Documents made ahead for these rows, if any: a row the draft holds, drafted as failed or not
  // as the row is, is copied from it. Read only, while the book is written.
  const EpubDraft* draft = nullptr;
  // The record of the file at the path, when kept, and each row's text's `text_hash` (all of
  // them, or none), which the caller knows without the texts: a row the draft does not hold
  // whose key is the record's is copied from that file.
  const EpubRecord* earlier = nullptr;
  std::vector<std::uint64_t> text_hashes{};
};

// Writes `book` to `path` atomically. False when it could not be written, when it was cancelled
// and when the book has no row; the earlier file at `path`, if any, then stays as it was.
// `record`, when given, is what the written file's documents were made from; empty (no rows) when
// the file was not written.
bool write_epub(const std::filesystem::path& path, const EpubBook& book,
                EpubRecord* record = nullptr);

// A book's chapter documents, made while its chapters come. Each row's document is made as
// `write_epub` would make it, deflated as the archive deflates it and appended to a draft file;
// only where it lies, its sizes and its checksum stay in memory, a few dozen bytes a row. The
// draft file has no name: it goes with the draft, or with the process (a crash too).
//
// Usage: `add` each row as its chapter comes, or `drop` it when it will not come; before the
// book is written, `drop` each row whose chapter has changed since it was added; then hand the
// draft to `write_epub`. Rows the draft does not hold are made at the end, as without a draft.
// A draft that cannot write (a full disk) gives itself up, and then holds no row.
//
// Threads: `add`, `drop` and `give_up` from any thread; `write_epub` reads the draft once no
// `add` runs. A deflate state is some 400 KiB, so at most `makers` rows are made at once (others
// wait their turn, a chapter's worth of microseconds), and the states go once every row is in.
class EpubDraft {
 public:
  // Where a row's document lies in the draft file, and what libzip needs to copy it as it is.
  struct Document {
    std::uint64_t offset = 0;
    std::uint32_t compressed_size = 0;  // raw deflate
    std::uint32_t size = 0;             // the XHTML's
    std::uint32_t crc = 0;              // CRC-32 of the XHTML
    bool failed = false;                // made as a row that failed
    std::uint64_t text_hash = 0;        // of the text it was made from
  };

  // A draft of `rows` rows, its file in `folder`; `makers` 0 means one per core, up to four.
  EpubDraft(const std::filesystem::path& folder, std::size_t rows, int makers = 0);
  ~EpubDraft();
  EpubDraft(const EpubDraft&) = delete;
  EpubDraft& operator=(const EpubDraft&) = delete;

  // Makes row `row`'s document from its title, whether it failed and its text (GBK, without the
  // title). Once a row; a row that cannot be made is left to the end.
  // `hash`: the text's `text_hash`, when the caller has it already.
  void add(std::size_t row, std::string_view title, bool failed, std::string_view text,
           std::optional<std::uint64_t> hash = std::nullopt);
  // The draft no longer holds row `row`, nor waits for it.
  void drop(std::size_t row);
  // Drops every row and the file; false when it was given up already.
  bool give_up();

  // Row `row`'s document, when the draft holds it.
  std::optional<Document> document(std::size_t row) const;
  // Reads `size` bytes of the draft file from `offset`; false when they cannot be read.
  bool read(std::uint64_t offset, char* out, std::size_t size) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A chapter file's text: its bytes after the title they begin with (all of them when they do not
// begin with it).
Text chapter_text_of(const Bytes& chapter_file, const Text& title);

}  // namespace lumetra
