#include "collect/book_writer.h"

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

}  // namespace

BookResult write_book(const std::filesystem::path& book, const std::vector<BookChapter>& chapters,
                      const JobFolders& folders, const std::function<bool()>& stop) {
  BookResult result;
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
  // Further forms of the same book belong here, each an atomic file of its own beside the text
  // book, made from the same chapters in the same order, and only now that the text book is in
  // place.
  return result;
}

}  // namespace lumetra
