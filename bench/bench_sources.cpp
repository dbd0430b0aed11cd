// Book sources beside rule sites on the same pages. First the reading alone: a catalog page of
// 10,000 chapters and a 20 KB chapter page, each read as a job reads it (the answer made the
// job's text, then the rows or the chapter's text) by a rule site's patterns and by a source's
// Default, CSS and XPath rules; the time per catalog and per chapter. Then a whole job of 2,000
// chapters (headless, 100 workers, a loopback site answering each page after 20 ms) from the
// source and from the rule site, five runs each in turn; the medians' ratio. The CPU time is
// the process's, the site's share included (the same for both).
//
// Usage: bench_sources [chapters]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collect/catalog.h"
#include "collect/collector.h"
#include "collect/page_rules.h"
#include "sources/source_site.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "ui/headless_toolkit.h"
#include "ui/main_form.h"

namespace lumetra {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string catalog_page(int chapters, const std::string& mark) {
  std::string page = "<html><head><title>" + mark + "</title></head><body><h1>长路</h1>";
  page += "<div id=\"list\">\n";
  for (int i = 0; i < chapters; ++i)
    page += "<dd><a href=\"/c/" + std::to_string(i) + ".html\">第" + std::to_string(i + 1) +
            "章 远行之路</a></dd>\n";
  return page + "</div></body></html>\n";
}

// About 20 KB: paragraphs of Chinese text between <br>s.
std::string chapter_page(const std::string& mark) {
  std::string page = "<html><body><h1>" + mark + "</h1><div id=\"content\">";
  while (page.size() < 20000)
    page += "&nbsp;&nbsp;&nbsp;&nbsp;天色将明，他推开门走了出去，路很长，风很大。<br><br>\n";
  return page + "</div><a href=\"/c/x.html\">返回</a></body></html>\n";
}

Site rule_site(const std::string& host) {
  Site site;
  site.name = "rule";
  site.host = host;
  site.charset = Charset::utf8;
  site.link_base = LinkBase::page;
  site.catalog_pattern = "<dd><a href=\"([^\"]+)\">([^<]*)</a></dd>";
  site.title_pattern = "<h1>([^<]+)</h1>";
  site.left_delimiter = "<div id=\"content\">";
  site.right_delimiter = "</div>";
  site.file = "bench.toml";  // a reader's patterns, held to a time as in a job
  return site;
}

struct Syntax {
  const char* name;
  const char* chapter_list;
  const char* chapter_name;
  const char* chapter_url;
  const char* content;
};
constexpr Syntax syntaxes[] = {
    {"Default", "id.list@tag.dd", "tag.a@text", "tag.a@href", "id.content@html"},
    {"CSS", "@css:#list > dd", "@css:a@text", "@css:a@href", "@css:#content@html"},
    {"XPath", "//div[@id='list']/dd", "//a/text()", "//a/@href", "//div[@id='content']/text()"},
};

Site source_of(const Syntax& syntax, const std::string& host) {
  BookSource source;
  source.name = std::string("source ") + syntax.name;
  source.url = "http://" + host + "/";
  source.host = host;
  source.book_info.name = "tag.h1@text";
  source.toc = {syntax.chapter_list, syntax.chapter_name, syntax.chapter_url, ""};
  source.content.content = syntax.content;
  std::string why;
  std::optional<Site> site = source_site(source, &why);
  if (!site) {
    std::fprintf(stderr, "bench_sources: %s: %s\n", syntax.name, why.c_str());
    std::exit(1);
  }
  return *site;
}

// Milliseconds per page for `read`, over pages that alternate, so that no reading finds the
// page of the one before already parsed.
template <typename Read>
double per_page_ms(const std::string& a, const std::string& b, int runs, Read read) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    Response answer;
    answer.head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
    answer.body = i % 2 ? a : b;
    read(answer);
  }
  return seconds_since(start) * 1000 / runs;
}

