#include "ui/shelf_page.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "text/gbk.h"
#include "ui/main_names.h"
#include "ui/secondary_windows.h"

namespace lumetra::ui {
namespace {
using K = ControlKind;
namespace fs = std::filesystem;
using namespace shelf_window;

std::int64_t now_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

// What a row shows, cell by cell (GBK).
using Cells = std::vector<Text>;

// The shelf's books and their updates: one per program, outliving the window. The window's
// timer reads it on the UI thread; the update runs write it from their threads under `mutex`.
class Shelf : public ShelfUpdates {
 public:
  explicit Shelf(ShelfSettings settings) : settings_(std::move(settings)) {}
  ~Shelf() override { stop(); }

  const ShelfSettings& settings() const { return settings_; }

  // Reads the library's rows again; false with `error` when it cannot be read.
  bool reload(std::string* error) {
    std::string why;
    auto library = Library::open(settings_.library_file, &why);
    std::optional<std::vector<ShelfBook>> books;
    if (library) {
      books = library->shelf();
      if (!books) why = library->error();
    }
    std::vector<bool> present;
    if (books)
      for (const ShelfBook& b : *books) present.push_back(book_files_present(b.book));
    std::lock_guard lock(mutex_);
    if (!books) {
      if (error) *error = why;
      return false;
    }
    books_ = std::move(*books);
    present_ = std::move(present);
    read_ = true;
    ++revision_;
    return true;
  }

  // A copy of what the rows are made of, and the revision it stands at.
  struct View {
    std::vector<ShelfBook> books;
    std::vector<bool> present;
    std::map<std::int64_t, Text> states;
    std::uint64_t revision = 0;
  };
  std::uint64_t revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
  }
  // Whether the library's rows were read once: until then the rows say nothing.
  bool read() const {
    std::lock_guard lock(mutex_);
    return read_;
  }
  View view() const {
    std::lock_guard lock(mutex_);
    return {books_, present_, states_, revision_};
  }
  // Calls `row` for each book under the lock, with whether its files are there and its last
  // update state (null: none), without copying the books; the revision they stand at.
  std::uint64_t each_book(
      const std::function<void(const ShelfBook&, bool present, const Text* state)>& row) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < books_.size(); ++i) {
      auto state = states_.find(books_[i].book.id);
      row(books_[i], present_[i], state == states_.end() ? nullptr : &state->second);
    }
    return revision_;
  }
  std::optional<ShelfBook> book(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    for (const ShelfBook& b : books_)
      if (b.book.id == id) return b;
    return std::nullopt;
  }

  // Updates the books; books already being updated are left to the run that has them. Runs
  // for other books go at once: they pace their own hosts.
  void update(std::vector<LibraryBook> books) {
    std::lock_guard lock(mutex_);
    std::erase_if(books, [&](const LibraryBook& b) { return busy_.count(b.id) > 0; });
    if (books.empty()) return;
    std::vector<std::int64_t> ids;
    for (const LibraryBook& b : books) {
      ids.push_back(b.id);
      busy_.insert(b.id);
      states_[b.id] = gbk<"等待">();
    }
    ++revision_;
    auto run = std::make_shared<UpdateAll>(
        settings_.library_file, std::move(books), settings_.sites, settings_.updates,
        [this, ids](std::size_t index, const BookUpdateState& state) {
          std::lock_guard lock(mutex_);
          states_[ids[index]] = typed_to_gbk(describe(state));
          // A book whose update ended may be updated again at once, before its run ends.
          if (state.finished()) busy_.erase(ids[index]);
          ++revision_;
        });
    runs_.push_back(run);
    // Waits for the run off the UI thread, then reads the new counts.
    waiters_.emplace_back([this, run, ids] {
      run->wait();
      {
        std::lock_guard lock(mutex_);
        for (std::int64_t id : ids) busy_.erase(id);
        std::erase(runs_, run);
      }
      reload(nullptr);
    });
  }

  // Stops every run without waiting for it: the window's 停止 never holds the UI thread while
  // the books being written are finished.
  void halt() {
    std::vector<std::shared_ptr<UpdateAll>> runs;
    {
      std::lock_guard lock(mutex_);
      runs = runs_;
    }
    // Outside the lock: a run's report takes it.
    for (const auto& run : runs) run->stop();
  }

  void stop() override {
    halt();
    std::vector<std::thread> waiters;
    {
      std::lock_guard lock(mutex_);
      waiters.swap(waiters_);
    }
    for (std::thread& t : waiters) t.join();
  }

  bool running() const override {
    std::lock_guard lock(mutex_);
    return !busy_.empty();
  }
  bool busy(std::int64_t id) const {
    std::lock_guard lock(mutex_);
    return busy_.count(id) > 0;
  }

  // Forgets a book's last update state, once the row no longer needs it.
  void forget(std::int64_t id) {
    std::lock_guard lock(mutex_);
    states_.erase(id);
    std::erase_if(books_, [&](const ShelfBook& b) { return b.book.id == id; });
    ++revision_;
  }

 private:
  ShelfSettings settings_;
  mutable std::mutex mutex_;
  std::vector<ShelfBook> books_;
  std::vector<bool> present_;
  std::map<std::int64_t, Text> states_;  // the last update state of each book that had one
  std::set<std::int64_t> busy_;          // books a run has and has not finished
  std::vector<std::shared_ptr<UpdateAll>> runs_;
  std::vector<std::thread> waiters_;
  std::uint64_t revision_ = 1;
  bool read_ = false;
};

