// The main window on real widgets: its controls, a whole job pressed through the start button
// against a site on 127.0.0.1, and a message box inside a handler while the timer goes on.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <cstdlib>

#include "collect/collector.h"
#include "tests/collect/site_pages.h"
#include "tests/collect/site_server.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/qt/qt_wait.h"
#include "text/gbk.h"
#include "ui/main_form.h"
#include "ui/main_names.h"
#include "ui/main_window.h"
#include "ui/qt/qt_text.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/qt/widgets.h"
#include "ui/secondary_windows.h"

namespace lumetra::ui::qt {
namespace {

namespace fs = std::filesystem;
namespace names = main_window;
using lumetra::testing::wait_until;

SiteTable sites_at(const lumetra::testing::SiteServer& server) {
  SiteTable t = built_in_sites();
  t.sites[0].host = server.host();
  return t;
}

// The main window on the Qt toolkit with a collector bound to it. Message boxes are answered
// through the seam and recorded.
class MainWindow : public ::testing::Test {
 protected:
  // Builds and shows the window in a fixed order: the message-box answerer first, so a box shown
  // while loading is already recorded; the secondary windows and the main form's bindings before
  // the collector binds the same form; the load last, after which the form has a widget. An empty
  // program_dir means the temporary directory; a test passes another path to make folder creation
  // fail.
  void open(fs::path program_dir = {}) {
    if (program_dir.empty()) program_dir = dir.path();
    toolkit.answer_message_boxes([this](const Text& text) {
      messages.push_back(text);
      // Called after the text is recorded, so a hook that checks messages already sees this one.
      if (on_message) on_message(text);
    });
    const SiteTable sites = sites_at(server);
    std::vector<std::string> home_pages;
    // Home pages reach the window binding converted from GBK to UTF-8; the open-site test converts
    // the same way before comparing links.
    for (const Site& site : sites.sites) home_pages.push_back(gbk_to_utf8(site.home_page));
    SecondaryWindowSettings secondary;
    // The secondary windows and the main window binding are given the same version file path under
    // the temporary directory.
    secondary.version_file = dir.path() / "ver.ini";
    register_secondary_windows(toolkit, secondary);
    auto main = make_main_form(sites.entries());
    // form is a non-owning pointer taken before main is moved into the toolkit by load.
    form = main.get();
    bind_main_window(toolkit, *form, {home_pages, dir.path() / "ver.ini"});
    // The collector gets its own table from a second sites_at call, so it targets the same local
    // host as the form's entries.
    collector = std::make_unique<Collector>(toolkit, *form, sites_at(server), program_dir, regex);
    collector->bind();
    toolkit.load(std::move(main));
    window = toolkit.window_of(*form);
    // A fatal assertion in this void helper returns only from open(); the calling test keeps
    // running with window null unless it checks.
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  // Waits for a running job to stop before destroying the collector, so its threads do not outlive
  // the window or server; a test that never called open() has no collector and skips both. The
  // wait's result is ignored, so the collector is reset even if the job is still running when the
  // wait gives up.
  void TearDown() override {
    if (collector) {
      wait_until([&] { return !collector->state().running(); });
      collector.reset();
    }
  }
  template <typename W>
  W* child(const char* name) {
    // Searches the whole widget tree under the window by object name; a missing name or a widget
    // of another type gives nullptr.
    return window->findChild<W*>(QString::fromUtf8(name));
  }
  bool got(const char* utf8) {
    // Messages are recorded in the form's GBK text, so the UTF-8 literal is converted before an
    // exact comparison; a message that merely contains the text does not match.
    return std::find(messages.begin(), messages.end(), utf8_to_gbk(utf8)) != messages.end();
  }

  // Declared first, so destroyed last: the site outlives the toolkit and the collector.
  lumetra::testing::SiteServer server;
  lumetra::testing::TempDir dir;
  QtToolkit toolkit;
  Regex regex;
  Form* form = nullptr;
  QWidget* window = nullptr;
  std::vector<Text> messages;
  std::function<void(const Text&)> on_message;
  std::unique_ptr<Collector> collector;  // last: its threads end before the rest goes
};

TEST_F(MainWindow, ShowsItsControlsWhereTheFormPutsThem) {
  open();
  EXPECT_EQ(window->size(), QSize(1000, 723));
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  struct Case {
    const char* name;
    QRect geometry;
    const char* text;
  };
  // A null text skips the text check; the empty string checks that the address box starts empty.
  for (const Case& c : {Case{names::start_button, {732, 16, 116, 30}, "开始采集"},
                        Case{names::open_site_button, {862, 16, 116, 30}, "打开网址"},
                        Case{names::site_list, {15, 20, 177, 25}, nullptr},
                        Case{names::address_box, {204, 16, 512, 32}, ""},
                        Case{names::chapter_list, {8, 66, 600, 568}, nullptr},
                        Case{names::body_pane, {616, 66, 376, 560}, nullptr},
                        Case{names::title, {40, 19, 104, 32}, "Lumetra"},
                        Case{names::close_button, {955, 20, 29, 29}, nullptr},
                        Case{names::title_bar, {0, 0, 1000, 70}, nullptr},
                        Case{names::body, {0, 70, 1000, 658}, nullptr}}) {
    SCOPED_TRACE(c.name);
    QWidget* w = child<QWidget>(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), c.geometry);
    if (!c.text) continue;
    QString shown;
    // Only push buttons, labels and line edits report text here; for any other widget shown stays
    // empty and a non-null expected text fails.
    if (auto* button = qobject_cast<QPushButton*>(w)) shown = button->text();
    if (auto* label = qobject_cast<QLabel*>(w)) shown = label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) shown = edit->text();
    EXPECT_EQ(shown, QString::fromUtf8(c.text));
  }
  EXPECT_TRUE(child<QLineEdit>(names::address_box)->font().bold());
  EXPECT_EQ(child<QLabel>(names::title)->font().pixelSize(), 16);

