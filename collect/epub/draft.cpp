#include "collect/epub/epub.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "collect/epub/archive_file.h"
#include "collect/epub/deflated.h"
#include "collect/epub/documents.h"
#include "text/hash.h"

namespace lumetra {
namespace {

using namespace epub_parts;

// A file of no name in `folder`: nothing is left of it once it is closed, whatever ends the
// process. -1 when it cannot be made.
int nameless_file(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without nameless files: a hidden name, removed at once.
  std::string name = (folder / ".lumetra-tmp-epub-draft.XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

enum : std::uint8_t { waiting = 0, held = 1, dropped = 2 };

}  // namespace

struct EpubDraft::State {
  struct Row {
    std::uint64_t offset = 0;
    std::uint32_t compressed_size = 0, size = 0, crc = 0;
    std::uint64_t text_hash = 0;
    std::uint8_t state = waiting;
    bool failed = false;
  };

  // The file, the rows and how many are in (held or dropped).
  mutable std::mutex mutex;
  int fd = -1;
  std::uint64_t end = 0;
  std::vector<Row> rows;
  std::size_t in = 0;

  // The makers: those idle, and how many there are; once every row is in, they go. Taken after
  // `mutex` where both are.
  std::mutex makers_mutex;
  std::condition_variable maker_idle;
  std::vector<std::unique_ptr<ChapterDocument>> idle;
  int makers = 0;
  int maker_limit = 1;
  bool finished = false;

  // A maker for the next document, waiting for one while all are busy; none once every row is in.
  std::unique_ptr<ChapterDocument> take_maker() {
    std::unique_lock lock(makers_mutex);
    maker_idle.wait(lock, [&] { return finished || !idle.empty() || makers < maker_limit; });
    if (finished) return nullptr;
    if (idle.empty()) {
      ++makers;
      return std::make_unique<ChapterDocument>();
    }
    std::unique_ptr<ChapterDocument> maker = std::move(idle.back());
    idle.pop_back();
    return maker;
  }
  void return_maker(std::unique_ptr<ChapterDocument> maker) {
    {
      std::lock_guard lock(makers_mutex);
      if (finished) {
        --makers;
      } else {
        idle.push_back(std::move(maker));
        maker = nullptr;
      }
    }
    maker_idle.notify_one();
  }

  // With `mutex` held.
  void settle(Row& row, std::uint8_t state) {
    if (row.state == waiting) ++in;
    row.state = state;
    if (in == rows.size()) finish();
  }
  void give_up() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    for (Row& row : rows) row.state = dropped;
    in = rows.size();
    finish();
  }
  void finish() {
    std::vector<std::unique_ptr<ChapterDocument>> gone;
    {
      std::lock_guard lock(makers_mutex);
      if (finished) return;
      finished = true;
      makers -= static_cast<int>(idle.size());
      gone.swap(idle);
    }
    maker_idle.notify_all();
  }
};

EpubDraft::EpubDraft(const std::filesystem::path& folder, std::size_t rows, int makers)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.rows.resize(rows);
  s.maker_limit = makers > 0
                      ? makers
                      : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  s.fd = nameless_file(folder);
  if (s.fd < 0) s.give_up();
}

EpubDraft::~EpubDraft() {
  if (state_->fd >= 0) ::close(state_->fd);
}

void EpubDraft::add(std::size_t row, std::string_view title, bool failed, std::string_view text,
                    std::optional<std::uint64_t> text_hash_given) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (row >= s.rows.size() || s.rows[row].state != waiting) return;
  }
  std::unique_ptr<ChapterDocument> maker = s.take_maker();
  if (!maker) return;  // given up
  const bool made = maker->make(title, failed, text);
  const std::uint64_t hash = failed ? 0 : text_hash_given.value_or(text_hash(text));
  {
    std::lock_guard lock(s.mutex);
    State::Row& r = s.rows[row];
    if (!made || r.state != waiting) {
      s.settle(r, dropped);
    } else if (write_all_at(s.fd, maker->deflated, s.end) != 0) {
      s.give_up();  // a full disk, say: the documents will be made at the end
    } else {
      r.offset = s.end;
      r.compressed_size = static_cast<std::uint32_t>(maker->deflated.size());
      r.size = static_cast<std::uint32_t>(maker->xhtml.size());
      r.crc = maker->crc;
      r.failed = failed;
      r.text_hash = hash;
      s.end += r.compressed_size;
      s.settle(r, held);
    }
  }
  s.return_maker(std::move(maker));
}

void EpubDraft::drop(std::size_t row) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (row < s.rows.size()) s.settle(s.rows[row], dropped);
}

bool EpubDraft::give_up() {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.fd < 0) return false;
  s.give_up();
  return true;
}

std::optional<EpubDraft::Document> EpubDraft::document(std::size_t row) const {
  const State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (row >= s.rows.size() || s.rows[row].state != held) return std::nullopt;
  const State::Row& r = s.rows[row];
  return Document{r.offset, r.compressed_size, r.size, r.crc, r.failed, r.text_hash};
}

bool EpubDraft::read(std::uint64_t offset, char* out, std::size_t size) const {
  const State& s = *state_;
  std::lock_guard lock(s.mutex);
  while (size > 0 && s.fd >= 0) {
    const ssize_t n = ::pread(s.fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return size == 0;
}

}  // namespace lumetra
