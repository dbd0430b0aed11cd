// The shelf's handlers over the headless toolkit, against books a job recorded from a site on
// 127.0.0.1 into a real library file: the rows, their badges and order, the filter, what each
// button does to the library and the files, and the states an update goes through.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "collect/folder_lock.h"
#include "desktop/desktop.h"
#include "tests/collect/job_fixture.h"
#include "text/gbk.h"
#include "ui/headless_toolkit.h"
#include "ui/main_form.h"
#include "ui/main_names.h"
#include "ui/main_window.h"
#include "ui/secondary_windows.h"
#include "ui/shelf_page.h"

namespace lumetra::ui {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SampleChapter;
using testing::SiteServer;
namespace names = shelf_window;

// Titles kept as GBK Text, converted back with gbk_to_utf8 wherever a path or a library lookup
// needs UTF-8.
const Text first_title = utf8_to_gbk("连载甲");
const Text second_title = utf8_to_gbk("完本乙");

std::vector<SampleChapter> chapters(int count) {
  return testing::plain_chapters(count, 300);
}

// Waits by the clock, 20 s by default, checking every 10 ms and once more when time is up.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The shelf window of a reader whose library holds what the jobs through the window recorded.
class Shelf : public ::testing::Test {
 protected:
  SiteServer server;
  testing::TempDir dir;
  // Declared after dir because their initialisers read it. Both sit in the test's temporary
  // folder, away from any real library or books.
  fs::path library_file = dir.path() / "data" / "library.sqlite3";
  fs::path program_dir = dir.path() / "program";

  // A book made by a job through the window, as a person makes it.
  void download(int site, const Text& title, const std::vector<SampleChapter>& book) {
    server.put_book(site, title, book);
    testing::Job job(server, program_dir, library_file);
    job.start(site, server.url(testing::catalog_path(site)));
    ASSERT_TRUE(job.finished());
  }
  // The text book a job writes: the 小说下载 folder under program_dir, named by the UTF-8 title; its
  // EPUB is the same path with .epub.
  fs::path book_file(const Text& title) const {
    return program_dir / "小说下载" / (gbk_to_utf8(title) + ".txt");
  }

  // The program's windows: the main one and the shelf, opened from its title-bar button.
  struct Window {
    HeadlessToolkit tk;
    std::shared_ptr<ShelfUpdates> updates;
    Form* main = nullptr;
    Form* shelf = nullptr;

    // with_timer supplies the timer state and switch exactly as the program does, which makes the
    // daily box live. Without it those settings keep their defaults.
    Window(const Shelf& test, const SiteTable& sites, bool with_timer = false) {
      ShelfSettings settings;
      settings.library_file = test.library_file;
      settings.sites = sites;
      if (with_timer) {  // as the program passes them
        settings.timer_state = update_timer_state;
        settings.switch_timer = [](bool on, std::string* why) {
          return on ? enable_update_timer("/usr/bin/lumetra", why) : disable_update_timer(why);
        };
      }
      // A 10 ms retry delay keeps updates that retry from slowing the tests.
      settings.updates.attempts.retry_delay = 10ms;
      // The updates object is returned by registration and kept here, so tests can check running()
      // and stop it.
      updates = register_shelf_window(tk, settings);
      tk.register_window(window_kind::main, [this, sites] {
        auto form = make_main_form(sites.entries());
        bind_main_window(tk, *form, {});
        return form;
      });
      tk.run_on_ui([&] { main = &tk.load(window_kind::main); });
      tk.click(*main, main_window::shelf_button);
      tk.run_on_ui([&] { shelf = tk.find(window_kind::shelf); });
    }
    // Updates are stopped first. Then, on the UI thread, the shelf is destroyed if still open,
    // since 重新下载 closes it, and the main window after it.
    ~Window() {
      updates->stop();
      tk.run_on_ui([&] {
        if (Form* s = tk.find(window_kind::shelf)) tk.destroy(*s);
        tk.destroy(*main);
      });
    }
    std::vector<std::vector<Text>> rows() const { return tk.snapshot(*shelf, names::books).rows; }
    // The row of the book with this title; -1 when none shows.
    int row_of(const Text& title) const {
      const auto r = rows();
      for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i][ShelfColumn::title] == title) return static_cast<int>(i);
      return -1;
    }
    Text cell(const Text& title, ShelfColumn column) const {
      const int row = row_of(title);
      // "(no row)" matches no expected value, so shows() keeps waiting while the book is absent.
      return row < 0 ? Text("(no row)") : rows()[row][column];
    }
    // A missing title gives -1, which is passed on to choose as it stands.
    void select(const Text& title) { tk.choose(*shelf, names::books, row_of(title)); }
    bool shows(const Text& title, ShelfColumn column, const Text& value) const {
      return eventually([&] { return cell(title, column) == value; });
    }
  };

  // Each call builds new windows over the same library file, which is how a test reopens the
  // program.
  std::unique_ptr<Window> open_shelf(bool with_timer = false) {
    return std::make_unique<Window>(*this, testing::sites_at(server), with_timer);
  }
  // Opens the library file directly, so tests can check what the buttons wrote to it.
  std::unique_ptr<Library> library() { return Library::open(library_file, nullptr); }
};

