// The shelf in a real window on a display of its own (Xvfb, a window manager, a compositor),
// driven with the mouse through the X server: opened from the main window's title bar, 全部更新
// pressed while a job on the job page holds the download folder, against a site on 127.0.0.1
// whose book has grown. The badges, the books on disk and the job's own book are checked.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>

#include "collect/collector.h"
#include "pattern/regex.h"
#include "tests/collect/job_fixture.h"
#include "tests/shadow/desktop.h"
#include "tests/ui/qt/qt_wait.h"
#include "text/gbk.h"
#include "ui/main_form.h"
#include "ui/main_names.h"
#include "ui/main_window.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/secondary_windows.h"
#include "ui/shelf_page.h"

namespace lumetra::ui::qt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumetra::testing::wait_until;

std::string skip_reason;  // set by main when there is no X server to test against

// A click as a person makes it: the pointer comes from elsewhere, rests, then presses (a click
// is lost when the pointer already lies on the target).
void click(QWidget* widget) {
  const QPoint at = widget->mapToGlobal(widget->rect().center());
  lumetra::testing::run({"xdotool", "mousemove", "5", "5", "sleep", "0.2", "mousemove",
                         std::to_string(at.x()), std::to_string(at.y()), "sleep", "0.2", "click",
                         "1"});
}

QWidget* child(QtToolkit& tk, Form& form, const char* name) {
  return tk.window_of(form)->findChild<QWidget*>(QString::fromUtf8(name));
}

// The cell of the row whose title is `title`, as the table shows it; empty when none.
QString cell(QTableView* table, const Text& title, int column) {
  const QString wanted = QString::fromUtf8(gbk_to_utf8(title));
  for (int r = 0; r < table->model()->rowCount(); ++r)
    if (table->model()->index(r, ShelfColumn::title).data().toString() == wanted)
      return table->model()->index(r, column).data().toString();
  return {};
}

