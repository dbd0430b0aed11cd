/*
 * Runs a search window's searches. start_search runs on the UI thread: it cancels the earlier
 * search, raises the page's generation and starts a thread that calls search_sites. For each
 * site's outcome, that thread appends it and has show rewrite the whole list and the status text.
 * It does so under the page mutex, and only while its generation is current and the window is
 * open. take_result copies the selected row out of shown under the same mutex and hands it to the
 * main window. stop cancels and joins every thread.
 */
#include "ui/search_page.h"

#include <mutex>
#include <thread>
#include <vector>

#include "search/search.h"
#include "text/gbk.h"
#include "ui/main_names.h"
#include "ui/secondary_windows.h"
#include "web/web.h"

namespace lumetra::ui {
namespace {
using K = ControlKind;
using namespace search_window;

// One search window's searches. The writes of a search that is no longer the window's (a newer
// one started, or the window closed) are dropped under `mutex`, so that after `stop` none comes.
struct SearchPage {
  SearchPageSettings settings;
  std::mutex mutex;
  // Raised by each start_search. A worker compares it with the value it started with, so the
  // writes of an older search are dropped.
  int generation = 0;
  bool closed = false;
  std::vector<SiteOutcome> outcomes;  // of the current search, as they came
  std::vector<SearchResult> shown;    // the rows of the results list
  // Holds one cancel per search ever started, kept until the page goes so that stop can reach each
  // one; a worker holds a raw pointer to its own.
  std::vector<std::unique_ptr<RequestCancel>> cancels;
  std::vector<std::thread> threads;

