// Keeping a book current: its catalog fetched again, and only the chapters that may have changed.
//
// Usage: `update_book(library, book, sites, options)` with a book the library holds, and sites
// among which `site_of_book` finds its site (else `recorded_rule_site` reads it). It fetches
// the catalog with the book's site rules and then only the chapters whose link is new, those
// that failed or are placeholders, and the last `last_refetched` chapters of the catalog (for a
// book whose job never finished, that is a resume, only what the library lacks). Each fetched
// chapter is committed to the library as it arrives. The book then takes the site's current
// order; a chapter the site no longer lists stays at its old place, marked gone, unless
// `prune`. The text book and the EPUB are rewritten from the library by the job's book writer
// (collect/book_writer.h), chapter by chapter, byte for byte what a full job of the same rows
// and texts writes, with the same EPUB identifier and the same guarantees for the pair.
//
// Threads: the calling thread, and a worker per chapter in flight (at most `worker_limit`).
// `library` is used by the calling thread alone; the chapters are written through a recorder of
// their own on the same file.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collect/attempts.h"
#include "collect/sites.h"
#include "library/library.h"

namespace lumetra {

// Where a running update stands, for a progress line drawn by another thread: the catalog is in
// once the chapters to fetch are known; then each fetched chapter counts, with or without text.
struct UpdateProgress {
  std::atomic<bool> catalog_in{false};
  std::atomic<int> to_fetch{0}, fetched{0}, failed{0};
};

// Stops running updates from another thread: their requests end at once, no further chapter is
// fetched, and a book not yet being written is left as it was (`Outcome::stopped`); one being
// written is finished, so its files are old or new, never half-written. Threads: any.
class UpdateStop {
 public:
  void stop();
  bool stopped() const { return stopped_; }

 private:
  friend class UpdateStopWatch;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::vector<AttemptPolicy*> running_;
};

struct UpdateOptions {
  bool prune = false;  // drop the chapters the site no longer lists
  int worker_limit = 100;
  int last_refetched = 3;
  AttemptOptions attempts{};
  UpdateProgress* progress = nullptr;  // none: not told
  UpdateStop* stop = nullptr;          // none: runs to its end
  // Called once the last request was answered, before the book is rewritten (not when the
  // update ends sooner): the site may be asked for another book meanwhile.
  std::function<void()> fetched{};
};

struct UpdateResult {
  enum class Outcome {
    updated,         // the book was written (chapters may have failed: `failed`)
    unknown_site,    // the book's site is not among the sites
    no_catalog,      // the catalog gave no chapter: nothing changed
    library_failed,  // the library could not be read or written
    write_failed,    // the text book could not be written
    stopped,         // `UpdateStop` stopped it before its files were written: they are as they were
  };
  Outcome outcome = Outcome::updated;
  int added = 0;     // chapters the book's files lacked when they were last written
  int changed = 0;   // the others whose stored text the fetched one replaced
  int gone = 0;      // chapters the site no longer lists: kept, or dropped with `prune`
  int failed = 0;    // chapters of the book without text
  int fetched = 0;   // chapter requests made
  int chapters = 0;  // of the book as written
  std::filesystem::path book, epub;
  bool epub_written = false;
  std::string problem;       // UTF-8: why, when the outcome is not `updated` or the EPUB failed
  double fetch_seconds = 0;  // the catalog and the chapters, to the last one committed
  double write_seconds = 0;  // the text book and the EPUB rewritten from the library
};

// The index of the book's site in `sites`; -1 when none. A rule site's book: the site of its
// rule file, else one of its name. A built-in site's: by its name, else its host.
int site_of_book(const SiteTable& sites, const LibraryBook& book);

// A rule site's book whose site is not among those loaded (made with `--sites DIR`, updated
// without it): its site read again from the rule file the book recorded. None when the book
// recorded no file, or the file is gone or no longer loads: `problem` (UTF-8) names the file
// and says why.
std::optional<Site> recorded_rule_site(const LibraryBook& book, std::string* problem);

// The sites to update the book with: `sites` when they have its site, else `with_file`, made of
// them and the book's rule site read again from its file (a book made with `--sites DIR`,
// updated without it). Null when neither has it: `problem` (UTF-8) says why.
const SiteTable* sites_for_book(const SiteTable& sites, const LibraryBook& book,
                                SiteTable& with_file, std::string* problem);

UpdateResult update_book(Library& library, const LibraryBook& book, const SiteTable& sites,
                         const UpdateOptions& options = {});

}  // namespace lumetra