TEST(ShelfWindow, UpdateAllWithTheMouseWaitsForTheJobBesideItAndShowsTheBadges) {
  if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
  const Text grown_title = utf8_to_gbk("连载甲"), kept_title = utf8_to_gbk("完本乙");
  const Text job_title = utf8_to_gbk("新书丙");
  lumetra::testing::SiteServer server;
  lumetra::testing::TempDir dir;
  const fs::path library = dir.path() / "library.sqlite3";
  const fs::path program_dir = dir.path() / "program";
  const SiteTable sites = lumetra::testing::sites_at(server);
  // Two books already in the library, as earlier jobs left them.
  for (const auto& [site, title, count] :
       {std::tuple{1, grown_title, 3}, std::tuple{3, kept_title, 2}}) {
    server.put_book(site, title, lumetra::testing::plain_chapters(count, 200));
    lumetra::testing::Job job(server, program_dir, library);
    job.start(site, server.url(lumetra::testing::catalog_path(site)));
    ASSERT_TRUE(job.finished());
  }
  // The first has grown by three chapters; a new book's chapters come slowly, so that the
  // job on the job page still holds the folder when 全部更新 is pressed.
  server.put_book(1, grown_title, lumetra::testing::plain_chapters(6, 200));
  const auto job_chapters = lumetra::testing::sample_chapters(0, server.host());
  server.put_book(0, job_title, job_chapters, 3000ms);

  QtToolkit tk;
  std::mutex mutex;
  std::vector<Text> messages;
  tk.answer_message_boxes([&](const Text& text) {
    std::lock_guard lock(mutex);
    messages.push_back(text);
  });
  ShelfSettings settings;
  settings.library_file = library;
  settings.sites = sites;
  settings.updates.attempts.retry_delay = 10ms;
  settings.updates.folder_poll = 50ms;
  const auto updates = register_shelf_window(tk, settings);
  Regex regex;
  std::unique_ptr<Collector> collector;
  tk.register_window(window_kind::main, [&] {
    auto form = make_main_form(sites.entries());
    bind_main_window(tk, *form, {});
    CollectorOptions options;
    options.library = library;
    collector = std::make_unique<Collector>(tk, *form, sites, program_dir, regex, options);
    collector->bind();
    return form;
  });
  Form* main = &tk.load(window_kind::main);
  QWidget* window = tk.window_of(*main);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  // The job: its site and address, then 开始采集 with the mouse.
  tk.choose(*main, main_window::site_list, 0);
  tk.set_text(*main, main_window::address_box, server.url(lumetra::testing::catalog_path(0)));
  click(child(tk, *main, main_window::start_button));
  ASSERT_TRUE(wait_until([&] { return tk.visible(*main, main_window::total_label); }));

  // One click from the title bar to the shelf.
  click(child(tk, *main, main_window::shelf_button));
  ASSERT_TRUE(wait_until([&] { return tk.find(window_kind::shelf) != nullptr; }));
  Form* shelf = tk.find(window_kind::shelf);
  QWidget* shelf_window = tk.window_of(*shelf);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shelf_window));
  auto* table = shelf_window->findChild<QTableView*>(QString::fromUtf8(shelf_window::books));
  ASSERT_NE(table, nullptr);
  // The job's book is on it from the start: the job records it as it begins.
  ASSERT_TRUE(wait_until([&] { return table->model()->rowCount() == 3; }));

  click(child(tk, *shelf, shelf_window::update_all_button));
  // The grown book's folder is the job's: it waits, and says so, until the job has written.
  EXPECT_TRUE(wait_until([&] {
    return cell(table, grown_title, ShelfColumn::state) == QStringLiteral("等待下载文件夹");
  })) << cell(table, grown_title, ShelfColumn::state).toStdString();
  EXPECT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(mutex);
        return !messages.empty();
      },
      60s));
  EXPECT_TRUE(wait_until(
      [&] { return cell(table, grown_title, ShelfColumn::state) == QStringLiteral("新增 3 章"); },
      60s));
  EXPECT_TRUE(wait_until(
      [&] { return cell(table, kept_title, ShelfColumn::state) == QStringLiteral("已是最新"); }));
  EXPECT_TRUE(wait_until(
      [&] { return cell(table, grown_title, ShelfColumn::fresh) == QStringLiteral("+3"); }));
  EXPECT_EQ(cell(table, kept_title, ShelfColumn::fresh), QString());
  // The job's book, written meanwhile, shows its chapters.
  EXPECT_TRUE(wait_until([&] {
    return cell(table, job_title, ShelfColumn::chapters) == QString::number(job_chapters.size());
  }));

  const fs::path books = program_dir / "小说下载";
  EXPECT_EQ(lumetra::testing::read_file(books / (gbk_to_utf8(grown_title) + ".txt")),
            lumetra::testing::book_of(lumetra::testing::plain_chapters(6, 200)));
  EXPECT_EQ(lumetra::testing::read_file(books / (gbk_to_utf8(job_title) + ".txt")),
            lumetra::testing::book_of(job_chapters));
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().substr(0, gbk<"小说下载完成！">().size()), gbk<"小说下载完成！">());
  }

  // One click back: the shelf's × leaves the job page as it stood.
  click(child(tk, *shelf, shelf_window::close_button));
  EXPECT_TRUE(wait_until([&] { return tk.find(window_kind::shelf) == nullptr; }));
  for (const std::string& name : main->order()) {
    QWidget* w = child(tk, *main, name.c_str());
    const Control& c = main->control(name);
    if (w && c.kind != ControlKind::tab_control) {
      EXPECT_EQ(w->geometry(), QRect(c.left, c.top, c.width, c.height)) << name;
    }
  }
  updates->stop();
  tk.destroy(*main);
  collector.reset();
}

}  // namespace
}  // namespace lumetra::ui::qt

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  lumetra::testing::Desktop desktop;
  if (desktop.start(lumetra::ui::qt::skip_reason).empty()) {
    std::fprintf(stderr, "x11 shelf tests skipped: %s\n", lumetra::ui::qt::skip_reason.c_str());
    return RUN_ALL_TESTS();
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
