// One job from a terminal: the program over the headless toolkit on a thread of its own, driven
// and read through the main window as a person would; the progress line; the exit status.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/command.h"
#include "app/program_dir.h"
#include "app/progress_line.h"
#include "app/start.h"
#include "collect/folder_lock.h"
#include "collect/folders.h"
#include "text/gbk.h"
#include "ui/headless_toolkit.h"
#include "ui/main_names.h"

namespace lumetra {
namespace {
namespace fs = std::filesystem;
namespace names = ui::main_window;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the main window shows of the job: "总章节：" once the catalog is in, the rows' states.
using Seen = ProgressFigures;

// Counts the rows' states. A row's "下载完成" or "下载失败" is its last word in a job, so the
// rows before the first unsettled one are not read again.
class RowTally {
 public:
  Seen read(const ui::Toolkit& toolkit, const ui::Form& main) {
    Seen seen;
    seen.catalog_in = toolkit.visible(main, names::total_label);
    seen.total = toolkit.list_count(main, names::chapter_list);
    int done = done_, failed = failed_;
    bool open_before = false;
    int row = prefix_;
    for (const auto& cells :
         toolkit.list_rows(main, names::chapter_list, prefix_, seen.total - 1)) {
      const Text state = cells.size() > 1 ? cells[1] : Text();
      const bool is_done = state == gbk<"下载完成">(), is_failed = state == gbk<"下载失败">();
      done += is_done;
      failed += is_failed;
      if (!is_done && !is_failed) open_before = true;
      if (!open_before) {
        prefix_ = row + 1;
        done_ += is_done;
        failed_ += is_failed;
      }
      ++row;
    }
    seen.done = done;
    seen.failed = failed;
    return seen;
  }

