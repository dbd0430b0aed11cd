// A whole job, headless, against a local site of 2,000 chapters of about 8 KB that answers each
// chapter after 20 ms and keeps connections alive, over plain HTTP or, with --tls, over HTTPS
// with the test authority. The site runs in a process of its own, and each of five runs of the
// job in a fresh copy of this program, as a person starts one, so the CPU time and memory printed
// are the job's own and no run finds connections kept by another. Each run is compared with curl
// fetching the same chapters 100 at a time over the same kind of connection, right after it;
// the medians of the five runs and of their ratios are the figures. Last, how long destroying a
// collector takes in the middle of a job of 1,000 chapters whose answers never come.
//
// With --busy-site it also runs whole jobs of 200 chapters against sites that limit their
// visitors as a web server's request limiter does (a token bucket: 50 requests a second with a
// burst of 20, then 10 a second; 503 at once beyond it): every chapter must arrive, and the
// wall time is compared with the least the limit allows, 200 / rate.
//
// The EPUB the assembly writes beside the book: in each run written again from the job's rows
// and chapter files (median of five), with the peak memory it adds; then from 2,000 chapters of
// 8 KB of characters drawn at random, which compress far worse than the site's repeated sentences.
//
// Each run is made once more with the library recording the book (a library of its own per
// run): the wall and CPU time with and without it, each recorded run also beside the run just
// before it, and the library's size beside the book's. Then what packing alone costs beside
// the job's CPU time, for characters drawn evenly and drawn as often as words are used.
//
// With --update: a book of 2,000 chapters, one of them a placeholder, written by a whole job
// that records it; overnight the placeholder gets its text and the catalog 5 chapters more; then
// `update_book` in a fresh process. The site counts the requests the update made (the catalog and
// 6 chapters), and its wall time is set beside 1.5 x (the catalog's latency + one chapter's) plus
// the rewriting of the two files, and beside the whole job's. Then the peak memory of an update of
// a 10,000-chapter book beside that of its whole job.
//
// With --update-all: 100 books of 20 chapters spread over 5 hosts (each chapter answered after
// 50 ms), each gaining 3 chapters overnight, updated all at once as the window's 全部更新 and
// `--update-all` do (at most 4 hosts at a time); the wall time beside 1.3 x the floor of 20
// books one after another on one host (the catalog's and a chapter's latency and a book's
// rewriting each), and the same books updated one host at a time.
//
// Usage: bench_job [--tls] [--busy-site] [--update] [--update-all] [chapters] [latency_ms]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/site_process.h"
#include "collect/collector.h"
#include "collect/epub/epub.h"
#include "library/library.h"
#include "tests/collect/site_pages.h"
#include "tests/collect/site_server.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "ui/headless_toolkit.h"
#include "ui/main_form.h"
#include "update/update.h"
#include "update/update_all.h"

extern char** environ;

using namespace lumetra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int site = 1;  // chapters are fetched with GET from links relative to the catalog

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The main window, headless, with a collector bound to it over `program_dir`, the site
// chosen and the catalog address typed in.
struct Window {
  Window(const std::filesystem::path& program_dir, const std::string& catalog,
         const std::filesystem::path& library = {}) {
    auto main = ui::make_main_form(built_in_sites().entries());
    form = main.get();
    CollectorOptions options;
    options.library = library;
    collector =
        std::make_unique<Collector>(toolkit, *form, built_in_sites(), program_dir, regex, options);
    collector->bind();
    toolkit.run_on_ui([&] { toolkit.load(std::move(main)); });
    toolkit.choose(*form, "组合框1", site);
    toolkit.set_text(*form, "编辑框_链接", catalog);
  }
  ui::HeadlessToolkit toolkit;
  Regex regex;
  ui::Form* form = nullptr;
  std::unique_ptr<Collector> collector;  // last: its threads end before the rest goes
};

// Destroys a collector in the middle of a job of 1,000 chapters whose answers never come;
// the seconds the destructor took.
double destroy_mid_job() {
  testing::SiteServer server;
  std::vector<testing::SampleChapter> chapters;
  for (int i = 1; i <= 1000; ++i)
    chapters.push_back({"c" + std::to_string(i), std::to_string(i) + ".html", "t", "t"});
  server.put(testing::catalog_path(site), testing::catalog_page(site, "b", chapters, ""));
  for (const auto& c : chapters)
    server.put(testing::chapter_path(site, c), "", 0, std::chrono::minutes(10));
  testing::TempDir dir;
  Window window(dir.path(), server.url(testing::catalog_path(site)));
  window.toolkit.click(*window.form, "超级按钮_采集");
  const auto t0 = Clock::now();
  while (server.http().request_count() < 101 && Clock::now() - t0 < std::chrono::minutes(1))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto d0 = Clock::now();
  window.collector.reset();
  return std::chrono::duration<double>(Clock::now() - d0).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A line of /proc/self/status ("VmHWM", "VmRSS") in MiB.
double status_mib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key)) return std::atof(line.c_str() + std::strlen(key) + 1) / 1024.0;
  return 0;
}

