#include "update/update_all.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "text/gbk.h"

namespace lumetra {
namespace fs = std::filesystem;
using Step = BookUpdateState::Step;

std::string describe(const BookUpdateState& state) {
  switch (state.step) {
    case Step::queued:
      return "等待";
    case Step::waiting_for_folder:
      return "等待下载文件夹";
    case Step::checking:
      return "检查中";
    case Step::downloading:
      return "下载 " + std::to_string(state.done) + "/" + std::to_string(state.total);
    case Step::up_to_date:
      return "已是最新";
    case Step::added:
      return "新增 " + std::to_string(state.added) + " 章";
    case Step::failed:
      return "失败：" + state.why;
    case Step::stopped:
      return "已停止";
  }
  return {};
}

std::string UpdateAll::host_of(const LibraryBook& book) {
  const Text address = normal_address(book.catalog_address);
  const std::size_t scheme = address.find("://");
  if (scheme != Text::npos) {
    const std::size_t from = scheme + 3;
    const std::size_t to = address.find_first_of("/?#", from);
    const Text host = address.substr(from, to == Text::npos ? Text::npos : to - from);
    if (!host.empty()) return host;
  }
  Text host = book.site_host;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

struct UpdateAll::Run {
  fs::path library_file;
  std::vector<LibraryBook> books;
  SiteTable sites;
  UpdateAllOptions options;
  Report report;
  Ended on_end;
  UpdateStop stop;
  std::vector<BookUpdate> ends;  // by book; each written by the thread that updates it
  // The books of each host, in the order given; how many of them were taken, and whether the
  // site is being asked for one (a book being rewritten no longer asks it).
  struct Host {
    std::vector<std::size_t> books;
    std::size_t taken = 0;
    bool busy = false;
  };
  std::vector<Host> hosts;
  int hosts_busy = 0;  // at most `options.max_hosts`
  std::mutex queue_mutex;
  std::condition_variable host_free;

  // The next book for a free thread (its host's index and its own), once fewer hosts than the
  // limit are being asked: of the host with the most books left among those not being asked (so
  // that with more hosts than the limit all end about together), the first left. None once
  // every book is taken.
  std::optional<std::pair<std::size_t, std::size_t>> take() {
    std::unique_lock lock(queue_mutex);
    for (;;) {
      bool left = false;
      std::optional<std::size_t> host;
      for (std::size_t h = 0; h < hosts.size(); ++h) {
        const std::size_t remaining = hosts[h].books.size() - hosts[h].taken;
        left = left || remaining > 0;
        if (remaining == 0 || hosts[h].busy) continue;
        if (!host || remaining > hosts[*host].books.size() - hosts[*host].taken) host = h;
      }
      if (!left) return std::nullopt;
      if (host && hosts_busy < std::max(options.max_hosts, 1)) {
        hosts[*host].busy = true;
        ++hosts_busy;
        return std::pair(*host, hosts[*host].books[hosts[*host].taken++]);
      }
      host_free.wait(lock);
    }
  }
  void release(std::size_t host) {
    std::lock_guard lock(queue_mutex);
    hosts[host].busy = false;
    --hosts_busy;
    host_free.notify_all();
  }

  // Reports are made one at a time, from the update threads and from the watch that turns each
  // running update's progress into "下载 n/m".
  std::mutex reporting;
  struct Running {
    std::size_t book = 0;
    UpdateProgress* progress = nullptr;
    int done = -1, total = -1;
  };
  std::vector<Running> running;  // by the update threads' slots; under `reporting`
  std::condition_variable ended;
  int hosts_at_work = 0;  // update threads not yet ended

  void set(std::size_t book, BookUpdateState state) {
    std::lock_guard lock(reporting);
    ends[book].state = std::move(state);
    if (report) report(book, ends[book].state);
  }

  void finish(std::size_t book, UpdateResult result) {
    BookUpdateState state;
    using Outcome = UpdateResult::Outcome;
    if (result.outcome == Outcome::stopped) {
      state.step = Step::stopped;
    } else if (result.outcome != Outcome::updated) {
      state.step = Step::failed;
      state.why = result.problem;
    } else {
      state.step = result.added > 0 ? Step::added : Step::up_to_date;
      state.added = result.added;
    }
    std::lock_guard lock(reporting);
    ends[book].result = std::move(result);
    ends[book].state = std::move(state);
    if (on_end) on_end(book, ends[book]);
    if (report) report(book, ends[book].state);
  }

  // The download folders the run holds, each as long as one of its books there is updated.
  std::mutex folders_mutex;
  std::map<fs::path, std::weak_ptr<FolderLock>> folders;

  // A book's download folder is one job's at a time, across processes: a job there (or another
  // update) is waited for, but the run's own books share it, so that books of different hosts
  // in one folder are updated at once. A folder that cannot be locked (a file system without
  // locks) is updated unlocked, as a job does. None when stopped while waiting.
  std::shared_ptr<FolderLock> hold_folder(std::size_t index, const fs::path& where) {
    std::error_code ec;
    fs::create_directories(where, ec);
    bool said = false;
    for (;;) {
      {
        std::lock_guard lock(folders_mutex);
        std::weak_ptr<FolderLock>& entry = folders[where];
        if (std::shared_ptr<FolderLock> held = entry.lock()) return held;
        FolderLock taken = FolderLock::try_acquire(where, options.job);
        if (!taken.busy()) {
          auto held = std::make_shared<FolderLock>(std::move(taken));
          entry = held;
          return held;
        }
        if (!said) {
          BookUpdateState waiting;
          waiting.step = Step::waiting_for_folder;
          waiting.holder = taken.holder();
          set(index, waiting);
          said = true;
        }
      }
      std::unique_lock lock(reporting);
      if (ended.wait_for(lock, options.folder_poll, [&] { return stop.stopped(); })) return nullptr;
    }
  }

  void serve(std::size_t slot) {
    std::unique_ptr<Library> library;
    std::string library_error;
    // A book's host is free for the next book once its last request was answered: its
    // rewriting goes on beside the next book's requests, in another thread.
    while (const auto next = take()) {
      bool released = false;
      const auto release_host = [&] {
        if (!released) release(next->first);
        released = true;
      };
      update(slot, next->second, library, library_error, release_host);
      release_host();
    }
    std::lock_guard lock(reporting);
    --hosts_at_work;
    ended.notify_all();
  }

  void update(std::size_t slot, std::size_t index, std::unique_ptr<Library>& library,
              std::string& library_error, const std::function<void()>& fetched) {
    const LibraryBook& book = books[index];
    using Outcome = UpdateResult::Outcome;
    auto fail = [&](Outcome outcome, std::string why) {
      UpdateResult result;
      result.outcome = outcome;
      result.problem = std::move(why);
      finish(index, std::move(result));
    };
    if (stop.stopped()) return fail(Outcome::stopped, "已停止 / stopped");
    // One connection per host thread: a `Library` is one thread's.
    if (!library && library_error.empty()) {
      library = Library::open(library_file, &library_error);
      if (!library && library_error.empty()) library_error = "书库无法打开 / cannot open";
    }
    if (!library) return fail(Outcome::library_failed, library_error);
    SiteTable with_file;
    std::string problem;
    const SiteTable* table = sites_for_book(sites, book, with_file, &problem);
    if (!table) return fail(Outcome::unknown_site, problem);

    std::shared_ptr<FolderLock> folder;
    if (!book.book_path.empty()) {
      folder = hold_folder(index, fs::path(book.book_path).parent_path());
      if (!folder) return fail(Outcome::stopped, "已停止 / stopped");
    }
    BookUpdateState checking;
    checking.step = Step::checking;
    set(index, checking);
    UpdateProgress progress;
    {
      std::lock_guard lock(reporting);
      running[slot] = {index, &progress};
    }
    UpdateOptions update;
    update.prune = options.prune;
    update.worker_limit = options.worker_limit;
    update.attempts = options.attempts;
    update.progress = &progress;
    update.stop = &stop;
    update.fetched = fetched;
    UpdateResult result = update_book(*library, book, *table, update);
    {
      std::lock_guard lock(reporting);
      running[slot] = {};
    }
    finish(index, std::move(result));
  }

  // Turns the running updates' progress into states, a few times a second.
  void watch() {
    std::unique_lock lock(reporting);
    while (hosts_at_work > 0) {
      ended.wait_for(lock, std::chrono::milliseconds(100));
      for (Running& r : running) {
        if (!r.progress || !r.progress->catalog_in) continue;
        const int done = r.progress->fetched, total = r.progress->to_fetch;
        if (done == r.done && total == r.total) continue;
        r.done = done;
        r.total = total;
        BookUpdateState& state = ends[r.book].state;
        state.step = Step::downloading;
        state.done = done;
        state.total = total;
        state.failed = r.progress->failed;
        if (report) report(r.book, state);
      }
    }
  }
};

UpdateAll::UpdateAll(fs::path library_file, std::vector<LibraryBook> books, SiteTable sites,
                     UpdateAllOptions options, Report report, Ended ended)
    : run_(std::make_unique<Run>()) {
  Run& run = *run_;
  run.library_file = std::move(library_file);
  run.books = std::move(books);
  run.sites = std::move(sites);
  run.options = std::move(options);
  run.report = std::move(report);
  run.on_end = std::move(ended);
  run.ends.resize(run.books.size());
  std::map<std::string, std::size_t> host_index;
  for (std::size_t i = 0; i < run.books.size(); ++i) {
    const auto [at, added] = host_index.emplace(host_of(run.books[i]), run.hosts.size());
    if (added) run.hosts.emplace_back();
    run.hosts[at->second].books.push_back(i);
  }
  // Twice the hosts at work: while a book is rewritten, its host's next book is fetched. No more:
  // each thread keeps a library connection and a heap arena of its own for the whole run.
  const std::size_t at_work =
      std::min<std::size_t>(std::max(run.options.max_hosts, 1), run.hosts.size());
  const std::size_t count = std::min<std::size_t>(2 * at_work, run.books.size());
  run.running.resize(count);
  run.hosts_at_work = static_cast<int>(count);
  for (std::size_t slot = 0; slot < count; ++slot)
    threads_.emplace_back([&run, slot] { run.serve(slot); });
  if (count > 0) threads_.emplace_back([&run] { run.watch(); });
}

UpdateAll::~UpdateAll() {
  stop();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void UpdateAll::stop() {
  run_->stop.stop();
  // Wakes the books that wait for their folders.
  std::lock_guard lock(run_->reporting);
  run_->ended.notify_all();
}

std::vector<BookUpdate> UpdateAll::wait() {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  return std::move(run_->ends);
}

}  // namespace lumetra
