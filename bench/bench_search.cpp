// A search by title over 20 rule sites on 127.0.0.1: 19 answer after 20-200 ms (spread evenly),
// one never answers; the time limit is 2 s. What a reader waits for: the whole search must end
// within the limit + 0.5 s, each answering site's results must reach the caller (the callback
// the window shows them from) within 0.2 s of the site's answer, and each site is asked exactly
// once. The exit status is 1 when a target is missed.
//
// Usage: bench_search
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rules/rules.h"
#include "search/search.h"
#include "tests/support/http_server.h"
#include "text/gbk.h"

namespace {

using namespace lumetra;
using Clock = std::chrono::steady_clock;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

constexpr int site_total = 20;
constexpr std::chrono::milliseconds limit{2000};

Site search_site(int n, const std::string& base) {
  const std::string file =
      "name = \"站" + std::to_string(n) + "\"\nhost = \"" + base.substr(7) +
      "\"\n[catalog]\npattern = '<dd><a href=\"([^\"]+)\">([^<]*)</a></dd>'\n"
      "title = '<h1>([^<]+)</h1>'\n[chapter]\nstart = '<div>'\nend = '</div>'\n"
      "[search]\nurl = \"" +
      base + "/search?q={key}\"\npattern = '<li><a href=\"([^\"]+)\">([^<]+)</a></li>'\n" +
      "link = 1\ntitle = 2\n";
  std::vector<RuleProblem> problems;
  std::optional<Site> site = parse_rule_file(file, "bench.toml", problems);
  if (!site) {
    std::fprintf(stderr, "bench_search: %s\n", problems.front().describe().c_str());
    std::exit(2);
  }
  return *site;
}

}  // namespace

int main() {
  std::mutex mutex;
  // When each site's answer left its server: the handler's call plus the delay it asked for.
  std::vector<Clock::time_point> answered(site_total);
  std::vector<std::unique_ptr<HttpServer>> servers;
  SiteTable table = built_in_sites();
  const Text page = utf8_to_gbk(
      "<ul><li><a href=\"/book/1/\">斗破苍穹</a></li>"
      "<li><a href=\"/book/2/\">斗破苍穹前传</a></li></ul>");
  for (int i = 0; i < site_total; ++i) {
    const bool silent = i == site_total - 1;
    const auto delay = std::chrono::milliseconds(20 + 180 * i / (site_total - 2));
    servers.push_back(std::make_unique<HttpServer>([&, i, silent, delay](const HttpRequest&) {
      if (silent) return HttpResponse{.never_answer = true};
      std::lock_guard lock(mutex);
      answered[static_cast<std::size_t>(i)] = Clock::now() + delay;
      return HttpResponse{.body = page, .delay = delay};
    }));
    table.sites.push_back(search_site(i, servers.back()->base_url()));
  }

  std::vector<Clock::time_point> shown(site_total);
  const Clock::time_point start = Clock::now();
  const SearchReport report =
      search_sites(table, {}, "斗破苍穹", {.time_limit = limit}, [&](const SiteOutcome& o) {
        shown[static_cast<std::size_t>(o.site - site_count)] = Clock::now();
      });
  const double ended = std::chrono::duration<double>(Clock::now() - start).count();

  double latest_shown = 0;
  int ok = 0;
  for (const SiteOutcome& o : report.sites) {
    if (o.status != SearchStatus::ok) continue;
    ++ok;
    const std::size_t i = static_cast<std::size_t>(o.site - site_count);
    std::lock_guard lock(mutex);
    latest_shown =
        std::max(latest_shown, std::chrono::duration<double>(shown[i] - answered[i]).count());
  }
  int requests = 0;
  for (const auto& server : servers) requests += server->request_count();
  const double limit_s = std::chrono::duration<double>(limit).count();
  std::printf(
      "search of %d sites: ended %.2f s after the start, limit %.2f s (target <= limit + 0.5); "
      "results shown at most %.2f s after their answer (target <= 0.2); requests %d (target %d)\n",
      site_total, ended, limit_s, latest_shown, requests, site_total);
  if (ok != site_total - 1)
    std::fprintf(stderr, "bench_search: %d sites answered with results, not %d\n", ok,
                 site_total - 1);
  const bool met = ended <= limit_s + 0.5 && latest_shown <= 0.2 && requests == site_total &&
                   ok == site_total - 1;
  return met ? 0 : 1;
}
