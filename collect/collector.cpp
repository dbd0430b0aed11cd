#include "collect/collector.h"

#include <malloc.h>

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

#include "collect/book_writer.h"
#include "collect/chapter_pages.h"
#include "collect/files.h"
#include "collect/page_rules.h"
#include "text/gbk.h"
#include "ui/main_names.h"

namespace lumetra {
namespace fs = std::filesystem;

namespace {

using namespace ui::main_window;

// The order in which the per-site rules are tried, each reading the site index afresh.
constexpr int site_order[] = {4, 1, 0, 3, 2};

}  // namespace

Collector::Collector(ui::Toolkit& toolkit, ui::Form& main_form, SiteTable sites,
                     fs::path program_dir, Regex& shared_regex, CollectorOptions options)
    : toolkit_(toolkit),
      form_(main_form),
      sites_(std::move(sites)),
      cleaner_(sites_),
      folders_(std::move(program_dir)),
      given_lock_(options.folder_lock),
      attempts_({.attempts = options.chapter_attempts,
                 .retry_delay = options.retry_delay,
                 .retry_after_limit = options.retry_after_limit,
                 .busy_answers = options.busy_answers,
                 .pacing = {.max_window = options.worker_limit, .patience = options.busy_patience},
                 .proxy = options.proxy}),
      catalog_(sites_, attempts_, shared_regex),
      downloads_(toolkit, main_form, folders_, state_, attempts_,
                 {options.worker_limit,
                  [this](const Text& page, int row, const Text& link) {
                    return chapter_text(page, row, link);
                  },
                  [this] { hasten_monitor(); },
                  [this](int row, const Text& title, const Text& link, Text text,
                         std::function<void()> kept) {
                    return record_chapter(row, title, link, std::move(text), std::move(kept));
                  }}),
      library_file_(std::move(options.library)) {}

Collector::~Collector() {
  // Handlers first, so none starts a thread after this; then the collector thread, which
  // would otherwise start the dispatcher; then every thread the job started, and the workers.
  cancel();
  close_guard();
  join_collector();
  threads_.wait_all();
  downloads_.stop();
  // The chapters still on their way into the library show their rows, while the rows are there.
  recorder_.reset();
  release_folder();
}

void Collector::cancel() {
  state_.cancel();
  attempts_.cancel();
}

void Collector::join_collector() {
  std::lock_guard lock(collector_mutex_);
  if (collector_thread_.joinable()) collector_thread_.join();
}

std::function<void()> Collector::guarded(void (Collector::*handler)()) {
  // A handler runs without the guard's lock, since it may wait in a nested event loop (a
  // message box) in which another handler runs; it only notes itself, so that a collector
  // being destroyed elsewhere waits for it, and later events find the collector gone.
  return [this, guard = guard_, handler] {
    const std::thread::id self = std::this_thread::get_id();
    {
      std::lock_guard lock(guard->mutex);
      if (!guard->alive) return;
      guard->running.push_back(self);
    }
    struct Leave {
      Guard& guard;
      std::thread::id self;
      ~Leave() {
        std::lock_guard lock(guard.mutex);
        guard.running.erase(std::find(guard.running.begin(), guard.running.end(), self));
        guard.left.notify_all();
      }
    } leave{*guard, self};
    (this->*handler)();
  };
}

void Collector::close_guard() {
  // Handlers still running on this very thread are the ones the destructor was called from.
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(guard_->mutex);
  guard_->alive = false;
  guard_->left.wait(lock, [&] {
    return std::all_of(guard_->running.begin(), guard_->running.end(),
                       [&](std::thread::id id) { return id == self; });
  });
}

void Collector::bind() {
  form_.on("", ui::Event::created, guarded(&Collector::prepare_main_window));
  form_.on(start_button, ui::Event::clicked, guarded(&Collector::start_collection));
  form_.on(site_list, ui::Event::item_selected, guarded(&Collector::apply_default_delimiters));
  form_.on(timer, ui::Event::timer, guarded(&Collector::monitor_tick));
}

void Collector::hasten_monitor() {
  // The book need not wait for the next tick: once the downloads are over, an extra tick on
  // the UI thread starts the assembly at once. The timer's own tick finds nothing left to do.
  if (!cancelled() && state_.dispatch_started == 1 && downloads_.idle())
    toolkit_.post(guarded(&Collector::monitor_tick));
}

void Collector::prepare_main_window() {
  state_.downloaded_count = 0;
  toolkit_.set_selection(form_, site_list, 0);
  write_delimiters(sites_.sites[0]);
}

void Collector::write_delimiters(const Site& site) {
  toolkit_.set_text(form_, left_box, site.left_delimiter);
  toolkit_.set_text(form_, right_box, site.right_delimiter);
}

int Collector::site_index() const {
  return toolkit_.selection(form_, site_list);
}

void Collector::end_without_book(JobOutcome outcome) {
  outcome.failed = state_.failed_count;
  release_folder();
  state_.finish(std::move(outcome));
}

namespace {

// A line from another process (a command line) for a message box: what GBK cannot show becomes
// "?".
Text shown_in_gbk(std::string_view utf8) {
  Text out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const std::size_t size = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    try {
      out += utf8_to_gbk(utf8.substr(i, size));
    } catch (const std::exception&) {
      out += '?';
    }
    i += size;
  }
  return out;
}

// At most `columns` columns of GBK text (a double-byte character takes two, as its bytes do),
// with "…" where it was cut.
Text shortened(const Text& text, std::size_t columns) {
  if (text.size() <= columns) return text;
  std::size_t cut = 0;
  while (cut < text.size()) {
    const std::size_t size = static_cast<unsigned char>(text[cut]) >= 0x80 ? 2 : 1;
    if (cut + size > columns - 2) break;
    cut += size;
  }
  return text.substr(0, cut) + gbk<"…">();
}

}  // namespace