// With nothing downloaded, the line explains how books get there, and none of the four buttons
// shows a message or opens anything.
TEST_F(Shelf, AnEmptyShelfSaysHowBooksGetThere) {
  auto w = open_shelf();
  ASSERT_NE(w->shelf, nullptr);
  EXPECT_TRUE(eventually([&] {
    return w->tk.text(*w->shelf, names::line) ==
           gbk<"书架上还没有书：在主窗口下载一本书，它就会出现在这里。">();
  }));
  EXPECT_TRUE(w->rows().empty());
  // Nothing to act on: the buttons do nothing and say nothing.
  for (const char* button :
       {names::update_button, names::open_button, names::remove_button, names::update_all_button})
    w->tk.click(*w->shelf, button);
  EXPECT_TRUE(w->tk.messages().empty());
  EXPECT_TRUE(w->tk.opened().empty());
}

TEST_F(Shelf, UpdateAllShowsEachBooksStateAndBadgesThatOutliveTheWindow) {
  download(1, first_title, chapters(3));
  download(3, second_title, chapters(4));
  const Text second_before = testing::read_file(book_file(second_title));
  server.put_book(1, first_title, chapters(5));  // the first book grew by two chapters

  auto w = open_shelf();
  ASSERT_TRUE(w->shows(first_title, ShelfColumn::chapters, "3"));
  EXPECT_EQ(w->cell(first_title, ShelfColumn::fresh), "");  // a job's chapters are not new
  EXPECT_EQ(w->cell(first_title, ShelfColumn::updated), gbk<"刚刚">());
  EXPECT_TRUE(eventually([&] { return w->tk.text(*w->shelf, names::line) == gbk<"共 2 本书">(); }));

  // On update all, the first book gains two chapters and the second none. The state, the chapter
  // count and the +2 badge must each then come through.
  w->tk.click(*w->shelf, names::update_all_button);
  EXPECT_TRUE(w->shows(first_title, ShelfColumn::state, gbk<"新增 2 章">()));
  EXPECT_TRUE(w->shows(second_title, ShelfColumn::state, gbk<"已是最新">()));
  // The counts come from the library once the update is written.
  EXPECT_TRUE(w->shows(first_title, ShelfColumn::chapters, "5"));
  EXPECT_TRUE(w->shows(first_title, ShelfColumn::fresh, "+2"));
  EXPECT_EQ(w->cell(second_title, ShelfColumn::fresh), "");
  // The book with the newest chapters comes first.
  EXPECT_EQ(w->row_of(first_title), 0);
  // The first book's file must now equal a five-chapter book, and the second's must be unchanged
  // byte for byte.
  EXPECT_EQ(testing::read_file(book_file(first_title)), testing::book_of(chapters(5)));
  EXPECT_EQ(testing::read_file(book_file(second_title)), second_before);
  EXPECT_FALSE(w->updates->running());
  // Destroying the windows and opening new ones shows the +2 badge is read back from the library
  // file. The state column, by contrast, starts empty.
  w.reset();

  // A new program (the library file as it stands) shows the same badge.
  auto again = open_shelf();
  EXPECT_TRUE(again->shows(first_title, ShelfColumn::fresh, "+2"));
  EXPECT_EQ(again->cell(first_title, ShelfColumn::state), "");
  again->select(first_title);
  again->tk.click(*again->shelf, names::mark_read_button);
  EXPECT_TRUE(again->shows(first_title, ShelfColumn::fresh, ""));
  // Mark read must reach the library itself, which records 0 fresh chapters for its first shelf
  // entry.
  EXPECT_EQ(library()->shelf().value().front().fresh, 0);
}