void reading(const std::string& host) {
  const std::string catalog_a = catalog_page(10000, "a"), catalog_b = catalog_page(10000, "b");
  const std::string chapter_a = chapter_page("a"), chapter_b = chapter_page("b");
  std::vector<Site> sites = {rule_site(host)};
  for (const Syntax& syntax : syntaxes) sites.push_back(source_of(syntax, host));
  const Text address = "http://" + host + "/toc/";
  std::printf("reading, ms per page: catalog of 10,000 chapters (%zu KB), chapter (%zu KB)\n",
              catalog_a.size() / 1024, chapter_a.size() / 1024);
  double rule_catalog = 0, rule_chapter = 0;
  for (const Site& site : sites) {
    Regex regex;
    regex.set_time_limit(rule_pattern_time_limit);
    std::size_t rows = 0, text = 0;
    const double catalog = per_page_ms(catalog_a, catalog_b, 6, [&](Response& answer) {
      std::vector<CatalogRow> found;
      const Text page = site.rules->page_text(site, answer);
      (void)site.rules->catalog_rows(site, page, address, {}, regex, found, nullptr);
      rows = found.size();
    });
    const double chapter = per_page_ms(chapter_a, chapter_b, 200, [&](Response& answer) {
      const Text page = site.rules->page_text(site, answer);
      const Text cut =
          site.rules->chapter_cut(site, page, address, site.left_delimiter, site.right_delimiter);
      text = site.rules->chapter_joined(site, Text(cut)).size();
    });
    if (&site == &sites[0]) rule_catalog = catalog, rule_chapter = chapter;
    std::printf(
        "  %-15s catalog %7.2f ms (%5.2f x rule), chapter %6.3f ms (%5.2f x rule)"
        "  [%zu rows, %zu bytes of text]\n",
        gb18030_to_utf8(site.name).c_str(), catalog, catalog / rule_catalog, chapter,
        chapter / rule_chapter, rows, text);
  }
}

// A loopback site of one book: its catalog at /toc/, each chapter after 20 ms.
class BookServer {
 public:
  explicit BookServer(int chapters)
      : catalog_(catalog_page(chapters, "book")),
        chapter_(chapter_page("book")),
        server_([this](const testing::HttpRequest& request) {
          testing::HttpResponse response;
          response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
          if (request.target == "/toc/") {
            response.body = catalog_;
          } else {
            response.body = chapter_;
            response.delay = 20ms;
          }
          return response;
        }) {}
  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

 private:
  const std::string catalog_, chapter_;
  testing::HttpServer server_;
};

struct Run {
  double wall = 0, cpu = 0;
  int rows = 0;
};

Run job(const SiteTable& table, const std::string& address) {
  ui::HeadlessToolkit toolkit;
  testing::TempDir dir;
  Regex regex;
  std::vector<Text> entries = table.entries();
  std::vector<Text> more(entries.begin() + site_count, entries.end());
  entries.resize(site_count);
  auto main = ui::make_main_form(entries, more);
  main->control("时钟1").interval_ms = 20;
  ui::Form* form = main.get();
  Collector collector(toolkit, *form, table, dir.path(), regex);
  collector.bind();
  toolkit.run_on_ui([&] { toolkit.load(std::move(main)); });
  toolkit.choose(*form, "组合框1", site_count);
  toolkit.set_text(*form, "编辑框_链接", address);
  const Clock::time_point start = Clock::now();
  const double cpu = cpu_seconds();
  toolkit.click(*form, "超级按钮_采集");
  toolkit.wait_for_messages(1, 600s);
  Run run{seconds_since(start), cpu_seconds() - cpu, collector.outcome().chapters};
  return run;
}

// "2,000".
std::string grouped(int n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace lumetra

int main(int argc, char** argv) {
  using namespace lumetra;
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 2000;
  BookServer server(chapters);
  reading(server.host());

  SiteTable rule_table = built_in_sites(), source_table = built_in_sites();
  rule_table.sites.push_back(rule_site(server.host()));
  source_table.sites.push_back(source_of(syntaxes[0], server.host()));
  const std::string address = "http://" + server.host() + "/toc/";
  std::vector<double> source_wall, rule_wall, source_cpu, rule_cpu;
  for (int i = 0; i < 5; ++i) {
    const Run rule = job(rule_table, address);
    const Run source = job(source_table, address);
    if (rule.rows != chapters || source.rows != chapters) {
      std::fprintf(stderr, "bench_sources: a job made %d and %d chapters of %d\n", rule.rows,
                   source.rows, chapters);
      return 1;
    }
    rule_wall.push_back(rule.wall), rule_cpu.push_back(rule.cpu);
    source_wall.push_back(source.wall), source_cpu.push_back(source.cpu);
  }
  std::printf("rule-site job: wall %.2f s, CPU %.2f s; source job: wall %.2f s, CPU %.2f s\n",
              median(rule_wall), median(rule_cpu), median(source_wall), median(source_cpu));
  std::printf("source job / rule-site job, %s chapters: wall %.2f (target <= 1.10), CPU %.2f\n",
              grouped(chapters).c_str(), median(source_wall) / median(rule_wall),
              median(source_cpu) / median(rule_cpu));
  return 0;
}