  ~SearchPage() { stop(); }
  // Cancels every search and waits for their threads: each ends at once once cancelled.
  void stop() {
    {
      std::lock_guard lock(mutex);
      closed = true;
      for (auto& cancel : cancels) cancel->cancel();
    }
    // The threads are joined outside the lock. A worker takes the mutex for each outcome, so
    // joining while holding it would wait on a worker that is itself waiting for the lock.
    for (std::thread& thread : threads)
      if (thread.joinable()) thread.join();
    // Clearing the list means a second call, such as the destructor's after the will_be_destroyed
    // handler, joins nothing.
    threads.clear();
  }
};

// Rewrites the list and the status lines from what has come; under the page's mutex.
void show(Toolkit& tk, Form& form, SearchPage& page, const std::vector<int>& asked,
          std::string_view words, bool ended) {
  // All sites' results are ranked anew on every outcome, so a late site's rows can land anywhere
  // in the list.
  std::vector<SearchResult> all;
  for (const SiteOutcome& o : page.outcomes)
    all.insert(all.end(), o.results.begin(), o.results.end());
  page.shown = rank_results(std::move(all), words);
  tk.list_clear(form, results);
  for (const SearchResult& r : page.shown) {
    // Inserting at the current count appends, so row i shows shown[i]; take_result relies on this.
    const int row = tk.list_insert(form, results, tk.list_count(form, results));
    tk.list_set_cell(form, results, row, 0, typed_to_gbk(r.title));
    tk.list_set_cell(form, results, row, 1, typed_to_gbk(r.author));
    tk.list_set_cell(form, results, row, 2, typed_to_gbk(r.latest));
    tk.list_set_cell(form, results, row, 3, page.settings.sites.entry(r.site));
    tk.list_set_cell(form, results, row, 4, typed_to_gbk(r.url));
  }
  Text lines;
  for (int site : asked) {
    const SiteOutcome* outcome = nullptr;
    // If a site has several outcomes, the last one counts. Example: with asked {2, 5} and only
    // site 5 answered ok with 3 results, site 2 gets the waiting line and site 5's line shows 3.
    for (const SiteOutcome& o : page.outcomes)
      if (o.site == site) outcome = &o;
    Text line = page.settings.sites.entry(site) + gbk<"：">();
    if (!outcome)
      line += gbk<"等待应答……">();
    else if (outcome->status == SearchStatus::ok)
      line += std::to_string(outcome->results.size()) + gbk<" 个结果">();
    else
      line += typed_to_gbk(status_text(*outcome));
    lines += line + "\n";
  }
  if (ended) lines += gbk<"搜索结束：">() + std::to_string(page.shown.size()) + gbk<" 个结果">();
  tk.set_text(form, statuses, lines);
}

void start_search(Toolkit& tk, Form& form, const std::shared_ptr<SearchPage>& page) {
  // The words are read before the lock, since no page state is needed for them.
  const std::string words = gbk_to_utf8(trim_spaces(tk.text(form, words_box)));
  const std::vector<int> asked = searchable_sites(page->settings.sites, {});
  std::lock_guard lock(page->mutex);
  // Cancelling and raising the generation come first, even when the words are empty. This way a
  // running search stops writing before the list is cleared.
  for (auto& cancel : page->cancels) cancel->cancel();
  const int generation = ++page->generation;
  page->outcomes.clear();
  page->shown.clear();
  tk.list_clear(form, results);
  // When there are no words or no searchable site, the call ends here with only a status line, and
  // no thread starts.
  if (words.empty()) {
    tk.set_text(form, statuses, gbk<"请输入书名。">());
    return;
  }
  if (asked.empty()) {
    tk.set_text(form, statuses,
                gbk<"没有可搜索的网站：在网站的规则文件中加入 [search] 表即可搜索。">());
    return;
  }
  show(tk, form, *page, asked, words, false);
  page->cancels.push_back(std::make_unique<RequestCancel>());
  RequestCancel* cancel = page->cancels.back().get();
  Toolkit* t = &tk;
  Form* f = &form;
  page->threads.emplace_back([t, f, page = page.get(), asked, words, generation, cancel] {
    // Called only under page->mutex, so closed and generation cannot change between this check and
    // the write that follows.
    auto current = [&] { return !page->closed && page->generation == generation; };
    SearchOptions options{.time_limit = page->settings.time_limit, .cancel = cancel};
    search_sites(page->settings.sites, asked, words, options, [&](const SiteOutcome& outcome) {
      std::lock_guard lock(page->mutex);
      if (!current()) return;
      page->outcomes.push_back(outcome);
      show(*t, *f, *page, asked, words, false);
    });
    std::lock_guard lock(page->mutex);
    // The final rewrite, with its closing count, comes only if no newer search was started and the
    // window was not closed while the sites answered.
    if (current()) show(*t, *f, *page, asked, words, true);
  });
}

// Puts the selected result's site and address on the job page and closes the search.
void take_result(Toolkit& tk, Form& form, SearchPage& page) {
  SearchResult result;
  {
    // Under the lock: a worker rewrites the list and `shown` together.
    std::lock_guard lock(page.mutex);
    const int row = tk.selection(form, results);
    // Rejects -1 (nothing selected) and any row the list has but shown does not.
    if (row < 0 || row >= static_cast<int>(page.shown.size())) return;
    result = page.shown[static_cast<std::size_t>(row)];
  }
  Form* main = tk.find(window_kind::main);
  // Without a main window, nothing is chosen and the search window stays open.
  if (!main) return;
  // The site list's rows are the sites' indexes.
  tk.choose(*main, main_window::site_list, result.site);
  tk.set_text(*main, main_window::address_box, typed_to_gbk(result.url));
  tk.set_current_page(*main, main_window::tabs, 0);
  tk.destroy(form);
}

}  // namespace

std::unique_ptr<Form> make_search_form() {
  auto form = make_titled_form("搜索窗口", 720, 500, gbk<"按书名搜索">());
  Control box = make_control(words_box, K::edit_box, "", 12, 48, 476, 32);
  box.font.bold = true;
  form->add(box);
  form->add(make_control(search_button, K::button, "", 500, 49, 100, 30, gbk<"搜索">()));
  form->add(make_control(download_button, K::button, "", 608, 49, 100, 30, gbk<"下载">()));
  Control list = make_control(results, K::list_view, "", 8, 92, 704, 280);
  list.columns = {gbk<"书名">(), gbk<"作者">(), gbk<"最新章节">(), gbk<"网站">(), gbk<"网址">()};
  list.column_widths = {150, 90, 170, 150, 140};
  form->add(list);
  form->add(make_control(statuses, K::edit_box, "", 8, 380, 704, 112));
  return form;
}

void register_search_window(Toolkit& toolkit, SearchPageSettings settings) {
  // Shared by every window the factory builds. Each page copies it, so one window's workers read
  // settings that no other window can change.
  auto shared_settings = std::make_shared<SearchPageSettings>(std::move(settings));
  Toolkit* tk = &toolkit;
  toolkit.register_window(window_kind::search, [tk, shared_settings] {
    auto form = make_search_form();
    Form* f = form.get();
    auto page = std::make_shared<SearchPage>();
    page->settings = *shared_settings;
    f->on(words_box, Event::clicked, [tk, f, page] { start_search(*tk, *f, page); });
    f->on(search_button, Event::clicked, [tk, f, page] { start_search(*tk, *f, page); });
    f->on(results, Event::clicked, [tk, f, page] { take_result(*tk, *f, *page); });
    f->on(download_button, Event::clicked, [tk, f, page] { take_result(*tk, *f, *page); });
    f->on(close_button, Event::clicked, [tk, f] { tk->destroy(*f); });
    // The captured shared pointers keep the page alive as long as the handlers. On
    // will_be_destroyed, stop ends every worker, which write to the form through f.
    f->on("", Event::will_be_destroyed, [page] { page->stop(); });
    return form;
  });
}

}  // namespace lumetra::ui