// One open shelf window: which books its rows show, in order, and what each row shows.
struct ShelfPage {
  std::shared_ptr<Shelf> shelf;
  std::uint64_t shown_revision = 0;
  Text shown_filter;
  std::vector<std::int64_t> ids;  // the rows' books
  std::vector<Cells> cells;       // as shown
  std::thread timer_state;        // asks systemd for the daily timer's state
  std::thread reader;             // reads the library's rows when the window opens
  ~ShelfPage() {
    if (timer_state.joinable()) timer_state.join();
    if (reader.joinable()) reader.join();
  }
};

Cells row_cells(const ShelfBook& b, bool present, const Text* state, std::int64_t now) {
  Cells c(8);
  c[ShelfColumn::title] = b.book.title;
  c[ShelfColumn::site] = b.book.site_name;
  c[ShelfColumn::chapters] = std::to_string(b.book.chapters);
  c[ShelfColumn::fresh] = b.fresh > 0 ? "+" + std::to_string(b.fresh) : Text();
  c[ShelfColumn::failed] = b.book.failed > 0 ? std::to_string(b.book.failed) : Text();
  c[ShelfColumn::placeholders] =
      b.book.placeholders > 0 ? std::to_string(b.book.placeholders) : Text();
  c[ShelfColumn::updated] = time_ago(b.book.updated, now);
  if (state)
    c[ShelfColumn::state] = *state;
  else if (!present)
    c[ShelfColumn::state] = gbk<"文件不在">();
  return c;
}

