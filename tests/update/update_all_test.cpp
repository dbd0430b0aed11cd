// Many books updated at once against sites on 127.0.0.1: hosts side by side and the books of one
// host one after another (as the sites' request logs show), a stop that leaves every book whole,
// a book that waits for the folder a job holds, and the states a caller sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "library/library.h"
#include "tests/collect/job_fixture.h"
#include "update/update_all.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Step = BookUpdateState::Step;
using testing::SiteServer;

// Books of sites 1 and 3 (their chapters link relative to the catalog, so one site table serves
// every server), each in the library and written once, then grown on its site.
struct Shelf {
  testing::TempDir dir;
  fs::path library_file = dir.path() / "library.sqlite3";
  fs::path folder = dir.path() / "小说下载";
  SiteTable sites;
  std::vector<LibraryBook> books;  // in library order
  struct Served {
    SiteServer* server;
    int site;
    std::vector<testing::SampleChapter> chapters;
  };
  std::vector<Served> served;  // by book

  explicit Shelf(const SiteServer& any) : sites(testing::sites_at(any)) {}

  void add(SiteServer& server, int site, const std::string& name, int chapters, int grown,
           std::chrono::milliseconds delay = {}) {
    const Text title = utf8_to_gbk(name);
    auto all = testing::generated_chapters(site, server.host(), chapters + grown, 200);
    served.push_back({&server, site, all});
    server.put_book(site, title, {all.begin(), all.begin() + chapters});
    std::string why;
    auto library = Library::open(library_file, &why);
    ASSERT_TRUE(library) << why;
    LibraryBook book;
    book.site_name = sites.sites[site].name;
    book.site_host = sites.sites[site].host;
    book.catalog_address = server.url(testing::catalog_path(site));
    book.folder = folder.string();
    const std::int64_t id = library->record_book(book);
    ASSERT_TRUE(library->set_title(id, title, (folder / (name + ".txt")).string(),
                                   (folder / (name + ".epub")).string()));
    for (const LibraryBook& b : library->books())
      if (b.id == id) book = b;
    // The first update fetches the whole book, as a job would, and writes it.
    UpdateOptions options;
    options.attempts.retry_delay = 10ms;
    const UpdateResult first = update_book(*library, book, sites, options);
    ASSERT_EQ(first.outcome, UpdateResult::Outcome::updated) << first.problem;
    ASSERT_EQ(first.chapters, chapters);
    for (const LibraryBook& b : library->books())
      if (b.id == id) books.push_back(b);
    server.put_book(site, title, all, delay);
  }

  // When the site received the requests of book `i`'s pages since `since`, in order.
  std::vector<Clock::time_point> requests(std::size_t i, Clock::time_point since) const {
    const Served& s = served[i];
    std::vector<std::string> paths{testing::catalog_path(s.site)};
    for (const auto& c : s.chapters) paths.push_back(testing::chapter_path(s.site, c));
    std::vector<Clock::time_point> times;
    for (const std::string& path : paths)
      for (Clock::time_point t : s.server->hit_times(path))
        if (t >= since) times.push_back(t);
    std::sort(times.begin(), times.end());
    return times;
  }

  UpdateAllOptions options(int hosts = 4) const {
    UpdateAllOptions o;
    o.max_hosts = hosts;
    o.attempts.retry_delay = 10ms;
    o.folder_poll = 20ms;
    return o;
  }
};

// What a caller on another thread saw, book by book.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<BookUpdateState>> states;
  explicit Seen(std::size_t books) : states(books) {}

  UpdateAll::Report report() {
    return [this](std::size_t i, const BookUpdateState& state) {
      std::lock_guard lock(mutex);
      states.at(i).push_back(state);
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t i, Step step) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] {
      return std::any_of(states[i].begin(), states[i].end(),
                         [&](const BookUpdateState& s) { return s.step == step; });
    });
  }
  // The steps book `i` went through, each once in a row.
  std::vector<Step> steps(std::size_t i) {
    std::lock_guard lock(mutex);
    std::vector<Step> out;
    for (const BookUpdateState& s : states[i])
      if (out.empty() || out.back() != s.step) out.push_back(s.step);
    return out;
  }
};

