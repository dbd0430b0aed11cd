// The sites on the command line: loading the rule folder, listing, naming a site.
#include <cstdio>
#include <string_view>

#include "app/command.h"
#include "app/sites_option.h"
#include "text/gbk.h"

namespace lumetra {
namespace {

// A host as people write it: without scheme, path, port, "www." or letter case.
std::string bare_host(std::string_view s) {
  if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  s = s.substr(0, s.find_first_of("/:?#"));
  std::string host = lower_ascii(s);
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

}  // namespace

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

std::optional<Site> read_rule_file(const std::filesystem::path& file) {
  std::vector<RuleProblem> problems;
  std::optional<Site> rule = load_rule_file(file, problems);
  if (!rule) report_problems(problems);
  return rule;
}

int print_sites(const LoadedSites& sites) {
  const SiteTable& t = sites.table;
  for (int i = 0; i < t.size(); ++i) {
    std::printf("%d  %s", i, gbk_to_utf8(t.entry(i)).c_str());
    if (!t.sites[i].file.empty()) std::printf("  %s", t.sites[i].file.c_str());
    std::printf("\n");
  }
  if (sites.problems.empty()) return 0;
  std::printf("\n未载入的规则文件 / rule files not loaded:\n");
  for (const RuleProblem& p : sites.problems) {
    std::printf("%s\n", p.describe().c_str());
    if (!p.detail.empty()) std::printf("%s\n", p.detail.c_str());
  }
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
  const std::string host = bare_host(given);
  for (int i = 0; i < sites.size(); ++i)
    if (!host.empty() && host == bare_host(sites.sites[i].host)) return i;
  return std::nullopt;
}

std::vector<int> sites_of_address(const std::string& address, const SiteTable& sites) {
  // The port stays: two sites on one machine differ by it alone.
  auto host_of = [](std::string_view s) {
    if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
    std::string host = lower_ascii(s.substr(0, s.find_first_of("/?#")));
    return host.starts_with("www.") ? host.substr(4) : host;
  };
  std::vector<int> out;
  const std::string host = host_of(address);
  for (int i = 0; i < sites.size(); ++i)
    if (!host.empty() && host == host_of(sites.sites[i].host)) out.push_back(i);
  return out;
}

}  // namespace lumetra
