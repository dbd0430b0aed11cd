// A local site for the benchmarks, in a child process so that the CPU time and memory a bench
// measures are its own: the catalog of a generated book and its chapters of about 8 KB, the
// catalog answered at once and each chapter after a delay, on kept-alive connections.
//
// Usage: construct it first thing in main, before any thread of the process exists (it forks);
// read `catalog_url()`; `stop()` (or destruction) ends the site's process and waits for it, and
// tells how many requests it answered.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/http_server.h"

namespace lumetra::bench {

// A book that changes overnight, for updates: on the first day chapter `placeholder` (from 0;
// none when negative) is a placeholder page ("正在手打中"); on the next its text is there and
// the catalog has `added` chapters more at its end.
struct BookChanges {
  int placeholder = -1;
  int added = 0;
};

class SiteProcess {
 public:
  // Serves `chapters` chapters of the built-in site `site`, each after `latency_ms`, over plain
  // HTTP on 127.0.0.1 or, with `tls`, over HTTPS as "localhost" with the test authority's
  // certificate, and answering beyond `limit` (when it has one) with 503 at once. Blocks until
  // the site listens; `started()` is false when it could not start.
  SiteProcess(int site, int chapters, int latency_ms, bool tls = false,
              testing::RateLimit limit = {}, BookChanges changes = {});
  ~SiteProcess();
  SiteProcess(const SiteProcess&) = delete;
  SiteProcess& operator=(const SiteProcess&) = delete;

  bool started() const { return port_ != 0; }
  // "http://127.0.0.1:PORT" or "https://localhost:PORT".
  std::string base_url() const;
  std::string catalog_url() const;

  struct Counts {
    int requests = 0;  // answered or being answered, the limit's included
    int limited = 0;   // answered 503 by the limit
  };
  // The counts of the first call; zeros when the site did not start.
  Counts stop();
  // The book of the first day, or of the next (see `BookChanges`); the counts so far.
  Counts first_day();
  Counts next_day();
  Counts counts();

 private:
  int site_;
  bool tls_;
  pid_t child_ = -1;
  int control_ = -1;  // the site serves until this end of its control pipe is closed
  int report_ = -1;   // the site writes its port here, and its counts when it ends
  int port_ = 0;
  Counts counts_;
  Counts ask(char what);
};

}  // namespace lumetra::bench
