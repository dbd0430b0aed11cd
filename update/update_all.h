// Updating many books at once, as "全部更新" and `--update-all` do: books of different hosts at
// the same time, the books of one host one after another, so that each site's pacing and its
// limit of requests in flight hold as for one book. A host's next book starts once the last
// request of the one before was answered, while that one is rewritten. With more hosts than may
// be asked at once, the host with the most books left goes first, so all end about together.
//
// Usage: `UpdateAll run(library_file, books, sites, options, report, ended)` starts at once; each
// book goes through `update_book` with its guarantees, under its download folder's lock: a book
// whose folder a job holds waits for it ("等待下载文件夹") and goes on once it is free (the run's
// own books share a folder's lock, so books of many hosts in one folder still run side by side).
// A book whose files were moved or deleted is written again. `stop()`
// ends the run early (every book stays whole, old or new); `wait()` gives each book's result in
// the order given. The destructor stops and waits.
//
// Threads: the members may be called from any thread. `report` and `ended` are called from the
// run's own threads (twice as many as the hosts asked at once, each with a connection of its own
// to the library, and one that turns the downloads' progress into states), one call at a time,
// each time a book's state changes; they must be quick and must not call back into the run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "collect/folder_lock.h"
#include "collect/sites.h"
#include "library/library.h"
#include "update/update.h"

namespace lumetra {

struct BookUpdateState {
  enum class Step {
    queued,              // waiting for its turn ("等待")
    waiting_for_folder,  // another job holds its download folder ("等待下载文件夹")
    checking,            // its catalog is being read ("检查中")
    downloading,         // "下载 3/12"
    up_to_date,          // written, nothing added ("已是最新")
    added,               // written with new chapters ("新增 12 章")
    failed,              // "失败：<why>"
    stopped,             // stopped before it was written: as it was ("已停止")
  };
  Step step = Step::queued;
  int done = 0,
      total = 0;        // downloading: chapters fetched (with or without text) of those to fetch
  int failed = 0;       // downloading: of `done`, those without text
  int added = 0;        // added: chapters the book gained
  std::string why;      // failed: why (UTF-8)
  FolderHolder holder;  // waiting_for_folder: who holds the folder
  bool finished() const { return step >= Step::up_to_date; }
};

// What the row shows for the state, UTF-8: "检查中", "下载 3/12", "新增 12 章", "失败：<why>"...
std::string describe(const BookUpdateState& state);

struct UpdateAllOptions {
  int max_hosts = 4;       // hosts asked at the same time
  bool prune = false;      // as `UpdateOptions::prune`
  int worker_limit = 100;  // per book, as `UpdateOptions::worker_limit`
  AttemptOptions attempts{};
  // Who holds the folders' locks, as another job that finds one taken is told (UTF-8).
  std::string job = "lumetra --update-all";
  // How long to pause between looks at a folder another job holds.
  std::chrono::milliseconds folder_poll{100};
};

// A book's end: the result of its update (`Outcome::stopped` when the run was stopped before it
// was written, also when it never started).
struct BookUpdate {
  UpdateResult result;
  BookUpdateState state;  // its last state
};

class UpdateAll {
 public:
  using Report = std::function<void(std::size_t index, const BookUpdateState& state)>;
  // A book's end, as `wait` gives it, called as `report` is, just before its last state.
  using Ended = std::function<void(std::size_t index, const BookUpdate& end)>;

  UpdateAll(std::filesystem::path library_file, std::vector<LibraryBook> books, SiteTable sites,
            UpdateAllOptions options = {}, Report report = {}, Ended ended = {});
  ~UpdateAll();
  UpdateAll(const UpdateAll&) = delete;
  UpdateAll& operator=(const UpdateAll&) = delete;

  // Stops fetching; books being written are finished, the others left as they were.
  void stop();
  // Waits for the end; each book's end in the order given. Called once.
  std::vector<BookUpdate> wait();

  // The host a book is queued under: its catalog address's, else its site's.
  static std::string host_of(const LibraryBook& book);

 private:
  struct Run;
  std::unique_ptr<Run> run_;
  std::vector<std::thread> threads_;
};

}  // namespace lumetra
