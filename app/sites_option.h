// The sites a run of Lumetra offers: the built-in five, then the reader's rule sites from the
// rule folder (`--sites DIR` names another), and what the command line does with them.
//
// Usage: `load_sites(folder)` once at start (empty: the default rule folder); the window writes
// `problems` to standard error, one line a bad file, and starts with the good ones. The command
// line lists (`print_sites`), exports (`export_site_named`) and names (`find_site`) them.
//
// Threads: the thread that starts the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "collect/sites.h"
#include "rules/rules.h"

namespace lumetra {

struct LoadedSites {
  SiteTable table;
  std::vector<RuleProblem> problems;
};
LoadedSites load_sites(const std::filesystem::path& folder = {});

// One line a bad file on standard error, with each of its problems.
void report_problems(const std::vector<RuleProblem>& problems);

// As the site list shows them, each rule site with its file, then the bad files and why; the
// exit status: 1 when a file is bad, else 0.
int print_sites(const LoadedSites& sites);

// `--check-site FILE URL`: the rule file's steps against the live catalog at URL, each printed
// (UTF-8, on standard output) with what it found, without writing any book: the rows (all of
// them with `all_rows`, else the first three and the last), the title, and the first chapter
// exactly as the book will hold it. What looks wrong is noted ("注意 / warning:"). The exit
// status: 0 when every step found something, else 1, with the key to look at.
int check_site(const std::filesystem::path& file, const std::string& address,
               bool all_rows = false);

// One rule file as `--check-site` tries it: the site, or none after saying on standard error
// why the file cannot be read or each of its problems.
std::optional<Site> read_rule_file(const std::filesystem::path& file);

// The index of the site that SITE names: an index, a name as the site list shows it (with or
// without its host), or a host.
std::optional<int> find_site(const std::string& given, const SiteTable& sites);

}  // namespace lumetra
