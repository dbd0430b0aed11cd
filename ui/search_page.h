// The window's search by title: a window of its own, reached from the main window's title bar,
// with a box for the words, the results as sites answer, each site's status
// below them, and "下载", which puts a result's site and address on the job page.
//
// Usage: `register_search_window(toolkit, settings)` once at start-up; the main window's search
// button then loads it (`toolkit.load(window_kind::search)`). Enter in the box (or "搜索")
// starts a search on a thread of its own: the UI thread never waits for a site. Each site's
// answer rewrites the ranked results and its status line through the toolkit's writes, which
// any thread may make; a new search, or closing the window, cancels the one before.
// Double-clicking a result (the list's clicked event) or "下载" with a result selected chooses
// its site in the main window's site list, puts its address in the address box and closes the
// search window, ready for "开始采集".
//
// Threads: the handlers run on the UI thread; the searches on threads they start and join.
#pragma once

#include <chrono>
#include <memory>

#include "collect/sites.h"
#include "ui/form.h"
#include "ui/secondary_windows.h"
#include "ui/toolkit.h"

namespace lumetra::ui {

namespace search_window {
inline constexpr const char* title_bar = "图片框_标题栏";
inline constexpr const char* caption = "透明标签_标题";
inline constexpr const char* close_button = "关闭";
inline constexpr const char* body = "画板_底面";
inline constexpr const char* words_box = "编辑框_书名";
inline constexpr const char* search_button = "按钮_搜索";
inline constexpr const char* download_button = "按钮_下载";
inline constexpr const char* results = "超级列表框_结果";
inline constexpr const char* statuses = "编辑框_网站状态";
}  // namespace search_window

struct SearchPageSettings {
  SiteTable sites;
  std::chrono::milliseconds time_limit{10000};
};

std::unique_ptr<Form> make_search_form();

// Registers the kind with a factory that binds its handlers.
void register_search_window(Toolkit& toolkit, SearchPageSettings settings);

}  // namespace lumetra::ui
