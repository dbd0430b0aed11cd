/*
 * Keeps every loaded form, the window factories by kind, and each form's window and control state,
 * all read and written under mutex_. Forms enter through load, which reuses an open form of the
 * same kind or builds one, then pass through adopt, which raises created and reports loaded;
 * destroy raises will_be_destroyed, unlinks the form and frees it only once no raise is on the
 * stack. Each write changes a control or window under the lock, then reports a Change after
 * releasing it, which bumps revision_ and passes the Change to changed. The methods that stand for
 * what a person does run on the UI thread through run_on_ui, check that the form is still loaded,
 * update state, then raise the matching event.
 */
#include "ui/toolkit.h"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>

namespace lumetra::ui {

Toolkit::~Toolkit() = default;

// --- Windows ---------------------------------------------------------------------------------

void Toolkit::register_window(std::string kind, Factory factory) {
  std::lock_guard lock(mutex_);
  // A second registration of the same kind replaces the first factory.
  factories_[std::move(kind)] = std::move(factory);
}

// Loads at most one form per kind: an open one gets a raise report and is returned instead of
// being built again, and an unregistered kind throws out_of_range.
Form& Toolkit::load(std::string_view kind) {
  if (Form* open = find(kind)) {
    report({Change::What::raise, open, {}});
    return *open;
  }
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = factories_.find(kind);
    if (it == factories_.end())
      throw std::out_of_range("no window kind " + std::string(kind) + " is registered");
    // The factory is copied so that it runs after the lock is released.
    factory = it->second;
  }
  return adopt(factory(), std::string(kind));
}

// The kind is the form's name; if a form of that kind is open, the form passed in is dropped when
// this returns and the open one is raised.
Form& Toolkit::load(std::unique_ptr<Form> form) {
  std::string kind = form->name();
  if (Form* open = find(kind)) {
    report({Change::What::raise, open, {}});
    return *open;
  }
  return adopt(std::move(form), std::move(kind));
}

Form& Toolkit::adopt(std::unique_ptr<Form> owned, std::string kind) {
  Form& form = *owned;
  form.set_kind(std::move(kind));
  Window& w = form.window();
  if (w.centred) {
    // A window larger than the screen keeps its top-left corner, and so its title bar, on it.
    Rect s = screen();
    // For example, a 972-wide window on a 1920-wide screen gets left = s.left + 474, while a
    // window wider than the screen gets an offset of 0.
    w.left = s.left + std::max(0, (s.width - w.width) / 2);
    w.top = s.top + std::max(0, (s.height - w.height) / 2);
  }
  {
    std::lock_guard lock(mutex_);
    forms_.push_back(std::move(owned));
    revision_.fetch_add(1, std::memory_order_acq_rel);
  }
  // Created handlers run before the loaded report; one that destroys its own form leaves the
  // is_loaded check false, so no loaded report is sent.
  raise(form, "", Event::created);
  if (is_loaded(form)) report({Change::What::loaded, &form, {}});
  return form;
}

void Toolkit::destroy(Form& form) {
  // An unloaded form is ignored; will_be_destroyed runs while the form is still loaded, so its
  // handlers can still read and write it.
  if (!is_loaded(form)) return;
  raise(form, "", Event::will_be_destroyed);
  std::unique_ptr<Form> owned;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(forms_.begin(), forms_.end(), [&](auto& f) { return f.get() == &form; });
    if (it == forms_.end()) return;  // a will-be-destroyed handler destroyed it already
    owned = std::move(*it);
    forms_.erase(it);
    // activated_ is matched by address, so dropping the entry means a later form at the same
    // address raises first_activated again.
    std::erase(activated_, &form);
    revision_.fetch_add(1, std::memory_order_acq_rel);
  }
  report({Change::What::destroyed, &form, {}});
  // The handler that destroyed its own window is still running out of that form.
  destroyed_.push_back(std::move(owned));
  // Outside any raise the form is freed here; during one, the outermost raise's Leave frees it
  // once its handlers return.
  if (raising_ == 0) free_destroyed();
}

void Toolkit::free_destroyed() {
  destroyed_.clear();
}

// Compares addresses only, which is how callers holding a Form* learn whether it is still valid
// before using it.
bool Toolkit::is_loaded(const Form& form) const {
  std::lock_guard lock(mutex_);
  return std::any_of(forms_.begin(), forms_.end(), [&](auto& f) { return f.get() == &form; });
}

