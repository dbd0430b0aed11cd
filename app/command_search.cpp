// `lumetra --search WORDS`: a book found by its title on every site that has a search rule, and
// `--check-site FILE --search WORDS`, one rule's search by itself.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/command.h"
#include "app/sites_option.h"
#include "search/search.h"
#include "text/gbk.h"
#include "web/web.h"

namespace lumetra {
namespace {

// Caps how many results check_site_search prints; its count line still reports every result, and
// run_search prints them all.
constexpr int shown_results = 5;  // by --check-site

std::string utf8(const Text& gbk_text) {
  return gbk_to_utf8(gbk_text);
}

// Writes the message and the usage line to standard error and returns exit_status::usage, so each
// caller can refuse in a single return statement.
int usage_error_line(const std::string& what) {
  std::fprintf(stderr,
               "lumetra: %s\n用法 Usage: lumetra --search WORDS [--site SITE]... [--timeout S] "
               "[--json] (lumetra --help)\n",
               what.c_str());
  return exit_status::usage;
}

std::string site_entry(const SiteTable& table, int index) {
  return utf8(table.entry(index));
}

// A title line is printed only when a result's group differs from the one before it, so adjacent
// results of one group share one title; groups A, A, B print a title, two site lines, then a title
// and one site line.
void print_results(const SiteTable& table, const std::vector<SearchResult>& results) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    const SearchResult& r = results[i];
    if (i == 0 || results[i - 1].group != r.group)
      std::printf("%s%s%s\n", r.title.c_str(), r.author.empty() ? "" : "  ", r.author.c_str());
    std::printf("  %s  %s%s%s\n", site_entry(table, r.site).c_str(), r.latest.c_str(),
                r.latest.empty() ? "" : "  ", r.url.c_str());
  }
}

// The words the way the user meant them: the arguments with single blanks, none around.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    // A word that trims to nothing adds nothing, and a blank goes in only after the first kept
    // word: {"a", "", "b"} gives "a b".
    const Text trimmed = trim_spaces(w);
    if (!trimmed.empty()) out += (out.empty() ? "" : " ") + trimmed;
  }
  return out;
}

}  // namespace

// Joins the words, turns every --site into an index and stops at the first unknown one, keeps only
// sites with a search rule, searches them while counting answers, then prints text or JSON and
// picks the exit status.
int run_search(const SearchCommand& command, const SiteTable& sites) {
  const std::string words = joined(command.words);
  if (words.empty())
    return usage_error_line("缺少要搜索的书名 / the words to search for are missing");
  std::vector<int> named;
  for (const std::string& given : command.sites) {
    const std::optional<int> index = find_site(given, sites);
    if (!index)
      return usage_error_line("未知网站 / unknown site \"" + given + "\" (lumetra --list-sites)");
    named.push_back(*index);
  }
  const std::vector<int> asked = searchable_sites(sites, named);
  if (asked.empty())
    return usage_error_line(
        "没有可搜索的网站：规则文件中没有 [search] 表 / no site with a search rule among those "
        "asked");

  // On a terminal a line counts the answers; piped, nothing comes before the end.
  const bool terminal = isatty(STDERR_FILENO) == 1;
  // The progress callback adds one each time search_sites hands it a SiteOutcome, then redraws the
  // count.
  int answered = 0;
  const int total = static_cast<int>(asked.size());
  auto show = [&] {
    if (terminal)
      std::fprintf(stderr, "\r\033[K搜索中 Searching: %d/%d 个网站已应答 sites answered", answered,
                   total);
  };
  auto progress = [&](const SiteOutcome&) {
    ++answered;
    show();
  };
  // Drawn once before searching so "0/N" shows before the first site answers.
  show();
  SearchOptions options{.time_limit = command.time_limit, .proxy = command.proxy};
  const SearchReport report = search_sites(sites, asked, words, options, progress);
  // Erases the count line so the results do not start after it.
  if (terminal) std::fprintf(stderr, "\r\033[K");

  if (command.json) {
    std::fputs(search_json(sites, report).c_str(), stdout);
  } else {
    print_results(sites, report.results);
    // The heading comes once, before the first site whose status is not ok; a blank line precedes
    // it only when results were printed above.
    bool heading = false;
    for (const SiteOutcome& outcome : report.sites) {
      if (outcome.status == SearchStatus::ok) continue;
      if (!heading)
        std::printf("%s没有结果的网站 / sites without results:\n",
                    report.results.empty() ? "" : "\n");
      heading = true;
      std::printf("  %s：%s\n", site_entry(sites, outcome.site).c_str(),
                  status_text(outcome).c_str());
    }
  }
  // Any result means complete. Otherwise one outcome other than timeout, connect or encode, such
  // as no_match, gives incomplete; if every outcome is one of those three, or there are none, the
  // status is no_catalog.
  if (!report.results.empty()) return exit_status::complete;
  // An HTTP error is an answer too: the site is there, and said no.
  for (const SiteOutcome& outcome : report.sites)
    if (outcome.status != SearchStatus::timeout && outcome.status != SearchStatus::connect &&
        outcome.status != SearchStatus::encode)
      return exit_status::incomplete;
  return exit_status::no_catalog;
}

