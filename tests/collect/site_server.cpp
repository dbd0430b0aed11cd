/*
 * Serves a novel site from an in-memory map of pages keyed by request path, with answer as the
 * HttpServer's handler. put and put_book fill pages, script queues canned answers and gather arms
 * a barrier. All of them, and readers such as hit_times and last_header, share pages_ and the
 * gather counters under mutex_. Under that lock, each request may first wait at the barrier, is
 * then recorded on its page, and is answered from the page's script before its own body.
 */
#include "tests/collect/site_server.h"

namespace lumetra::testing {

// The handler captures this. Members are built in declaration order and server_ is declared last,
// so pages_ and mutex_ exist before any request can reach answer.
SiteServer::SiteServer() : server_([this](const HttpRequest& r) { return answer(r); }) {}

void SiteServer::put(const std::string& path, const Text& body, int failures,
                     std::chrono::milliseconds delay) {
  HttpResponse busy;
  busy.status = 503;
  busy.reason = "Service Unavailable";
  busy.body = "<html><body>busy</body></html>\r\n";
  std::lock_guard lock(mutex_);
  // Each failure is one queued copy of the 503 page, so with failures=2 the first two requests are
  // busy and the third gets the body. put replaces any earlier page, including its hit times and
  // script.
  pages_[path] = Page{body, delay, std::deque<HttpResponse>(failures, busy), {}, {}, {}};
}

void SiteServer::put_book(int site, const Text& title, const std::vector<SampleChapter>& chapters,
                          std::chrono::milliseconds delay) {
  // The catalog's links carry this server's own host and port, so chapter requests come back here.
  // Only the chapters get the delay, not the catalog.
  put(catalog_path(site), catalog_page(site, title, chapters, "http://" + host()));
  for (const auto& c : chapters) put(chapter_path(site, c), chapter_page(site, c.raw), 0, delay);
}

void SiteServer::script(const std::string& path, std::vector<HttpResponse> answers) {
  std::lock_guard lock(mutex_);
  Page& page = pages_[path];
  // assign replaces the queue rather than appending, so it drops any 503s left by put. Scripting a
  // path that was never put creates a page with an empty body, served once the script runs out.
  page.script.assign(answers.begin(), answers.end());
}

void SiteServer::gather(int count, const std::string& except) {
  std::lock_guard lock(mutex_);
  gather_ = count;
  gather_except_ = except;
  // Resetting arrived_ starts a fresh round, so a second gather waits for count new requests.
  arrived_ = 0;
}

std::string SiteServer::host() const {
  return "127.0.0.1:" + std::to_string(server_.port());
}

std::string SiteServer::url(const std::string& path) const {
  return "http://" + host() + path;
}

int SiteServer::hits(const std::string& path) const {
  return static_cast<int>(hit_times(path).size());
}

std::vector<std::chrono::steady_clock::time_point> SiteServer::hit_times(
    const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(path);
  return it == pages_.end() ? std::vector<std::chrono::steady_clock::time_point>{}
                            : it->second.hit_times;
}

std::string SiteServer::last_method(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(path);
  return it == pages_.end() ? std::string() : it->second.last_method;
}

HttpResponse SiteServer::answer(const HttpRequest& request) {
  HttpResponse response;
  response.headers = {{"Content-Type", "text/html; charset=gbk"}};
  std::unique_lock lock(mutex_);
  // Only requests for known pages other than gather_except_ join. The one that brings arrived_ up
  // to gather_ wakes the rest. With gather(3, x), two requests wait and the third releases all
  // three. Afterwards arrived_ >= gather_, so later requests pass straight through until gather is
  // called again.
  if (arrived_ < gather_ && request.target != gather_except_ && pages_.count(request.target)) {
    if (++arrived_ == gather_) gathered_.notify_all();
    gathered_.wait_for(lock, std::chrono::minutes(1), [&] { return arrived_ >= gather_; });
  }
  auto it = pages_.find(request.target);
  if (it == pages_.end()) {
    response.status = 404;
    response.reason = "Not Found";
    response.body = "<html><body>404</body></html>\r\n";
    return response;
  }
  Page& page = it->second;
  // A 404 above records nothing, so hits on an unknown path stay 0.
  page.hit_times.push_back(std::chrono::steady_clock::now());
  page.last_method = request.method;
  page.last_request = request;
  // A scripted answer replaces the whole response below. Its own delay and headers then apply, not
  // the page's delay or the GBK content type.
  response.delay = page.delay;
  if (!page.script.empty()) {
    response = std::move(page.script.front());
    page.script.pop_front();
    return response;
  }
  response.body = page.body;
  return response;
}

}  // namespace lumetra::testing

namespace lumetra::testing {

std::string SiteServer::last_header(const std::string& path, const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(path);
  return it == pages_.end() ? std::string() : it->second.last_request.header(name);
}

}  // namespace lumetra::testing
