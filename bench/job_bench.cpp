// A whole job, headless, against a local site of 2,000 chapters of about 8 KB that answers each
// chapter after 20 ms and keeps connections alive, over plain HTTP or, with --tls, over HTTPS
// with the test authority. The site runs in a child process, so the CPU time and memory printed
// are the job's own. Compared in the same run with curl fetching the same chapters 100 at a time
// over the same kind of connection. Last, how long destroying a collector takes in the middle
// of a job of 1,000 chapters whose answers never come.
//
// The EPUB the assembly writes beside the book: written again from the job's rows and chapter
// files (median of five), with the peak memory it adds; then from 2,000 chapters of 8 KB of
// characters drawn at random, which compress far worse than the site's repeated sentences.
//
// Usage: bench_job [--tls] [chapters] [latency_ms]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/site_process.h"
#include "collect/collector.h"
#include "collect/epub/epub.h"
#include "tests/collect/site_pages.h"
#include "tests/collect/site_server.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "ui/headless_toolkit.h"
#include "ui/main_form.h"

using namespace lumetra;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int site = 1;  // chapters are fetched with GET from links relative to the catalog

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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
  ui::HeadlessToolkit toolkit;
  Regex regex;
  auto main = ui::make_main_form(built_in_sites().entries());
  ui::Form& form = *main;
  auto collector = std::make_unique<Collector>(toolkit, form, built_in_sites(), dir.path(), regex);
  collector->bind();
  toolkit.run_on_ui([&] { toolkit.load(std::move(main)); });
  toolkit.choose(form, "组合框1", site);
  toolkit.set_text(form, "编辑框_链接", server.url(testing::catalog_path(site)));
  toolkit.click(form, "超级按钮_采集");
  const auto t0 = Clock::now();
  while (server.http().request_count() < 101 && Clock::now() - t0 < std::chrono::minutes(1))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto d0 = Clock::now();
  collector.reset();
  return std::chrono::duration<double>(Clock::now() - d0).count();
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
    runs.push_back(seconds_since(t0));
    if (reset) added = std::max(added, status_mib("VmHWM:") - before);
  }
  return {median(runs), added};
}

// 2,000 chapters of about 8 KB of GB2312 characters drawn at random, in lines of about 100.
EpubBook random_book(int chapters) {
  EpubBook book;
  book.title = utf8_to_gbk("随机");
  book.catalog_address = "http://127.0.0.1/random/";
  for (int i = 1; i <= chapters; ++i) book.rows.push_back({"c" + std::to_string(i), false});
  book.chapter_text = [](std::size_t row) {
    std::uint32_t x = static_cast<std::uint32_t>(row) * 2654435761u + 1;
    Text text;
    while (text.size() < 8000) {
      x = x * 1664525u + 1013904223u;
      const unsigned k = (x >> 8) % 3755;  // the first level of GB2312: rows 0xB0 to 0xD7
      text += static_cast<char>(0xB0 + k / 94);
      text += static_cast<char>(0xA1 + k % 94);
      if ((x >> 20) % 50 == 0) text += "\r\n";
    }
    return text;
  };
  return book;
}

}  // namespace

