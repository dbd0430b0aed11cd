// A whole job, from a press of "开始采集" to the book file and "小说下载完成！": the layer that
// binds the main window's events to the job's parts.
//
// Usage: build the main form, construct a `Collector` over the toolkit, that form, a site table
// and the program's directory, and `bind` it before the form is loaded: it adds the job's
// creation steps and the handlers of the start button, the site list and the timer. Everything
// else happens on the threads the job starts. `cancel` ends a job at once from any thread; the
// destructor cancels, then waits for every thread the collector started. Failures do not throw:
// they show in the rows, the counters, the body pane and the final message, as a person would
// see them; `outcome` gives the same for a program that reads instead of looks.
//
// The parts, each with its own header: `JobFolders` (the download folder), `Catalog` (the
// catalog page, rows and title), `AttemptPolicy` (attempts and waits, for the catalog and the
// chapters) with its `HostPacing` (how many requests each site takes at once, and when),
// `Downloads` (the dispatcher and the workers, on a `WorkerPool`), `write_book` (the book file)
// and `JobState` (where the job stands, with the window's counters). A job holds its download
// folder's `FolderLock` from the press to its end, so that no other job, in this process or
// another, writes the same folder meanwhile. With a library file in the options, each job also
// records its book and every chapter as it arrives (`LibraryRecorder`); a library that cannot
// be written adds a line to the final message and changes nothing else.
//
// Threads: the handlers run on the UI thread; `collect_catalog` on the collector thread, the
// dispatcher on a thread of its own, the workers on the long-lived threads of the downloads'
// pool, and `assemble_book` on the assembly thread. No lock is held while a handler runs, so a
// handler that waits in a nested event loop (a message box) never holds up another.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "collect/attempts.h"
#include "collect/catalog.h"
#include "collect/cleaning.h"
#include "collect/downloads.h"
#include "collect/folder_lock.h"
#include "collect/folders.h"
#include "collect/job_state.h"
#include "collect/job_threads.h"
#include "collect/sites.h"
#include "library/library.h"
#include "pattern/regex.h"
#include "text/text.h"
#include "ui/toolkit.h"

namespace lumetra {

struct CollectorOptions {
  int worker_limit = 100;                      // also the most requests in flight to one site
  int chapter_attempts = 3;                    // for the catalog as well
  std::chrono::milliseconds retry_delay{300};  // times the attempt number
  // A busy site's Retry-After (429, 503) is waited, up to this long.
  std::chrono::milliseconds retry_after_limit{30000};
  // A busy site is waited for, at its pace, up to this many busy answers a page; a site that
  // has answered nothing but "busy" this long is down, and its busy answers are failures.
  int busy_answers = 100;
  std::chrono::milliseconds busy_patience{60000};
  // A lock on the download folder that the caller took and holds for the collector's whole
  // life (a terminal job waits for it before it starts); jobs then take none of their own.
  // Without one, each job takes the folder's lock as it starts and lets go as it ends, and a
  // job that finds it taken says so in one message and starts nothing.
  const FolderLock* folder_lock = nullptr;
  // "host:port" of the proxy that every request of the job goes through; empty: direct.
  Text proxy{};
  // The library each job records its book and chapters in; empty: none.
  std::filesystem::path library{};
};

// Who a window's job is, to another job that finds its folder taken.
inline constexpr const char* window_job = "窗口";

class Collector {
 public:
  Collector(ui::Toolkit& toolkit, ui::Form& main_form, SiteTable sites,
            std::filesystem::path program_dir, Regex& shared_regex, CollectorOptions options = {});
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Binds the main window's job events: creation steps, the start button, the site list and
  // the timer. Call before the form is loaded.
  void bind();
  // The creation steps that concern the job: the count to 0, site 0 selected without raising
  // the event, and site 0's delimiters written.
  void prepare_main_window();

