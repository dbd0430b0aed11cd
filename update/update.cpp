#include "update/update.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collect/book_writer.h"
#include "collect/catalog.h"
#include "collect/chapter_pages.h"
#include "collect/cleaning.h"
#include "collect/files.h"
#include "pattern/regex.h"
#include "rules/rules.h"
#include "text/gbk.h"

namespace lumetra {
namespace fs = std::filesystem;

namespace {

std::string unknown_site(const LibraryBook& book) {
  return "未知网站 / unknown site \"" + gbk_to_utf8(book.site_name) + "\"";
}

UpdateResult failure(UpdateResult::Outcome outcome, std::string problem) {
  UpdateResult result;
  result.outcome = outcome;
  result.problem = std::move(problem);
  return result;
}

}  // namespace

void UpdateStop::stop() {
  stopped_ = true;
  std::lock_guard lock(mutex_);
  for (AttemptPolicy* policy : running_) policy->cancel();
}

// An update's requests, known to its `UpdateStop` while it runs, so that a stop ends them.
class UpdateStopWatch {
 public:
  UpdateStopWatch(UpdateStop* stop, AttemptPolicy& policy) : stop_(stop), policy_(policy) {
    if (!stop_) return;
    std::lock_guard lock(stop_->mutex_);
    stop_->running_.push_back(&policy_);
    // A stop that came before it was known.
    if (stop_->stopped_) policy_.cancel();
  }
  ~UpdateStopWatch() {
    if (!stop_) return;
    std::lock_guard lock(stop_->mutex_);
    std::erase(stop_->running_, &policy_);
  }
  UpdateStopWatch(const UpdateStopWatch&) = delete;
  UpdateStopWatch& operator=(const UpdateStopWatch&) = delete;
  bool stopped() const { return stop_ && stop_->stopped(); }