bool Collector::take_folder(JobOutcome& busy) {
  if (given_lock_) {
    assert(given_lock_->held() && given_lock_->folder() == folders_.download_folder());
    return true;
  }
  FolderLock lock = FolderLock::try_acquire(folders_.download_folder(), window_job);
  if (lock.busy()) {
    busy.folder_busy = true;
    // Short lines: the message box does not widen for a long one.
    busy.message = gbk<"下载文件夹正被另一个任务使用，\n请等它结束后再开始采集。">();
    const FolderHolder& holder = lock.holder();
    if (holder.pid > 0) {
      busy.message += "\n" + gbk<"使用者：进程 ">() + std::to_string(holder.pid);
      const Text job = shown_in_gbk(holder.job);
      if (!job.empty() && job.size() <= 12)
        busy.message += gbk<"（">() + job + gbk<"）">();
      else if (!job.empty())
        busy.message += "\n" + shortened(job, 32);
    }
    return false;
  }
  // A file system that cannot lock leaves the folder unlocked, as it always was there.
  std::lock_guard guard(folder_mutex_);
  folder_lock_ = std::move(lock);
  return true;
}

void Collector::release_folder() {
  std::lock_guard guard(folder_mutex_);
  folder_lock_.release();
}

void Collector::start_collection() {
  assert(toolkit_.on_ui_thread());
  // One job at a time: a second press would clear the rows and the temp folder under the
  // workers of the first.
  if (!state_.begin()) return;
  // The folder is this job's alone, across processes, before anything in it changes: when
  // another job has it, the rows it shows stay and nothing starts.
  JobOutcome busy;
  if (folders_.make_download_folder() && !take_folder(busy)) {
    if (state_.finish(busy)) toolkit_.message_box(busy.message);
    return;
  }
  toolkit_.list_clear(form_, chapter_list);
  toolkit_.set_text(form_, body_pane, "");
  JobOutcome refused;
  refused.folders_failed = true;
  refused.message = gbk<"目录操作失败！">();
  if (!folders_.prepare()) {
    release_folder();
    if (state_.finish(refused)) toolkit_.message_box(refused.message);
    return;
  }
  // Under the lock no other job writes here: hidden book files left are of jobs that died.
  folders_.remove_stale_temporaries();
  // The previous collector ended long ago (its job has finished); joining it frees the slot.
  std::lock_guard lock(collector_mutex_);
  if (collector_thread_.joinable()) collector_thread_.join();
  state_.failed_count = 0;
  attempts_.forget_hosts();  // each job starts every site at the full window
  try {
    collector_thread_ = std::thread([this] { collect_catalog(); });
  } catch (const std::system_error&) {
    release_folder();
    if (state_.finish(refused)) toolkit_.message_box(refused.message);
  }
}

