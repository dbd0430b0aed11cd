// A reader's own sites: one TOML rule file per site, read into the same `Site` the built-in five
// are, so that every site goes through the same job.
//
// Usage: at start, `load_rule_folder(rule_folder())` (or the folder of `--sites DIR`) reads
// every "*.toml" in the folder, in file-name order; `add_rule_sites` appends the good ones to the
// table after the built-in five, sorted by the name's GBK bytes. A file that is not loaded comes
// back as one `RuleProblem` or more (file, line where TOML gives one, key, what is wrong), so
// that the window can say it on standard error and `--list-sites` can list it. `parse_rule_file`
// reads one text; `export_rule` writes a site as a rule file that reads back as the same site.
//
// What makes a file bad: it is larger than `max_rule_file_size` or nests its keys and values
// deeper than `max_rule_nesting` (both checked before the TOML reader sees it), it is not TOML, a
// required key is missing, a key is unknown or of the wrong type, a pattern does not compile or
// lacks its groups, a charset or link base is unknown, `max_in_flight` lies outside 1-100,
// `placeholder_below` outside 0-1000000, a placeholder phrase is empty, a header could smuggle a
// line into the request, or a text holds a character its charset cannot write. Two files of the
// same name or host: the first by file name is loaded, the other reported; so is a file that
// takes a built-in site's.
//
// Threads: none of its own; every function may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/sites.h"

namespace lumetra {

// A rule file is a few kilobytes and nests four levels ("chapter.replace", a list of pairs).
inline constexpr std::size_t max_rule_file_size = 1 << 20;
inline constexpr int max_rule_nesting = 32;

struct RuleProblem {
  std::filesystem::path file;
  int line = 0;     // 0: TOML gave none
  std::string key;  // "catalog.pattern"; empty for the file as a whole
  std::string message;
  // Lines shown under it, when there are: a pattern that does not compile, with a caret under
  // where PCRE2 stopped reading it.
  std::string detail{};

  // "FILE:LINE: KEY: message", as standard error and `--list-sites` show it (UTF-8).
  std::string describe() const;
};

struct RuleSites {
  std::vector<Site> sites;  // in file-name order
  std::vector<RuleProblem> problems;
};

// `$XDG_CONFIG_HOME/lumetra/sites` (default `~/.config/lumetra/sites`).
std::filesystem::path rule_folder();

// One rule file's text (UTF-8). The site, or nothing and the problems added to `problems`.
std::optional<Site> parse_rule_file(std::string_view toml, const std::filesystem::path& file,
                                    std::vector<RuleProblem>& problems);

// One rule file, read and parsed; nothing when it cannot be read or is bad (`problems` says why).
std::optional<Site> load_rule_file(const std::filesystem::path& file,
                                   std::vector<RuleProblem>& problems);

// Every "*.toml" file of the folder; a folder that does not exist holds no site.
RuleSites load_rule_folder(const std::filesystem::path& folder);

// The table with the rule sites after its own, sorted by name; those whose name or host the table
// (or an earlier file) already has are left out and reported in `problems`.
SiteTable add_rule_sites(SiteTable table, const RuleSites& rules,
                         std::vector<RuleProblem>& problems);

// Site `index` of the table as a rule file (UTF-8) that `parse_rule_file` reads back as a site
// that collects the same rows, title and text. A built-in site's own cleaning steps become
// `chapter.replace` pairs that match case and bytes exactly, in their order.
std::string export_rule(const SiteTable& table, int index);

}  // namespace lumetra
