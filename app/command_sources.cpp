// `lumetra --import-sources FILE|URL`: a collection of book sources read, kept in the sources
// folder, and what was read said in one line.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "app/command.h"
#include "app/sites_option.h"
#include "collect/files.h"
#include "sources/source_folder.h"
#include "sources/source_site.h"
#include "text/gbk.h"
#include "web/web.h"

namespace lumetra {
namespace {

// Prints "lumetra: GIVEN: WHY" on standard error and returns the status given, so each failure is
// one return.
int refuse(int status, const std::string& given, const std::string& why) {
  std::fprintf(stderr, "lumetra: %s: %s\n", given.c_str(), why.c_str());
  return status;
}

bool is_url(const std::string& s) {
  const std::string low = lower_ascii(s.substr(0, 8));
  return low.starts_with("http://") || low.starts_with("https://");
}

// "导入 557 个书源，跳过 286 个：JavaScript 231，WebView 40": reasons by count, largest first.
std::string counts_line(std::size_t imported, const std::vector<SkippedSource>& skipped) {
  std::string line = "导入 " + std::to_string(imported) + " 个书源";
  if (skipped.empty()) return line;
  // The map orders reasons by name; the stable sort by descending count keeps that order among
  // ties, so JavaScript 231 precedes WebView 40.
  std::map<std::string, std::size_t> by_reason;
  for (const SkippedSource& s : skipped) ++by_reason[s.reason];
  std::vector<std::pair<std::string, std::size_t>> reasons(by_reason.begin(), by_reason.end());
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  line += "，跳过 " + std::to_string(skipped.size()) + " 个：";
  for (std::size_t i = 0; i < reasons.size(); ++i)
    line += (i ? "，" : "") + reasons[i].first + " " + std::to_string(reasons[i].second);
  return line;
}

}  // namespace

// Derives the file name to keep first, reads the bytes from a URL or a file, parses them and
// counts the sources that become sites; nothing is written when parsing fails or none is usable,
// and what is written is the bytes as read.
int import_sources(const std::string& given, const std::string& proxy) {
  const std::string name = collection_file_name(given);
  if (name.empty())
    return refuse(exit_status::usage, given, "没有文件名 / names no file to keep it as");
  Bytes bytes;
  if (is_url(given)) {
    const Response response = fetch(Text(given), {.proxy = Text(proxy)});
    // The reason shown is the fetch error when there is one, else the HTTP status.
    if (!response.usable())
      return refuse(exit_status::no_catalog, given,
                    "无法获取 / could not be fetched: " +
                        (response.error.empty() ? "HTTP " + std::to_string(response.status())
                                                : gbk_to_utf8(response.error)));
    bytes = response.body;
  } else {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(given, ec))
      return refuse(exit_status::usage, given, "不是文件 / is not a file");
    // Cleared so an empty file, empty bytes with errno still 0, goes on to parsing instead of
    // counting as a read error.
    errno = 0;
    bytes = read_whole_file(given);
    if (bytes.empty() && errno != 0) return refuse(exit_status::usage, given, std::strerror(errno));
  }

  std::string why;
  std::optional<BookSources> read = read_book_sources(bytes, &why);
  if (!read) return refuse(exit_status::usage, given, why + " (未保存 / nothing kept)");
  // A source counts as imported only once it is a site: the rules its site cannot read make it
  // one the program skips at every start as well.
  std::size_t imported = 0, without_search = 0;
  for (const BookSource& source : read->sources) {
    std::string refused;
    if (source_site(source, &refused)) {
      ++imported;
      without_search += !source.search_skipped.empty();
    } else {
      // Refused sources join the reader's own skipped list, so counts_line counts both kinds by
      // reason.
      read->skipped.push_back({source.name, std::string(skip_reason::unreadable), refused});
    }
  }

  // The counts print before any refusal so the user sees why nothing was kept.
  std::printf("%s\n", counts_line(imported, read->skipped).c_str());
  if (imported == 0)
    return refuse(exit_status::incomplete, given,
                  "没有可用的书源，未保存 / no source can be read; nothing kept");
  if (without_search > 0)
    std::printf("其中 %zu 个没有搜索 / %zu without search (lumetra --list-sites --skipped)\n",
                without_search, without_search);
  const std::filesystem::path folder = source_folder();
  // A nonzero return is shown through strerror; zero means kept.
  if (const int error = keep_collection(folder, name, bytes); error != 0)
    return refuse(exit_status::incomplete, (folder / name).string(),
                  "无法保存 / could not be kept: " + std::string(std::strerror(error)));
  std::printf("%s\n", (folder / name).c_str());
  return exit_status::complete;
}

}  // namespace lumetra