// Each typed text replaces the filter. Surrounding spaces are ignored, empty text shows every
// book, and a site's name matches too. Row order is not tested, since both title lists are sorted
// before comparing.
TEST_F(Shelf, TheFilterKeepsTheBooksWhoseTitleOrSiteHasTheWords) {
  download(1, first_title, chapters(2));
  download(3, second_title, chapters(2));
  auto w = open_shelf();
  ASSERT_TRUE(eventually([&] { return w->rows().size() == 2; }));
  const Text site3 = testing::sites_at(server).sites[3].name;
  const struct {
    const char* typed;
    std::vector<Text> shown;
  } cases[] = {
      {"连载", {first_title}},
      {"  完本乙 ", {second_title}},
      {"", {first_title, second_title}},
      {"没有这本", {}},
  };
  for (const auto& c : cases) {
    w->tk.type_text(*w->shelf, names::filter_box, c.typed);
    EXPECT_TRUE(eventually([&] {
      std::vector<Text> titles;
      for (const auto& row : w->rows()) titles.push_back(row[ShelfColumn::title]);
      std::sort(titles.begin(), titles.end());
      std::vector<Text> wanted = c.shown;
      std::sort(wanted.begin(), wanted.end());
      return titles == wanted;
    })) << c.typed;
  }
  // After the last case the line quotes the words that matched nothing.
  EXPECT_TRUE(eventually([&] {
    return w->tk.text(*w->shelf, names::line) ==
           gbk<"没有书名或网站含有“">() + utf8_to_gbk("没有这本") + gbk<"”的书。">();
  }));
  // The third site's name, typed in UTF-8, leaves only the book from that site.
  w->tk.type_text(*w->shelf, names::filter_box, gbk_to_utf8(site3));
  EXPECT_TRUE(eventually(
      [&] { return w->rows().size() == 1 && w->rows()[0][ShelfColumn::site] == site3; }));
}

TEST_F(Shelf, EachActionOnTheSelectedBook) {
  download(1, first_title, chapters(3));
  download(3, second_title, chapters(2));
  auto w = open_shelf();
  ASSERT_TRUE(eventually([&] { return w->rows().size() == 2; }));
  const LibraryBook first = library()->find_books(gbk_to_utf8(first_title)).at(0);

  w->select(first_title);
  w->tk.click(*w->shelf, names::open_folder_button);
  w->tk.click(*w->shelf, names::copy_address_button);
  w->tk.click(*w->shelf, names::open_button);
  // opened() lists what the toolkit was asked to open, in order: the folder, then the EPUB while
  // one exists. Copy address puts the catalog address on the clipboard.
  EXPECT_EQ(w->tk.opened(), (std::vector<std::string>{first.folder, first.epub_path}));
  EXPECT_EQ(w->tk.clipboard(), gbk_to_utf8(first.catalog_address));

  // Without its EPUB, the text book is what opens.
  fs::remove(first.epub_path);
  // With the EPUB gone, open falls back to the text book.
  w->tk.click(*w->shelf, names::open_button);
  EXPECT_EQ(w->tk.opened().back(), first.book_path);

  // 重新下载: the book's site and address on the job page, the shelf closed.
  w->tk.click(*w->shelf, names::download_again_button);
  // The main window's site list selects 1, the site the first book was downloaded from.
  EXPECT_EQ(w->tk.selection(*w->main, main_window::site_list), 1);
  EXPECT_EQ(w->tk.text(*w->main, main_window::address_box), first.catalog_address);
  EXPECT_EQ(w->tk.find(window_kind::shelf), nullptr);
}

