// The shelf: every book of the library in a window of its own, with its new chapters, and the
// updates that keep them current, reached from the main window's title bar.
//
// Usage: `register_shelf_window(toolkit, settings)` once at start-up; it returns the shelf's
// updates, which outlive the window (closing the shelf does not stop them) and which the
// program stops at exit (`ShelfUpdates::stop`: the book being written is finished, the others
// are left as they were). The main window's shelf button then loads the window
// (`toolkit.load(window_kind::shelf)`).
//
// The window reads the library's rows when it opens and again after each update; a timer on
// the UI thread brings the filter box's words and the updates' states into the list, changing
// only the cells that differ. Its buttons act on the selected row: "打开" opens the EPUB (else
// the text book) with the desktop's program and marks the book read; "重新下载" puts the book's
// site and address on the job page; "从书架移除" asks first, and deletes the files only when
// "同时删除书籍文件" is ticked.
//
// Threads: handlers run on the UI thread; updates on one thread of the shelf's own, which
// writes only the books' states (under a lock) and the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/sites.h"
#include "desktop/desktop.h"
#include "library/library.h"
#include "ui/form.h"
#include "ui/toolkit.h"
#include "update/update_all.h"

namespace lumetra::ui {

namespace shelf_window {
inline constexpr const char* title_bar = "图片框_标题栏";
inline constexpr const char* caption = "透明标签_标题";
inline constexpr const char* close_button = "关闭";
inline constexpr const char* body = "画板_底面";
inline constexpr const char* filter_box = "编辑框_筛选";
inline constexpr const char* update_button = "按钮_更新";
inline constexpr const char* update_all_button = "按钮_全部更新";
inline constexpr const char* stop_button = "按钮_停止";
inline constexpr const char* open_button = "按钮_打开";
inline constexpr const char* mark_read_button = "按钮_标为已读";
inline constexpr const char* open_folder_button = "按钮_打开文件夹";
inline constexpr const char* copy_address_button = "按钮_复制目录地址";
inline constexpr const char* download_again_button = "按钮_重新下载";
inline constexpr const char* remove_button = "按钮_从书架移除";
inline constexpr const char* books = "超级列表框_书架";
inline constexpr const char* line = "透明标签_提示";
inline constexpr const char* daily_box = "选择框_每天自动更新";
inline constexpr const char* timer = "时钟_书架";
}  // namespace shelf_window

namespace shelf_remove_window {
inline constexpr const char* title_bar = "图片框_标题栏";
inline constexpr const char* caption = "透明标签_标题";
inline constexpr const char* close_button = "关闭";
inline constexpr const char* body = "画板_底面";
inline constexpr const char* question = "透明标签2";
inline constexpr const char* delete_files = "按钮_同时删除书籍文件";
inline constexpr const char* confirm_button = "按钮_确定";
inline constexpr const char* cancel_button = "按钮_取消";
}  // namespace shelf_remove_window

// The list's columns, in order.
enum ShelfColumn { title, site, chapters, fresh, failed, placeholders, updated, state };

// "刚刚", "5 分钟前", "3 小时前", "2 天前", else the date; "从未" for 0. GBK.
Text time_ago(std::int64_t when, std::int64_t now);

struct ShelfSettings {
  std::filesystem::path library_file;
  SiteTable sites;
  UpdateAllOptions updates{.job = "Lumetra 书架"};
  // The daily timer (desktop/desktop.h's, which the program passes), asked and switched off the
  // UI thread; without them the box stays disabled.
  std::function<TimerState()> timer_state;
  std::function<bool(bool on, std::string* why)> switch_timer;
};

// The shelf's updates, which outlive its window.
class ShelfUpdates {
 public:
  virtual ~ShelfUpdates() = default;
  // Any thread. Ends the updates: books being written are finished, the others stay as they
  // were. Returns once the updates' threads have ended.
  virtual void stop() = 0;
  // Any thread. Whether books are being updated or wait for their turn.
  virtual bool running() const = 0;
};

std::unique_ptr<Form> make_shelf_form();
std::unique_ptr<Form> make_shelf_remove_form();

// Registers the shelf (`window_kind::shelf`); its removal question is a form of its own.
// `settings.library_file` empty: the program's library.
std::shared_ptr<ShelfUpdates> register_shelf_window(Toolkit& toolkit, ShelfSettings settings);

}  // namespace lumetra::ui