  // The site list: a read-only drop-down of the five sites, site 0 chosen at creation.
  auto* sites = child<QComboBox>(names::site_list);
  ASSERT_NE(sites, nullptr);
  EXPECT_FALSE(sites->isEditable());
  EXPECT_EQ(sites->count(), 5);
  // Waited for, so choosing site 0 may happen after the window is first exposed.
  ASSERT_TRUE(wait_until([&] { return sites->currentIndex() == 0; }));
  EXPECT_TRUE(sites->currentText().startsWith(QStringLiteral("笔趣阁（")));

  auto* list = child<QTableView>(names::chapter_list);
  QStringList captions;
  // Reads the three horizontal captions through the model, as the header shows them.
  for (int i = 0; i < 3; ++i) captions << list->model()->headerData(i, Qt::Horizontal).toString();
  EXPECT_EQ(captions, (QStringList{QStringLiteral("章节名称"), QStringLiteral("下载状态"),
                                   QStringLiteral("链接")}));
  EXPECT_EQ(list->horizontalHeader()->sectionSize(0), 200);
  EXPECT_EQ(list->horizontalHeader()->sectionSize(1), 100);
  // The last column gives up what the list's frame takes: no horizontal bar at rest.
  EXPECT_EQ(list->horizontalHeader()->sectionSize(2), list->viewport()->width() - 300);
  // Worked number: the list is 600 wide and the first two columns take 300, so the last keeps 300
  // less what the frame takes, at least 290.
  EXPECT_GE(list->horizontalHeader()->sectionSize(2), 290);
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  // Rows keep a fixed height; the vertical header cannot resize them.
  EXPECT_EQ(list->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

  EXPECT_NE(child<QPlainTextEdit>(names::body_pane), nullptr);  // the multi-line pane
  auto* tabs = child<QTabWidget>(names::tabs);
  // The tab bar is not shown, and page 0 is the one in front at start.
  EXPECT_FALSE(tabs->tabBar()->isVisible());
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_FALSE(child<QLabel>(names::total_label)->isVisible());  // hidden until a catalog
  EXPECT_FALSE(child<QLabel>(names::downloaded_label)->isVisible());
  // Only when LUMETRA_GRAB_DIR is set is a picture of the window saved there.
  if (const char* out = std::getenv("LUMETRA_GRAB_DIR"))
    window->grab().save(QString::fromUtf8(out) + QStringLiteral("/main.png"));
}

TEST_F(MainWindow, TheSiteListCutsItsEntryWithAnEllipsisAndOpensAsWideAsItsLongest) {
  open();
  // The cast reaches the program's DropDown for shown_text(); a plain combo box would give nullptr
  // and end the test.
  auto* sites = dynamic_cast<DropDown*>(child<QComboBox>(names::site_list));
  ASSERT_NE(sites, nullptr);
  EXPECT_EQ(sites->width(), 177);  // the closed box keeps the form's width
  int widest = 0;
  for (int i = 0; i < sites->count(); ++i) {
    sites->setCurrentIndex(i);
    // shown_text() reflects the entry just made current, as the closed box draws it.
    const QString entry = sites->itemText(i), shown = sites->shown_text();
    widest = std::max(widest, sites->fontMetrics().horizontalAdvance(entry));
    // Cut, never mid-character: the start of the entry, then "…".
    EXPECT_TRUE(shown == entry ||
                (shown.endsWith(QChar(0x2026)) && entry.startsWith(shown.chopped(1))))
        << shown.toStdString();
    // The shown text must fit in the width less 22: for the 177-wide box, at most 155 pixels.
    EXPECT_LE(sites->fontMetrics().horizontalAdvance(shown), sites->width() - 22) << i;
  }
  // After the loop the last entry is current, and it too is cut.
  EXPECT_TRUE(sites->shown_text().endsWith(QChar(0x2026)));  // every host is long: cut
  sites->showPopup();
  QWidget* list = sites->view();
  ASSERT_TRUE(wait_until([&] { return list->isVisible(); }));
  // The open list is at least as wide as the widest entry measured above, so no entry is cut
  // there.
  EXPECT_GE(list->width(), widest);
  sites->hidePopup();
}

TEST_F(MainWindow, TheChapterListShowsNoHorizontalBarWhileItsColumnsFit) {
  open();
  auto* list = child<QTableView>(names::chapter_list);
  QHeaderView* header = list->horizontalHeader();
  // Holds when no horizontal bar shows and the last column exactly fills what the viewport leaves
  // after the 200 and 100 columns.
  auto fitted = [&] {
    return !list->horizontalScrollBar()->isVisible() &&
           header->sectionSize(2) == list->viewport()->width() - 300;
  };
  // Rows enough for the vertical bar: the last column gives up what the bar takes.
  for (int i = 0; i < 100; ++i) toolkit.list_insert(*form, names::chapter_list, -1);
  ASSERT_TRUE(wait_until([&] { return list->verticalScrollBar()->isVisible() && fitted(); }));
  // Kept to check that clearing the list gives the width back.
  const int narrowed = header->sectionSize(2);
  EXPECT_EQ(header->sectionSize(0), 200);
  EXPECT_EQ(header->sectionSize(1), 100);
  // And takes it back when the bar goes.
  toolkit.list_clear(*form, names::chapter_list);
  ASSERT_TRUE(wait_until([&] { return !list->verticalScrollBar()->isVisible() && fitted(); }));
  // Wider once the vertical bar goes, since the viewport grows by the bar's width.
  EXPECT_GT(header->sectionSize(2), narrowed);
  // Columns that no longer fit get a horizontal bar.
  header->resizeSection(0, 500);
  EXPECT_TRUE(wait_until([&] { return list->horizontalScrollBar()->isVisible(); }));
}

TEST_F(MainWindow, StartButtonRunsAJobIntoTheList) {
  // Sixty chapters for site 0 on the local host, matching the 60 rows checked after the job.
  const auto chapters = lumetra::testing::generated_chapters(0, server.host(), 60, 400);
  // The catalog and every chapter page are served before open(), so no page the job asks for is
  // missing.
  server.put(
      lumetra::testing::catalog_path(0),
      lumetra::testing::catalog_page(0, gbk<"测试之书">(), chapters, "http://" + server.host()));
  for (const auto& c : chapters)
    server.put(lumetra::testing::chapter_path(0, c), lumetra::testing::chapter_page(0, c.raw));
  open();

  auto* address = child<QLineEdit>(names::address_box);
  // Focus first, so keyClicks types into the address box as a person would.
  address->setFocus();
  QTest::keyClicks(address, QString::fromStdString(server.url(lumetra::testing::catalog_path(0))));
  QTest::mouseClick(child<QPushButton>(names::start_button), Qt::LeftButton);
  // The completion message marks the job's end; up to 60 seconds are allowed for the 60 chapter
  // fetches.
  ASSERT_TRUE(wait_until([&] { return got("小说下载完成！"); }, std::chrono::seconds(60)));

  QAbstractItemModel* rows = child<QTableView>(names::chapter_list)->model();
  // Counts rows whose second column shows the finished status.
  auto done_rows = [&] {
    int done = 0;
    for (int row = 0; row < rows->rowCount(); ++row)
      done += rows->data(rows->index(row, 1)).toString() == QStringLiteral("下载完成");
    return done;
  };
  // Row count and statuses are waited for rather than read at once after the message.
  EXPECT_TRUE(wait_until([&] { return rows->rowCount() == 60 && done_rows() == 60; }));
  EXPECT_EQ(done_rows(), 60);
  // The first row holds the first chapter's title, so rows follow catalog order.
  EXPECT_EQ(rows->data(rows->index(0, 0)).toString(), to_qstring(chapters[0].title));
  // The counters and the pane catch up at the window's next refresh (the pane at its own pace).
  EXPECT_TRUE(wait_until([&] {
    return child<QLabel>(names::downloaded_label)->text().contains(QStringLiteral("60")) &&
           !child<QPlainTextEdit>(names::body_pane)->toPlainText().isEmpty();
  }));
  EXPECT_TRUE(child<QLabel>(names::total_label)->isVisible());
  // The collector names the book file from the catalog's title; it exists once the job has
  // finished.
  EXPECT_TRUE(fs::exists(collector->book_file(gbk<"测试之书">())));
  if (const char* out = std::getenv("LUMETRA_GRAB_DIR"))
    window->grab().save(QString::fromUtf8(out) + QStringLiteral("/main-after.png"));
}

TEST_F(MainWindow, AMessageBoxInsideAHandlerLetsTheTimerRun) {
  // The program's directory is a file, so the download folder cannot be made and the start
  // button's handler shows "目录操作失败！" while it runs. The box is a nested event loop: the
  // timer's handler must run meanwhile, with nothing held by the handler that waits.
  lumetra::testing::write_file(dir.path() / "not a folder", "x");
  bool ticked_inside = false;
  // Runs while the box is being answered: waits up to five seconds for the running label to get
  // text, which the test takes as the timer having fired during the box.
  on_message = [&](const Text&) {
    ticked_inside = wait_until([&] { return !toolkit.text(*form, names::running_label).empty(); },
                               std::chrono::seconds(5));
  };
  open(dir.path() / "not a folder");
  QTest::mouseClick(child<QPushButton>(names::start_button), Qt::LeftButton);
  // Checked without waiting, since the box is shown and answered within the click's handler.
  ASSERT_TRUE(got("目录操作失败！"));
  EXPECT_TRUE(ticked_inside);
}

// Receives the links that "打开网址" opens.
class Links : public QObject {
  Q_OBJECT
 public:
  // Every opened link, in the order opened.
  QStringList urls;
 public slots:
  // Called by name through QDesktopServices, so it must stay a slot.
  void open(const QUrl& url) { urls << url.toString(); }
};

TEST_F(MainWindow, OpenSiteOpensTheChosenSitesHomePage) {
  open();
  Links links;
  // Routing both schemes here keeps a browser from opening; the handlers are removed after the
  // loop.
  for (const char* scheme : {"http", "https"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &links, "open");
  auto* sites = child<QComboBox>(names::site_list);
  const SiteTable table = sites_at(server);
  for (int site = 0; site < site_count; ++site) {
    sites->setCurrentIndex(site);
    // setCurrentIndex alone does not emit activated, so the signal is emitted to reach code that
    // reacts to a user's choice.
    emit sites->activated(site);  // as a person's choice in the drop-down
    QTest::mouseClick(child<QPushButton>(names::open_site_button), Qt::LeftButton);
    // Each press adds exactly one link: after site n, n + 1 links.
    ASSERT_TRUE(wait_until([&] { return links.urls.size() == site + 1; }));
    EXPECT_EQ(links.urls.back(), QString::fromStdString(gbk_to_utf8(table.sites[site].home_page)));
  }
  for (const char* scheme : {"http", "https"})
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  EXPECT_TRUE(links.urls[1].endsWith(QLatin1Char('/')));  // site 1's address ends with "/"
  EXPECT_FALSE(links.urls[0].endsWith(QLatin1Char('/')));
}

TEST_F(MainWindow, ACloseRequestAsksFirstAndCancelKeepsTheProgram) {
  open();
  // Round 0 uses the window system's close request, round 1 the title bar's close button; both
  // must show the confirmation and survive a cancel.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 0)
      window->close();  // the desktop's close request (Alt+F4)
    else
      QTest::mouseClick(child<QWidget>(names::close_button), Qt::LeftButton);
    Form* confirm = toolkit.find(window_kind::exit_confirmation);
    ASSERT_NE(confirm, nullptr);
    QWidget* dialog = toolkit.window_of(*confirm);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    auto* question = dialog->findChild<QLabel*>(QString::fromUtf8(exit_window::question));
    EXPECT_TRUE(wait_until([&] { return question->text() == QStringLiteral("确定要退出吗？"); }));
    if (const char* out = std::getenv("LUMETRA_GRAB_DIR"))
      dialog->grab().save(QString::fromUtf8(out) + QStringLiteral("/confirm.png"));
    // The cancel area is a label over the cancel picture: a press on it closes the window.
    QTest::mousePress(dialog->findChild<QWidget*>(QString::fromUtf8(exit_window::cancel_area)),
                      Qt::LeftButton);
    // The form leaves the toolkit at once after the press, while the widget may be deleted later;
    // the QPointer turns null only when the widget object is destroyed.
    EXPECT_EQ(toolkit.find(window_kind::exit_confirmation), nullptr);
    QPointer<QWidget> gone(dialog);
    ASSERT_TRUE(wait_until([&] { return gone.isNull(); }));
    // The main window is still shown: cancel kept the program.
    EXPECT_TRUE(window->isVisible());
  }
}

TEST_F(MainWindow, TitleBarButtonsMinimiseAndOpenTheMenuWhichClosesWhenItLosesActivation) {
  open();
  QTest::mouseClick(child<QWidget>(names::menu_button), Qt::LeftButton);
  Form* menu = toolkit.find(window_kind::menu);
  ASSERT_NE(menu, nullptr);
  QWidget* menu_window = toolkit.window_of(*menu);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu_window));
  // The menu opens 860 right and 55 down from the main window's top-left corner.
  EXPECT_TRUE(wait_until([&] { return menu_window->pos() == window->pos() + QPoint(860, 55); }));
  EXPECT_TRUE(menu_window->windowFlags() & Qt::Tool);  // not in the taskbar
  if (const char* out = std::getenv("LUMETRA_GRAB_DIR"))
    menu_window->grab().save(QString::fromUtf8(out) + QStringLiteral("/menu.png"));