TEST(UpdateAll, HostsSideBySideAndTheBooksOfAHostOneAfterAnother) {
  for (const int hosts : {4, 1}) {
    SCOPED_TRACE("at most " + std::to_string(hosts) + " hosts at a time");
    SiteServer a, b;
    Shelf shelf(a);
    // Each chapter answered late, so that books running side by side overlap in the logs.
    constexpr auto delay = 60ms;
    shelf.add(a, 1, "甲一", 4, 3, delay);
    shelf.add(b, 1, "乙一", 4, 2, delay);
    shelf.add(a, 3, "甲二", 4, 1, delay);
    shelf.add(b, 3, "乙二", 4, 0, delay);
    // A book whose site is gone fails alone; one whose files were deleted is written again.
    LibraryBook lost = shelf.books[0];
    lost.id = 0;
    lost.site_name = utf8_to_gbk("已关闭的网站");
    lost.site_host = "closed.test";
    lost.book_path.clear();
    lost.epub_path.clear();
    {
      auto library = Library::open(shelf.library_file, nullptr);
      lost.id = library->record_book(lost);
    }
    shelf.books.push_back(lost);
    fs::remove(shelf.books[3].book_path);
    fs::remove(shelf.books[3].epub_path);
    ASSERT_FALSE(book_files_present(shelf.books[3]));

    const Clock::time_point start = Clock::now();
    Seen seen(shelf.books.size());
    UpdateAll run(shelf.library_file, shelf.books, shelf.sites, shelf.options(hosts),
                  seen.report());
    const std::vector<BookUpdate> ends = run.wait();

    ASSERT_EQ(ends.size(), 5u);
    const int added[] = {3, 2, 1, 0};
    for (std::size_t i = 0; i < 4; ++i) {
      ASSERT_EQ(ends[i].result.outcome, UpdateResult::Outcome::updated) << ends[i].result.problem;
      EXPECT_EQ(ends[i].result.added, added[i]) << i;
      EXPECT_EQ(ends[i].result.book, shelf.books[i].book_path);
      EXPECT_EQ(describe(ends[i].state),
                added[i] ? "新增 " + std::to_string(added[i]) + " 章" : std::string("已是最新"));
      EXPECT_TRUE(book_files_present(shelf.books[i])) << i;
    }
    EXPECT_EQ(ends[4].result.outcome, UpdateResult::Outcome::unknown_site);
    EXPECT_EQ(ends[4].state.step, Step::failed);
    EXPECT_TRUE(describe(ends[4].state).starts_with("失败：未知网站")) << describe(ends[4].state);

    // Each book's requests, from the first one's arrival to the last one's answer (the site
    // answers no sooner than its delay).
    std::vector<std::pair<Clock::time_point, Clock::time_point>> log;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto times = shelf.requests(i, start);
      ASSERT_FALSE(times.empty()) << i;
      log.emplace_back(times.front(), times.back() + delay);
    }
    // One host's books one after another, in the order given.
    EXPECT_LE(log[0].second, log[2].first) << "host a's books overlapped";
    EXPECT_LE(log[1].second, log[3].first) << "host b's books overlapped";
    // The hosts side by side, or one book at a time.
    auto overlap = [&](std::size_t i, std::size_t j) {
      return log[i].first < log[j].second && log[j].first < log[i].second;
    };
    const bool side_by_side = overlap(0, 1) || overlap(0, 3) || overlap(2, 1) || overlap(2, 3);
    std::string intervals;
    for (const auto& [from, to] : log)
      intervals +=
          std::to_string((from - start) / 1ms) + "-" + std::to_string((to - start) / 1ms) + " ms ";
    EXPECT_EQ(side_by_side, hosts > 1) << "the books' requests: " << intervals;
  }
}

