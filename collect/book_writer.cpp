#include "collect/book_writer.h"

#include <algorithm>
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

// A row's text without its title, given the row and its title.
using ChapterText = std::function<Text(std::size_t row, const Text& title)>;

// The text book in `text` takes the book's name; only then is the EPUB written beside it, from
// the same rows (`chapter_text`). Once the text book is in place nothing stops its EPUB but
// `unreadable` (a row's text could not be had); an EPUB that is not written takes the earlier
// one with it. A whole book takes with it the "（不完整）" book an earlier job left beside it.
BookResult place_pair(std::unique_ptr<AtomicFile> text, const std::filesystem::path& book,
                      const BookIdentity& identity, std::vector<BookChapter> chapters,
                      const ChapterText& chapter_text, std::function<bool()> unreadable,
                      const EpubDraft* draft, const StoredChapters* stored = nullptr) {
  BookResult result;
  result.written = text->commit_as(book);
  result.error = text->error();
  text.reset();
  if (!result.written) return result;
  const bool whole =
      std::none_of(chapters.begin(), chapters.end(), [](const BookChapter& c) { return c.failed; });
  result.epub = std::filesystem::path(book).replace_extension(".epub");
  EpubBook epub{.title = identity.title,
                .catalog_address = identity.catalog_address,
                .author = identity.author,
                .modified = std::chrono::system_clock::now(),
                .rows = std::move(chapters),
                .cancelled = std::move(unreadable),
                .draft = draft};
  epub.chapter_text = [&](std::size_t row) { return chapter_text(row, epub.rows[row].title); };
  std::optional<EpubRecord> earlier;
  if (stored && !stored->epub_record.empty()) earlier = EpubRecord::unpack(stored->epub_record);
  if (earlier) {
    epub.earlier = &*earlier;
    epub.text_hashes = stored->hashes;
  }
  EpubRecord record;
  result.epub_written = write_epub(result.epub, epub, &record);
  if (result.epub_written) result.epub_record = record.pack();
  std::error_code ec;
  auto remove_file = [&](const std::filesystem::path& path) {
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
      std::filesystem::remove(path, ec);
  };
  if (!result.epub_written) remove_file(result.epub);
  if (whole) {
    const std::filesystem::path incomplete = incomplete_book_beside(book);
    remove_file(incomplete);
    remove_file(std::filesystem::path(incomplete).replace_extension(".epub"));
  }
  return result;
}

}  // namespace

std::filesystem::path incomplete_book_beside(const std::filesystem::path& book) {
  return book.parent_path() / (book.stem().string() + "（不完整）.txt");
}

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
  // Once the text book is in place the job has written a book, so a stop no longer stops its
  // EPUB (a few milliseconds).
  return place_pair(
      std::move(text), book, identity, std::move(chapters),
      [&folders](std::size_t row, const Text& title) {
        return chapter_text_of(chapter_bytes(folders, static_cast<int>(row)), title);
      },
      [] { return false; }, epub_draft);
}

BookResult write_book(const std::filesystem::path& book, const BookIdentity& identity,
                      std::vector<BookChapter> chapters, const StoredChapters& stored) {
  auto text = std::make_unique<AtomicFile>(book);
  std::size_t row = 0;
  const bool complete = text->error() == 0 && stored.each_text([&](Text chapter) {
    if (row >= chapters.size()) return false;
    const Text& title = chapters[row++].title;
    if (identity.utf8)
      return text->write(gb18030_to_utf8(title)) && text->write(gb18030_to_utf8(chapter));
    return text->write(title) && text->write(chapter);
  });
  if (!complete || row != chapters.size()) {
    // A text that could not be read leaves no error number: the caller knows why.
    BookResult result;
    result.error = text->error();
    return result;
  }
  // A row whose text cannot be read again stops the EPUB, which then goes.
  bool unreadable = false;
  return place_pair(
      std::move(text), book, identity, std::move(chapters),
      [&](std::size_t row, const Text&) {
        std::optional<Text> text = stored.text(row);
        unreadable = unreadable || !text;
        return text.value_or(Text());
      },
      [&unreadable] { return unreadable; }, nullptr, &stored);
}

Bytes chapter_bytes(const JobFolders& folders, int row) {
  return read_whole_file(folders.chapter_file(row));
}

}  // namespace lumetra