int Collector::chosen_site() const {
  // Only the first branch whose index is read runs: a selection changed while the collector
  // works must not collect a second catalog into the same list.
  for (int candidate : site_order)
    if (site_index() == candidate) return candidate;
  const int index = site_index();
  return index >= site_count && index < sites_.size() ? index : -1;
}

void Collector::collect_catalog() {
  const int index = chosen_site();
  if (index < 0) return end_without_book({});

  const Site& site = sites_.sites[index];
  job_site_ = index;
  Text link_base;
  if (site.link_base == LinkBase::catalog_address) link_base = toolkit_.text(form_, address_box);
  if (site.link_base == LinkBase::host) link_base = site.host;
  catalog_.fetch(index, toolkit_.text(form_, address_box));
  if (cancelled()) return;
  int n = catalog_.parse(index, link_base);
  if (cancelled()) return;
  // A title the pattern could not search would name the book ".txt" unsaid: the catalog fails
  // before a row shows. (The sites that dispatch first are built-in ones, whose title pattern
  // cannot run away.)
  if (n > 0 && !site.dispatch_before_title) {
    catalog_.title(index);
    if (catalog_.search_problem()) {
      catalog_.release_rows();
      n = 0;
    }
  }
  const Text& waiting = gbk<"等待下载">();
  for (int i = 0; i < n; ++i) {
    const CatalogRow& entry = catalog_.row(i);
    const int row = toolkit_.list_insert(form_, chapter_list, i);
    toolkit_.list_set_cell(form_, chapter_list, row, 2, entry.link);
    toolkit_.list_set_cell(form_, chapter_list, row, 0, entry.title);
    toolkit_.list_set_cell(form_, chapter_list, row, 1, waiting);
  }
  catalog_.release_rows();
  toolkit_.set_visible(form_, total_label, true);
  toolkit_.set_visible(form_, downloaded_label, true);
  const int chapter_count = toolkit_.list_count(form_, chapter_list);
  toolkit_.set_text(form_, total_label, gbk<"总章节：">() + std::to_string(chapter_count));
  if (chapter_count == 0) {
    JobOutcome outcome;
    outcome.catalog_problem = catalog_.why_empty();
    toolkit_.set_text(form_, body_pane, outcome.catalog_problem);
    if (!catalog_.search_problem()) outcome.book_title = catalog_.title(index);
    return end_without_book(std::move(outcome));
  }

  begin_recording(site);
  if (!state_.advance(JobPhase::collecting, JobPhase::downloading)) return;
  downloads_.prepare(site, site.max_in_flight);
  // The book title is read by the assembly only after it has joined this thread.
  auto dispatch = [this] {
    if (!threads_.start([this] { downloads_.dispatch_chapters(); })) end_without_book({});
  };
  if (site.dispatch_before_title) dispatch();
  const Text& title = site.dispatch_before_title ? catalog_.title(index) : catalog_.book_title();
  const Text& author = catalog_.author(index);
  if (recorded_site_) {
    const fs::path book = folders_.book_file(title);
    recorder_->set_title(title, book.string(), fs::path(book).replace_extension(".epub").string());
    if (!author.empty()) recorder_->set_author(author);  // a page without it keeps the one known
  }
  if (!site.dispatch_before_title) dispatch();
}

