// The library from a terminal: `--library` lists the books, `--update BOOK` and `--update-all`
// bring them up to date, `--notify` tells the desktop which books gained chapters.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/command.h"
#include "app/progress_line.h"
#include "collect/folder_lock.h"
#include "desktop/desktop.h"
#include "library/library.h"
#include "text/gbk.h"
#include "update/update.h"
#include "update/update_all.h"

namespace lumetra {
namespace {

std::unique_ptr<Library> open_library() {
  std::string why;
  std::unique_ptr<Library> library = Library::open(library_file(), &why);
  if (!library) std::fprintf(stderr, "lumetra: %s\n", why.c_str());
  return library;
}

std::string when(std::int64_t seconds) {
  if (seconds == 0) return "未完成";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
  return out;
}

std::string book_name(const LibraryBook& book) {
  return book.title.empty() ? gbk_to_utf8(book.catalog_address) : gbk_to_utf8(book.title);
}

struct Tally {
  int added = 0, changed = 0, gone = 0, failed = 0;
  void add(const UpdateResult& r) {
    added += r.added;
    changed += r.changed;
    gone += r.gone;
    failed += r.failed;
  }
};

std::string change_line(const Tally& t, bool prune) {
  return "新增 " + std::to_string(t.added) + " 章，更新 " + std::to_string(t.changed) + " 章，" +
         (prune ? "删除 " : "保留 ") + std::to_string(t.gone) + " 章（网站已删除），失败 " +
         std::to_string(t.failed) + " 章";
}

// A book made with `--sites DIR` is updated by its rule file without it (a nightly timer knows
// no DIR); which file, standard error says.
void say_rule_file(const SiteTable& sites, const LibraryBook& book) {
  if (site_of_book(sites, book) < 0)
    std::fprintf(stderr, "lumetra: %s: 使用规则文件 / using the rule file %s\n",
                 book_name(book).c_str(), book.site_file.c_str());
}

// The book's download folder is one job's at a time, across processes: an update waits for a
// job or another update there, saying once for whom. A folder that cannot be locked (a file
// system without locks) is updated unlocked, as a job does.
FolderLock lock_folder(const LibraryBook& book) {
  const std::filesystem::path folder = std::filesystem::path(book.book_path).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  bool said = false;
  return FolderLock::acquire(folder, "lumetra --update " + book_name(book),
                             [&](const FolderHolder& holder) {
                               if (!said) say_waiting_for_folder(holder);
                               said = true;
                               const timespec pause{0, 100'000'000};
                               nanosleep(&pause, nullptr);
                               return true;
                             });
}

UpdateResult update_locked(Library& library, const LibraryBook& book, const SiteTable& sites,
                           bool prune, const std::string& proxy) {
  SiteTable with_file;
  UpdateResult unknown;
  unknown.outcome = UpdateResult::Outcome::unknown_site;
  const SiteTable* table = sites_for_book(sites, book, with_file, &unknown.problem);
  if (!table) return unknown;
  say_rule_file(sites, book);
  const FolderLock folder = lock_folder(book);
  UpdateOptions options;
  options.prune = prune;
  options.attempts.proxy = proxy;
  // On a terminal the update shows the job's progress line, drawn by a thread of its own while
  // this one updates, and taken away before the result line; piped, only the result is said.
  ProgressLine line(book_name(book), ProgressLine::Piped::silent);
  if (line.silent()) return update_book(library, book, *table, options);
  UpdateProgress progress;
  options.progress = &progress;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread drawer([&] {
    std::unique_lock lock(mutex);
    while (!ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; }))
      if (line.due()) {
        const int failed = progress.failed;
        line.show({.catalog_in = progress.catalog_in,
                   .total = progress.to_fetch,
                   .done = progress.fetched - failed,
                   .failed = failed});
      }
    line.clear();
  });
  UpdateResult result = update_book(library, book, *table, options);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ended.notify_one();
  drawer.join();
  return result;
}

