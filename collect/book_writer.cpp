#include "collect/book_writer.h"

#include <chrono>

#include "collect/epub/epub.h"
#include "text/gbk.h"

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
                     std::vector<BookChapter> chapters, const JobFolders& folders,
                     const std::function<bool()>& stop, const EpubDraft* draft) {
  EpubBook epub{.title = identity.title,
                .catalog_address = identity.catalog_address,
                .author = identity.author,
                .modified = std::chrono::system_clock::now(),
                .rows = std::move(chapters),
                .draft = draft};
  epub.chapter_text = [&](std::size_t row) {
    return chapter_text_of(chapter_bytes(folders, static_cast<int>(row)), epub.rows[row].title);
  };
  epub.cancelled = stop;
  return write_epub(path, epub);
}

}  // namespace

BookDraft::BookDraft(const std::filesystem::path& folder, int rows)
    : epub_(folder, static_cast<std::size_t>(rows)),
      file_(std::make_unique<AtomicFile>(folder / "book")),
      stamps_(static_cast<std::size_t>(rows)),
      added_(static_cast<std::size_t>(rows), 0),
      waiting_(static_cast<std::size_t>(rows)) {
  if (file_->error() != 0) file_.reset();
}

void BookDraft::add(int row, std::string_view title, std::string_view text, bool failed,
                    const std::optional<FileStamp>& stamp) {
  {
    std::lock_guard lock(mutex_);
    if (row < 0 || static_cast<std::size_t>(row) >= added_.size() || added_[row]) return;
    added_[row] = 1;
    stamps_[row] = stamp;
    if (file_ && stamp) {
      Text& bytes = waiting_[row];
      bytes.reserve(title.size() + text.size());
      bytes.append(title);
      bytes.append(text);
      waiting_bytes_ += bytes.size();
    }
    write_ready();
    // A row that does not come holds every later one in memory: past the limit, the files will
    // do.
    if (waiting_bytes_ > waiting_limit) file_.reset();
    if (!file_) {
      waiting_.clear();
      waiting_bytes_ = 0;
    }
  }
  // Outside the lock: a hundred workers take their turns at the few deflate states instead.
  if (stamp)
    epub_.add(static_cast<std::size_t>(row), title, failed, text);
  else
    epub_.drop(static_cast<std::size_t>(row));
}

void BookDraft::write_ready() {
  while (file_ && static_cast<std::size_t>(written_) < added_.size() && added_[written_]) {
    Text& bytes = waiting_[written_];
    if (!file_->write(bytes)) file_.reset();  // a disk that is full, say: the files will do
    waiting_bytes_ -= bytes.size();
    unsynced_ += bytes.size();
    Text().swap(bytes);
    ++written_;
  }
  // The disk writes the book as it grows, so that the flush at its end has little left to do.
  if (file_ && unsynced_ >= writeback_step) {
    file_->start_writeback();
    unsynced_ = 0;
  }
}

bool BookDraft::give_up() {
  const bool epub = epub_.give_up();
  std::lock_guard lock(mutex_);
  if (!file_) return epub;
  file_.reset();
  waiting_.clear();
  waiting_bytes_ = 0;
  return true;
}

bool BookDraft::matches(const JobFolders& folders, const std::function<bool()>& stop) {
  if (stop()) return false;
  std::vector<std::string> names;
  names.reserve(stamps_.size());
  for (std::size_t row = 0; row < stamps_.size(); ++row)
    names.push_back(JobFolders::chapter_file_name(static_cast<int>(row)));
  const std::vector<std::optional<FileStamp>> now = stamp_files(folders.temp_folder(), names);
  for (std::size_t row = 0; row < now.size(); ++row)
    if (now[row] != stamps_[row] || !added_[row]) epub_.drop(row);
  return file_ && static_cast<std::size_t>(written_) == added_.size() && now == stamps_ && !stop();
}

BookResult write_book(const std::filesystem::path& book, const BookIdentity& identity,
                      std::vector<BookChapter> chapters, const JobFolders& folders,
                      const std::function<bool()>& stop, BookDraft* draft) {
  BookResult result;
  std::unique_ptr<AtomicFile> drafted;
  const EpubDraft* epub_draft = nullptr;
  if (draft) {
    std::lock_guard lock(draft->mutex_);
    if (draft->stamps_.size() == chapters.size()) {
      if (draft->matches(folders, stop)) drafted = std::move(draft->file_);
      epub_draft = &draft->epub_;
    }
  }
  // A chapter file changed since it was written, or the draft was given up: from the files.
  const bool from_draft = drafted != nullptr;
  std::unique_ptr<AtomicFile> text =
      from_draft ? std::move(drafted) : std::make_unique<AtomicFile>(book);
  const bool complete = from_draft || write_text_book(*text, chapters.size(), folders, stop);
  // Stopped, or failed: the temporary file goes with `text`, the earlier book stays.
  if (stop()) {
    result.stopped = true;
    return result;
  }
  if (!complete) {
    result.error = text->error();
    return result;
  }
  if (identity.utf8) {
    // The joined chapters are read back once and written again as the site sent them.
    const std::filesystem::path joined = folders.temp_folder() / "book.gb18030";
    if (!text->commit_as(joined)) {
      result.error = text->error();
      return result;
    }
    text = std::make_unique<AtomicFile>(book);
    text->write(gb18030_to_utf8(read_whole_file(joined)));
    std::error_code ignored;
    std::filesystem::remove(joined, ignored);
  }
  result.written = text->commit_as(book);
  result.error = text->error();
  text.reset();
  if (!result.written) return result;
  // Only beside a book in place: the two never tell different stories. Once the text book is
  // in place the job has written a book, so a stop no longer stops its EPUB (a few
  // milliseconds); an EPUB that cannot be written takes the earlier one with it.
  result.epub = std::filesystem::path(book).replace_extension(".epub");
  result.epub_written = write_epub_book(
      result.epub, identity, std::move(chapters), folders, [] { return false; }, epub_draft);
  std::error_code ec;
  if (!result.epub_written &&
      std::filesystem::is_regular_file(std::filesystem::symlink_status(result.epub, ec)))
    std::filesystem::remove(result.epub, ec);
  return result;
}

Bytes chapter_bytes(const JobFolders& folders, int row) {
  return read_whole_file(folders.chapter_file(row));
}

}  // namespace lumetra