// Removal asks first. Cancel changes nothing; confirm drops the book from shelf and library but
// keeps its files; ticking delete_files before confirming deletes both files too.
TEST_F(Shelf, RemovalAsksAndKeepsTheFilesUnlessTicked) {
  download(1, first_title, chapters(2));
  download(3, second_title, chapters(2));
  auto w = open_shelf();
  ASSERT_TRUE(eventually([&] { return w->rows().size() == 2; }));
  namespace rm = shelf_remove_window;
  auto ask = [&](const Text& title) {
    w->select(title);
    w->tk.click(*w->shelf, names::remove_button);
    Form* form = nullptr;
    // The confirmation window is found by its title on the UI thread; ask returns null if none
    // opened.
    w->tk.run_on_ui([&] { form = w->tk.find("从书架移除"); });
    return form;
  };

  Form* question = ask(first_title);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(w->tk.text(*question, rm::question),
            gbk<"从书架移除《">() + first_title + gbk<"》？">());
  w->tk.click(*question, rm::cancel_button);  // a change of mind changes nothing
  EXPECT_EQ(library()->books().size(), 2u);

  question = ask(first_title);
  w->tk.click(*question, rm::confirm_button);
  EXPECT_TRUE(eventually([&] { return w->rows().size() == 1; }));
  EXPECT_EQ(w->row_of(first_title), -1);
  EXPECT_EQ(library()->find_books(gbk_to_utf8(first_title)).size(), 0u);
  EXPECT_TRUE(fs::exists(book_file(first_title)));
  EXPECT_TRUE(fs::exists(fs::path(book_file(first_title)).replace_extension(".epub")));

  question = ask(second_title);
  // Ticking delete_files before confirming removes this book's .txt and .epub. The first book's
  // file must still be there.
  w->tk.click(*question, rm::delete_files);
  w->tk.click(*question, rm::confirm_button);
  EXPECT_TRUE(eventually([&] { return w->rows().empty(); }));
  EXPECT_TRUE(library()->books().empty());
  EXPECT_FALSE(fs::exists(book_file(second_title)));
  EXPECT_FALSE(fs::exists(fs::path(book_file(second_title)).replace_extension(".epub")));
  EXPECT_TRUE(fs::exists(book_file(first_title)));
}

// Both files are removed before the shelf opens, so the state reads 文件不在. An update with no new
// chapters must write the text book and the EPUB again.
TEST_F(Shelf, MissingFilesAreSaidAndTheUpdateWritesThemAgain) {
  download(1, first_title, chapters(3));
  fs::remove(book_file(first_title));
  fs::remove(fs::path(book_file(first_title)).replace_extension(".epub"));
  auto w = open_shelf();
  ASSERT_TRUE(w->shows(first_title, ShelfColumn::state, gbk<"文件不在">()));
  w->select(first_title);
  w->tk.click(*w->shelf, names::update_button);
  EXPECT_TRUE(w->shows(first_title, ShelfColumn::state, gbk<"已是最新">()));
  EXPECT_EQ(testing::read_file(book_file(first_title)), testing::book_of(chapters(3)));
  EXPECT_TRUE(fs::exists(fs::path(book_file(first_title)).replace_extension(".epub")));
}

TEST_F(Shelf, ABookWaitsForTheFolderAJobHoldsAndStopLeavesItWhole) {
  download(1, first_title, chapters(3));
  const Text before = testing::read_file(book_file(first_title));
  auto w = open_shelf();
  ASSERT_TRUE(w->shows(first_title, ShelfColumn::chapters, "3"));

  // A job holds the download folder: the book waits, and says so, until it lets go.
  {
    // The lock on the book's folder lasts only for this block. Leaving the block releases it, and
    // the waiting update then goes on to report 已是最新.
    FolderLock held = FolderLock::try_acquire(book_file(first_title).parent_path(), "测试");
    ASSERT_TRUE(held.held());
    w->select(first_title);
    w->tk.click(*w->shelf, names::update_button);
    EXPECT_TRUE(w->shows(first_title, ShelfColumn::state, gbk<"等待下载文件夹">()));
  }
  EXPECT_TRUE(w->shows(first_title, ShelfColumn::state, gbk<"已是最新">()));

  // The site grows by chapters that answer slowly; 停止 while they come leaves the book as it
  // was, whole.
  server.put_book(1, first_title, chapters(40), 3s);
  w->tk.click(*w->shelf, names::update_all_button);
  ASSERT_TRUE(eventually(
      [&] { return w->cell(first_title, ShelfColumn::state).starts_with(gbk<"下载 ">()); }));
  w->tk.click(*w->shelf, names::stop_button);
  // Stop must end the run within 5 s. The book file, and the chapter count of 3, must stay as they
  // were before.
  EXPECT_TRUE(eventually([&] { return !w->updates->running(); }, 5s));
  EXPECT_EQ(testing::read_file(book_file(first_title)), before);
  EXPECT_TRUE(w->shows(first_title, ShelfColumn::state, gbk<"已停止">()));
  EXPECT_EQ(w->cell(first_title, ShelfColumn::chapters), "3");
}