// Case-insensitive for ASCII letters; GBK bytes as they are.
bool contains(const Text& text, const Text& words) {
  auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; };
  return std::search(text.begin(), text.end(), words.begin(), words.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Brings the rows in step with the shelf and the filter, writing only the cells that changed.
void refresh(Toolkit& tk, Form& form, ShelfPage& page) {
  const Text filter = trim_spaces(tk.text(form, filter_box));
  if (!page.shelf->read()) return;
  if (page.shown_revision == page.shelf->revision() && filter == page.shown_filter) return;
  const std::int64_t now = now_seconds();
  std::vector<std::int64_t> ids;
  std::vector<Cells> cells;
  std::size_t total = 0;
  const std::uint64_t revision =
      page.shelf->each_book([&](const ShelfBook& b, bool present, const Text* state) {
        ++total;
        if (!filter.empty() && !contains(b.book.title, filter) &&
            !contains(b.book.site_name, filter) && !contains(b.book.site_host, filter))
          return;
        ids.push_back(b.book.id);
        cells.push_back(row_cells(b, present, state, now));
      });
  // The selected book stays selected when rows move.
  const int selected = tk.selection(form, books);
  const std::int64_t selected_id =
      selected >= 0 && selected < static_cast<int>(page.ids.size()) ? page.ids[selected] : 0;
  // Rows are rewritten in place, cell by cell where they differ; only a shorter list is
  // cleared, so that a change of order costs the cells that changed.
  if (cells.size() < page.cells.size()) {
    tk.list_clear(form, books);
    page.cells.clear();
  }
  for (std::size_t r = 0; r < cells.size(); ++r) {
    const int row = static_cast<int>(r);
    if (r >= page.cells.size()) {
      tk.list_insert(form, books, row);
      page.cells.emplace_back(cells[r].size());
    }
    for (std::size_t c = 0; c < cells[r].size(); ++c)
      if (page.cells[r][c] != cells[r][c])
        tk.list_set_cell(form, books, row, static_cast<int>(c), cells[r][c]);
  }
  if (ids != page.ids) {
    auto at = std::find(ids.begin(), ids.end(), selected_id);
    tk.set_selection(form, books, at == ids.end() ? -1 : static_cast<int>(at - ids.begin()));
  }
  page.ids = std::move(ids);
  page.cells = std::move(cells);
  page.shown_revision = revision;
  page.shown_filter = filter;
  Text line;
  if (total == 0)
    line = gbk<"书架上还没有书：在主窗口下载一本书，它就会出现在这里。">();
  else if (page.ids.empty())
    line = gbk<"没有书名或网站含有“">() + filter + gbk<"”的书。">();
  else
    line = gbk<"共 ">() + std::to_string(total) + gbk<" 本书">();
  if (tk.text(form, shelf_window::line) != line) tk.set_text(form, shelf_window::line, line);
}

std::optional<ShelfBook> selected_book(Toolkit& tk, Form& form, const ShelfPage& page) {
  const int row = tk.selection(form, books);
  if (row < 0 || row >= static_cast<int>(page.ids.size())) return std::nullopt;
  return page.shelf->book(page.ids[static_cast<std::size_t>(row)]);
}

// Runs a write on the library; a failure is said in a message box.
template <typename F>
bool with_library(Toolkit& tk, const Shelf& shelf, F&& write) {
  std::string why;
  auto library = Library::open(shelf.settings().library_file, &why);
  if (library && write(*library)) return true;
  if (library) why = library->error();
  tk.message_box(gbk<"书库无法写入：">() + typed_to_gbk(why));
  return false;
}

void mark_read(Toolkit& tk, ShelfPage& page, std::int64_t id) {
  if (with_library(tk, *page.shelf, [&](Library& l) { return l.mark_read(id); }))
    page.shelf->reload(nullptr);
}

void open_book(Toolkit& tk, Form& form, ShelfPage& page) {
  const std::optional<ShelfBook> b = selected_book(tk, form, page);
  if (!b) return;
  std::error_code ec;
  const std::string& file = !b->book.epub_path.empty() && fs::exists(b->book.epub_path, ec)
                                ? b->book.epub_path
                                : b->book.book_path;
  if (!fs::exists(file, ec)) {
    tk.message_box(gbk<"书籍文件不在：">() + typed_to_gbk(file) +
                   gbk<"\n点“更新”可以重新写出它。">());
    return;
  }
  tk.open_in_shell(file);
  mark_read(tk, page, b->book.id);
}

// The book's site chosen on the job page, its address in the box, the job page in front.
void download_again(Toolkit& tk, Form& form, ShelfPage& page) {
  const std::optional<ShelfBook> b = selected_book(tk, form, page);
  Form* main = tk.find(window_kind::main);
  if (!b || !main) return;
  const int site = site_of_book(page.shelf->settings().sites, b->book);
  if (site < 0) {
    tk.message_box(gbk<"这本书的网站不在网站列表中：">() + b->book.site_name);
    return;
  }
  // The site list's rows are the sites' indexes.
  tk.choose(*main, main_window::site_list, site);
  tk.set_text(*main, main_window::address_box, b->book.catalog_address);
  tk.set_current_page(*main, main_window::tabs, 0);
  tk.destroy(form);
}

void ask_to_remove(Toolkit& tk, Form& form, ShelfPage& page);

void update_books(Toolkit& tk, Form& form, ShelfPage& page, bool all) {
  std::vector<LibraryBook> chosen;
  if (all) {
    const Shelf::View view = page.shelf->view();
    for (const ShelfBook& b : view.books) chosen.push_back(b.book);
  } else if (const std::optional<ShelfBook> b = selected_book(tk, form, page)) {
    chosen.push_back(b->book);
  }
  page.shelf->update(std::move(chosen));
  refresh(tk, form, page);
}

// The daily timer's state is asked of systemd off the UI thread; the box shows it once known.
void show_timer_state(Toolkit& tk, Form& form, ShelfPage& page) {
  tk.set_enabled(form, daily_box, false);
  const ShelfSettings& settings = page.shelf->settings();
  if (!settings.timer_state || !settings.switch_timer) return;
  Toolkit* t = &tk;
  Form* f = &form;
  page.timer_state = std::thread([t, f, ask = settings.timer_state] {
    const TimerState state = ask();
    t->post([t, f, state] {
      if (!t->is_loaded(*f)) return;
      t->set_selection(*f, daily_box, state.enabled ? 1 : 0);
      t->set_enabled(*f, daily_box, state.available);
      t->set_tooltip(*f, daily_box,
                     state.available ? gbk<"每天由 systemd 用户定时器更新全部书籍">()
                                     : typed_to_gbk(state.why));
    });
  });
}

// Writes and enables the timer, or disables and removes it, off the UI thread; the box then
// shows what systemd says, whatever the switch did.
void switch_timer(Toolkit& tk, Form& form, ShelfPage& page) {
  const bool on = tk.selection(form, daily_box) == 1;
  tk.set_enabled(form, daily_box, false);
  if (page.timer_state.joinable()) page.timer_state.join();
  Toolkit* t = &tk;
  Form* f = &form;
  const ShelfSettings& settings = page.shelf->settings();
  page.timer_state =
      std::thread([t, f, on, ask = settings.timer_state, turn = settings.switch_timer] {
        std::string why;
        const bool done = turn(on, &why);
        const TimerState state = ask();
        t->post([t, f, state, done, why] {
          if (!t->is_loaded(*f)) return;
          t->set_selection(*f, daily_box, state.enabled ? 1 : 0);
          t->set_enabled(*f, daily_box, state.available);
          if (!done) t->message_box(gbk<"每天自动更新无法设置：">() + typed_to_gbk(why));
        });
      });
}

void bind_shelf(Toolkit& tk, Form& form, const std::shared_ptr<ShelfPage>& page) {
  Toolkit* t = &tk;
  Form* f = &form;
  auto on = [&](const char* control, auto handler) {
    form.on(control, Event::clicked, [t, f, page, handler] { handler(*t, *f, *page); });
  };
  form.on("", Event::created, [t, f, page] {
    // A large library takes a while to read: the window comes at once, its rows when read.
    t->set_text(*f, line, gbk<"正在读取书架……">());
    page->reader = std::thread([t, f, shelf = page->shelf, weak = std::weak_ptr(page)] {
      std::string why;
      const bool read = shelf->reload(&why);
      // Shown at once rather than at the timer's next tick.
      t->post([t, f, weak, read, why] {
        const std::shared_ptr<ShelfPage> page = weak.lock();
        if (!page || !t->is_loaded(*f)) return;
        if (read)
          refresh(*t, *f, *page);
        else
          t->set_text(*f, line, gbk<"书库无法读取：">() + typed_to_gbk(why));
      });
    });
    show_timer_state(*t, *f, *page);
  });
  form.on(timer, Event::timer, [t, f, page] { refresh(*t, *f, *page); });
  on(update_button, [](Toolkit& t, Form& f, ShelfPage& p) { update_books(t, f, p, false); });
  on(update_all_button, [](Toolkit& t, Form& f, ShelfPage& p) { update_books(t, f, p, true); });
  on(stop_button, [](Toolkit&, Form&, ShelfPage& p) { p.shelf->halt(); });
  on(open_button, open_book);
  on(books, open_book);  // a double-click on a row
  on(mark_read_button, [](Toolkit& t, Form& f, ShelfPage& p) {
    if (const auto b = selected_book(t, f, p)) mark_read(t, p, b->book.id);
    refresh(t, f, p);
  });
  on(open_folder_button, [](Toolkit& t, Form& f, ShelfPage& p) {
    if (const auto b = selected_book(t, f, p)) t.open_in_shell(b->book.folder);
  });
  on(copy_address_button, [](Toolkit& t, Form& f, ShelfPage& p) {
    if (const auto b = selected_book(t, f, p))
      t.copy_to_clipboard(gbk_to_utf8(b->book.catalog_address));
  });
  on(download_again_button, download_again);
  on(remove_button, ask_to_remove);
  on(daily_box, switch_timer);
  on(close_button, [](Toolkit& t, Form& f, ShelfPage&) { t.destroy(f); });
}

// The removal question for the selected book; its answer is handled by its own buttons.
void ask_to_remove(Toolkit& tk, Form& form, ShelfPage& page) {
  namespace rm = shelf_remove_window;
  const std::optional<ShelfBook> b = selected_book(tk, form, page);
  if (!b) return;
  auto ask = make_shelf_remove_form();
  Form* a = ask.get();
  Toolkit* t = &tk;
  const std::shared_ptr<Shelf> shelf = page.shelf;
  const ShelfBook book = *b;
  a->control(rm::question).text = gbk<"从书架移除《">() + book.book.title + gbk<"》？">();
  a->on(rm::confirm_button, Event::clicked, [t, a, shelf, book] {
    const bool and_files = t->selection(*a, rm::delete_files) == 1;
    t->destroy(*a);
    // Its update would record the book again as it writes it.
    if (shelf->busy(book.book.id)) {
      t->message_box(gbk<"这本书正在更新：等它更新完，或点“停止”，再移除。">());
      return;
    }
    if (!with_library(*t, *shelf, [&](Library& l) { return l.remove_book(book.book.id); })) return;
    if (and_files) {
      std::error_code ec;
      for (const std::string& file : {book.book.book_path, book.book.epub_path})
        if (!file.empty()) fs::remove(file, ec);
    }
    shelf->forget(book.book.id);
  });
  a->on(rm::cancel_button, Event::clicked, [t, a] { t->destroy(*a); });
  a->on(rm::close_button, Event::clicked, [t, a] { t->destroy(*a); });
  tk.load(std::move(ask));
}

}  // namespace

