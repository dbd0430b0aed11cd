// Lumetra from a terminal: `lumetra --site SITE URL` runs one whole job without a display. The
// job is the window's own: the program starts over the headless toolkit and the job is driven as
// a person drives the window (the site list, the address box, "开始采集"); its result is read as
// a person sees it (the rows' states, the labels, the final message, the body pane).
//
// Usage: `main` calls `run_command(argc, argv)` whenever it has arguments (with none, the window
// opens) and returns its result as the process's exit status. Call it before any other thread
// exists: it blocks the stop signals, which every later thread inherits, so that only the
// thread that waits for them sees them.
//
// What a job prints: on a terminal, one progress line on standard error redrawn in place;
// otherwise a plain progress line now and then. At the end, on standard output and in UTF-8
// whatever the locale, the final message and then the path of the book the job wrote, alone on
// the last line. What standard output cannot take (a closed pipe, a full disk) ends with status
// 1 and a line on standard error.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "collect/sites.h"

namespace lumetra {

struct FolderHolder;

namespace exit_status {
inline constexpr int complete = 0;    // every chapter is in the book
inline constexpr int incomplete = 1;  // a chapter failed, or the book could not be written
inline constexpr int usage = 2;       // bad usage, an unknown site
// The catalog could not be fetched or held no chapter: the site is down, or it changed.
inline constexpr int no_catalog = 3;
// Plus the signal that cancelled the job: 130 for Ctrl-C. The process ends by that signal once
// the job is cancelled, which a shell reports as this status.
inline constexpr int signalled = 128;
}  // namespace exit_status

// One job as the command line asks for it.
struct TerminalJob {
  int site = 0;  // the site list's entry
  // The sites the window offers: the built-in five, then the rule sites; none: the five.
  std::optional<SiteTable> sites;
  std::string address;  // the catalog's address as typed (UTF-8)
  // The folder in which "小说下载" is made; empty: the one the window would use.
  std::filesystem::path folder;
  std::string proxy;  // "host:port" that every request goes through; empty: direct
  // How another job that finds the download folder taken is told who has it.
  std::string command_line;
};

// Flushes standard output; the error number of the first write to it that failed, 0 while none
// has. Call it right after writing, so that the error is the write's own.
int output_error();

// Says on standard error who holds the download folder that a job or an update waits for: the
// process and its command line, or "another job" when the lock names no process.
void say_waiting_for_folder(const FolderHolder& holder);

// Parses the arguments (`--help`, `--version`, `--list-sites`, or a job) and does what they ask.
// Returns the exit status. Errors of usage go to standard error with a hint.
int run_command(int argc, char** argv);

// Runs the job to its end and returns its exit status. It first waits for the download folder
// while another job has it (see collect/folder_lock.h), saying once on standard error for whom.
// SIGINT, SIGTERM and SIGHUP (those not ignored when the command started) cancel it through the
// program's own exit, which leaves the earlier book as it was, or finishes the book when it was
// already in place; the process then ends by the same signal.
int run_terminal_job(const TerminalJob& job);

// The library (`library_file()`): `--library` lists its books; `--update BOOK` (a title, a
// catalog address or a book's path) fetches what changed and rewrites the book, printing what
// changed and the book's path (2 for an unknown book, 3 for a catalog without chapters);
// `--update-all` does so for every book, a line each and a total. Each update holds its book's
// download folder (`FolderLock`), waiting for a job there to end. `sites`: the built-in sites and
// the reader's rule sites, whose books are updated with their rules. `prune` drops the chapters
// the sites no longer list.
// `--library` lists a line a book; `--library --long` a block a book, with the site's rule file,
// the catalog address and the EPUB; `--library --titles` only the titles, one a line, for
// completions and scripts. Listing never makes the library: without one there is no book.
enum class LibraryListing { table, long_form, titles };
int run_library_list(LibraryListing listing = LibraryListing::table);
// `proxy`: "host:port" every request goes through; empty: direct.
int run_update(const std::string& book, const SiteTable& sites, bool prune,
               const std::string& proxy = {});
int run_update_all(const SiteTable& sites, bool prune, const std::string& proxy = {},
                   bool notify = false);

// `--search WORDS`: every site with a search rule (or those named) asked at once, the results
// ranked and grouped on standard output (or one JSON object), then each site that gave none
// and why. 0 with a result, 1 when none came but a site answered, 2 for bad usage (no request
// sent), 3 when no site answered.
struct SearchCommand {
  std::vector<std::string> words;  // UTF-8, joined by blanks
  std::vector<std::string> sites;  // as --site names them; empty: every site
  std::chrono::milliseconds time_limit{10000};
  bool json = false;
  std::string proxy;
};
int run_search(const SearchCommand& command, const SiteTable& sites);
// `--check-site FILE --search WORDS`: the rule's search alone: what it sent, the status, the
// first results. 0 when it found a book, else 1.
int check_site_search(const std::filesystem::path& file, const std::vector<std::string>& words,
                      std::chrono::milliseconds time_limit);
// The sites whose host is the address's (without "www.", letter case ignored), for a download
// without --site.
std::vector<int> sites_of_address(const std::string& address, const SiteTable& sites);

}  // namespace lumetra
