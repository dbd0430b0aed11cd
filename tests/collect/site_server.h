// A novel site on 127.0.0.1 for the job's tests: pages by path, each able to fail its first
// requests or to answer late, with a count of the requests each path received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/collect/site_pages.h"
#include "tests/support/http_server.h"
#include "text/text.h"

namespace lumetra::testing {

class SiteServer {
 public:
  SiteServer();

  // `failures`: the first requests answer 503 with a page that holds no chapter.
  void put(const std::string& path, const Text& body, int failures = 0,
           std::chrono::milliseconds delay = {});
  // A whole book in the site's format: its catalog page at `catalog_path(site)` and each
  // chapter's page, answered after `delay`.
  void put_book(int site, const Text& title, const std::vector<SampleChapter>& chapters,
                std::chrono::milliseconds delay = {});
  // The next requests of a page that is `put` get these answers, in order, before its own.
  void script(const std::string& path, std::vector<HttpResponse> answers);
  // Holds the next requests of pages that are `put`, but for `except`, until `count` of them
  // are being answered at once (or a minute has passed): a test sees whether a client sends
  // that many together.
  void gather(int count, const std::string& except);
  std::string host() const;                        // "127.0.0.1:PORT"
  std::string url(const std::string& path) const;  // "http://127.0.0.1:PORT/path"
  int hits(const std::string& path) const;
  // When each request of the page arrived.
  std::vector<std::chrono::steady_clock::time_point> hit_times(const std::string& path) const;
  std::string last_method(const std::string& path) const;
  // A header of the page's last request (name compared ignoring case); empty when none came.
  std::string last_header(const std::string& path, const std::string& name) const;
  HttpServer& http() { return server_; }

 private:
  struct Page {
    Text body;
    std::chrono::milliseconds delay{0};
    std::deque<HttpResponse> script;
    std::vector<std::chrono::steady_clock::time_point> hit_times;
    std::string last_method;
    HttpRequest last_request{};
  };
  HttpResponse answer(const HttpRequest& request);

  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::condition_variable gathered_;
  int gather_ = 0, arrived_ = 0;
  std::string gather_except_;
  HttpServer server_;  // last: stopped before the pages go
};

}  // namespace lumetra::testing
