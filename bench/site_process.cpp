/*
 * Runs a generated book site in a forked child and drives it over two close-on-exec pipes. The
 * child serves pages from a map held through a shared pointer, writes its port on the report pipe
 * once, then answers each byte on the control pipe with a Counts record. ask() sends one byte and
 * reads one record back, so calls are strictly one question, one answer. stop() closes the control
 * end, which makes the child send final counts and exit, then reads those counts and reaps the
 * child.
 */
#include "bench/site_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "tests/collect/site_pages.h"
#include "tests/support/http_server.h"
#include "text/gbk.h"

namespace lumetra::bench {
namespace {

// The site's process: serves the book until the parent closes `control`; writes its port to
// `report` once it listens, and its counts when it ends.
using Pages = std::map<std::string, Text>;

[[noreturn]] void serve(int site, bool tls, int chapters, int latency_ms, testing::RateLimit limit,
                        BookChanges changes, int report, int control) {
  prctl(PR_SET_NAME, "bench_site");  // so that a profile tells the site from the bench
  std::mutex day_mutex;
  std::shared_ptr<const Pages> today;
  // The pointer is copied under the lock, so a request keeps the map it started with even while
  // day() swaps in a new one.
  auto handler = [&](const testing::HttpRequest& request) {
    testing::HttpResponse response;
    std::shared_ptr<const Pages> pages;
    {
      std::lock_guard lock(day_mutex);
      pages = today;
    }
    auto it = pages->find(request.target);
    if (it == pages->end()) {
      response.status = 404;
      return response;
    }
    response.body = it->second;
    // Only chapter pages wait latency_ms; the catalog is answered at once.
    if (request.target != testing::catalog_path(site))
      response.delay = std::chrono::milliseconds(latency_ms);
    return response;
  };
  std::unique_ptr<testing::HttpServer> made;
  if (tls) {
    const auto& certificates = testing::test_certificates();
    made = std::make_unique<testing::HttpServer>(
        handler, testing::HttpServer::Tls{certificates.certificate_file, certificates.key_file});
  } else {
    made = std::make_unique<testing::HttpServer>(handler);
  }
  testing::HttpServer& server = *made;
  const std::string host = (tls ? "localhost:" : "127.0.0.1:") + std::to_string(server.port());
  // The next day has changes.added more chapters, e.g. 100 chapters with 5 added gives 105; on the
  // first day, the chapter at index changes.placeholder carries the placeholder text instead of
  // its body.
  auto day = [&](bool next) {
    auto book =
        testing::generated_chapters(site, host, chapters + (next ? changes.added : 0), 8000);
    auto pages = std::make_shared<Pages>();
    (*pages)[testing::catalog_path(site)] = testing::catalog_page(site, "bench", book, "");
    for (std::size_t i = 0; i < book.size(); ++i)
      (*pages)[testing::chapter_path(site, book[i])] = testing::chapter_page(
          site, !next && static_cast<int>(i) == changes.placeholder ? gbk<"本章正在手打中">()
                                                                    : book[i].raw);
    std::lock_guard lock(day_mutex);
    today = std::move(pages);
  };
  day(false);
  server.set_rate_limit(limit);
  int port = server.port();
  // The port goes out first, before any Counts, because the constructor reads exactly one int
  // before anything else; on failure the child exits and the parent's read ends short.
  if (write(report, &port, sizeof port) != sizeof port) std::_Exit(1);
  // Each byte asks for the counts so far, after turning to the first day ('f') or the next
  // ('n'); the parent closing its end stops the site.
  char byte;
  while (read(control, &byte, 1) > 0) {
    if (byte == 'f' || byte == 'n') day(byte == 'n');
    const SiteProcess::Counts counts{server.request_count(), server.limited_count()};
    if (write(report, &counts, sizeof counts) != sizeof counts) std::_Exit(1);
  }
  // A read of zero bytes means the parent closed control; these final counts are what stop()
  // reads.
  const SiteProcess::Counts counts{server.request_count(), server.limited_count()};
  if (write(report, &counts, sizeof counts) != sizeof counts) std::_Exit(1);
  std::_Exit(0);
}

}  // namespace

SiteProcess::SiteProcess(int site, int chapters, int latency_ms, bool tls, testing::RateLimit limit,
                         BookChanges changes)
    : site_(site), tls_(tls) {
  // Close-on-exec: a program the bench starts (curl, a fresh copy of itself) holds no end.
  int report_pipe[2], control_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(control_pipe, O_CLOEXEC) != 0) {
    close(report_pipe[0]);
    close(report_pipe[1]);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    // Only its own two ends: one of another site's control pipe would keep that site alive.
    const int keep_low = std::min(report_pipe[1], control_pipe[0]);
    const int keep_high = std::max(report_pipe[1], control_pipe[0]);
    // With ends 5 and 8, this closes 3–4, then 6–7, then 9 upward, keeping stdin, stdout, stderr
    // and the two ends.
    close_range(3, keep_low - 1, 0);
    close_range(keep_low + 1, keep_high - 1, 0);
    close_range(keep_high + 1, ~0U, 0);
    serve(site, tls, chapters, latency_ms, limit, changes, report_pipe[1], control_pipe[0]);
  }
  close(report_pipe[1]);
  close(control_pipe[0]);
  control_ = control_pipe[1];
  report_ = report_pipe[0];
  int port = 0;
  // port_ is set only when the fork succeeded and the child reported a whole int.
  if (child_ > 0 && read(report_, &port, sizeof port) == sizeof port) port_ = port;
}

SiteProcess::~SiteProcess() {
  stop();
}

std::string SiteProcess::base_url() const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string SiteProcess::catalog_url() const {
  return base_url() + testing::catalog_path(site_);
}

SiteProcess::Counts SiteProcess::ask(char what) {
  Counts counts;
  // Any failure, including a call after stop(), gives value-initialized Counts.
  if (control_ < 0 || write(control_, &what, 1) != 1 ||
      read(report_, &counts, sizeof counts) != sizeof counts)
    return {};
  return counts;
}

SiteProcess::Counts SiteProcess::first_day() {
  return ask('f');
}

SiteProcess::Counts SiteProcess::next_day() {
  return ask('n');
}

SiteProcess::Counts SiteProcess::counts() {
  return ask('c');
}

SiteProcess::Counts SiteProcess::stop() {
  if (control_ >= 0) close(std::exchange(control_, -1));
  if (report_ >= 0) {
    Counts counts;
    // Only a child that reported its port reaches the loop that sends final counts, so the read is
    // skipped otherwise.
    if (port_ != 0 && read(report_, &counts, sizeof counts) == sizeof counts) counts_ = counts;
    close(std::exchange(report_, -1));
  }
  // waitpid after the pipes are closed, since the child only exits once it sees control closed.
  if (child_ > 0) waitpid(std::exchange(child_, -1), nullptr, 0);
  return counts_;
}

}  // namespace lumetra::bench