 private:
  UpdateStop* stop_;
  AttemptPolicy& policy_;
};

int site_of_book(const SiteTable& sites, const LibraryBook& book) {
  const bool rule = !book.site_file.empty();
  for (int i = 0; i < sites.size(); ++i) {
    const Site& site = sites.sites[i];
    if (rule ? rule_file_of(site) == book.site_file
             : site.file.empty() && site.name == book.site_name)
      return i;
  }
  for (int i = 0; i < sites.size(); ++i)
    if (sites.sites[i].name == book.site_name) return i;
  // A rule site's host may be any other rule site's: only its file or its name is its own.
  for (int i = 0; !rule && i < sites.size(); ++i)
    if (sites.sites[i].host == book.site_host) return i;
  return -1;
}

std::optional<Site> recorded_rule_site(const LibraryBook& book, std::string* problem) {
  const std::string unknown = unknown_site(book);
  if (book.site_file.empty()) {
    if (problem) *problem = unknown;
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::exists(book.site_file, ec)) {
    if (problem)
      *problem = unknown + ": 规则文件已不存在 / its rule file is gone: " + book.site_file;
    return std::nullopt;
  }
  std::vector<RuleProblem> problems;
  std::optional<Site> site = load_rule_file(book.site_file, problems);
  if (!site && problem) {
    *problem = unknown + ": 规则文件无法载入 / its rule file no longer loads: " +
               (problems.empty() ? book.site_file : problems.front().describe());
  }
  return site;
}

const SiteTable* sites_for_book(const SiteTable& sites, const LibraryBook& book,
                                SiteTable& with_file, std::string* problem) {
  if (site_of_book(sites, book) >= 0) return &sites;
  std::optional<Site> site = recorded_rule_site(book, problem);
  if (!site) return nullptr;
  with_file = sites;
  with_file.sites.push_back(std::move(*site));
  return &with_file;
}

UpdateResult update_book(Library& library, const LibraryBook& book, const SiteTable& sites,
                         const UpdateOptions& options) {
  using Outcome = UpdateResult::Outcome;
  const int index = site_of_book(sites, book);
  if (index < 0) return failure(Outcome::unknown_site, unknown_site(book));
  const Site& site = sites.sites[index];
  if (book.book_path.empty())
    return failure(Outcome::write_failed, "书的路径未知 / the book's path is unknown");

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // The recorder opens its connection and finds the book on its own thread while the catalog
  // comes.
  auto recorder = std::make_unique<LibraryRecorder>(library.file());
  LibraryBook key;
  key.id = book.id;
  auto begun =
      std::async(std::launch::async, [&recorder, key] { return recorder->begin_book(key); });
  // The stored chapters are read while the catalog comes, with when the book's files were last
  // written (another process may have written them since `book` was read); the library is not
  // touched here again until they are.
  std::int64_t written_at = book.updated;
  auto reading = std::async(std::launch::async, [&library, &book, &written_at] {
    written_at = library.updated_at(book.id).value_or(book.updated);
    return library.chapters(book.id);
  });
  // The catalog, read as a job reads it.
  AttemptPolicy attempts(options.attempts);
  const UpdateStopWatch stop(options.stop, attempts);
  const auto stopped = [] {
    return failure(Outcome::stopped, "已停止 / stopped: the book's files are as they were");
  };
  Regex regex;
  Catalog catalog(sites, attempts, regex);
  catalog.fetch(index, book.catalog_address);
  Text link_base;
  if (site.link_base == LinkBase::catalog_address) link_base = book.catalog_address;
  if (site.link_base == LinkBase::host) link_base = site.host;
  const int n = catalog.parse(index, link_base);
  // A rule site's author as the catalog names it today; one it no longer names stays.
  Text author = book.author;
  if (n > 0 && !catalog.author(index).empty()) author = catalog.book_author();
  std::optional<std::vector<LibraryChapter>> stored = reading.get();
  if (stop.stopped()) return stopped();
  if (n <= 0) return failure(Outcome::no_catalog, gbk_to_utf8(catalog.why_empty()));
  std::vector<LibraryRow> rows;
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rows.push_back({catalog.row(i).link, catalog.row(i).title});
  // Each row's link as the library keys its chapter.
  std::vector<Text> keys;
  keys.reserve(rows.size());
  for (const LibraryRow& row : rows) keys.push_back(chapter_key(row.link));

  if (!stored) return failure(Outcome::library_failed, library.error());
  std::unordered_map<Text, const LibraryChapter*> by_link;
  // Stored links are keys (`chapter_key`), which the catalog's links are looked up by.
  for (const LibraryChapter& c : *stored) by_link.emplace(c.link, &c);

  // What to fetch: new links, chapters without their text, and the newest few, which sites
  // still edit. A book whose job never ended is resumed: only what the library lacks.
  std::vector<int> wanted;
  const int recent_from = book.updated != 0 ? n - options.last_refetched : n;
  for (int i = 0; i < n; ++i) {
    const auto it = by_link.find(keys[i]);
    const LibraryChapter* c = it == by_link.end() ? nullptr : it->second;
    const bool lacking = c == nullptr || !c->has_text || c->state == ChapterState::failed ||
                         c->state == ChapterState::placeholder;
    if (lacking || i >= recent_from) wanted.push_back(i);
  }
  // Duplicate links in a catalog are one chapter: fetched once.
  {
    std::unordered_map<Text, int> first;
    std::vector<int> once;
    for (int i : wanted)
      if (first.emplace(rows[i].link, i).second) once.push_back(i);
    wanted.swap(once);
  }

  UpdateResult result;
  result.book = book.book_path;
  result.fetched = static_cast<int>(wanted.size());
  std::vector<char> replaced;  // by `wanted`'s index: the library took the fetched text
  if (options.progress) {
    options.progress->to_fetch = result.fetched;
    options.progress->catalog_in = true;
  }
  {
    if (!begun.get() && !wanted.empty()) return failure(Outcome::library_failed, recorder->error());
    const ChapterCleaner cleaner(sites);
    replaced.assign(wanted.size(), 0);
    std::atomic<std::size_t> next{0};
    std::atomic<int> unrecorded{0};
    auto work = [&] {
      // A stop ends the requests in flight and starts no other.
      for (std::size_t k; !stop.stopped() && (k = next++) < wanted.size();) {
        const int i = wanted[k];
        Text text;
        auto take = [&](Response& answer) {
          const Text page = site_text(site, std::move(answer.body));
          Text cut = text_between(page, site.left_delimiter, site.right_delimiter);
          if (!site.chapter_next.empty() &&
              !follow_chapter_pages(site, attempts, page, rows[i].link,
                                    i + 1 < n ? rows[i + 1].link : Text(), site.left_delimiter,
                                    site.right_delimiter, cut)
                   .whole)
            cut.clear();
          text = cleaner.clean_twice(
              std::move(cut), [index] { return index; }, [](const Text&) {});
          return !text.empty();
        };
        if (!attempts.fetch(rows[i].link, 0, take, request_headers(site)).accepted) text.clear();
        // A chapter the stop cut short did not fail: it is fetched next time, as it stands.
        if (text.empty() && stop.stopped()) break;
        if (options.progress) {
          if (text.empty()) ++options.progress->failed;
          ++options.progress->fetched;
        }
        const bool placeholder = !text.empty() && is_placeholder(site, text);
        bool differs = false;
        if (!recorder->record({rows[i].link, rows[i].title, i, std::move(text), placeholder},
                              &differs))
          ++unrecorded;
        replaced[k] = differs;
      }
    };
    const int count = std::min<int>(static_cast<int>(wanted.size()), options.worker_limit);
    std::vector<std::thread> workers;
    for (int t = 1; t < count; ++t) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    if (unrecorded > 0) return failure(Outcome::library_failed, recorder->error());
  }
  // Every chapter is committed: the book is written from the library. After a stop, what was
  // fetched before it stays committed (the next update writes it) and the files as they were.
  recorder.reset();
  if (stop.stopped()) return stopped();
  if (options.fetched) options.fetched();

  result.fetch_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const Clock::time_point writing = Clock::now();
  const std::optional<int> gone = library.arrange(book.id, rows, options.prune);
  if (!gone) return failure(Outcome::library_failed, library.error());
  result.gone = *gone;
  stored = library.chapters(book.id);
  if (!stored || stored->empty())
    return failure(Outcome::library_failed,
                   stored ? "书库中没有章节 / no chapter in the library" : library.error());
  result.chapters = static_cast<int>(stored->size());
  // What the book gained: chapters its files lacked when last written (a job that recorded
  // them may have been cancelled before it wrote them); what changed: the others whose text the
  // library replaced.
  std::unordered_set<Text> replaced_links;
  for (std::size_t k = 0; k < wanted.size(); ++k)
    if (replaced[k]) replaced_links.insert(keys[wanted[k]]);
  std::vector<BookChapter> chapters;
  chapters.reserve(stored->size());
  for (const LibraryChapter& c : *stored) {
    result.failed += !c.has_text;
    if (c.first_seen > written_at)
      ++result.added;
    else if (replaced_links.count(c.link))
      ++result.changed;
    chapters.push_back({c.title, !c.has_text});
  }

  // The text book and its EPUB, as a job writes them, from the texts the library keeps.
  std::error_code ec;
  fs::create_directories(result.book.parent_path(), ec);
  StoredChapters texts;
  texts.each_text = [&](const std::function<bool(Text)>& each) {
    return library.each_text(book.id, [&](int, Text text) { return each(std::move(text)); });
  };
  texts.text = [&](std::size_t row) { return library.text(book.id, (*stored)[row].link); };
  const BookResult written = write_book(
      result.book, {book.title, book.epub_address, site.charset == Charset::utf8, author},
      std::move(chapters), texts);
  if (!written.written) {
    if (written.error == 0)
      return failure(Outcome::library_failed,
                     library.error().empty() ? "书库中的章节变了 / the library's chapters changed"
                                             : library.error());
    return failure(Outcome::write_failed, gbk_to_utf8(gbk<"书籍文件无法写入：">()) +
                                              result.book.string() + ": " +
                                              gbk_to_utf8(describe_file_error(written.error)));
  }
  result.epub = written.epub;
  result.epub_written = written.epub_written;
  if (!result.epub_written)
    result.problem = gbk_to_utf8(gbk<"电子书文件无法写入：">()) + result.epub.string();
  if (author != book.author && !library.set_author(book.id, author))
    return failure(Outcome::library_failed, library.error());
  if (!library.mark_updated(book.id)) return failure(Outcome::library_failed, library.error());
  result.write_seconds = std::chrono::duration<double>(Clock::now() - writing).count();
  return result;
}

}  // namespace lumetra
