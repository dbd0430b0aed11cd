// The sites a run of Lumetra offers: the built-in five, then the reader's rule sites from the
// rule folder (`--sites DIR` names another), then the book sources imported into the sources
// folder, and what the command line does with them.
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
#include "sources/source_folder.h"

namespace lumetra {

struct LoadedSites {
  SiteTable table;
  std::vector<RuleProblem> problems;
  // The sources' sites follow the rule sites, from this index on, each from its collection.
  int first_source = 0;
  std::vector<std::filesystem::path> source_files;
  // Sources of the sources folder that are not sites, each with its collection, and collections
  // that are not read at all.
  std::vector<SkippedSource> skipped_sources;
  std::vector<std::filesystem::path> skipped_files;
  std::vector<std::pair<std::filesystem::path, std::string>> source_problems;
  // The sources' sites that have no search, each source's name and why.
  std::vector<std::pair<std::string, std::string>> without_search;
};

// The bad rule files and source collections on standard error, one line a file.
void report_problems(const LoadedSites& sites);
LoadedSites load_sites(const std::filesystem::path& folder = {});

// The sources' sites (`source_site`) appended to `loaded.table`, named apart from every site
// before them and sorted by name; a source whose site cannot be made is added to the skipped
// ones with why.
void add_source_sites(LoadedSites& loaded, FolderSources sources);

// One line a bad file on standard error, with each of its problems.
void report_problems(const std::vector<RuleProblem>& problems);

// As the site list shows them, each rule site and source with its file, then the bad files and
// why; with `skipped`, each source that is not a site and why, and each without search. The exit
// status: 1 when a file is bad, else 0.
int print_sites(const LoadedSites& sites, bool skipped = false);

// `--check-site FILE URL`: the rule file's steps against the live catalog at URL, each printed
// (UTF-8, on standard output) with what it found, without writing any book: the rows (all of
// them with `all_rows`, else the first three and the last), the title, and the first chapter
// exactly as the book will hold it. What looks wrong is noted ("注意 / warning:"). The exit
// status: 0 when every step found something, else 1, with the key to look at.
int check_site(const std::filesystem::path& file, const std::string& address,
               bool all_rows = false);

// `--check-site SOURCE URL`, for SOURCE an imported source's name (or host): the book page's
// title and author, the catalog it leads to and its rows, and the first chapter as the book
// will hold it; a step that found nothing names the source's rule key. `check_site` hands a
// SOURCE that is no file to it.
int check_source_site(const SiteTable& table, int index, const std::string& address,
                      bool all_rows = false);

// One rule file as `--check-site` tries it: the site, or none after saying on standard error
// why the file cannot be read or each of its problems.
std::optional<Site> read_rule_file(const std::filesystem::path& file);

// The index of the site that SITE names: an index, a name as the site list shows it (with or
// without its host), or a host.
std::optional<int> find_site(const std::string& given, const SiteTable& sites);

}  // namespace lumetra