// Updates one book and says what changed, then the book's path; the exit status.
int update_one(Library& library, const LibraryBook& book, const SiteTable& sites, bool prune,
               const std::string& proxy) {
  const UpdateResult result = update_locked(library, book, sites, prune, proxy);
  Tally tally;
  tally.add(result);
  if (result.outcome != UpdateResult::Outcome::updated) {
    std::fprintf(stderr, "lumetra: %s: %s\n", book_name(book).c_str(), result.problem.c_str());
    return result.outcome == UpdateResult::Outcome::no_catalog ? exit_status::no_catalog
                                                               : exit_status::incomplete;
  }
  if (!result.problem.empty()) std::fprintf(stderr, "lumetra: %s\n", result.problem.c_str());
  std::printf("%s\n%s\n", change_line(tally, prune).c_str(), result.book.c_str());
  std::fflush(stdout);
  return result.failed == 0 && result.epub_written ? exit_status::complete
                                                   : exit_status::incomplete;
}

// Every book of the library, or false with the reason on standard error.
bool list_books(Library& library, std::vector<LibraryBook>& books) {
  books = library.books();
  if (library.error().empty()) return true;
  std::fprintf(stderr, "lumetra: %s\n", library.error().c_str());
  return false;
}

}  // namespace

int run_library_list(LibraryListing listing) {
  // Listing reads the library and makes none: without its file there is no book to list.
  std::error_code ec;
  const bool there = std::filesystem::exists(library_file(), ec);
  std::unique_ptr<Library> library = there ? open_library() : nullptr;
  std::vector<ShelfBook> books;
  if (there) {
    std::optional<std::vector<ShelfBook>> shelf = library ? library->shelf() : std::nullopt;
    if (!shelf) {
      if (library) std::fprintf(stderr, "lumetra: %s\n", library->error().c_str());
      return exit_status::incomplete;
    }
    // In library order, as `--update-all` goes through them.
    books = std::move(*shelf);
    std::sort(books.begin(), books.end(),
              [](const ShelfBook& a, const ShelfBook& b) { return a.book.id < b.book.id; });
  }
  if (listing == LibraryListing::titles) {
    for (const ShelfBook& s : books) std::printf("%s\n", book_name(s.book).c_str());
    return exit_status::complete;
  }
  if (books.empty()) {
    std::fprintf(stderr, "书库中没有书 / no book in the library: %s\n", library_file().c_str());
    return exit_status::complete;
  }
  if (listing == LibraryListing::long_form) {
    for (const ShelfBook& s : books) {
      const LibraryBook& b = s.book;
      std::printf("%s\n  作者 author: %s\n  网站 site: %s（%s）%s%s\n  目录页 catalog: %s\n",
                  book_name(b).c_str(), b.author.empty() ? "-" : gbk_to_utf8(b.author).c_str(),
                  gbk_to_utf8(b.site_name).c_str(), gbk_to_utf8(b.site_host).c_str(),
                  b.site_file.empty() ? "" : "  ", b.site_file.c_str(),
                  gbk_to_utf8(b.catalog_address).c_str());
      std::printf("  章节 chapters: %d  新章节 new: %d  失败 failed: %d  占位 placeholders: %d\n",
                  b.chapters, s.fresh, b.failed, b.placeholders);
      std::printf("  首次 made: %s  更新 updated: %s\n  文件 file: %s\n  电子书 epub: %s\n",
                  when(b.made).c_str(), when(b.updated).c_str(), b.book_path.c_str(),
                  b.epub_path.c_str());
    }
    return exit_status::complete;
  }
  std::printf(
      "书名 title | 作者 author | 网站 site | 章节 chapters | 新章节 new | 失败 failed | "
      "占位 placeholders | 更新 updated | 文件 file | 目录页 catalog\n");
  for (const ShelfBook& s : books) {
    const LibraryBook& b = s.book;
    std::printf("%s | %s | %s | %d | %d | %d | %d | %s | %s | %s\n", book_name(b).c_str(),
                b.author.empty() ? "-" : gbk_to_utf8(b.author).c_str(),
                gbk_to_utf8(b.site_name).c_str(), b.chapters, s.fresh, b.failed, b.placeholders,
                when(b.updated).c_str(), b.book_path.c_str(),
                gbk_to_utf8(b.catalog_address).c_str());
  }
  return exit_status::complete;
}