Text time_ago(std::int64_t when, std::int64_t now) {
  if (when <= 0) return gbk<"从未">();
  const std::int64_t ago = std::max<std::int64_t>(0, now - when);
  if (ago < 60) return gbk<"刚刚">();
  if (ago < 3600) return std::to_string(ago / 60) + gbk<" 分钟前">();
  if (ago < 86400) return std::to_string(ago / 3600) + gbk<" 小时前">();
  if (ago < 30 * 86400) return std::to_string(ago / 86400) + gbk<" 天前">();
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&t, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return date;
}

std::unique_ptr<Form> make_shelf_form() {
  auto form = make_titled_form("书架窗口", 972, 560, gbk<"书架">());
  Control filter = make_control(filter_box, K::edit_box, "", 12, 48, 200, 30);
  filter.tooltip = gbk<"按书名或网站筛选">();
  form->add(filter);
  const std::pair<const char*, Text> buttons[] = {
      {update_button, gbk<"更新">()},
      {update_all_button, gbk<"全部更新">()},
      {stop_button, gbk<"停止">()},
      {open_button, gbk<"打开">()},
      {mark_read_button, gbk<"标为已读">()},
      {open_folder_button, gbk<"打开文件夹">()},
      {copy_address_button, gbk<"复制目录地址">()},
      {download_again_button, gbk<"重新下载">()},
      {remove_button, gbk<"从书架移除">()},
  };
  int left = 222;
  for (const auto& [name, text] : buttons) {
    form->add(make_control(name, K::button, "", left, 48, 80, 30, text));
    left += 83;
  }
  Control list = make_control(books, K::list_view, "", 8, 88, 956, 430);
  list.columns = {gbk<"书名">(), gbk<"网站">(), gbk<"章节">(),   gbk<"新章节">(),
                  gbk<"失败">(), gbk<"占位">(), gbk<"更新于">(), gbk<"状态">()};
  list.column_widths = {230, 130, 60, 60, 50, 50, 100, 270};
  form->add(list);
  form->add(make_control(line, K::transparent_label, "", 12, 524, 700, 28));
  Control daily =
      make_control(daily_box, K::check_box, "", 820, 524, 140, 28, gbk<"每天自动更新">());
  daily.selection = 0;
  form->add(daily);
  // Brings the updates' states and the filter's words into the rows: often enough to follow
  // typing, seldom enough that a burst of states costs one pass.
  Control clock = make_control(timer, K::timer, "", 0, 0, 0, 0);
  clock.interval_ms = 100;
  form->add(clock);
  return form;
}

