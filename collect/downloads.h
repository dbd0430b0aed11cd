// The chapters of a job: rows started strictly in row order, at most `worker_limit` counted as
// running, each downloaded by a worker of its own.
//
// Usage: the collector makes one `Downloads` over the window's chapter list and hands it, per
// job, to a dispatcher thread: `dispatch_chapters` sets up to `worker_limit` long-lived worker
// threads (a `WorkerPool`) on the rows. Each takes the next row in row order, counts it as
// running and downloads it (`download_chapter`), then takes the next: to every observer the same
// as a thread per row, at most `worker_limit` at once. A worker fetches its row's link under the
// attempt policy, has the chapter text cut out and cleaned (`chapter_text`), writes its chapter
// file whole or not at all (the row's title, then the text), marks its row "下载完成" or
// "下载失败" and moves the counters. `over` is called whenever the downloads may be over (the
// monitor then looks). Once they are, `take_book` tells the book what became of each row, with
// the draft of the book (its text, and its EPUB's chapters) that the workers wrote as their
// chapters came.
//
// Threads: `dispatch_chapters` on the dispatcher thread, `download_chapter` on the pool's
// threads; `take_book` from any thread; `stop` (after the job was cancelled or has ended)
// from a thread that is none of the pool's. The counters live in the `JobState`:
// `running_workers` rises before a row starts and falls as its worker's last act for it, after
// its file is written; `downloaded_count` and its label change together, with the row's
// outcome, once the row is kept. The downloads are over (`over`) once no row runs and none
// waits to be kept.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "collect/attempts.h"
#include "collect/book_writer.h"
#include "collect/folders.h"
#include "collect/job_state.h"
#include "collect/sites.h"
#include "collect/worker_pool.h"
#include "text/text.h"
#include "ui/toolkit.h"

namespace lumetra {

class Downloads {
 public:
  struct Settings {
    int worker_limit = 100;
    // The chapter text of row `row`'s page at `link`: cut out (and joined with the cut text of
    // the pages it goes on at), shown in the body pane and cleaned twice. Empty: no text.
    std::function<Text(const Text& page, int row, const Text& link)> chapter_text;
    // The downloads may be over.
    std::function<void()> over;
    // Row `row` came to `text` (empty: failed), its file written: `keep` hands it on to be
    // kept (recorded) and returns true when it will call `kept`, on whatever thread, once it
    // is. The row shows its outcome only then, so that what shows "下载完成" is kept; the worker
    // goes on meanwhile. False: nothing keeps it, and the row shows its outcome at once. May
    // be empty.
    std::function<bool(int row, const Text& title, const Text& link, Text text,
                       std::function<void()> kept)>
        keep;
  };
  Downloads(ui::Toolkit& toolkit, ui::Form& form, const JobFolders& folders, JobState& state,
            AttemptPolicy& attempts, Settings settings);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Before a job's dispatch, on the thread that starts the dispatcher: the site whose pages the
  // rows link to (its charset and request headers), and how many rows download at once (at
  // most `worker_limit`; 0: that many).
  void prepare(const Site& site, int at_once);
  void dispatch_chapters();        // dispatcher thread
  void download_chapter(int row);  // worker thread, for a row counted as running
  // Each row of the last dispatch, in row order, with its title and whether it failed, and the
  // book's draft; whole once no worker runs. Handed over: the next dispatch starts afresh.
  struct Book {
    std::vector<BookChapter> chapters;
    std::unique_ptr<BookDraft> draft;
  };
  Book take_book();
  // No row runs or waits to be kept: with the last row started, the downloads are over.
  bool idle() const;
  // Waits for the workers to return (cancel the job first) and ends their threads; final.
  void stop();

 private:
  bool stopped() const { return state_.cancelled(); }
  // A worker: takes the rows in row order until none is left.
  void work();
  void worker_done();
  // The row's outcome shown and counted, once it is kept; from any thread.
  void show_outcome(int row, const Text& title, bool ok);

  ui::Toolkit& toolkit_;
  ui::Form& form_;
  const JobFolders& folders_;
  JobState& state_;
  AttemptPolicy& attempts_;
  const Settings settings_;
  const Site* site_ = nullptr;  // set by `prepare`, read by the workers it starts
  int at_once_ = 0;

  std::mutex rows_mutex_;  // the next row, and the count it rises with
  int next_row_ = 0;
  int rows_ = 0;
  std::mutex count_mutex_;       // the downloaded count and its label change together
  std::atomic<int> keeping_{0};  // rows handed to be kept whose outcome is not shown yet
  // Set up by the dispatcher before any worker takes a row, handed over once none runs; each
  // worker writes its own row's element.
  Book book_;
  WorkerPool pool_;  // last: its threads end before the rest goes
};

}  // namespace lumetra