void Collector::begin_recording(const Site& site) {
  recorded_site_ = nullptr;
  placeholders_ = 0;
  recorded_rows_.clear();
  epub_address_ = normal_address(catalog_.address());
  if (library_file_.empty()) return;
  if (!recorder_) recorder_ = std::make_unique<LibraryRecorder>(library_file_);
  LibraryBook book;
  book.site_name = site.name;
  book.site_host = site.host;
  book.site_file = rule_file_of(site);
  book.catalog_address = catalog_.address();
  book.folder = folders_.download_folder().string();
  // A library that cannot be written costs the job nothing: the final message says so.
  Text epub_address;
  if (!recorder_->begin_book(book, &epub_address)) return;
  epub_address_ = std::move(epub_address);
  const int n = toolkit_.list_count(form_, chapter_list);
  recorded_rows_.reserve(static_cast<std::size_t>(n));
  for (const auto& cells : toolkit_.list_rows(form_, chapter_list, 0, n - 1))
    if (cells.size() > 2) recorded_rows_.push_back({cells[2], cells[0]});
  recorded_site_ = &site;
}

bool Collector::record_chapter(int row, const Text& title, const Text& link, Text text,
                               std::function<void()> kept) {
  // Worker thread: handed to the library's writer, whose commit shows the row.
  const int job_site = job_site_;
  const bool placeholder =
      !text.empty() && job_site >= 0 && is_placeholder(sites_.sites[job_site], text);
  if (placeholder) ++placeholders_;
  if (!recorded_site_) return false;
  return recorder_->hand({link, title, row, std::move(text), placeholder},
                         [kept = std::move(kept)](bool) { kept(); });
}

void Collector::apply_default_delimiters() {
  for (int candidate : site_order)
    if (site_index() == candidate) return write_delimiters(sites_.sites[candidate]);
  if (const int index = site_index(); index >= site_count && index < sites_.size())
    write_delimiters(sites_.sites[index]);
}

Text Collector::cut_chapter_text(const Text& page, const Text& link) {
  const Text left = toolkit_.text(form_, left_box);
  const Text right = toolkit_.text(form_, right_box);
  const int job_site = job_site_;
  if (job_site < 0) return text_between(page, left, right);
  const Site& site = sites_.sites[job_site];
  return site.rules->chapter_cut(site, page, link, left, right);
}

Text Collector::extract_chapter_text(const Text& page) {
  Text cleaned = clean_chapter_text(cut_chapter_text(page, {}));
  toolkit_.set_text(form_, body_pane, cleaned);
  return cleaned;
}

Text Collector::chapter_text(const Text& page) {
  return chapter_text(page, -1, {});
}

Text Collector::chapter_text(const Text& page, int row, const Text& link) {
  Text cut = cut_chapter_text(page, link);
  if (const int job_site = job_site_; job_site >= 0) {
    const Site& site = sites_.sites[job_site];
    if (row >= 0 && site.rules->chapter_pages(site) && !follow_pages(site, page, row, link, cut))
      return {};
    cut = site.rules->chapter_joined(site, std::move(cut));
  }
  // `clean_chapter_text` of `extract_chapter_text`, with the page's text read once for both.
  return cleaner_.clean_twice(
      std::move(cut), [this] { return site_index(); },
      [this](const Text& once) { toolkit_.set_text(form_, body_pane, once); });
}

bool Collector::follow_pages(const Site& site, const Text& first_page, int row, const Text& link,
                             Text& cut) {
  // The next chapter's own page is where this one has ended.
  Text next_chapter;
  const auto next_row = toolkit_.list_rows(form_, chapter_list, row + 1, row + 1);
  if (!next_row.empty() && next_row[0].size() > 2) next_chapter = next_row[0][2];
  return follow_chapter_pages(site, attempts_, first_page, link, next_chapter,
                              toolkit_.text(form_, left_box), toolkit_.text(form_, right_box), cut)
      .whole;
}

