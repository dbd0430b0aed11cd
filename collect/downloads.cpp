#include "collect/downloads.h"

#include <cassert>
#include <cerrno>
#include <optional>

#include "collect/files.h"
#include "collect/page_rules.h"
#include "text/gbk.h"
#include "ui/main_names.h"

namespace lumetra {
namespace {

using namespace ui::main_window;

}  // namespace

Downloads::Downloads(ui::Toolkit& toolkit, ui::Form& form, const JobFolders& folders,
                     JobState& state, AttemptPolicy& attempts, Settings settings)
    : toolkit_(toolkit),
      form_(form),
      folders_(folders),
      state_(state),
      attempts_(attempts),
      settings_(std::move(settings)),
      pool_(settings_.worker_limit) {}

Downloads::~Downloads() {
  stop();
}

void Downloads::stop() {
  pool_.stop();
}

void Downloads::prepare(const Site& site, int at_once) {
  site_ = &site;
  at_once_ = at_once > 0 ? std::min(at_once, settings_.worker_limit) : settings_.worker_limit;
}

void Downloads::dispatch_chapters() {
  const int n = toolkit_.list_count(form_, chapter_list);
  {
    // The rows mutex publishes the book to the workers, which take their rows under it.
    std::lock_guard lock(rows_mutex_);
    book_.chapters.assign(static_cast<std::size_t>(n), {});
    book_.draft = std::make_unique<BookDraft>(folders_.temp_folder(), n);
    next_row_ = 0;
    rows_ = n;
  }
  // Workers left over from the last job may take rows of this one: a worker is a worker.
  if (n > 0 && !stopped() &&
      pool_.run(std::min(n, at_once_ > 0 ? at_once_ : settings_.worker_limit),
                [this] { work(); }) == 0)
    work();  // no thread to be had: the dispatcher does the rows itself, one by one
  settings_.over();
}

void Downloads::work() {
  while (true) {
    int row = 0;
    {
      std::lock_guard lock(rows_mutex_);
      if (stopped() || next_row_ >= rows_) return;
      assert(state_.running_workers < settings_.worker_limit);
      row = next_row_++;
      ++state_.running_workers;
      // Only once the last row has been counted may the monitor see the downloads end.
      if (next_row_ == rows_) state_.dispatch_started = 1;
    }
    download_chapter(row);
  }
}

void Downloads::download_chapter(int row) {
  // The row's link and title in one look: nothing changes a row while its worker runs.
  const std::vector<std::vector<Text>> cells = toolkit_.list_rows(form_, chapter_list, row, row);
  if (cells.empty() || cells[0].size() < 3) return worker_done();
  const Text& title = cells[0][0];
  const Text& link = cells[0][2];
  Text text;
  // An answer that is no whole page of a usable status is a failed attempt, whatever it holds;
  // so is a page without the chapter's text.
  auto take = [&](Response& answer) {
    const Text page =
        site_ ? site_->rules->page_text(*site_, answer) : text_from_body(std::move(answer.body));
    text = settings_.chapter_text(page, row, link);
    return !text.empty();
  };
  // Only the text is kept: the page goes at once, as a hundred of them are in flight.
  const bool accepted =
      attempts_.fetch(link, 0, take, site_ ? request_headers(*site_) : Text()).accepted;
  if (stopped()) return worker_done();  // the row keeps its state; nothing is assembled
  if (!accepted) text.clear();

  // A failed chapter's file still holds its title, so that the book shows where the gap is.
  const std::filesystem::path file = folders_.chapter_file(row);
  WrittenFile written = write_whole_file(file, title, text);
  // The draft is only a faster way to the book: it never costs a chapter its file. Whichever
  // worker gave it up (another may have, a moment ago), its space is free once give_up returns.
  if (written.error == ENOSPC) {
    book_.draft->give_up();
    written = write_whole_file(file, title, text);
  }
  const bool ok = written && !text.empty();
  // Counted before the worker is counted out, so that the downloads are never seen over while
  // the row waits to be kept.
  ++keeping_;
  book_.draft->add(row, title, text, !ok, written ? std::optional(written.stamp) : std::nullopt);
  const bool kept_later =
      settings_.keep && settings_.keep(row, title, link, std::move(text),
                                       [this, row, title, ok] { show_outcome(row, title, ok); });
  if (!kept_later) show_outcome(row, title, ok);
  worker_done();
}

void Downloads::show_outcome(int row, const Text& title, bool ok) {
  toolkit_.list_set_cell(form_, chapter_list, row, 1, ok ? gbk<"下载完成">() : gbk<"下载失败">());
  toolkit_.process_events();
  if (ok) {
    // Raising the count and showing it go together, or a slower worker could show an older
    // count over a newer one and the label would stay behind at the end.
    std::lock_guard lock(count_mutex_);
    const int count = ++state_.downloaded_count;
    toolkit_.set_text(form_, downloaded_label, gbk<"已下载章节：">() + std::to_string(count));
  } else {
    ++state_.failed_count;
  }
  book_.chapters[row] = {title, !ok};
  --keeping_;
  settings_.over();
}

bool Downloads::idle() const {
  // In this order: a row is counted as waiting to be kept before its worker is counted out.
  return state_.running_workers == 0 && keeping_ == 0;
}

void Downloads::worker_done() {
  --state_.running_workers;
  settings_.over();
}

Downloads::Book Downloads::take_book() {
  std::lock_guard lock(rows_mutex_);
  return std::move(book_);
}

}  // namespace lumetra