int main(int argc, char** argv) {
  bool tls = false;
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0)
      tls = true;
    else
      numbers.push_back(std::atoi(argv[i]));
  }
  const int chapters = numbers.size() > 0 ? numbers[0] : 2000;
  const int latency_ms = numbers.size() > 1 ? numbers[1] : 20;
  const std::string ca_file = testing::test_certificates().ca_file;  // before the fork

  bench::SiteProcess site_process(site, chapters, latency_ms, tls);  // before any thread
  if (!site_process.started()) return 1;
  const std::string catalog = site_process.catalog_url();
  if (tls) set_web_settings({.extra_ca_file = ca_file});

  testing::TempDir dir;
  double job_wall = 0, download_wall = 0, job_cpu = 0;
  bool complete = false;
  std::pair<double, double> job_epub{-1, 0}, random_epub{-1, 0};
  double rss_after_job = 0;
  {
    ui::HeadlessToolkit toolkit;
    Regex regex;
    auto main = ui::make_main_form(built_in_sites().entries());
    ui::Form& form = *main;
    Collector collector(toolkit, form, built_in_sites(), dir.path(), regex);
    collector.bind();
    toolkit.run_on_ui([&] { toolkit.load(std::move(main)); });
    toolkit.choose(form, "组合框1", site);
    toolkit.set_text(form, "编辑框_链接", catalog);

    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    toolkit.click(form, "超级按钮_采集");
    auto& state = collector.state();
    while (state.downloaded_count + state.failed_count < chapters &&
           Clock::now() - t0 < std::chrono::minutes(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    download_wall = std::chrono::duration<double>(Clock::now() - t0).count();
    complete = toolkit.wait_for_messages(1, std::chrono::minutes(5));
    job_wall = std::chrono::duration<double>(Clock::now() - t0).count();
    job_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    complete = complete && state.downloaded_count == chapters;

    rusage job{};
    getrusage(RUSAGE_SELF, &job);
    rss_after_job = job.ru_maxrss / 1024.0;
    // The EPUB again, from the rows and chapter files the assembly wrote it from.
    EpubBook book{.title = collector.outcome().book_title,
                  .catalog_address = collector.catalog().address(),
                  .modified = std::chrono::system_clock::now()};
    for (int i = 0; i < toolkit.list_count(form, "超级列表框_章节列表"); ++i)
      book.rows.push_back({toolkit.list_cell(form, "超级列表框_章节列表", i, 0), false});
    book.chapter_text = [&](std::size_t i) {
      return chapter_text_of(testing::read_file(collector.chapter_file(static_cast<int>(i))),
                             book.rows[i].title);
    };
    job_epub = time_epub(dir.path() / "again.epub", book);
    random_epub = time_epub(dir.path() / "random.epub", random_book(chapters));
  }

  // curl, 100 transfers at a time, over the same chapter addresses.
  const auto config = dir.path() / "curl.cfg";
  {
    std::ofstream out(config);
    for (int i = 1; i <= chapters; ++i)
      out << "url = \"" << catalog << i << ".html\"\noutput = \"/dev/null\"\n";
  }
  const double curl_cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  const auto c0 = Clock::now();
  const std::string command =
      "curl -s --no-progress-meter --parallel --parallel-immediate --parallel-max 100 " +
      (tls ? "--cacert '" + ca_file + "' " : std::string()) + "-K '" + config.string() + "'";
  const int curl_status = std::system(command.c_str());
  const double curl_wall = std::chrono::duration<double>(Clock::now() - c0).count();
  const double curl_cpu = cpu_seconds(RUSAGE_CHILDREN) - curl_cpu0;

  site_process.stop();
  const double destroy_seconds = destroy_mid_job();

  const double floor = std::ceil(chapters / 100.0) * latency_ms / 1000.0;
  std::printf(
      "whole job over %s, kept-alive connections: %d chapters of about 8 KB, %d ms "
      "latency, %s\n",
      tls ? "HTTPS" : "plain HTTP", chapters, latency_ms,
      complete ? "every chapter downloaded" : "INCOMPLETE");
  std::printf("  job wall time (press to final message) %.3f s\n", job_wall);
  std::printf("  download wall time (press to last chapter file) %.3f s\n", download_wall);
  std::printf("  job CPU time %.3f s = %.3f s per 1000 chapters\n", job_cpu,
              job_cpu * 1000 / chapters);
  std::printf("  peak memory %.1f MiB (the job, its EPUB included)\n", rss_after_job);
  std::printf("  floor ceil(%d/100) x %d ms = %.3f s\n", chapters, latency_ms, floor);
  std::printf("  ratio download wall / floor %.2f, job wall / floor %.2f\n", download_wall / floor,
              job_wall / floor);
  std::printf(
      "curl --parallel --parallel-immediate --parallel-max 100: %.3f s wall, %.3f s CPU%s\n",
      curl_wall, curl_cpu, curl_status == 0 ? "" : " (curl failed)");
  std::printf("  ratio download wall / curl %.2f, job wall / curl %.2f, job CPU / curl %.2f\n",
              download_wall / curl_wall, job_wall / curl_wall, job_cpu / curl_cpu);
  std::printf("destroying a collector mid-job of 1000 chapters: %.3f s\n", destroy_seconds);
  constexpr double epub_target = 0.3;
  std::printf(
      "EPUB of the job's %d chapters (median of 5): %.3f s, %.2f of the %.1f s target, %.3f of "
      "the job wall time; adds %.1f MiB of peak memory\n",
      chapters, job_epub.first, job_epub.first / epub_target, epub_target,
      job_epub.first / job_wall, job_epub.second);
  std::printf(
      "EPUB of %d chapters of 8 KB random characters (median of 5): %.3f s, %.2f of the target; "
      "adds %.1f MiB\n",
      chapters, random_epub.first, random_epub.first / epub_target, random_epub.second);
  return complete && curl_status == 0 && job_epub.first >= 0 && random_epub.first >= 0 ? 0 : 1;
}
