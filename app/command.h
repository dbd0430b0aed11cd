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
// whatever the locale, the final message and then the book's path, alone on the last line.
#pragma once

#include <filesystem>
#include <string>

namespace lumetra {

namespace exit_status {
inline constexpr int complete = 0;    // every chapter is in the book
inline constexpr int incomplete = 1;  // a chapter failed, or the book could not be written
inline constexpr int usage = 2;       // bad usage, an unknown site, a catalog without chapters
// Plus the signal that cancelled the job: 130 for Ctrl-C. The process ends by that signal once
// the job is cancelled, which a shell reports as this status.
inline constexpr int signalled = 128;
}  // namespace exit_status

// One job as the command line asks for it.
struct TerminalJob {
  int site = 0;         // the site list's entry, 0-4
  std::string address;  // the catalog's address as typed (UTF-8)
  // The folder in which "小说下载" is made; empty: the one the window would use.
  std::filesystem::path folder;
  std::string proxy;  // "host:port" that every request goes through; empty: direct
};

// Parses the arguments (`--help`, `--version`, `--list-sites`, or a job) and does what they ask.
// Returns the exit status. Errors of usage go to standard error with a hint.
int run_command(int argc, char** argv);

// Runs the job to its end and returns its exit status. SIGINT, SIGTERM and SIGHUP cancel it
// through the program's own exit, which leaves the earlier book as it was; the process then
// ends by the same signal.
int run_terminal_job(const TerminalJob& job);

}  // namespace lumetra
