// The chapters of a job: a dispatcher that walks the rows in order and a worker per row, at
// most `worker_limit` counted as running.
//
// Usage: the collector makes one `Downloads` over the window's chapter list and hands it, per
// job, to a dispatcher thread: `dispatch_chapters` starts a worker (`download_chapter`) for each
// row, strictly in row order, while fewer than `worker_limit` run. A worker fetches its row's
// link under the attempt policy, has the chapter text cut out and cleaned (`chapter_text`),
// writes its chapter file whole or not at all (the row's title, then the text), marks its row
// "下载完成" or "下载失败" and moves the counters. `over` is called whenever the downloads may be
// over (the monitor then looks). Once they are, `take_chapters` tells the book what became of
// each row.
//
// Threads: `dispatch_chapters` on the dispatcher thread, `download_chapter` on worker threads
// (both started through the collector's `JobThreads`); `wake` and `take_chapters` from any
// thread. The counters live in the `JobState`: `running_workers` rises before a worker starts
// and falls as its last act, after its file is written; `downloaded_count` and its label change
// together.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "collect/attempts.h"
#include "collect/book_writer.h"
#include "collect/folders.h"
#include "collect/job_state.h"
#include "collect/job_threads.h"
#include "text/text.h"
#include "ui/toolkit.h"

namespace lumetra {

class Downloads {
 public:
  struct Settings {
    int worker_limit = 100;
    // The chapter text of a page: cut out, shown in the body pane and cleaned twice.
    std::function<Text(const Text& page)> chapter_text;
    // The downloads may be over.
    std::function<void()> over;
  };
  Downloads(ui::Toolkit& toolkit, ui::Form& form, const JobFolders& folders, JobState& state,
            AttemptPolicy& attempts, JobThreads& threads, Settings settings);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  void dispatch_chapters();        // dispatcher thread
  void download_chapter(int row);  // worker thread
  // Wakes a dispatcher waiting for a free worker, to see that the job was cancelled.
  void wake();
  // Each row of the last dispatch, in row order, with its title and whether it failed; whole
  // once no worker runs. Handed over: the next dispatch starts afresh.
  std::vector<BookChapter> take_chapters();

 private:
  bool stopped() const { return state_.cancelled(); }
  void worker_done();

  ui::Toolkit& toolkit_;
  ui::Form& form_;
  const JobFolders& folders_;
  JobState& state_;
  AttemptPolicy& attempts_;
  JobThreads& threads_;
  const Settings settings_;

  std::mutex slots_mutex_;
  std::condition_variable slot_freed_;  // a worker ended, or the job was cancelled
  std::mutex count_mutex_;              // the downloaded count and its label change together
  std::mutex chapters_mutex_;           // guards the vector; each worker writes its own element
  std::vector<BookChapter> chapters_;
};

}  // namespace lumetra