int run_update(const std::string& given, const SiteTable& sites, bool prune,
               const std::string& proxy) {
  std::unique_ptr<Library> library = open_library();
  if (!library) return exit_status::incomplete;
  const std::vector<LibraryBook> found = library->find_books(given);
  if (found.empty()) {
    std::fprintf(stderr,
                 "lumetra: 书库中没有这本书 / no such book in the library \"%s\" (lumetra "
                 "--library)\n",
                 given.c_str());
    return exit_status::usage;
  }
  if (found.size() > 1) {
    // None is updated: each is named so that one can be given by its file.
    std::fprintf(stderr, "lumetra: 书库中有 %zu 本书与 \"%s\" 相符 / %zu books match \"%s\":\n",
                 found.size(), given.c_str(), found.size(), given.c_str());
    for (const LibraryBook& b : found)
      std::fprintf(stderr, "  %s | %s | %s\n", book_name(b).c_str(),
                   gbk_to_utf8(b.catalog_address).c_str(), b.book_path.c_str());
    std::fprintf(stderr, "请给出书的文件 / give the book's file: lumetra --update FILE\n");
    return exit_status::usage;
  }
  return update_one(*library, found.front(), sites, prune, proxy);
}

int run_update_all(const SiteTable& sites, bool prune, const std::string& proxy, bool notify) {
  std::vector<LibraryBook> books;
  {
    std::unique_ptr<Library> library = open_library();
    if (!library || !list_books(*library, books)) return exit_status::incomplete;
  }
  // Books of several hosts at once, as the window's 全部更新; each book's line in library order
  // once it and those before it are done.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BookUpdateState> states;
    std::vector<std::optional<UpdateResult>> ends;
  } seen;
  seen.states.resize(books.size());
  seen.ends.resize(books.size());
  UpdateAllOptions options;
  options.prune = prune;
  options.attempts.proxy = proxy;
  options.job = "lumetra --update-all";
  UpdateAll run(
      library_file(), books, sites, options,
      [&](std::size_t i, const BookUpdateState& state) {
        std::lock_guard lock(seen.mutex);
        if (state.step == BookUpdateState::Step::waiting_for_folder)
          say_waiting_for_folder(state.holder);
        seen.states[i] = state;
      },
      [&](std::size_t i, const BookUpdate& end) {
        std::lock_guard lock(seen.mutex);
        seen.ends[i] = end.result;
        seen.changed.notify_all();
      });
  bool whole = true;
  Tally total;
  int failed_books = 0;
  std::vector<std::string> gained;  // the books that gained chapters
  std::string gains;                // and what each gained, a line each
  for (std::size_t i = 0; i < books.size(); ++i) {
    const std::string name = book_name(books[i]);
    // On a terminal the progress line is the next line's book's, taken away before its line.
    ProgressLine line(name, ProgressLine::Piped::silent);
    std::unique_lock lock(seen.mutex);
    while (!seen.changed.wait_for(lock, std::chrono::milliseconds(50),
                                  [&] { return seen.ends[i].has_value(); }))
      if (!line.silent() && line.due() &&
          seen.states[i].step == BookUpdateState::Step::downloading) {
        const BookUpdateState& s = seen.states[i];
        line.show(
            {.catalog_in = true, .total = s.total, .done = s.done - s.failed, .failed = s.failed});
      }
    const UpdateResult result = std::move(*seen.ends[i]);
    lock.unlock();
    if (!line.silent()) line.clear();
    if (result.outcome != UpdateResult::Outcome::unknown_site) say_rule_file(sites, books[i]);
    if (result.outcome != UpdateResult::Outcome::updated) {
      std::printf("%s：%s\n", name.c_str(), result.problem.c_str());
      std::fflush(stdout);
      whole = false;
      ++failed_books;
      continue;
    }
    Tally one;
    one.add(result);
    total.add(result);
    if (result.added > 0) {
      gained.push_back(name);
      gains +=
          (gains.empty() ? "" : "\n") + name + "：新增 " + std::to_string(result.added) + " 章";
    }
    if (!result.problem.empty()) std::fprintf(stderr, "lumetra: %s\n", result.problem.c_str());
    std::printf("%s：%s\n", name.c_str(), change_line(one, prune).c_str());
    std::fflush(stdout);
    whole = whole && result.failed == 0 && result.epub_written;
  }
  run.wait();
  std::printf("共 %zu 本书：%s", books.size(), change_line(total, prune).c_str());
  if (failed_books > 0) std::printf("，%d 本无法更新", failed_books);
  std::printf("\n");
  std::fflush(stdout);
  // Where there is no desktop to tell (no session bus, no notification service) the lines above
  // said it all: nothing more is said, and nothing waits long.
  if (notify && !gained.empty())
    notify_desktop(new_chapters_summary(gained), gains, std::chrono::seconds(5), nullptr);
  return whole ? exit_status::complete : exit_status::incomplete;
}

}  // namespace lumetra
