#include "collect/book_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

#include "collect/epub/epub.h"
#include "text/gbk.h"
#include "text/hash.h"

namespace lumetra {
namespace {

// ---- What the pair was written from ---------------------------------------------------------

// The text book's rows as written (each its `titled_hash` and the bytes it took) and the file
// as it stood once in place: a later book written over that same file copies the rows it
// shares with it, wherever they stand, instead of reading their texts.
struct TextRecord {
  bool utf8 = false;
  std::vector<std::uint64_t> keys{}, sizes{};
  FileStamp stamp{};
};

// The record of the pair: the text book's, when known, and the EPUB's.
struct BookRecord {
  std::optional<TextRecord> text{};
  Bytes epub{};
};

constexpr char record_magic[4] = {'L', 'B', 'R', 'C'};
constexpr std::uint32_t record_version = 1;

template <typename T>
void put(Bytes& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
template <typename T>
bool take(std::string_view& in, T& value) {
  if (in.size() < sizeof value) return false;
  std::memcpy(&value, in.data(), sizeof value);
  in.remove_prefix(sizeof value);
  return true;
}

Bytes pack_record(const std::optional<TextRecord>& text, const Bytes& epub) {
  Bytes out(record_magic, sizeof record_magic);
  put(out, record_version);
  put(out, static_cast<std::uint8_t>(text.has_value()));
  if (text) {
    put(out, static_cast<std::uint8_t>(text->utf8));
    const FileStamp& s = text->stamp;
    put(out, s.device), put(out, s.inode), put(out, s.size);
    put(out, s.modified_ns), put(out, s.changed_ns);
    put(out, static_cast<std::uint64_t>(text->keys.size()));
    for (std::size_t i = 0; i < text->keys.size(); ++i)
      put(out, text->keys[i]), put(out, text->sizes[i]);
  }
  out += epub;
  return out;
}

// An empty record (no text book's, no EPUB's) for bytes of no known shape.
BookRecord unpack_record(std::string_view in) {
  char magic[sizeof record_magic];
  std::uint32_t version = 0;
  std::uint8_t has_text = 0;
  if (!take(in, magic) || std::memcmp(magic, record_magic, sizeof magic) != 0 ||
      !take(in, version) || version != record_version || !take(in, has_text))
    return {};
  BookRecord record;
  if (has_text) {
    TextRecord t;
    std::uint8_t utf8 = 0;
    std::uint64_t rows = 0;
    FileStamp& s = t.stamp;
    if (!take(in, utf8) || !take(in, s.device) || !take(in, s.inode) || !take(in, s.size) ||
        !take(in, s.modified_ns) || !take(in, s.changed_ns) || !take(in, rows) ||
        rows > in.size() / 16)
      return {};
    t.utf8 = utf8 != 0;
    t.keys.resize(rows);
    t.sizes.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) take(in, t.keys[i]), take(in, t.sizes[i]);
    record.text = std::move(t);
  }
  record.epub = Bytes(in);
  return record;
}

// The stamp of the file at `book` now.
std::optional<FileStamp> stamp_book(const std::filesystem::path& book) {
  const int fd = ::open(book.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<FileStamp> stamp = stamp_open_file(fd);
  ::close(fd);
  return stamp;
}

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
                      const EpubDraft* draft, std::optional<TextRecord> text_record,
                      const StoredChapters* stored = nullptr, const Bytes* earlier_epub = nullptr) {
  BookResult result;
  result.written = text->commit_as(book);
  result.error = text->error();
  text.reset();
  if (!result.written) return result;
  if (text_record) {
    const std::optional<FileStamp> stamp = stamp_book(book);
    if (stamp)
      text_record->stamp = *stamp;
    else
      text_record.reset();
  }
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
  if (stored && earlier_epub) earlier = EpubRecord::unpack(*earlier_epub);
  if (earlier) {
    epub.earlier = &*earlier;
    epub.text_hashes = stored->hashes;
  }
  EpubRecord record;
  result.epub_written = write_epub(result.epub, epub, &record);
  result.record = pack_record(text_record, result.epub_written ? record.pack() : Bytes());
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
      keys_(static_cast<std::size_t>(rows)),
      sizes_(static_cast<std::size_t>(rows)),
      waiting_(static_cast<std::size_t>(rows)),
      drafter_([this] { draft_documents(); }) {
  if (file_->error() != 0) file_.reset();
}

BookDraft::~BookDraft() {
  {
    std::lock_guard lock(drafting_mutex_);
    closing_ = true;
  }
  drafting_.notify_all();
  drafter_.join();
}

void BookDraft::draft_documents() {
  std::unique_lock lock(drafting_mutex_);
  while (true) {
    drafting_.wait(lock, [&] { return closing_ || !handed_.empty(); });
    if (closing_) return;  // the draft goes: what is left is not needed
    Handed row = std::move(handed_.front());
    handed_.pop_front();
    making_ = true;
    lock.unlock();
    epub_.add(row.row, row.title, row.failed, row.text, row.hash);
    lock.lock();
    handed_bytes_ -= row.text.size();
    making_ = false;
    if (handed_.empty()) drafting_.notify_all();
  }
}

void BookDraft::drain() {
  std::unique_lock lock(drafting_mutex_);
  drafting_.wait(lock, [&] { return handed_.empty() && !making_; });
}

void BookDraft::add(int row, std::string_view title, std::string_view text, bool failed,
                    const std::optional<FileStamp>& stamp) {
  const std::uint64_t hash = text_hash(text);
  {
    std::lock_guard lock(mutex_);
    if (row < 0 || static_cast<std::size_t>(row) >= added_.size() || added_[row]) return;
    added_[row] = 1;
    stamps_[row] = stamp;
    keys_[row] = titled_hash(title, hash);
    sizes_[row] = title.size() + text.size();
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
  if (!stamp) return epub_.drop(static_cast<std::size_t>(row));
  // The document is made by the drafting thread while the worker fetches its next chapter; when
  // that thread lags too far behind, here, outside the lock, where the workers take their turns
  // at the few deflate states.
  {
    std::lock_guard lock(drafting_mutex_);
    if (handed_bytes_ + text.size() <= drafting_limit) {
      handed_.push_back({static_cast<std::size_t>(row), Text(title), Text(text), failed, hash});
      handed_bytes_ += text.size();
      drafting_.notify_all();
      return;
    }
  }
  epub_.add(static_cast<std::size_t>(row), title, failed, text, hash);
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
  {
    std::lock_guard lock(drafting_mutex_);
    handed_.clear();
    handed_bytes_ = 0;
  }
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
  // The rows of a text book drafted as GBK are known; one joined again as UTF-8 is not cut.
  std::optional<TextRecord> text_record;
  if (draft) draft->drain();  // the EPUB's draft is read once nothing is added to it
  if (draft) {
    std::lock_guard lock(draft->mutex_);
    if (draft->stamps_.size() == chapters.size()) {
      if (draft->matches(folders, stop)) {
        drafted = std::move(draft->file_);
        if (!identity.utf8)
          text_record = TextRecord{false, std::move(draft->keys_), std::move(draft->sizes_)};
      }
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
      [] { return false; }, epub_draft, std::move(text_record));
}

namespace {

// The text book of an update: the rows the earlier book holds (the one its record was made
// with, still in place) copied from it, wherever they stood, a run of them at a time; the others
// from the texts kept. Fills `made`; false when a text could not be had or a write failed.
bool write_stored_text(AtomicFile& out, const std::filesystem::path& book, bool utf8,
                       const std::vector<BookChapter>& chapters, const StoredChapters& stored,
                       const std::optional<TextRecord>& earlier, TextRecord& made) {
  const bool hashed = stored.hashes.size() == chapters.size();
  made = {utf8, {}, {}};
  auto add = [&](std::size_t row, const Text& text) {
    const Text& title = chapters[row].title;
    std::size_t size = 0;
    auto write = [&](const Text& bytes) {
      size += bytes.size();
      return out.write(bytes);
    };
    const bool ok = utf8 ? write(gb18030_to_utf8(title)) && write(gb18030_to_utf8(text))
                         : write(title) && write(text);
    if (hashed) {
      made.keys.push_back(titled_hash(title, stored.hashes[row]));
      made.sizes.push_back(size);
    }
    return ok;
  };
  const int fd =
      earlier && hashed && earlier->utf8 == utf8 ? ::open(book.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  // Where each row the earlier book holds lies in it (the first, for a row it holds twice).
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> lying;
  std::uint64_t offset = 0;
  if (fd >= 0 && stamp_open_file(fd) == earlier->stamp) {
    for (std::size_t i = 0; i < earlier->keys.size(); ++i) {
      lying.emplace(earlier->keys[i], std::pair{offset, earlier->sizes[i]});
      offset += earlier->sizes[i];
    }
  }
  // No earlier book, or one its record does not describe: every row from its text.
  if (lying.empty() || offset != earlier->stamp.size) {
    std::size_t row = 0;
    return stored.each_text([&](Text chapter) {
      return row < chapters.size() && add(row++, chapter);
    }) && row == chapters.size();
  }
  std::uint64_t run_from = 0, run_size = 0;
  auto copy_run = [&] {
    const bool ok = run_size == 0 || out.append_range(fd, run_from, run_size);
    run_size = 0;
    return ok;
  };
  for (std::size_t row = 0; row < chapters.size(); ++row) {
    const Text& title = chapters[row].title;
    const std::uint64_t key = titled_hash(title, stored.hashes[row]);
    if (const auto it = lying.find(key); it != lying.end()) {
      const auto [from, size] = it->second;
      if (run_size > 0 && run_from + run_size != from && !copy_run()) return false;
      if (run_size == 0) run_from = from;
      run_size += size;
      made.keys.push_back(key);
      made.sizes.push_back(size);
      continue;
    }
    const std::optional<Text> text = stored.text(row);
    if (!copy_run() || !text || !add(row, *text)) return false;
  }
  return copy_run();
}

}  // namespace

BookResult write_book(const std::filesystem::path& book, const BookIdentity& identity,
                      std::vector<BookChapter> chapters, const StoredChapters& stored) {
  auto text = std::make_unique<AtomicFile>(book);
  const BookRecord earlier = unpack_record(stored.record);
  TextRecord made;
  const bool complete =
      text->error() == 0 &&
      write_stored_text(*text, book, identity.utf8, chapters, stored, earlier.text, made);
  if (!complete) {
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
      [&unreadable] { return unreadable; }, nullptr,
      made.keys.size() == chapters.size() ? std::optional(std::move(made)) : std::nullopt, &stored,
      &earlier.epub);
}

Bytes chapter_bytes(const JobFolders& folders, int row) {
  return read_whole_file(folders.chapter_file(row));
}

}  // namespace lumetra
