#include "collect/book_writer.h"

#include <chrono>

#include "collect/epub/epub.h"
#include "collect/files.h"

namespace lumetra {
namespace {

// The text book: the chapter files' bytes, nothing between, before or after them. False when
// it was stopped or a write failed.
bool write_text_book(AtomicFile& out, std::size_t chapters, const JobFolders& folders,
                     const std::function<bool()>& stop) {
  for (std::size_t row = 0; row < chapters; ++row)
    if (stop() || !out.append_file(folders.chapter_file(static_cast<int>(row)))) return false;
  return true;
}

// The e-reader's copy, from the same rows and chapter files as the text book.
bool write_epub_book(const std::filesystem::path& path, const BookIdentity& identity,
                     const std::vector<BookChapter>& chapters, const JobFolders& folders,
                     const std::function<bool()>& stop) {
  EpubBook epub{.title = identity.title,
                .catalog_address = identity.catalog_address,
                .modified = std::chrono::system_clock::now()};
  epub.rows.reserve(chapters.size());
  for (const BookChapter& chapter : chapters) epub.rows.push_back({chapter.title, chapter.failed});
  epub.chapter_text = [&](std::size_t row) {
    return chapter_text_of(read_whole_file(folders.chapter_file(static_cast<int>(row))),
                           chapters[row].title);
  };
  epub.cancelled = stop;
  return write_epub(path, epub);
}

}  // namespace

BookResult write_book(const std::filesystem::path& book, const BookIdentity& identity,
                      const std::vector<BookChapter>& chapters, const JobFolders& folders,
                      const std::function<bool()>& stop) {
  BookResult result;
  {
    AtomicFile text(book);
    const bool complete = write_text_book(text, chapters.size(), folders, stop);
    // Stopped, or failed: the temporary file goes with `text`, the earlier book stays.
    if (stop()) {
      result.stopped = true;
      return result;
    }
    if (!complete) {
      result.error = text.error();
      return result;
    }
    result.written = text.commit();
    result.error = text.error();
  }
  if (!result.written) return result;
  // Only beside a book in place: the two never tell different stories.
  result.epub = std::filesystem::path(book).replace_extension(".epub");
  result.epub_written = write_epub_book(result.epub, identity, chapters, folders, stop);
  result.stopped = !result.epub_written && stop();
  return result;
}

}  // namespace lumetra