// Writes `book` five times; the median seconds, and the peak resident memory the writing added
// over what the process held before (the high-water mark reset first; 0 where it cannot be).
std::pair<double, double> time_epub(const std::filesystem::path& path, const EpubBook& book) {
  std::vector<double> runs;
  double added = 0;
  for (int i = 0; i < 5; ++i) {
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const double before = status_mib("VmRSS:");
    const auto t0 = Clock::now();
    if (!write_epub(path, book)) return {-1, 0};
    runs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (reset) added = std::max(added, status_mib("VmHWM:") - before);
  }
  return {median(runs), added};
}

// 2,000 chapters of about 8 KB of GB2312 characters drawn at random, in lines of about 100:
// evenly, or with `zipf` the k-th of them 1/k as often as the first, as words are used.
EpubBook random_book(int chapters, bool zipf = false) {
  EpubBook book;
  book.title = utf8_to_gbk("随机");
  book.catalog_address = "http://127.0.0.1/random/";
  for (int i = 1; i <= chapters; ++i) book.rows.push_back({"c" + std::to_string(i), false});
  constexpr unsigned level_one = 3755;  // the first level of GB2312: rows 0xB0 to 0xD7
  auto sums = std::make_shared<std::vector<double>>();
  for (unsigned k = 0; zipf && k < level_one; ++k)
    sums->push_back((sums->empty() ? 0 : sums->back()) + 1.0 / (k + 1));
  book.chapter_text = [sums](std::size_t row) {
    std::uint32_t x = static_cast<std::uint32_t>(row) * 2654435761u + 1;
    Text text;
    while (text.size() < 8000) {
      x = x * 1664525u + 1013904223u;
      unsigned k = (x >> 8) % level_one;
      if (!sums->empty()) {
        // The rank drawn by its share of the sum, then spread over the rows of the table.
        const double at = (x >> 8) / double(1u << 24) * sums->back();
        const auto rank = std::upper_bound(sums->begin(), sums->end(), at) - sums->begin();
        k = static_cast<unsigned>(std::min<std::ptrdiff_t>(rank, level_one - 1)) * 1009 % level_one;
      }
      text += static_cast<char>(0xB0 + k / 94);
      text += static_cast<char>(0xA1 + k % 94);
      if ((x >> 20) % 50 == 0) text += "\r\n";
    }
    return text;
  };
  return book;
}

// When files are renamed into a folder, by name, in seconds since `start`, as they happen.
class Arrivals {
 public:
  Arrivals(const std::filesystem::path& folder, Clock::time_point start)
      : start_(start), fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO) >= 0)
      thread_ = std::thread([this] { watch(); });
  }
  ~Arrivals() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  // Seconds since `start` when `name` arrived first; -1 when it has not.
  double at(const std::string& name) {
    std::lock_guard lock(mutex_);
    for (const auto& [n, t] : seen_)
      if (n == name) return t;
    return -1;
  }

 private:
  void watch() {
    alignas(inotify_event) char buffer[4096];
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const double t = std::chrono::duration<double>(Clock::now() - start_).count();
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) {
          std::lock_guard lock(mutex_);
          seen_.emplace_back(event->name, t);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  const Clock::time_point start_;
  const int fd_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<std::pair<std::string, double>> seen_;
  std::thread thread_;
};

struct JobFigures {
  double wall = 0;           // press to final message
  double download_wall = 0;  // press to the last chapter file
  double book_at = -1;       // press to the text book in place
  double epub_at = -1;       // press to the EPUB in place
  double cpu = 0;
  int downloaded = 0;
  bool complete = false;  // every chapter downloaded and the final message shown
  double peak_mib = 0;    // the process's peak memory at the end of the job
  // The EPUB written again from the job's rows and chapter files, without a draft: median
  // seconds, added MiB.
  double epub_seconds = -1, epub_mib = 0;
  // With a library: its file's size (with its write-ahead log) over the text book's.
  double library_ratio = 0;
};