std::unique_ptr<Form> make_shelf_remove_form() {
  namespace rm = shelf_remove_window;
  auto form = make_titled_form("从书架移除", 360, 170, gbk<"从书架移除">());
  form->window().topmost = true;
  Control ask = make_control(rm::question, K::transparent_label, "", 20, 48, 320, 44);
  ask.font.pixel_height = 14;
  form->add(ask);
  Control files =
      make_control(rm::delete_files, K::check_box, "", 20, 96, 200, 24, gbk<"同时删除书籍文件">());
  files.selection = 0;
  form->add(files);
  form->add(make_control(rm::confirm_button, K::button, "", 178, 130, 80, 28, gbk<"确定">()));
  form->add(make_control(rm::cancel_button, K::button, "", 268, 130, 80, 28, gbk<"取消">()));
  return form;
}

std::shared_ptr<ShelfUpdates> register_shelf_window(Toolkit& toolkit, ShelfSettings settings) {
  if (settings.library_file.empty()) settings.library_file = library_file();
  auto shelf = std::make_shared<Shelf>(std::move(settings));
  Toolkit* tk = &toolkit;
  toolkit.register_window(window_kind::shelf, [tk, shelf] {
    auto form = make_shelf_form();
    auto page = std::make_shared<ShelfPage>();
    page->shelf = shelf;
    bind_shelf(*tk, *form, page);
    return form;
  });
  return shelf;
}

}  // namespace lumetra::ui