// Loads one rule file, prints the request it would send, searches with it alone and prints its
// status and first results; returns 0 only when results came back, else 1, after read_rule_file
// has already reported any problems.
int check_site_search(const std::filesystem::path& file, const std::vector<std::string>& words,
                      std::chrono::milliseconds time_limit) {
  const std::string key = joined(words);
  if (key.empty())
    return usage_error_line("缺少要搜索的书名 / the words to search for are missing");
  std::optional<Site> rule = read_rule_file(file);
  if (!rule) return 1;
  if (rule->search.url.empty()) {
    std::printf("没有找到 / found nothing: the file has no [search] table\n");
    return 1;
  }
  // Appended last, the rule's index is table.size() - 1, the only index given to search_sites
  // below.
  SiteTable table = built_in_sites();
  table.sites.push_back(std::move(*rule));
  const Site& site = table.sites.back();
  // No request means the words could not be encoded for this site, reported as status encode
  // without contacting it.
  const std::optional<SearchRequest> request = search_request(site, key);
  if (!request) {
    std::printf("状态 status: encode (%s)\n",
                status_text({.status = SearchStatus::encode}).c_str());
    return 1;
  }
  // What goes out, as the site receives it: the words already percent-encoded.
  auto readable = [&](const Bytes& bytes) {
    // Every charset other than utf8 is converted as GBK for the terminal.
    return site.charset == Charset::utf8 ? bytes : gbk_to_utf8(bytes);
  };
  // method 1 prints as POST and also shows the body; any other value prints as GET.
  std::printf("请求 request: %s %s\n", request->method == 1 ? "POST" : "GET",
              readable(request->url).c_str());
  if (request->method == 1) std::printf("正文 body: %s\n", readable(request->body).c_str());
  const SearchReport report =
      search_sites(table, {table.size() - 1}, key, SearchOptions{.time_limit = time_limit});
  const SiteOutcome& outcome = report.sites.front();
  std::printf("状态 status: %s%s%s\n", status_name(outcome.status),
              outcome.status == SearchStatus::ok ? "" : " ", status_text(outcome).c_str());
  if (outcome.status == SearchStatus::no_match) {
    std::printf("没有找到 / found nothing: search.pattern matched nothing\n");
    return 1;
  }
  // Other failures return 1 after the status line alone.
  if (outcome.results.empty()) return 1;
  std::printf("结果 results: %zu\n", outcome.results.size());
  // The count comes from outcome.results, the printed list from report.results, capped at
  // shown_results: twelve results print "12" and five lines.
  std::vector<SearchResult> first(
      report.results.begin(),
      report.results.begin() + std::min<std::ptrdiff_t>(shown_results, report.results.size()));
  print_results(table, first);
  std::printf("通过 / every step found something\n");
  return 0;
}

}  // namespace lumetra