std::uintmax_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// A whole job, headless, against the catalog at `catalog` of `chapters` chapters; with `epub`,
// then its EPUB again.
JobFigures run_job(const std::string& catalog, int chapters, const std::filesystem::path& dir,
                   bool epub = false, const std::filesystem::path& library = {}) {
  JobFigures f;
  Window window(dir, catalog, library);
  // The download folder made beforehand (the job takes it as it is), to watch the books arrive.
  const std::filesystem::path downloads = window.collector->download_folder();
  std::filesystem::create_directories(downloads);
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  Arrivals arrivals(downloads, t0);
  window.toolkit.click(*window.form, "超级按钮_采集");
  auto& state = window.collector->state();
  while (state.downloaded_count + state.failed_count < chapters &&
         Clock::now() - t0 < std::chrono::minutes(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  f.download_wall = std::chrono::duration<double>(Clock::now() - t0).count();
  f.complete = window.toolkit.wait_for_messages(1, std::chrono::minutes(5));
  f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  f.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  f.downloaded = state.downloaded_count;
  f.complete = f.complete && f.downloaded == chapters;
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  f.peak_mib = self.ru_maxrss / 1024.0;
  const std::filesystem::path book_file = window.collector->outcome().book.filename();
  f.book_at = arrivals.at(book_file.string());
  f.epub_at = arrivals.at(std::filesystem::path(book_file).replace_extension(".epub").string());
  if (!library.empty()) {
    // Once the program has closed it, as a person finds it.
    const std::filesystem::path book = window.collector->outcome().book;
    window.collector.reset();
    f.library_ratio =
        static_cast<double>(size_or_zero(library) + size_or_zero(library.string() + "-wal")) /
        static_cast<double>(size_or_zero(book));
  }
  if (!epub) return f;
  // The EPUB again, from the rows and chapter files the assembly wrote it from.
  const Collector& collector = *window.collector;
  EpubBook book{.title = collector.outcome().book_title,
                .catalog_address = collector.catalog().address(),
                .modified = std::chrono::system_clock::now()};
  for (int i = 0; i < window.toolkit.list_count(*window.form, "超级列表框_章节列表"); ++i)
    book.rows.push_back(
        {window.toolkit.list_cell(*window.form, "超级列表框_章节列表", i, 0), false});
  book.chapter_text = [&](std::size_t i) {
    return chapter_text_of(testing::read_file(collector.chapter_file(static_cast<int>(i))),
                           book.rows[i].title);
  };
  std::tie(f.epub_seconds, f.epub_mib) = time_epub(dir / "again.epub", book);
  return f;
}

struct BusySite {
  double per_second;
  int burst;
};
constexpr int busy_chapters = 200;
constexpr BusySite busy_sites[] = {{50, 20}, {10, 20}};
constexpr int runs = 5;

// One run of the job in a fresh copy of this program ("--run"), which prints its figures.
struct Run {
  JobFigures job;
  double peak_mib = 0;
  double curl_wall = 0, curl_cpu = 0;
  bool curl_ok = false;
};

// This program again, in a fresh process, with `args`: what it printed, once it exited with 0.
std::optional<std::string> run_self(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // By its own name, not /proc/self/exe: a profile tells the runs apart by that ("bench_job").
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::vector<const char*> argv = {self.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr,
                                  const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 1;
  if (spawned == 0) waitpid(child, &status, 0);
  if (spawned != 0 || status != 0) return std::nullopt;
  return text;
}

// `library_dir`: the job records its book in a library there, and writes its book there too.
bool run_fresh(const std::string& catalog, int chapters, bool tls, const std::string& ca_file,
               Run& run, const std::string& library_dir = {}) {
  std::vector<std::string> args = {"--run", catalog, std::to_string(chapters)};
  if (tls) args.insert(args.end(), {"--tls", ca_file});
  if (!library_dir.empty()) args.insert(args.end(), {"--library", library_dir});
  const std::optional<std::string> text = run_self(args);
  if (!text) return false;
  std::istringstream in(*text);
  int complete = 0;
  in >> run.job.wall >> run.job.download_wall >> run.job.cpu >> run.job.downloaded >> complete >>
      run.peak_mib >> run.job.epub_seconds >> run.job.epub_mib >> run.job.book_at >>
      run.job.epub_at >> run.job.library_ratio;
  run.job.complete = complete != 0;
  return !in.fail();
}

// One update by itself in a fresh copy of this program, of the library in `dir`.
struct UpdateRun {
  double wall = 0, cpu = 0, peak_mib = 0, fetch = 0, write = 0;
  int added = 0, changed = 0, failed = 0, requests = 0;
  bool ok = false;
};

bool update_fresh(const std::string& dir, UpdateRun& run) {
  const std::optional<std::string> text = run_self({"--run-update", dir});
  if (!text) return false;
  std::istringstream in(*text);
  int ok = 0;
  in >> run.wall >> run.cpu >> run.peak_mib >> run.fetch >> run.write >> run.added >> run.changed >>
      run.failed >> ok;
  run.ok = ok != 0;
  return !in.fail();
}

// The median seconds of five GETs of `url`.
double latency(const std::string& url) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    web_request(url);
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return median(times);
}

int bench_update(int chapters, int latency_ms) {
  constexpr int added = 5, big = 10000;
  // Both sites before any thread: they fork.
  bench::SiteProcess site_process(site, chapters, latency_ms, false, {},
                                  {.placeholder = chapters / 2, .added = added});
  bench::SiteProcess big_process(site, big, latency_ms, false, {},
                                 {.placeholder = big / 2, .added = added});
  if (!site_process.started() || !big_process.started()) return 1;
  const std::string catalog = site_process.catalog_url();
  const double catalog_latency = latency(catalog);
  const double chapter_latency = latency(catalog + "1.html");

  bool all_ok = true;
  std::vector<Run> jobs(runs);
  std::vector<UpdateRun> updates(runs);
  for (int i = 0; i < runs; ++i) {
    testing::TempDir dir;
    site_process.first_day();
    all_ok = run_fresh(catalog, chapters, false, {}, jobs[i], dir.path().string()) &&
             jobs[i].job.complete && all_ok;
    const int before = site_process.next_day().requests;
    all_ok = update_fresh(dir.path().string(), updates[i]) && updates[i].ok && all_ok;
    updates[i].requests = site_process.counts().requests - before;
  }
  site_process.stop();

  auto median_of = [](const auto& list, auto field) {
    std::vector<double> v;
    for (const auto& r : list) v.push_back(field(r));
    return median(v);
  };
  std::printf(
      "update of a %d-chapter book, one chapter a placeholder, whose catalog gained %d chapters "
      "overnight; %d runs, each job and update in a fresh process; catalog latency %.4f s, "
      "chapter latency %.4f s\n",
      chapters, added, runs, catalog_latency, chapter_latency);
  for (int i = 0; i < runs; ++i) {
    const UpdateRun& u = updates[i];
    std::printf(
        "  run %d: whole job %.3f s; update %.3f s wall (fetching %.3f s, rewriting %.3f s), "
        "%.3f s CPU, %.1f MiB peak; %d requests (the catalog and %d chapters), %d added, %d "
        "changed, %d failed%s\n",
        i + 1, jobs[i].job.wall, u.wall, u.fetch, u.write, u.cpu, u.peak_mib, u.requests,
        u.requests - 1, u.added, u.changed, u.failed, u.ok ? "" : " (FAILED)");
  }
  const double update_wall = median_of(updates, [](const UpdateRun& u) { return u.wall; });
  const double rewrite = median_of(updates, [](const UpdateRun& u) { return u.write; });
  const double job_wall = median_of(jobs, [](const Run& r) { return r.job.wall; });
  const double requests = median_of(updates, [](const UpdateRun& u) { return u.requests; });
  const double bound = 1.5 * (catalog_latency + chapter_latency) + rewrite;
  std::printf(
      "  median requests of an update %.0f (target 7: the catalog and 6 chapters); median update "
      "wall %.3f s beside the whole job's %.3f s (%.3f of it)\n",
      requests, update_wall, job_wall, update_wall / job_wall);
  std::printf(
      "  update wall %.3f s beside 1.5 x (catalog + chapter latency) + rewriting %.3f s = %.3f s: "
      "ratio %.2f (target 1.00 at most); without the rewriting %.3f s beside %.3f s: ratio %.2f\n",
      update_wall, rewrite, bound, update_wall / bound, update_wall - rewrite,
      catalog_latency + chapter_latency,
      (update_wall - rewrite) / (catalog_latency + chapter_latency));

  // Peak memory at 10,000 chapters.
  testing::TempDir dir;
  Run big_job;
  UpdateRun big_update;
  big_process.first_day();
  all_ok = run_fresh(big_process.catalog_url(), big, false, {}, big_job, dir.path().string()) &&
           big_job.job.complete && all_ok;
  big_process.next_day();
  all_ok = update_fresh(dir.path().string(), big_update) && big_update.ok && all_ok;
  big_process.stop();
  std::printf(
      "update of a %d-chapter book: peak memory %.1f MiB beside the whole job's %.1f MiB, ratio "
      "%.2f (target 1.00 at most); update %.3f s wall (rewriting %.3f s), whole job %.3f s\n",
      big, big_update.peak_mib, big_job.peak_mib, big_update.peak_mib / big_job.peak_mib,
      big_update.wall, big_update.write, big_job.job.wall);
  return all_ok ? 0 : 1;
}

// 100 books on 5 hosts, updated all at once and then one host at a time (see the top).
int bench_update_all() {
  constexpr int hosts = 5, books_per_host = 20, chapters = 20, latency_ms = 50, added = 3;
  // Every site before any thread: they fork.
  std::vector<std::unique_ptr<bench::SiteProcess>> sites;
  for (int h = 0; h < hosts; ++h) {
    sites.push_back(std::make_unique<bench::SiteProcess>(site, chapters, latency_ms, false,
                                                         testing::RateLimit{},
                                                         bench::BookChanges{.added = added}));
    if (!sites.back()->started()) return 1;
  }
  const double catalog_latency = latency(sites[0]->catalog_url());
  const double chapter_latency = latency(sites[0]->catalog_url() + "1.html");
  const SiteTable table = built_in_sites();

  // Two libraries of the same books (each book in a folder of its own; the hosts interleaved, as
  // a reader adds books), each fetched whole on the first day.
  testing::TempDir dir;
  std::vector<std::filesystem::path> files;
  std::vector<std::vector<LibraryBook>> shelves;
  bool all_ok = true;
  for (const char* name : {"all", "one"}) {
    const std::filesystem::path file = dir.path() / name / "library.sqlite3";
    std::string why;
    auto library = Library::open(file, &why);
    if (!library) {
      std::fprintf(stderr, "bench_job: %s\n", why.c_str());
      return 1;
    }
    for (int i = 0; i < hosts * books_per_host; ++i) {
      const std::filesystem::path folder = dir.path() / name / std::to_string(i);
      LibraryBook book;
      book.site_name = table.sites[site].name;
      book.site_host = table.sites[site].host;
      book.catalog_address = sites[i % hosts]->catalog_url();
      book.folder = folder.string();
      const std::int64_t id = library->record_book(book);
      library->set_title(id, "book" + std::to_string(i), (folder / "book.txt").string(),
                         (folder / "book.epub").string());
    }
    files.push_back(file);
    shelves.push_back(library->books());
  }
  auto update_all = [&](std::size_t shelf, int max_hosts, std::vector<BookUpdate>& ends) {
    UpdateAllOptions options;
    options.max_hosts = max_hosts;
    const auto t0 = Clock::now();
    ends = UpdateAll(files[shelf], shelves[shelf], table, options).wait();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    for (const BookUpdate& end : ends)
      all_ok = all_ok && end.result.outcome == UpdateResult::Outcome::updated;
    return wall;
  };
  std::vector<BookUpdate> ends;
  for (auto& s : sites) s->first_day();
  for (std::size_t shelf = 0; shelf < shelves.size(); ++shelf) update_all(shelf, hosts, ends);
  for (auto& s : sites) s->next_day();

  const double wall = update_all(0, UpdateAllOptions{}.max_hosts, ends);
  // Each book's fetching and rewriting (medians), and whether it gained what the site added.
  auto medians = [&] {
    std::vector<double> fetch, write;
    for (const BookUpdate& end : ends) {
      all_ok = all_ok && end.result.added == added;
      fetch.push_back(end.result.fetch_seconds);
      write.push_back(end.result.write_seconds);
    }
    return std::pair(median(std::move(fetch)), median(std::move(write)));
  };
  const auto [fetch_all, write_all] = medians();
  const double one_host = update_all(1, 1, ends);
  // The floor's rewriting is a book's alone, as one host at a time has it.
  const auto [fetch_one, write_one] = medians();
  const double floor = books_per_host * (catalog_latency + chapter_latency + write_one);
  for (auto& s : sites) s->stop();
  std::printf(
      "update-all of %d books on %d hosts: %.2f s, floor %.2f s, ratio %.2f (target <= 1.30); "
      "one host at a time %.2f s%s\n",
      hosts * books_per_host, hosts, wall, floor, wall / floor, one_host,
      all_ok ? "" : " (SOME BOOKS FAILED)");
  std::printf(
      "  a book's median fetching %.3f s and rewriting %.3f s, all at once; %.3f s and %.3f s "
      "one host at a time; catalog latency %.4f s, chapter latency %.4f s\n",
      fetch_all, write_all, fetch_one, write_one, catalog_latency, chapter_latency);
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A run of the job by itself, for the parent: wall, download wall, CPU, chapters, complete,
  // peak MiB, its EPUB written again (seconds, added MiB), then when the book and the EPUB came.
  if (argc >= 4 && std::strcmp(argv[1], "--run") == 0) {
    if (argc >= 6 && std::strcmp(argv[4], "--tls") == 0)
      set_web_settings({.extra_ca_file = argv[5]});
    std::filesystem::path library_dir;
    for (int i = 4; i + 1 < argc; ++i)
      if (std::strcmp(argv[i], "--library") == 0) library_dir = argv[i + 1];
    testing::TempDir dir;
    const std::filesystem::path program_dir = library_dir.empty() ? dir.path() : library_dir;
    const JobFigures f =
        run_job(argv[2], std::atoi(argv[3]), program_dir, library_dir.empty(),
                library_dir.empty() ? std::filesystem::path() : library_dir / "library.sqlite3");
    std::printf("%.6f %.6f %.6f %d %d %.3f %.6f %.3f %.6f %.6f %.6f\n", f.wall, f.download_wall,
                f.cpu, f.downloaded, f.complete ? 1 : 0, f.peak_mib, f.epub_seconds, f.epub_mib,
                f.book_at, f.epub_at, f.library_ratio);
    return 0;
  }
  // An update of the one book in the library in DIR, by itself: wall, CPU, peak MiB, fetching
  // and writing seconds, chapters added, changed, failed, whether it was written.
  if (argc == 3 && std::strcmp(argv[1], "--run-update") == 0) {
    const std::filesystem::path dir = argv[2];
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    std::string why;
    auto library = Library::open(dir / "library.sqlite3", &why);
    const auto books = library ? library->books() : std::vector<LibraryBook>{};
    if (books.size() != 1) {
      std::fprintf(stderr, "bench_job: %s\n", why.c_str());
      return 1;
    }
    const UpdateResult r = update_book(*library, books[0], built_in_sites());
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("%.6f %.6f %.3f %.6f %.6f %d %d %d %d\n", wall, cpu_seconds(RUSAGE_SELF) - cpu0,
                self.ru_maxrss / 1024.0, r.fetch_seconds, r.write_seconds, r.added, r.changed,
                r.failed, r.outcome == UpdateResult::Outcome::updated && r.epub_written ? 1 : 0);
    return 0;
  }

  bool tls = false, busy = false, update = false, update_all = false;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0)
      tls = true;
    else if (std::strcmp(argv[i], "--busy-site") == 0)
      busy = true;
    else if (std::strcmp(argv[i], "--update") == 0)
      update = true;
    else if (std::strcmp(argv[i], "--update-all") == 0)
      update_all = true;
    else
      numbers.push_back(std::atoi(argv[i]));
  }
  const int chapters = numbers.size() > 0 ? numbers[0] : 2000;
  const int latency_ms = numbers.size() > 1 ? numbers[1] : 20;
  if (update) return bench_update(chapters, latency_ms);
  if (update_all) return bench_update_all();
  const std::string ca_file = testing::test_certificates().ca_file;  // before the fork

  // Every site before any thread: they fork.
  bench::SiteProcess site_process(site, chapters, latency_ms, tls);
  if (!site_process.started()) return 1;
  std::vector<std::unique_ptr<bench::SiteProcess>> busy_processes;
  if (busy)
    for (const BusySite& b : busy_sites) {
      busy_processes.push_back(std::make_unique<bench::SiteProcess>(
          site, busy_chapters, latency_ms, tls, testing::RateLimit{b.per_second, b.burst}));
      if (!busy_processes.back()->started()) return 1;
    }
  const std::string catalog = site_process.catalog_url();
  if (tls) set_web_settings({.extra_ca_file = ca_file});

  testing::TempDir dir;
  // curl, 100 transfers at a time, over the same chapter addresses.
  const auto config = dir.path() / "curl.cfg";
  {
    std::ofstream out(config);
    for (int i = 1; i <= chapters; ++i)
      out << "url = \"" << catalog << i << ".html\"\noutput = \"/dev/null\"\n";
  }
  const std::string command =
      "curl -s --no-progress-meter --parallel --parallel-immediate --parallel-max 100 " +
      (tls ? "--cacert '" + ca_file + "' " : std::string()) + "-K '" + config.string() + "'";

  std::vector<Run> results(runs), recorded(runs);
  bool all_ok = true;
  for (std::size_t i = 0; i < results.size(); ++i) {
    Run& run = results[i];
    all_ok = run_fresh(catalog, chapters, tls, ca_file, run) && all_ok;
    const double curl_cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto c0 = Clock::now();
    run.curl_ok = std::system(command.c_str()) == 0;
    run.curl_wall = std::chrono::duration<double>(Clock::now() - c0).count();
    run.curl_cpu = cpu_seconds(RUSAGE_CHILDREN) - curl_cpu0;
    all_ok = all_ok && run.job.complete && run.curl_ok;
    // The same job recording its book in a library, right after.
    testing::TempDir library_dir;
    all_ok = run_fresh(catalog, chapters, tls, ca_file, recorded[i], library_dir.path().string()) &&
             recorded[i].job.complete && all_ok;
  }

  site_process.stop();
  const double destroy_seconds = destroy_mid_job();

  auto each = [&](auto field) {
    std::vector<double> v;
    for (const Run& r : results) v.push_back(field(r));
    return v;
  };
  const double floor = std::ceil(chapters / 100.0) * latency_ms / 1000.0;
  std::printf(
      "whole job over %s, kept-alive connections: %d chapters of about 8 KB, %d ms latency; "
      "%d runs, each in a fresh process and followed by curl\n",
      tls ? "HTTPS" : "plain HTTP", chapters, latency_ms, runs);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Run& r = results[i];
    std::printf(
        "  run %zu: job %.3f s wall (downloads %.3f s), %.3f s CPU, %.1f MiB peak%s; curl %.3f s "
        "wall, %.3f s CPU%s; job / curl: wall %.2f, CPU %.2f\n",
        i + 1, r.job.wall, r.job.download_wall, r.job.cpu, r.peak_mib,
        r.job.complete ? "" : " (INCOMPLETE)", r.curl_wall, r.curl_cpu,
        r.curl_ok ? "" : " (curl failed)", r.job.wall / r.curl_wall, r.job.cpu / r.curl_cpu);
  }
  const double job_wall = median(each([](const Run& r) { return r.job.wall; }));
  const double download_wall = median(each([](const Run& r) { return r.job.download_wall; }));
  const double job_cpu = median(each([](const Run& r) { return r.job.cpu; }));
  std::printf("  median job wall time (press to final message) %.3f s\n", job_wall);
  std::printf("  median download wall time (press to last chapter file) %.3f s\n", download_wall);
  std::printf("  median job CPU time %.3f s = %.3f s per 1000 chapters\n", job_cpu,
              job_cpu * 1000 / chapters);
  std::printf("  median peak memory %.1f MiB\n",
              median(each([](const Run& r) { return r.peak_mib; })));
  std::printf("  floor ceil(%d/100) x %d ms = %.3f s\n", chapters, latency_ms, floor);
  std::printf("  ratio download wall / floor %.2f, job wall / floor %.2f\n", download_wall / floor,
              job_wall / floor);
  std::printf(
      "curl --parallel --parallel-immediate --parallel-max 100: median %.3f s wall, %.3f s CPU\n",
      median(each([](const Run& r) { return r.curl_wall; })),
      median(each([](const Run& r) { return r.curl_cpu; })));
  std::printf(
      "  median of the runs' ratios: job wall / curl %.2f, job CPU / curl %.2f (targets 1.00 at "
      "most); download wall / curl %.2f\n",
      median(each([](const Run& r) { return r.job.wall / r.curl_wall; })),
      median(each([](const Run& r) { return r.job.cpu / r.curl_cpu; })),
      median(each([](const Run& r) { return r.job.download_wall / r.curl_wall; })));
  std::printf("destroying a collector mid-job of 1000 chapters: %.3f s\n", destroy_seconds);
  auto each_recorded = [&](auto field) {
    std::vector<double> v;
    for (const Run& r : recorded) v.push_back(field(r));
    return v;
  };
  const double recorded_wall = median(each_recorded([](const Run& r) { return r.job.wall; }));
  const double recorded_cpu = median(each_recorded([](const Run& r) { return r.job.cpu; }));
  // Each recorded run beside the run without the library just before it: a run's CPU time
  // drifts by a tenth from one run to the next, more than the target allows.
  std::vector<double> paired_wall, paired_cpu;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    paired_wall.push_back(recorded[i].job.wall / results[i].job.wall);
    paired_cpu.push_back(recorded[i].job.cpu / results[i].job.cpu);
    std::printf(
        "  recorded run %zu: job %.3f s wall, %.3f s CPU; beside run %zu: wall %.3f, CPU %.3f\n",
        i + 1, recorded[i].job.wall, recorded[i].job.cpu, i + 1, paired_wall.back(),
        paired_cpu.back());
  }
  // Packing a real book's text to half its size costs more CPU than its wall time shows.
  constexpr double recorded_wall_target = 1.05, recorded_cpu_target = 1.15;
  std::printf(
      "recording the book in the library: job wall %.3f s with, %.3f s without, ratio %.3f "
      "(target %.2f at most); CPU %.3f s with, %.3f s without, ratio %.3f (target %.2f at most); "
      "the library holds the book in %.2f of the text book's size (target 0.50 at most)\n",
      recorded_wall, job_wall, recorded_wall / job_wall, recorded_wall_target, recorded_cpu,
      job_cpu, recorded_cpu / job_cpu, recorded_cpu_target,
      median(each_recorded([](const Run& r) { return r.job.library_ratio; })));
  std::printf(
      "  median of the runs' ratios, recorded / without: wall %.3f (target %.2f at most), CPU "
      "%.3f (target %.2f at most)\n",
      median(paired_wall), recorded_wall_target, median(paired_cpu), recorded_cpu_target);
  // Packing alone, as the library's writer packs each chapter. The site's repeated sentences
  // pack forty to one, and fast. Characters drawn evenly at random hardly pack, and fast too.
  // Characters drawn as often as words are used (the k-th most common one 1/k as often as the
  // first) pack at about the speed of real Chinese text (16 MB of it took 70 ms here, these
  // about 55), if less well (real text repeats whole words and phrases: 0.55 of its size).
  for (const bool zipf : {false, true}) {
    const EpubBook random = random_book(chapters, zipf);
    std::vector<Text> texts;
    std::size_t bytes = 0, packed = 0;
    for (int i = 0; i < chapters; ++i) {
      texts.push_back(random.chapter_text(static_cast<std::size_t>(i)));
      bytes += texts.back().size();
    }
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    for (const Text& text : texts) packed += Library::pack(text).compressed.size();
    const double pack_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    std::printf(
        "  packing %d chapters of 8 KB of characters drawn %s as the library does: %.3f s CPU, "
        "%.2f of their size; %.3f of the job's CPU time without the library\n",
        chapters, zipf ? "as often as words are used" : "evenly", pack_cpu,
        static_cast<double>(packed) / static_cast<double>(bytes), pack_cpu / job_cpu);
  }
  constexpr double epub_target = 0.3;
  const double epub_step = median(each([](const Run& r) { return r.job.epub_at - r.job.book_at; }));
  const double book_at = median(each([](const Run& r) { return r.job.book_at; }));
  std::printf(
      "EPUB step in the job (text book in place to EPUB in place), its chapters drafted while "
      "they came: median %.3f s, %.3f of the job wall time; text book in place %.3f s after the "
      "press, %.3f s after the last chapter file\n",
      epub_step, epub_step / job_wall, book_at, book_at - download_wall);
  const double epub_seconds = median(each([](const Run& r) { return r.job.epub_seconds; }));
  std::printf(
      "EPUB of the job's %d chapters written again from the chapter files, without a draft (median "
      "of the runs' medians of 5): %.3f s, %.2f of the %.1f s target; adds %.1f MiB of peak "
      "memory\n",
      chapters, epub_seconds, epub_seconds / epub_target, epub_target,
      median(each([](const Run& r) { return r.job.epub_mib; })));
  const auto [random_seconds, random_mib] =
      time_epub(dir.path() / "random.epub", random_book(chapters));
  std::printf(
      "EPUB of %d chapters of 8 KB random characters, without a draft (median of 5): %.3f s, %.2f "
      "of the target; adds %.1f MiB\n",
      chapters, random_seconds, random_seconds / epub_target, random_mib);
  all_ok = all_ok && epub_seconds >= 0 && random_seconds >= 0 && epub_step > 0;

  bool busy_complete = true;
  for (std::size_t i = 0; i < busy_processes.size(); ++i) {
    const BusySite& b = busy_sites[i];
    testing::TempDir busy_dir;
    const JobFigures f = run_job(busy_processes[i]->catalog_url(), busy_chapters, busy_dir.path());
    const bench::SiteProcess::Counts counts = busy_processes[i]->stop();
    const double least = busy_chapters / b.per_second;
    std::printf(
        "busy site, %.0f requests a second with a burst of %d, 503 beyond: %d chapters, %d of "
        "them downloaded%s\n",
        b.per_second, b.burst, busy_chapters, f.downloaded, f.complete ? "" : " (INCOMPLETE)");
    std::printf("  job wall time %.3f s, ratio to %d / %.0f s = %.2f\n", f.wall, busy_chapters,
                b.per_second, f.wall / least);
    std::printf("  the site answered %d requests, %d of them 503\n", counts.requests,
                counts.limited);
    busy_complete = busy_complete && f.complete;
  }
  return all_ok && busy_complete ? 0 : 1;
}