Form* Toolkit::find(std::string_view kind) const {
  std::lock_guard lock(mutex_);
  for (auto& f : forms_)
    if (f->kind() == kind) return f.get();
  return nullptr;
}

std::vector<Form*> Toolkit::loaded_forms() const {
  std::lock_guard lock(mutex_);
  std::vector<Form*> out;
  for (auto& f : forms_) out.push_back(f.get());
  return out;
}

// --- Writes and their reports ------------------------------------------------------------------

void Toolkit::report(Change change) {
  // Adds to revision_ even when the caller already did, so adopt advances it twice for one load.
  revision_.fetch_add(1, std::memory_order_acq_rel);
  changed(change);
}

template <typename F>
void Toolkit::write(Form& form, std::string_view control, F&& change) {
  // Built before the lock because the change may rewrite it, as the list methods do to name
  // rows_cleared or rows_inserted.
  Change what{Change::What::control, &form, std::string(control)};
  {
    std::lock_guard lock(mutex_);
    change(form.control(control), what);
  }
  // Reported after the lock is released.
  report(std::move(what));
}

template <typename F>
void Toolkit::write_window(Form& form, F&& change) {
  {
    std::lock_guard lock(mutex_);
    change(form.window());
  }
  report({Change::What::window, &form, {}});
}

Window Toolkit::window(const Form& form) const {
  std::lock_guard lock(mutex_);
  return form.window();
}

Rect Toolkit::window_rect(const Form& form) const {
  std::lock_guard lock(mutex_);
  const Window& w = form.window();
  return {w.left, w.top, w.width, w.height};
}

void Toolkit::move_window(Form& form, int left, int top, int width, int height) {
  write_window(form, [&](Window& w) {
    w.left = left;
    w.top = top;
    // Negative sizes are clamped to 0.
    w.width = std::max(width, 0);
    w.height = std::max(height, 0);
  });
}

WindowState Toolkit::window_state(const Form& form) const {
  std::lock_guard lock(mutex_);
  return form.window().state;
}

void Toolkit::set_window_state(Form& form, WindowState state) {
  write_window(form, [&](Window& w) { w.state = state; });
}

void Toolkit::set_topmost(Form& form, bool topmost) {
  write_window(form, [&](Window& w) { w.topmost = topmost; });
}

void Toolkit::set_shape(Form& form, Bytes picture, std::uint32_t colour) {
  write_window(form, [&](Window& w) {
    w.shape_picture = std::move(picture);
    w.shape_colour = colour;
  });
}

Text Toolkit::text(const Form& form, std::string_view control) const {
  std::lock_guard lock(mutex_);
  return form.control(control).text;
}

void Toolkit::set_text(Form& form, std::string_view control, const Text& value) {
  write(form, control, [&](Control& c, Change&) { c.text = value; });
}

bool Toolkit::visible(const Form& form, std::string_view control) const {
  std::lock_guard lock(mutex_);
  return form.control(control).visible;
}

void Toolkit::set_visible(Form& form, std::string_view control, bool visible) {
  write(form, control, [&](Control& c, Change&) { c.visible = visible; });
}

void Toolkit::set_tooltip(Form& form, std::string_view control, const Text& tooltip) {
  write(form, control, [&](Control& c, Change&) { c.tooltip = tooltip; });
}

void Toolkit::set_enabled(Form& form, std::string_view control, bool enabled) {
  write(form, control, [&](Control& c, Change&) { c.enabled = enabled; });
}

int Toolkit::selection(const Form& form, std::string_view control) const {
  std::lock_guard lock(mutex_);
  return form.control(control).selection;
}

void Toolkit::set_selection(Form& form, std::string_view control, int index) {
  write(form, control, [&](Control& c, Change&) {
    // A list view's selection is a row; a combo box's, an entry; a check box's, ticked or not.
    const std::size_t count = c.kind == ControlKind::list_view   ? c.rows.size()
                              : c.kind == ControlKind::check_box ? 2
                                                                 : c.items.size();
    // The count depends on the control's kind; an index outside it becomes -1, so index 3 on a
    // three-row list, or 2 on a check box, clears the selection.
    c.selection = index >= 0 && index < static_cast<int>(count) ? index : -1;
  });
}

int Toolkit::current_page(const Form& form, std::string_view control) const {
  std::lock_guard lock(mutex_);
  return form.control(control).current_page;
}

void Toolkit::set_current_page(Form& form, std::string_view control, int page) {
  write(form, control, [&](Control& c, Change&) { c.current_page = page; });
}