Text Collector::clean_chapter_text(Text text) {
  return cleaner_.clean(std::move(text), [this] { return site_index(); });
}

void Collector::monitor_tick() {
  toolkit_.set_text(form_, running_label,
                    gbk<"运行线程：">() + std::to_string(state_.running_workers.load()));
  if (state_.phase() != JobPhase::downloading) return;
  int started = 1;
  if (downloads_.idle() && state_.dispatch_started.compare_exchange_strong(started, 0)) {
    if (!state_.advance(JobPhase::downloading, JobPhase::assembling)) return;
    if (!threads_.start([this] { assemble_book(); })) end_without_book({});
  }
}

void Collector::assemble_book() {
  // The collector may still be setting the title when the last chapter is written (the sites
  // that dispatch before the title search); joining it publishes the title.
  join_collector();
  if (cancelled()) return release_folder();
  // The downloads are over: what a hundred workers freed goes back to the system now, before
  // the book takes more, instead of staying with the program while it sits idle.
  malloc_trim(0);
  JobOutcome outcome;
  outcome.book_title = catalog_.book_title();
  outcome.book = folders_.book_file(outcome.book_title);
  outcome.chapters = toolkit_.list_count(form_, chapter_list);
  outcome.failed = state_.failed_count;
  outcome.placeholders = placeholders_;
  // A book with holes never takes the place of one of the same title: it goes beside it.
  std::error_code ec;
  if (outcome.failed > 0 && fs::is_regular_file(outcome.book, ec)) {
    outcome.book = incomplete_book_beside(outcome.book);
    outcome.beside_earlier = true;
  }
  Downloads::Book downloaded = downloads_.take_book();
  downloaded.chapters.resize(static_cast<std::size_t>(outcome.chapters));
  const BookResult book = write_book(
      outcome.book,
      {outcome.book_title, epub_address_,
       job_site_ >= 0 && sites_.sites[job_site_].charset == Charset::utf8, catalog_.book_author()},
      std::move(downloaded.chapters), folders_, [this] { return cancelled(); },
      downloaded.draft.get());
  if (book.stopped) return release_folder();  // cancelled: the earlier book stays, unsaid
  outcome.book_written = book.written;
  outcome.epub = book.epub;
  outcome.epub_written = book.epub_written;
  // The book in the library takes the catalog's order, with chapters the site dropped kept.
  if (book.written && recorded_site_)
    recorder_->finish_book(std::move(recorded_rows_), book.record);
  if (cancelled()) {
    // Cancelled once the book was in place: it was finished, and the outcome says so.
    release_folder();
    state_.written_after_cancel(outcome);
    return;
  }
  toolkit_.process_events();
  toolkit_.open_in_shell(download_folder().string());

  if (book.written) {
    outcome.message = gbk<"小说下载完成！">();
    if (!book.epub_written)
      outcome.message +=
          "\n" + gbk<"电子书文件无法写入：">() + utf8_to_gb18030(outcome.epub.filename().string());
    if (outcome.failed > 0)
      outcome.message += "\n" + std::to_string(outcome.failed) + gbk<" 章下载失败">();
    if (recorder_ && !recorder_->error().empty())
      outcome.message += "\n" + gbk<"书库无法记录本书：">() + utf8_to_gbk(recorder_->error());
    if (outcome.beside_earlier)
      outcome.message += "\n" + gbk<"原有的同名书籍不变，这次的书另存为：">() +
                         utf8_to_gb18030(outcome.book.filename().string());
  } else {
    // There is no book to call done: the message says only that, and why.
    outcome.message = gbk<"书籍文件无法写入：">() +
                      utf8_to_gb18030(outcome.book.filename().string()) + "\n" +
                      describe_file_error(book.error);
  }
  release_folder();
  if (state_.finish(outcome)) toolkit_.message_box(outcome.message);
}

}  // namespace lumetra