  // "检查更新": the message box takes the activation, and the menu goes with it.
  QTest::mouseClick(menu_window->findChild<QWidget*>(QString::fromUtf8(menu_window::check_update)),
                    Qt::LeftButton);
  // The update check's box is answered by the fixture's seam, so its text is recorded when the
  // click returns.
  EXPECT_TRUE(got("已是最新版本"));
  // The box took the activation, and the menu closed as it lost it.
  EXPECT_EQ(toolkit.find(window_kind::menu), nullptr);

  // Esc closes a new menu.
  QTest::mouseClick(child<QWidget>(names::menu_button), Qt::LeftButton);
  menu = toolkit.find(window_kind::menu);
  ASSERT_NE(menu, nullptr);
  // Esc is sent to the menu's own window.
  QTest::keyClick(toolkit.window_of(*menu), Qt::Key_Escape);
  EXPECT_EQ(toolkit.find(window_kind::menu), nullptr);

  QTest::mouseClick(child<QWidget>(names::minimize_button), Qt::LeftButton);
  EXPECT_TRUE(wait_until([&] { return window->isMinimized(); }));
  // The toolkit's view of the form's state follows the minimised widget.
  EXPECT_EQ(toolkit.window_state(*form), WindowState::minimised);
}

TEST_F(MainWindow, DraggingTheTitleBarMovesTheWindowButNotFromAnEditBox) {
  open();
  const QPoint start = window->pos();
  QWidget* bar = child<QWidget>(names::title_bar);
  // Press at (300, 30), release at (340, 50): a 40 by 20 drag that the window must follow exactly.
  QTest::mousePress(bar, Qt::LeftButton, {}, {300, 30});
  QTest::mouseMove(bar, {340, 50});
  QTest::mouseRelease(bar, Qt::LeftButton, {}, {340, 50});
  EXPECT_TRUE(wait_until([&] { return window->pos() == start + QPoint(40, 20); }));
  const Rect rect = toolkit.window_rect(*form);
  EXPECT_EQ(QPoint(rect.left, rect.top), start + QPoint(40, 20));  // the form knows it too

  QWidget* edit = child<QWidget>(names::address_box);
  QTest::mousePress(edit, Qt::LeftButton, {}, {10, 10});
  QTest::mouseMove(edit, {60, 40});
  QTest::mouseRelease(edit, Qt::LeftButton, {}, {60, 40});
  // A short pause lets any move from the drag happen before checking that the window stayed where
  // the first drag left it.
  QTest::qWait(50);
  EXPECT_EQ(window->pos(), start + QPoint(40, 20));
}

}  // namespace
}  // namespace lumetra::ui::qt

#include "main_window_test.moc"
