// Where a job stands: one answer to "is a job running", the counters the window shows, and what
// the last job came to.
//
// Usage: the collector owns one `JobState` for all its jobs. A press of the start button
// `begin`s a job (collecting); the collector moves it on with `advance` (downloading, then
// assembling) and ends it with `finish` and its `JobOutcome`; `cancel` ends it from any phase and
// is final. Readers (the start button, the monitor, exit, tests, a command line) ask `phase`,
// `running`, `outcome`, or wait with `wait_until_ended` / observe with `on_end`.
//
// Threads: every member may be used from any thread. A transition that a cancel has overtaken
// fails (returns false), so a thread that loses the race stops without a word. Observers run on
// the thread that ended the job, with no lock of the state held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "text/text.h"

namespace lumetra {

enum class JobPhase {
  idle,         // no job yet
  collecting,   // from the press: folders, the catalog, the rows
  downloading,  // the dispatcher and its workers
  assembling,   // the book is being written
  finished,     // the last job ended; a new press may start one
  cancelled,    // cancelled; final: nothing starts any more
};

// What a job came to, readable once it has ended.
struct JobOutcome {
  JobPhase phase = JobPhase::idle;  // finished or cancelled for a job that ended
  bool folders_failed = false;      // "目录操作失败！": no job ran
  bool folder_busy = false;         // another job held the download folder: no job ran
  Text catalog_problem{};           // the body pane's line when the catalog gave no chapter
  int chapters = 0;                 // rows of the chapter list
  int failed = 0;                   // rows that read "下载失败"
  int placeholders = 0;             // rows whose text is the site's placeholder ("正在手打中")
  Text book_title{};                // as the catalog page gave it
  std::filesystem::path book{};     // the book file's path, once an assembly ran
  // Chapters failed and a book of the title was there: it stayed, and `book` is the one
  // beside it, "<title>（不完整）.txt".
  bool beside_earlier = false;
  bool book_written = false;
  std::filesystem::path epub{};  // the EPUB beside the book, once the book was written
  bool epub_written = false;
  Text message{};  // the final message box's text; empty when none was shown
};

class JobState {
 public:
  // The window's counters, under the names the rest of the program uses: workers counted as
  // running; set once the last row's worker has started and cleared by the monitor when it
  // starts the assembly; chapters that gave text since the window was created; and chapters of
  // the current job that gave none.
  std::atomic<int> running_workers{0};
  std::atomic<int> dispatch_started{0};
  std::atomic<int> downloaded_count{0};
  std::atomic<int> failed_count{0};

  JobPhase phase() const { return phase_.load(std::memory_order_acquire); }
  // Collecting, downloading or assembling.
  bool running() const;
  bool cancelled() const { return phase() == JobPhase::cancelled; }

  // Idle or finished becomes collecting; false while a job runs or once cancelled.
  bool begin();
  // `from` becomes `to`; false when the phase is no longer `from` (a cancel came first).
  bool advance(JobPhase from, JobPhase to);
  // A running job ends with its outcome (its phase becomes finished); false when none runs.
  bool finish(JobOutcome outcome);
  // Any phase becomes cancelled, at once and for good. A running job ends with it.
  void cancel();
  // A cancel came after the book was in place, and its assembly finished it: the outcome of the
  // cancelled job now says which files were written (its phase stays cancelled), and the
  // observers hear of it once more. False when the job was not cancelled.
  bool written_after_cancel(JobOutcome outcome);

  // The outcome of the last job that ended (phase idle when none has).
  JobOutcome outcome() const;
  // Waits until no job runs; false when `timeout` passed first.
  bool wait_until_ended(std::chrono::milliseconds timeout) const;
  // Called once for every job that ends, finished or cancelled, and again for a cancelled job
  // whose book was written after all (`written_after_cancel`). Register before jobs start.
  void on_end(std::function<void(const JobOutcome&)> observer);

 private:
  void ended(const JobOutcome& outcome);

  std::atomic<JobPhase> phase_{JobPhase::idle};
  mutable std::mutex mutex_;  // transitions, the outcome and the observers
  mutable std::condition_variable changed_;
  JobOutcome outcome_;
  std::vector<std::function<void(const JobOutcome&)>> observers_;
};

}  // namespace lumetra