 private:
  int prefix_ = 0, done_ = 0, failed_ = 0;
};

void print_gbk_lines(std::FILE* out, const Text& text) {
  std::string shown = gbk_to_utf8(text);
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  std::fwrite(shown.data(), 1, shown.size(), out);
}

// The final message as the terminal says it. A book with failed chapters says so first, never
// "小说下载完成！" with the failures below it, which a reader of a log takes for success; and the
// placeholder pages the book holds are counted. What fetches both again is named when the
// library recorded the book (`library_line`: where the message says it could not, or npos).
Text terminal_message(const Text& message, const JobOutcome& ended, std::size_t library_line) {
  std::vector<Text> lines = split(message, "\n");
  const bool done_first = !lines.empty() && lines.front() == gbk<"小说下载完成！">();
  const Text again = library_line == Text::npos ? gbk<"，lumetra --update 会再取">() : Text();
  if (done_first && ended.failed > 0) {
    std::erase(lines, std::to_string(ended.failed) + gbk<" 章下载失败">());
    lines.front() = std::to_string(ended.failed) + gbk<" 章下载失败（共 ">() +
                    std::to_string(ended.chapters) + gbk<" 章），书不完整">() + again;
  }
  if (ended.placeholders > 0 && !lines.empty())
    lines.insert(lines.begin() + 1,
                 std::to_string(ended.placeholders) + gbk<" 章是占位页（正在手打中…）">() + again);
  Text out;
  for (const Text& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// A stop signal ends the process by itself once the job is cancelled, as the shell expects: its
// status is 128 + the signal, and a script that ran the command stops too instead of going on.
int end_by(int signal, const sigset_t& stop_signals) {
  std::fflush(nullptr);
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  raise(signal);
  return exit_status::signalled + signal;
}

}  // namespace

int run_terminal_job(const TerminalJob& job) {
  // Only this thread takes the stop signals, with sigtimedwait below: the job then ends through
  // the program's own exit, never inside a signal handler. Every later thread inherits the mask.
  // A signal the command was started to ignore (nohup, a background job) stays ignored.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaddset(&stop_signals, s);
  }
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe must not kill an assembly half-way

  std::error_code ec;
  StartOptions options;
  options.sites = job.sites;
  options.program_dir = job.folder.empty() ? program_directory() : fs::absolute(job.folder, ec);
  if (ec) options.program_dir = job.folder;
  options.collector.proxy = job.proxy;
  options.collector.library = library_file();

  // The download folder is one job's at a time: this one waits for it, saying once for whom.
  // A folder that cannot be made or locked is left to the job, which says so as the window does.
  FolderLock folder;
  if (const JobFolders folders(options.program_dir); folders.make_download_folder()) {
    bool said = false;
    int stopped_by = 0;
    folder = FolderLock::acquire(folders.download_folder(), job.command_line,
                                 [&](const FolderHolder& holder) {
                                   if (!said) {
                                     say_waiting_for_folder(holder);
                                     said = true;
                                   }
                                   const timespec pause{0, 100'000'000};
                                   stopped_by = sigtimedwait(&stop_signals, nullptr, &pause);
                                   return stopped_by <= 0;
                                 });
    if (stopped_by > 0) {
      std::fputs("已取消：没有写入书籍，原有的书不变。 Cancelled: no book was written.\n", stderr);
      return end_by(stopped_by, stop_signals);
    }
    if (folder.held()) options.collector.folder_lock = &folder;
  }
  // What the job came to, from the job itself: the book it wrote, never a guess from the folder.
  std::mutex outcome_mutex;
  std::optional<JobOutcome> outcome;
  options.job_ended = [&](const JobOutcome& ended) {
    std::lock_guard lock(outcome_mutex);
    outcome = ended;
  };
  auto last_outcome = [&] {
    std::lock_guard lock(outcome_mutex);
    return outcome;
  };

  ui::HeadlessToolkit toolkit;
  std::promise<ui::Form*> loaded;
  options.started = [&](ui::Form& main) { loaded.set_value(&main); };
  std::atomic<bool> program_ended{false};
  std::thread program([&] {
    try {
      start(toolkit, options);
    } catch (...) {
      try {
        loaded.set_exception(std::current_exception());
      } catch (const std::future_error&) {
      }
    }
    program_ended = true;
  });
  // Ends the program through its exit, which cancels a running job, and waits for its threads.
  auto end_program = [&](int status) {
    toolkit.exit(status);
    program.join();
    return status;
  };

  ui::Form* main = nullptr;
  try {
    main = loaded.get_future().get();
  } catch (const std::exception& e) {
    program.join();
    std::fprintf(stderr, "lumetra: %s\n", e.what());
    return exit_status::incomplete;
  }

  toolkit.choose(*main, names::site_list, job.site);
  toolkit.type_text(*main, names::address_box, job.address);
  toolkit.click(*main, names::start_button);

  ProgressLine progress;
  RowTally tally;
  while (true) {
    const timespec tick{0, 50'000'000};
    const int signal = sigtimedwait(&stop_signals, nullptr, &tick);
    // A signal after the final message comes too late to cancel anything.
    if (!toolkit.messages().empty()) break;
    if (signal > 0) {
      progress.finish(tally.read(toolkit, *main), 2);
      // A second Ctrl-C while the job winds down ends the process at once.
      pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
      end_program(exit_status::signalled + signal);
      // A book already in place when the signal came was finished, EPUB and all: say so.
      const std::optional<JobOutcome> ended = last_outcome();
      if (ended && ended->book_written) {
        std::fprintf(stderr, "已取消，但书已写入： Cancelled after the book was written:\n%s\n",
                     ended->book.c_str());
        if (ended->epub_written) std::fprintf(stderr, "%s\n", ended->epub.c_str());
      } else {
        std::fputs("已取消：没有写入书籍，原有的书不变。 Cancelled: no book was written.\n",
                   stderr);
      }
      folder.release();
      return end_by(signal, stop_signals);
    }
    if (toolkit.visible(*main, names::total_label) &&
        toolkit.list_count(*main, names::chapter_list) == 0) {
      // The body pane says why; it is written just after the count.
      const Text why = toolkit.text(*main, names::body_pane);
      if (!why.empty()) {
        progress.clear();
        print_gbk_lines(stderr, toolkit.text(*main, names::total_label));
        print_gbk_lines(stderr, why);
        return end_program(exit_status::no_catalog);
      }
    }
    if (program_ended) {
      progress.clear();
      std::fputs("lumetra: the program ended before the job did\n", stderr);
      return end_program(exit_status::incomplete);
    }
    if (progress.due()) progress.show(tally.read(toolkit, *main));
  }

  const Seen seen = tally.read(toolkit, *main);
  progress.finish(seen);
  const Text message = toolkit.messages().front();
  // A library that could not record the book is said, but the book itself is whole.
  const std::size_t library_line = message.find("\n" + gbk<"书库无法记录本书：">());
  const bool whole = message.substr(0, library_line) == gbk<"小说下载完成！">() &&
                     seen.failed == 0 && seen.done == seen.total && seen.total > 0;
  // The job's outcome is in before its message is shown.
  const std::optional<JobOutcome> ended = last_outcome();
  const bool written = ended && ended->book_written;
  print_gbk_lines(stdout, written ? terminal_message(message, *ended, library_line) : message);
  if (written) std::printf("%s\n", ended->book.c_str());
  output_error();  // noted now, while the error is the write's own
  return end_program(whole && written ? exit_status::complete : exit_status::incomplete);
}

void say_waiting_for_folder(const FolderHolder& holder) {
  std::string who = "另一个任务 / another job";
  if (holder.pid > 0) {
    who = "进程 / pid " + std::to_string(holder.pid);
    if (!holder.job.empty()) who += "（" + holder.job + "）";
  }
  std::fprintf(stderr,
               "等待下载文件夹，它正被另一个任务使用： Waiting for the download folder, in use by: "
               "%s\n",
               who.c_str());
}

}  // namespace lumetra