  void start_collection();          // UI thread
  void collect_catalog();           // collector thread
  void apply_default_delimiters();  // UI thread
  // Any thread: the delimiters and the site index are read from the window now.
  Text extract_chapter_text(const Text& page);
  Text clean_chapter_text(Text text);
  // What a chapter's file holds of its page: `clean_chapter_text` of `extract_chapter_text`.
  Text chapter_text(const Text& page);
  // The same for row `row`'s page at `link`: for a site whose chapters go on over more pages,
  // the text cut from each is joined after the first page's before the cleaning (at most
  // `max_chapter_pages`, never a page already read or the next row's own); empty when one of
  // them could not be fetched, or the site's pattern could not search a page.
  Text chapter_text(const Text& page, int row, const Text& link);
  void monitor_tick();   // UI thread
  void assemble_book();  // assembly thread

  // Any thread, any number of times, and final: requests in flight end at once, retries and
  // their waits stop, no further worker starts, an assembly stops before its next chapter and
  // leaves the earlier book; nothing more is shown, and a later press of the start button
  // starts nothing. The job's rows keep the states they had.
  void cancel();
  bool cancelled() const { return state_.cancelled(); }

  // Where the job stands, with the counters the window shows.
  JobState& state() { return state_; }
  // The last ended job's outcome; waiting for, and being told of, the end of a job.
  JobOutcome outcome() const { return state_.outcome(); }
  bool wait_for_job_end(std::chrono::milliseconds timeout) const {
    return state_.wait_until_ended(timeout);
  }
  void on_job_end(std::function<void(const JobOutcome&)> observer) {
    state_.on_end(std::move(observer));
  }

  const Catalog& catalog() const { return catalog_; }
  const JobFolders& folders() const { return folders_; }
  std::filesystem::path download_folder() const { return folders_.download_folder(); }
  std::filesystem::path temp_folder() const { return folders_.temp_folder(); }
  std::filesystem::path chapter_file(int row) const { return folders_.chapter_file(row); }
  std::filesystem::path book_file(const Text& title) const { return folders_.book_file(title); }

 private:
  int site_index() const;
  // The site index the collector takes, or -1: the built-in five in their order, then a rule
  // site's.
  int chosen_site() const;
  bool follow_pages(const Site& site, const Text& first_page, int row, const Text& link, Text& cut);
  Text cut_chapter_text(const Text& page, const Text& link);
  void hasten_monitor();
  void write_delimiters(const Site& site);
  void join_collector();
  // The job's last thread lets go of the folder as the job ends.
  void end_without_book(JobOutcome outcome);
  bool take_folder(JobOutcome& busy);
  void release_folder();
  void begin_recording(const Site& site);
  bool record_chapter(int row, const Text& title, const Text& link, Text text,
                      std::function<void()> kept);
  std::function<void()> guarded(void (Collector::*handler)());
  void close_guard();

  ui::Toolkit& toolkit_;
  ui::Form& form_;
  const SiteTable sites_;
  const ChapterCleaner cleaner_;
  const JobFolders folders_;
  const FolderLock* const given_lock_;
  std::mutex folder_mutex_;
  FolderLock folder_lock_;  // the running job's own, when none was given
  JobState state_;
  AttemptPolicy attempts_;
  Catalog catalog_;
  JobThreads threads_;
  Downloads downloads_;
  std::atomic<int> job_site_{-1};  // the site of the last catalog collected

  // Bound handlers note themselves here while they run, without holding the lock; the
  // destructor clears `alive` and waits for those running on other threads.
  struct Guard {
    std::mutex mutex;
    std::condition_variable left;
    bool alive = true;
    std::vector<std::thread::id> running;
  };
  std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();

  std::mutex collector_mutex_;  // the collector thread's handle
  std::thread collector_thread_;

  // The job's recording, set up by the collector thread before the dispatcher starts (which
  // publishes it to the workers) and read by them and the assembly.
  const std::filesystem::path library_file_;
  std::unique_ptr<LibraryRecorder> recorder_;  // opened at the first job, kept for the next
  const Site* recorded_site_ = nullptr;        // null: this job records nothing
  std::vector<LibraryRow> recorded_rows_;      // in row order
  std::atomic<int> placeholders_{0};           // the job's chapters that are placeholders
  // The name of the book's EPUB identifier: the library's for a book it holds, so that reading
  // programs know the book again however its address was typed.
  Text epub_address_;
};

}  // namespace lumetra
