// Ending the program through the exit confirmation's 确定, in a child process: the exit code is
// 0, the clean-up runs once even when two threads ask to exit, and a running job does not hold
// the program open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/start.h"
#include "tests/collect/job_fixture.h"
#include "tests/collect/site_pages.h"
#include "tests/collect/site_server.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qt/qt_wait.h"
#include "text/gbk.h"
#include "ui/main_names.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/secondary_windows.h"
#include "ui/shelf_page.h"

namespace lumetra::ui::qt {
namespace {

namespace names = main_window;
using lumetra::testing::wait_until;

QAbstractButton* button(QtToolkit& tk, Form& form, const char* name) {
  return tk.window_of(form)->findChild<QAbstractButton*>(QString::fromUtf8(name));
}

// Runs the program as main does, presses 关闭 and then 确定 once `ready` holds, and ends with
// the program's own exit code, saying on standard error that `start` returned (the toolkit's
// last-resort kill would end the process before). A second exit from another thread races the
// first. Message boxes are answered at once unless `real_boxes`.
[[noreturn]] void run_and_confirm(const lumetra::testing::SiteServer& server, int site,
                                  const std::string& address,
                                  std::function<bool(QtToolkit&, Form&)> ready,
                                  bool real_boxes = false, std::filesystem::path library = {}) {
  lumetra::testing::TempDir dir;
  QtToolkit tk;
  if (!real_boxes) tk.answer_message_boxes([](const Text&) {});
  StartOptions options;
  options.sites = built_in_sites();
  options.sites->sites[site].host = server.host();
  options.program_dir = dir.path();
  options.version_file = dir.path() / "ver.ini";
  options.collector.library = library;
  options.cleaned_up = [] {
    static std::atomic<int> runs{0};
    if (++runs > 1) std::_Exit(3);                                // a second clean-up
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for the race
    std::fprintf(stderr, "clean-up ran\n");
  };
  options.started = [&](Form& main) {
    QTimer::singleShot(0, [&tk, &main, site, address, ready] {
      if (!address.empty()) {
        tk.choose(main, names::site_list, site);
        tk.type_text(main, names::address_box, address);
        button(tk, main, names::start_button)->click();
      }
      wait_until([&] { return ready(tk, main); });
      button(tk, main, names::close_button)->click();
      Form* confirm = tk.find(window_kind::exit_confirmation);
      if (!confirm) std::_Exit(4);
      std::thread second([&tk] { tk.exit(0); });
      second.detach();
      button(tk, *confirm, exit_window::confirm_button)->click();
    });
  };
  const int code = start(tk, options);
  std::fprintf(stderr, "start returned\n");
  // The child ends without destructors, so its folder goes by hand.
  std::error_code ec;
  std::filesystem::remove_all(dir.path(), ec);
  std::fflush(nullptr);
  std::_Exit(code);
}

class Exit : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The clean-up ran, then `start` returned: the program ended through its event loop.
const char* const returned = "clean-up ran.*start returned";

TEST_F(Exit, ConfirmEndsWithCodeZeroAndOneCleanUp) {
  lumetra::testing::SiteServer server;
  EXPECT_EXIT(run_and_confirm(server, 0, {}, [](QtToolkit&, Form&) { return true; }),
              ::testing::ExitedWithCode(0), returned);
}

TEST_F(Exit, ARunningJobDoesNotHoldTheProgramOpen) {
  // Chapters that answer only after a minute: the job is still downloading when 确定 is pressed.
  lumetra::testing::SiteServer server;
  const auto chapters = lumetra::testing::generated_chapters(0, server.host(), 300, 200);
  server.put(lumetra::testing::catalog_path(0),
             lumetra::testing::catalog_page(0, "slow", chapters, "http://" + server.host()));
  for (const auto& c : chapters)
    server.put(lumetra::testing::chapter_path(0, c), lumetra::testing::chapter_page(0, c.raw), 0,
               std::chrono::minutes(1));
  const std::string address = server.url(lumetra::testing::catalog_path(0));
  EXPECT_EXIT(run_and_confirm(server, 0, address,
                              [](QtToolkit& tk, Form& main) {
                                // The catalog is in: the workers are then waiting.
                                return tk.visible(main, names::total_label);
                              }),
              ::testing::ExitedWithCode(0), returned);
}

TEST_F(Exit, ConfirmingWhileTheFinalMessageIsOpenEndsTheProgram) {
  // The book is written and "小说下载完成！" waits for its OK on screen when 确定 is pressed: the
  // thread that shows it is let go, and the program ends by returning from its event loop.
  lumetra::testing::SiteServer server;
  const auto chapters = lumetra::testing::sample_chapters(0, server.host());
  server.put(lumetra::testing::catalog_path(0),
             lumetra::testing::catalog_page(0, "done", chapters, "http://" + server.host()));
  for (const auto& c : chapters)
    server.put(lumetra::testing::chapter_path(0, c), lumetra::testing::chapter_page(0, c.raw));
  const std::string address = server.url(lumetra::testing::catalog_path(0));
  EXPECT_EXIT(run_and_confirm(
                  server, 0, address,
                  [](QtToolkit&, Form&) {
                    for (QWidget* w : QApplication::topLevelWidgets())
                      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                        return box->text() == QStringLiteral("小说下载完成！");
                    return false;
                  },
                  true),
              ::testing::ExitedWithCode(0), returned);
}

TEST_F(Exit, UpdatesOnTheShelfEndWithTheProgramAndLeaveTheBookWhole) {
  // The book grew by chapters that answer only after a minute: the shelf's update is still
  // fetching them when 确定 is pressed.
  lumetra::testing::SiteServer server;
  lumetra::testing::TempDir dir;
  const std::filesystem::path library = dir.path() / "library.sqlite3";
  const Text title = utf8_to_gbk("连载甲");
  server.put_book(1, title, lumetra::testing::plain_chapters(3, 200));
  {
    lumetra::testing::Job job(server, dir.path(), library);
    job.start(1, server.url(lumetra::testing::catalog_path(1)));
    ASSERT_TRUE(job.finished());
  }
  const std::filesystem::path book = dir.path() / "小说下载" / (gbk_to_utf8(title) + ".txt");
  const Text before = lumetra::testing::read_file(book);
  server.put_book(1, title, lumetra::testing::plain_chapters(40, 200), std::chrono::minutes(1));
  auto clicked = std::make_shared<bool>(false);
  EXPECT_EXIT(run_and_confirm(
                  server, 1, {},
                  [clicked](QtToolkit& tk, Form& main) {
                    if (!*clicked) {
                      *clicked = true;
                      button(tk, main, names::shelf_button)->click();
                      Form* shelf = tk.find(window_kind::shelf);
                      if (!shelf) std::_Exit(5);
                      wait_until([&] { return tk.list_count(*shelf, shelf_window::books) == 1; });
                      button(tk, *shelf, shelf_window::update_all_button)->click();
                    }
                    Form* shelf = tk.find(window_kind::shelf);
                    return shelf && tk.list_count(*shelf, shelf_window::books) == 1 &&
                           tk.list_cell(*shelf, shelf_window::books, 0, ShelfColumn::state)
                               .starts_with(gbk<"下载 ">());
                  },
                  false, library),
              ::testing::ExitedWithCode(0), returned);
  EXPECT_EQ(lumetra::testing::read_file(book), before);
}

}  // namespace
}  // namespace lumetra::ui::qt