// A stand-in for `systemctl --user` (the program $SYSTEMCTL names): a user manager that keeps
// whether the timer is enabled in a file, or none at all.
void stand_in_systemctl(const fs::path& script, bool session) {
  // Writes a shell script. With no session it fails every call with a bus error. With a session it
  // skips its first argument and answers is-system-running, is-enabled, is-active, enable and
  // disable, keeping the enabled state in a file named enabled beside the script.
  std::ofstream out(script);
  const fs::path state = script.parent_path() / "enabled";
  if (!session)
    out << "#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n";
  else
    out << "#!/bin/sh\nshift\ncase \"$1\" in\n"
        << "is-system-running) echo running ;;\n"
        << "is-enabled) cat '" << state.string() << "' 2>/dev/null || echo disabled ;;\n"
        << "is-active) echo inactive ;;\n"
        << "enable) echo enabled > '" << state.string() << "' ;;\n"
        << "disable) echo disabled > '" << state.string() << "' ;;\n"
        << "esac\nexit 0\n";
  out.close();
  // owner_all sets the execute bit, which the script needs to run as a program.
  fs::permissions(script, fs::perms::owner_all);
}

// XDG_CONFIG_HOME and SYSTEMCTL point into the temporary folder, so the timer file and the script
// are the test's own. Both are process-wide and are unset at the end.
TEST_F(Shelf, TheDailyBoxShowsWhatSystemdSaysAndSwitchesTheTimer) {
  const fs::path config = dir.path() / "config", script = dir.path() / "systemctl";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("SYSTEMCTL", script.c_str(), 1);
  const fs::path timer = config / "systemd" / "user" / "lumetra-update.timer";
  {
    // With no session the box is disabled and its tooltip says why; a click creates no timer file.
    // The block closes this window before the next one opens.
    stand_in_systemctl(script, false);
    auto w = open_shelf(true);
    EXPECT_TRUE(eventually([&] {
      return w->tk.snapshot(*w->shelf, names::daily_box)
                 .tooltip.find(gbk<"没有 systemd 用户会话">()) != Text::npos;
    }));
    EXPECT_FALSE(w->tk.snapshot(*w->shelf, names::daily_box).enabled);
    w->tk.click(*w->shelf, names::daily_box);  // disabled: nothing happens
    EXPECT_FALSE(fs::exists(timer));
  }
  stand_in_systemctl(script, true);
  auto w = open_shelf(true);
  ASSERT_TRUE(eventually([&] { return w->tk.snapshot(*w->shelf, names::daily_box).enabled; }));
  // Selection 0 is unticked and 1 ticked. Ticking enables the timer and writes its file.
  EXPECT_EQ(w->tk.selection(*w->shelf, names::daily_box), 0);
  w->tk.click(*w->shelf, names::daily_box);
  EXPECT_TRUE(eventually([&] {
    return w->tk.snapshot(*w->shelf, names::daily_box).enabled &&
           w->tk.selection(*w->shelf, names::daily_box) == 1;
  }));
  EXPECT_TRUE(fs::exists(timer));
  w.reset();
  // Asked again, not remembered: a new window finds it enabled; unticking removes it.
  w = open_shelf(true);
  ASSERT_TRUE(eventually([&] { return w->tk.selection(*w->shelf, names::daily_box) == 1; }));
  w->tk.click(*w->shelf, names::daily_box);
  EXPECT_TRUE(eventually([&] {
    return w->tk.snapshot(*w->shelf, names::daily_box).enabled &&
           w->tk.selection(*w->shelf, names::daily_box) == 0;
  }));
  EXPECT_FALSE(fs::exists(timer));
  unsetenv("SYSTEMCTL");
  unsetenv("XDG_CONFIG_HOME");
}

// time_ago(then, now) gives 刚刚 for anything under 60 s and for a future time. After that come
// whole minutes, hours and days, remainders dropped: 3*3600+5 seconds gives 3 hours. A time of 0
// gives 从未.
TEST(ShelfTime, SaysHowLongAgoInWords) {
  const std::int64_t now = 1'800'000'000;
  const struct {
    std::int64_t ago;
    const char* shown;
  } cases[] = {
      {-1, "刚刚"},          {0, "刚刚"},
      {59, "刚刚"},          {60, "1 分钟前"},
      {3599, "59 分钟前"},   {3 * 3600 + 5, "3 小时前"},
      {86400 * 2, "2 天前"}, {86400 * 29, "29 天前"},
  };
  for (const auto& c : cases) EXPECT_EQ(time_ago(now - c.ago, now), utf8_to_gbk(c.shown)) << c.ago;
  EXPECT_EQ(time_ago(0, now), utf8_to_gbk("从未"));
  EXPECT_EQ(time_ago(now - 86400 * 40, now).size(), 10u);  // a date: 2026-11-03
}

}  // namespace
}  // namespace lumetra::ui