TEST(UpdateAll, AStopLeavesEveryBookAsItWasAndTheNextUpdateFetchesTheRest) {
  SiteServer a, b;
  Shelf shelf(a);
  // Pages that answer only after the stop has come: it ends them.
  shelf.add(a, 1, "慢书", 5, 20, 20s);
  shelf.add(a, 3, "排队的书", 5, 2, 20s);
  shelf.add(b, 1, "别处的书", 5, 2, 20s);
  a.put(testing::catalog_path(1),
        testing::catalog_page(1, shelf.books[0].title, shelf.served[0].chapters,
                              "http://" + a.host()));
  std::vector<std::string> before;
  for (const LibraryBook& book : shelf.books) {
    before.push_back(testing::read_file(book.book_path));
    before.push_back(testing::read_file(book.epub_path));
    ASSERT_FALSE(before.back().empty());
  }
  Seen seen(shelf.books.size());
  UpdateAll run(shelf.library_file, shelf.books, shelf.sites, shelf.options(), seen.report());
  // The slow book's catalog is in and its chapters are being fetched: stop.
  ASSERT_TRUE(seen.wait_for(0, Step::downloading));
  const Clock::time_point stopping = Clock::now();
  run.stop();
  const std::vector<BookUpdate> ends = run.wait();
  EXPECT_LT(Clock::now() - stopping, 10s) << "the requests in flight were not ended";
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i].result.outcome, UpdateResult::Outcome::stopped) << i;
    EXPECT_EQ(describe(ends[i].state), "已停止");
    EXPECT_EQ(testing::read_file(shelf.books[i].book_path), before[2 * i]) << i;
    EXPECT_EQ(testing::read_file(shelf.books[i].epub_path), before[2 * i + 1]) << i;
  }
  // Nothing the stop cut short is kept as failed: the next update fetches all that is new.
  auto library = Library::open(shelf.library_file, nullptr);
  for (const LibraryBook& book : library->books()) EXPECT_EQ(book.failed, 0);
  a.put_book(1, shelf.books[0].title, shelf.served[0].chapters);
  UpdateOptions options;
  options.attempts.retry_delay = 10ms;
  const UpdateResult next = update_book(*library, shelf.books[0], shelf.sites, options);
  EXPECT_EQ(next.outcome, UpdateResult::Outcome::updated) << next.problem;
  EXPECT_EQ(next.added, 20);
  EXPECT_EQ(next.failed, 0);
}

TEST(UpdateAll, ABookWaitsForTheFolderAJobHoldsAndSaysSo) {
  SiteServer a;
  Shelf shelf(a);
  // Chapters slow enough for their download to be seen.
  shelf.add(a, 1, "书", 3, 2, 300ms);
  const std::string catalog = testing::catalog_path(1);
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped while waiting" : "the job ends");
    FolderLock job = FolderLock::try_acquire(shelf.folder, "窗口");
    ASSERT_TRUE(job.held());
    const int catalog_hits = a.hits(catalog);
    Seen seen(1);
    UpdateAll run(shelf.library_file, shelf.books, shelf.sites, shelf.options(), seen.report());
    ASSERT_TRUE(seen.wait_for(0, Step::waiting_for_folder));
    {
      std::lock_guard lock(seen.mutex);
      const BookUpdateState& waiting = seen.states[0].front();
      EXPECT_EQ(describe(waiting), "等待下载文件夹");
      EXPECT_EQ(waiting.holder.pid, getpid());
      EXPECT_EQ(waiting.holder.job, "窗口");
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(a.hits(catalog), catalog_hits) << "the site was asked while the job held the folder";
    if (stopped) {
      run.stop();
      EXPECT_EQ(run.wait()[0].result.outcome, UpdateResult::Outcome::stopped);
      EXPECT_EQ(a.hits(catalog), catalog_hits);
      continue;
    }
    job.release();
    const std::vector<BookUpdate> ends = run.wait();
    EXPECT_EQ(ends[0].result.added, 2) << ends[0].result.problem;
    EXPECT_EQ(seen.steps(0), (std::vector<Step>{Step::waiting_for_folder, Step::checking,
                                                Step::downloading, Step::added}));
    // The new chapters and the last one the book had, counted as they come.
    std::lock_guard lock(seen.mutex);
    int done = 0;
    for (const BookUpdateState& s : seen.states[0])
      if (s.step == Step::downloading) {
        EXPECT_EQ(s.total, 3);
        EXPECT_GE(s.done, done);
        EXPECT_EQ(describe(s), "下载 " + std::to_string(s.done) + "/3");
        done = s.done;
      }
  }
}

}  // namespace
}  // namespace lumetra
