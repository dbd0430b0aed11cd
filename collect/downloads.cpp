#include "collect/downloads.h"

#include "collect/files.h"
#include "text/gbk.h"
#include "ui/main_names.h"

namespace lumetra {
namespace {

using namespace ui::main_window;

}  // namespace

Downloads::Downloads(ui::Toolkit& toolkit, ui::Form& form, const JobFolders& folders,
                     JobState& state, AttemptPolicy& attempts, JobThreads& threads,
                     Settings settings)
    : toolkit_(toolkit),
      form_(form),
      folders_(folders),
      state_(state),
      attempts_(attempts),
      threads_(threads),
      settings_(std::move(settings)) {}

void Downloads::dispatch_chapters() {
  {
    std::lock_guard lock(chapters_mutex_);
    chapters_.assign(static_cast<std::size_t>(toolkit_.list_count(form_, chapter_list)), {});
  }
  int started = 0;
  while (!stopped()) {
    const int n = toolkit_.list_count(form_, chapter_list);
    if (started >= n) break;
    {
      // Waits on the workers' ends rather than spinning; the limit and the row order stay.
      std::unique_lock lock(slots_mutex_);
      slot_freed_.wait(
          lock, [&] { return stopped() || state_.running_workers < settings_.worker_limit; });
      if (stopped()) break;
      ++state_.running_workers;
    }
    const int row = started++;
    if (!threads_.start([this, row] { download_chapter(row); })) {
      toolkit_.list_set_cell(form_, chapter_list, row, 1, gbk<"下载失败">());
      {
        std::lock_guard lock(chapters_mutex_);
        if (static_cast<std::size_t>(row) < chapters_.size())
          chapters_[row] = {toolkit_.list_cell(form_, chapter_list, row, 0), true};
      }
      ++state_.failed_count;
      worker_done();
    }
    // Only once the last row's worker has been counted may the monitor see the downloads end.
    if (started >= toolkit_.list_count(form_, chapter_list)) state_.dispatch_started = 1;
  }
  settings_.over();
}

void Downloads::download_chapter(int row) {
  const Text link = toolkit_.list_cell(form_, chapter_list, row, 2);
  Text text;
  // An answer that is no whole page of a usable status is a failed attempt, whatever it holds;
  // so is a page without the chapter's text.
  auto take = [&](Response& answer) {
    text = settings_.chapter_text(text_from_body(std::move(answer.body)));
    return !text.empty();
  };
  // Only the text is kept: the page goes at once, as a hundred of them are in flight.
  const bool accepted = attempts_.fetch(link, 0, take).accepted;
  if (stopped()) return worker_done();  // the row keeps its state; nothing is assembled
  if (!accepted) text.clear();

  const Text title = toolkit_.list_cell(form_, chapter_list, row, 0);
  // A failed chapter's file still holds its title, so that the book shows where the gap is.
  const bool ok = write_whole_file(folders_.chapter_file(row), title, text) && !text.empty();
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
  {
    std::lock_guard lock(chapters_mutex_);
    if (static_cast<std::size_t>(row) < chapters_.size()) chapters_[row] = {title, !ok};
  }
  worker_done();
}

void Downloads::worker_done() {
  {
    std::lock_guard lock(slots_mutex_);
    --state_.running_workers;
  }
  slot_freed_.notify_all();
  settings_.over();
}

void Downloads::wake() {
  { std::lock_guard lock(slots_mutex_); }
  slot_freed_.notify_all();
}

std::vector<BookChapter> Downloads::take_chapters() {
  std::lock_guard lock(chapters_mutex_);
  return std::move(chapters_);
}

}  // namespace lumetra