void Toolkit::set_page_headers_hidden(Form& form, std::string_view control, bool hidden) {
  write(form, control, [&](Control& c, Change&) { c.headers_hidden = hidden; });
}

void Toolkit::list_clear(Form& form, std::string_view list) {
  write(form, list, [](Control& c, Change& what) {
    c.rows.clear();
    // Clearing the rows also drops the selection, since no row is left to select.
    c.selection = -1;
    what.what = Change::What::rows_cleared;
  });
}

int Toolkit::list_insert(Form& form, std::string_view list, int position) {
  int index = 0;
  write(form, list, [&](Control& c, Change& what) {
    int count = static_cast<int>(c.rows.size());
    // An out-of-range position appends: with 4 rows, position -1 or 9 gives index 4. The new row
    // holds one empty cell per column, and at least one cell.
    index = position < 0 || position > count ? count : position;
    c.rows.insert(c.rows.begin() + index,
                  std::vector<Text>(std::max<std::size_t>(c.columns.size(), 1)));
    what = {Change::What::rows_inserted, &form, std::string(list), index, index};
  });
  return index;
}

void Toolkit::list_set_cell(Form& form, std::string_view list, int row, int column,
                            const Text& text) {
  bool written = false;
  Change what{Change::What::rows_changed, &form, std::string(list), row, row};
  {
    std::lock_guard lock(mutex_);
    Control& c = form.control(list);
    // An out-of-range row or a negative column changes nothing and sends no report; a column past
    // the row's end grows that row's cells to reach it.
    if (row >= 0 && row < static_cast<int>(c.rows.size()) && column >= 0) {
      auto& cells = c.rows[row];
      if (column >= static_cast<int>(cells.size())) cells.resize(column + 1);
      cells[column] = text;
      written = true;
    }
  }
  if (written) report(std::move(what));
}

Text Toolkit::list_cell(const Form& form, std::string_view list, int row, int column) const {
  std::lock_guard lock(mutex_);
  const Control& c = form.control(list);
  if (row < 0 || row >= static_cast<int>(c.rows.size())) return {};
  const auto& cells = c.rows[row];
  return column >= 0 && column < static_cast<int>(cells.size()) ? cells[column] : Text{};
}

int Toolkit::list_count(const Form& form, std::string_view list) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(form.control(list).rows.size());
}

std::vector<std::vector<Text>> Toolkit::list_rows(const Form& form, std::string_view list,
                                                  int first, int last) const {
  std::lock_guard lock(mutex_);
  const auto& rows = form.control(list).rows;
  first = std::max(first, 0);
  // The range is clamped to the rows: first -2 and last 10 on 5 rows gives rows 0 to 4, and an
  // empty list makes last -1, so the result is empty.
  last = std::min(last, static_cast<int>(rows.size()) - 1);
  if (first > last) return {};
  return {rows.begin() + first, rows.begin() + last + 1};
}

Control Toolkit::snapshot(const Form& form, std::string_view control) const {
  std::lock_guard lock(mutex_);
  return form.control(control);
}

void Toolkit::raise(Form& form, std::string_view control, Event event) {
  const auto* handlers = form.handlers(control, event);
  // Without handlers, raising_ is left untouched, so nothing is freed here.
  if (!handlers) return;
  ++raising_;
  // Leave lowers raising_ even when a handler throws, and when the outermost raise ends it frees
  // the forms destroyed during it.
  struct Leave {
    Toolkit& t;
    ~Leave() {
      if (--t.raising_ == 0) t.free_destroyed();
    }
  } leave{*this};
  for (const auto& handler : *handlers) handler();
}

// --- What a person does --------------------------------------------------------------------

void Toolkit::click(Form& form, std::string_view control) {
  run_on_ui([&] {
    if (!is_loaded(form)) return;
    if (!control.empty()) {
      bool enabled = true, check_box = false;
      int ticked = 0;
      {
        std::lock_guard lock(mutex_);
        const Control& c = form.control(control);
        enabled = c.enabled;
        check_box = c.kind == ControlKind::check_box;
        ticked = c.selection;
      }
      // A disabled control swallows the click, so its clicked handlers never run.
      if (!enabled) return;
      // A check box is toggled before clicked is raised, so its handler already reads the new
      // state: a selection of 1 becomes 0, and any other value becomes 1.
      if (check_box) set_selection(form, control, ticked == 1 ? 0 : 1);
    }
    raise(form, control, Event::clicked);
  });
}

