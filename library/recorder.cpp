// The recorder: a job's chapters written by one thread, in batches.
#include <chrono>

#include "library/library.h"

namespace lumetra {
namespace fs = std::filesystem;

// A batch is committed once this many chapters wait, once none came for a `lull`, or once its
// first has waited `longest`.
constexpr std::size_t batch_size = 200;
constexpr auto lull = std::chrono::milliseconds(2);
constexpr auto longest = std::chrono::milliseconds(50);

// The recorder: tasks queue up; the writer takes all that wait and runs them in one transaction.
struct LibraryRecorder::Pending {
  Task task;
  // Called on the writer thread once the batch is committed (true) or failed (false); for a
  // task whose caller waits, it marks the task done and wakes that caller.
  std::function<void(bool)> then;
  // Run by the writer before the batch's transaction, so that no other process waits for it.
  std::function<void()> before;
  bool urgent = false;  // its caller waits for it alone: the writer does not wait for a batch
};

LibraryRecorder::LibraryRecorder(fs::path file) {
  writer_ = std::thread([this, file = std::move(file)] { serve(file); });
}

LibraryRecorder::~LibraryRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  writer_.join();
}

void LibraryRecorder::serve(fs::path file) {
  std::string why;
  std::unique_ptr<Library> library = Library::open(file, &why);
  std::int64_t book = 0;
  std::unique_lock lock(mutex_);
  if (!library) {
    open_ = false;
    error_ = why;
  }
  while (true) {
    queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    // Each commit costs about as much again as the chapters in it: while the workers keep
    // handing chapters the writer waits for more (a job of 2,000 makes a dozen commits, not a
    // hundred and fifty), and a lull, as at the job's end, commits at once.
    const auto first = std::chrono::steady_clock::now();
    auto full = [&] { return stopping_ || queue_.size() >= batch_size || queue_.back()->urgent; };
    for (std::size_t seen = 0;
         !full() && queue_.size() > seen && std::chrono::steady_clock::now() - first < longest;) {
      seen = queue_.size();
      queued_.wait_for(lock, lull, full);
    }
    // Every chapter that came while the last batch was written goes into this one.
    std::deque<std::unique_ptr<Pending>> batch;
    batch.swap(queue_);
    bool ok = open_;
    lock.unlock();
    if (ok) {
      for (const auto& pending : batch)
        if (pending->before) pending->before();
      const std::int64_t book_before = book;
      ok = library->write([&] {
        for (const auto& pending : batch)
          if (!pending->task(*library, book)) return false;
        return true;
      });
      if (!ok) {
        book = book_before;
        std::lock_guard relock(mutex_);
        if (error_.empty()) error_ = library->error();
      }
    }
    // Outside the lock: what follows a commit may hand the next chapter.
    for (const auto& pending : batch)
      if (pending->then) pending->then(ok);
    lock.lock();
  }
}

bool LibraryRecorder::hand(std::unique_ptr<Pending> pending) {
  std::lock_guard lock(mutex_);
  if (!open_ || stopping_) return false;
  const bool urgent = pending->urgent;
  queue_.push_back(std::move(pending));
  // The writer wakes for the first of a batch, a full batch, or one a caller waits for alone.
  if (queue_.size() == 1 || queue_.size() >= batch_size || urgent) queued_.notify_one();
  return true;
}

bool LibraryRecorder::run(Task task) {
  // The caller waits for this one alone: the writer does not wait for a batch.
  struct Waiting {
    std::mutex mutex;
    std::condition_variable committed;
    bool done = false, ok = false;
  };
  auto waiting = std::make_shared<Waiting>();
  auto pending = std::make_unique<Pending>();
  pending->task = std::move(task);
  pending->urgent = true;
  pending->then = [waiting](bool ok) {
    std::lock_guard lock(waiting->mutex);
    waiting->done = true;
    waiting->ok = ok;
    waiting->committed.notify_one();
  };
  if (!hand(std::move(pending))) return false;
  std::unique_lock lock(waiting->mutex);
  waiting->committed.wait(lock, [&] { return waiting->done; });
  return waiting->ok;
}

bool LibraryRecorder::begin_book(const LibraryBook& book, Text* epub_address) {
  // The caller waits for the commit, so `epub_address` outlives the task.
  return run([book, epub_address](Library& library, std::int64_t& id) {
    id = library.record_book(book, epub_address);
    return id != 0;
  });
}

bool LibraryRecorder::set_title(const Text& title, const std::string& book_path,
                                const std::string& epub_path) {
  return run([=](Library& library, std::int64_t& id) {
    return id != 0 && library.set_title(id, title, book_path, epub_path);
  });
}

bool LibraryRecorder::set_author(const Text& author) {
  return run([=](Library& library, std::int64_t& id) {
    return id != 0 && library.set_author(id, author);
  });
}

bool LibraryRecorder::hand(FetchedChapter chapter, std::function<void(bool recorded)> then) {
  struct Handed {
    FetchedChapter chapter;
    Library::Packed packed;
  };
  auto handed = std::make_shared<Handed>(Handed{std::move(chapter), {}});
  auto pending = std::make_unique<Pending>();
  // Packed by the writer, before its transaction: one thread packing with one warm context
  // costs half of what a hundred workers packing in turn do.
  pending->before = [handed] {
    handed->packed = Library::pack(handed->chapter.text);
    handed->chapter.text = Text();
  };
  pending->task = [handed](Library& library, std::int64_t& id) {
    return id != 0 && library.store(id, handed->chapter, handed->packed);
  };
  pending->then = std::move(then);
  return hand(std::move(pending));
}

bool LibraryRecorder::record(FetchedChapter chapter, bool* changed) {
  if (changed) *changed = false;
  // Packed here, on the caller's thread, which waits anyway: the writer only writes.
  Library::Packed packed = Library::pack(chapter.text);
  return run([chapter = std::move(chapter), packed = std::move(packed), changed](Library& library,
                                                                                 std::int64_t& id) {
    return id != 0 && library.store(id, chapter, packed, changed);
  });
}

bool LibraryRecorder::finish_book(std::vector<LibraryRow> rows, Bytes book_record) {
  return run([rows = std::move(rows), book_record = std::move(book_record)](Library& library,
                                                                            std::int64_t& id) {
    return id != 0 && library.arrange(id, rows, false) && library.mark_updated(id) &&
           library.set_book_record(id, book_record);
  });
}

std::string LibraryRecorder::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace lumetra
