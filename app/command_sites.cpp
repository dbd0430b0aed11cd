// The sites on the command line: loading the rule folder, listing, naming a site.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

#include "app/command.h"
#include "app/sites_option.h"
#include "sources/source_site.h"
#include "text/gbk.h"

namespace lumetra {
namespace {

// A host as people write it: without scheme, path, "www." or letter case, and with its port
// only when `port`.
std::string bare_host(std::string_view s, bool port) {
  if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  s = s.substr(0, s.find_first_of(port ? "/?#" : "/:?#"));
  std::string host = lower_ascii(s);
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

}  // namespace

void add_source_sites(LoadedSites& loaded, FolderSources sources) {
  // A source named as a site before it is told apart by its host, so that a name on the
  // command line keeps naming the site it named.
  std::set<std::string> taken;
  for (const Site& site : loaded.table.sites) taken.insert(gbk_to_utf8(site.name));
  name_apart(sources.sources, taken);
  std::vector<std::pair<Site, std::filesystem::path>> made;
  made.reserve(sources.sources.size());
  for (std::size_t i = 0; i < sources.sources.size(); ++i) {
    const BookSource& source = sources.sources[i];
    std::string why;
    if (std::optional<Site> site = source_site(source, &why)) {
      made.emplace_back(std::move(*site), sources.file_of[i]);
      if (!source.search_skipped.empty())
        loaded.without_search.emplace_back(source.name, source.search_skipped);
    } else {
      loaded.skipped_sources.push_back({source.name, std::string(skip_reason::unreadable), why});
      loaded.skipped_files.push_back(sources.file_of[i]);
    }
  }
  // Sorted as the rule sites are, so that typing in the list finds a name where it expects.
  std::stable_sort(made.begin(), made.end(),
                   [](const auto& a, const auto& b) { return a.first.name < b.first.name; });
  for (auto& [site, file] : made) {
    loaded.table.sites.push_back(std::move(site));
    loaded.source_files.push_back(std::move(file));
  }
}

LoadedSites load_sites(const std::filesystem::path& folder) {
  LoadedSites out;
  RuleSites rules = load_rule_folder(folder.empty() ? rule_folder() : folder);
  out.problems = std::move(rules.problems);
  // The default folder need not exist; one named on the command line is meant to.
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    out.problems.insert(out.problems.begin(),
                        {folder, 0, {}, "不是文件夹 / is not a folder (--sites)"});
  out.table = add_rule_sites(built_in_sites(), rules, out.problems);
  out.first_source = out.table.size();
  FolderSources sources = load_source_folder(source_folder());
  out.skipped_sources = std::move(sources.skipped);
  out.skipped_files = std::move(sources.skipped_file_of);
  out.source_problems = std::move(sources.problems);
  add_source_sites(out, std::move(sources));
  return out;
}

void report_problems(const std::vector<RuleProblem>& problems) {
  // One line a bad file: its first problem as it stands, the others after it.
  for (std::size_t i = 0; i < problems.size();) {
    std::string line = problems[i].describe();
    std::size_t j = i + 1;
    for (; j < problems.size() && problems[j].file == problems[i].file; ++j) {
      const RuleProblem& p = problems[j];
      line += "; ";
      if (p.line > 0) line += std::to_string(p.line) + ": ";
      if (!p.key.empty()) line += p.key + ": ";
      line += p.message;
    }
    std::fprintf(stderr, "lumetra: %s\n", line.c_str());
    for (std::size_t k = i; k < j; ++k)
      if (!problems[k].detail.empty()) std::fprintf(stderr, "%s\n", problems[k].detail.c_str());
    i = j;
  }
}

void report_problems(const LoadedSites& sites) {
  report_problems(sites.problems);
  for (const auto& [file, why] : sites.source_problems)
    std::fprintf(stderr, "lumetra: %s: %s\n", file.c_str(), why.c_str());
}

std::optional<Site> read_rule_file(const std::filesystem::path& file) {
  std::vector<RuleProblem> problems;
  std::optional<Site> rule = load_rule_file(file, problems);
  if (!rule) report_problems(problems);
  return rule;
}

int print_sites(const LoadedSites& sites, bool skipped) {
  const SiteTable& t = sites.table;
  for (int i = 0; i < t.size(); ++i) {
    std::printf("%d  %s", i, gbk_to_utf8(t.entry(i)).c_str());
    if (!t.sites[i].file.empty()) std::printf("  %s", t.sites[i].file.c_str());
    if (i >= sites.first_source && i - sites.first_source < int(sites.source_files.size()))
      std::printf("  %s", sites.source_files[i - sites.first_source].c_str());
    std::printf("\n");
  }
  const std::size_t skipped_count = sites.skipped_sources.size();
  if (skipped && skipped_count > 0) {
    std::printf("\n未载入的书源 / book sources not loaded (%zu):\n", skipped_count);
    for (std::size_t i = 0; i < skipped_count; ++i) {
      const SkippedSource& s = sites.skipped_sources[i];
      std::printf("%s  %s%s%s%s  %s\n", s.name.empty() ? "-" : s.name.c_str(), s.reason.c_str(),
                  s.detail.empty() ? "" : " (", s.detail.c_str(), s.detail.empty() ? "" : ")",
                  sites.skipped_files[i].c_str());
    }
    if (!sites.without_search.empty())
      std::printf("\n没有搜索的书源 / book sources without search (%zu):\n",
                  sites.without_search.size());
    for (const auto& [name, why] : sites.without_search)
      std::printf("%s  %s\n", name.c_str(), why.c_str());
  } else if (skipped_count > 0) {
    std::printf("\n另有 %zu 个书源未载入 / %zu book sources not loaded (--list-sites --skipped)\n",
                skipped_count, skipped_count);
  }
  if (sites.problems.empty() && sites.source_problems.empty()) return 0;
  if (!sites.problems.empty()) std::printf("\n未载入的规则文件 / rule files not loaded:\n");
  for (const RuleProblem& p : sites.problems) {
    std::printf("%s\n", p.describe().c_str());
    if (!p.detail.empty()) std::printf("%s\n", p.detail.c_str());
  }
  if (!sites.source_problems.empty())
    std::printf("\n未载入的书源文件 / source collections not loaded:\n");
  for (const auto& [file, why] : sites.source_problems)
    std::printf("%s: %s\n", file.c_str(), why.c_str());
  return 1;
}

std::optional<int> find_site(const std::string& given, const SiteTable& sites) {
  if (!given.empty() && given.size() <= 4 &&
      given.find_first_not_of("0123456789") == std::string::npos) {
    const int index = std::stoi(given);
    if (index < sites.size()) return index;
    return std::nullopt;
  }
  for (int i = 0; i < sites.size(); ++i)
    if (given == gbk_to_utf8(sites.sites[i].name) || given == gbk_to_utf8(sites.entry(i))) return i;
  // A host with its port names the site on that port: two sites on one machine differ by it
  // alone. Without a port, the first site on that host.
  const std::string host = bare_host(given, true);
  for (int i = 0; i < sites.size(); ++i)
    if (!host.empty() && host == bare_host(sites.sites[i].host, true)) return i;
  const std::string without_port = bare_host(given, false);
  if (without_port != host) return std::nullopt;
  for (int i = 0; i < sites.size(); ++i)
    if (!host.empty() && host == bare_host(sites.sites[i].host, false)) return i;
  return std::nullopt;
}

std::vector<int> sites_of_address(const std::string& address, const SiteTable& sites,
                                  int first_source) {
  // The port stays: two sites on one machine differ by it alone.
  auto host_of = [](std::string_view s) {
    if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
    std::string host = lower_ascii(s.substr(0, s.find_first_of("/?#")));
    return host.starts_with("www.") ? host.substr(4) : host;
  };
  std::vector<int> out;
  const std::string host = host_of(address);
  for (int i = 0; i < sites.size(); ++i) {
    if (i >= first_source && !out.empty() && out.front() < first_source) break;
    if (!host.empty() && host == host_of(sites.sites[i].host)) out.push_back(i);
  }
  return out;
}

}  // namespace lumetra