void Toolkit::choose(Form& form, std::string_view control, int index) {
  run_on_ui([&] {
    if (!is_loaded(form)) return;
    set_selection(form, control, index);
    raise(form, control, Event::item_selected);
  });
}

void Toolkit::type_text(Form& form, std::string_view control, std::string_view utf8) {
  // The text is converted on the calling thread, before the hop to the UI thread.
  Text typed = typed_to_gbk(utf8);
  run_on_ui([&] {
    if (is_loaded(form)) set_text(form, control, typed);
  });
}

bool Toolkit::press(Form& form, std::string_view control) {
  bool moves = false;
  run_on_ui([&] {
    if (!is_loaded(form)) return;
    bool draggable_place = true;
    if (!control.empty()) {
      ControlKind kind = form.control(control).kind;
      // Only the form itself, a picture box or a label can start a drag.
      draggable_place = kind == ControlKind::picture_box || kind == ControlKind::label ||
                        kind == ControlKind::transparent_label;
    }
    raise(form, control, Event::left_button_pressed);
    // The drag happens only if the pressed handlers left the form loaded and its window is
    // draggable.
    moves = draggable_place && is_loaded(form) && window(form).draggable;
  });
  return moves;
}

void Toolkit::activate(Form& form) {
  run_on_ui([&] {
    if (!is_loaded(form)) return;
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      // first_activated is raised once per loaded form, which is tracked by address in activated_.
      if (std::find(activated_.begin(), activated_.end(), &form) == activated_.end()) {
        activated_.push_back(&form);
        first = true;
      }
    }
    if (first) raise(form, "", Event::first_activated);
    // Checked again because a first_activated handler may have destroyed the form.
    if (is_loaded(form)) raise(form, "", Event::activated);
  });
}

void Toolkit::deactivate(Form& form) {
  run_on_ui([&] {
    if (is_loaded(form)) raise(form, "", Event::deactivated);
  });
}

void Toolkit::focus(Form& form) {
  run_on_ui([&] {
    if (is_loaded(form)) raise(form, "", Event::got_focus);
  });
}

void Toolkit::window_moved(Form& form, int left, int top) {
  run_on_ui([&] {
    if (!is_loaded(form)) return;
    {
      std::lock_guard lock(mutex_);
      form.window().left = left;
      form.window().top = top;
    }
    // A move made by the person bumps revision_ but sends no report through changed, unlike
    // move_window.
    revision_.fetch_add(1, std::memory_order_acq_rel);
    raise(form, "", Event::position_changed);
  });
}

void Toolkit::window_state_changed(Form& form, WindowState state) {
  run_on_ui([&] {
    if (!is_loaded(form)) return;
    {
      std::lock_guard lock(mutex_);
      form.window().state = state;
    }
    revision_.fetch_add(1, std::memory_order_acq_rel);
    raise(form, "", Event::position_changed);
  });
}

void Toolkit::escape(Form& form) {
  run_on_ui([&] {
    // Escape closes only windows marked closed_by_escape.
    if (is_loaded(form) && window(form).closed_by_escape) destroy(form);
  });
}

void Toolkit::close_requested(Form& form) {
  run_on_ui([&] {
    if (!is_loaded(form)) return;
    std::string control = window(form).close_control;
    // With a close control set, a close request becomes a click on that control, and its handler
    // decides whether to destroy the form.
    if (control.empty())
      destroy(form);
    else
      raise(form, control, Event::clicked);
  });
}

// --- Ending ----------------------------------------------------------------------------------

void Toolkit::run_on_ui(const std::function<void()>& task) {
  // On the UI thread the task runs inline; from any other thread it is posted and the caller
  // blocks until it ends, so the task's references stay valid, and an exception it throws is
  // rethrown to the caller.
  if (on_ui_thread()) return task();
  std::promise<void> done;
  post([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

void Toolkit::set_exit_cleanup(std::function<void()> cleanup) {
  std::lock_guard lock(exit_mutex_);
  exit_cleanup_ = std::move(cleanup);
}

void Toolkit::exit(int code) {
  // Only the first call runs cleanup and quit; later calls return at once.
  if (exit_started_.exchange(true, std::memory_order_acq_rel)) return;
  std::function<void()> cleanup;
  {
    std::lock_guard lock(exit_mutex_);
    cleanup = std::move(exit_cleanup_);
  }
  // The cleanup is moved out under exit_mutex_ and runs without it, so a second set_exit_cleanup
  // cannot replace it mid-run.
  if (cleanup) cleanup();
  quit(code);
}

}  // namespace lumetra::ui
