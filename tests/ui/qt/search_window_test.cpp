// The search window on real widgets, offscreen, against a rule site on 127.0.0.1: words typed
// into its box and Enter pressed, the result shown in its table, and a double-click on the row
// putting the site and address on the main window's job page.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>

#include "rules/rules.h"
#include "tests/support/http_server.h"
#include "tests/ui/qt/qt_wait.h"
#include "text/gbk.h"
#include "ui/main_form.h"
#include "ui/main_names.h"
#include "ui/main_window.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/search_page.h"

namespace lumetra::ui::qt {
namespace {
using lumetra::testing::HttpRequest;
using lumetra::testing::HttpResponse;
using lumetra::testing::HttpServer;
using lumetra::testing::wait_until;

TEST(SearchWindow, EnterSearchesAndADoubleClickedResultGoesOntoTheJobPage) {
  // Every request gets the same one-result list in GBK, whatever the query.
  HttpServer site([](const HttpRequest&) {
    return HttpResponse{
        .body = utf8_to_gbk("<li><a href=\"/book/7/\">斗破苍穹</a><b>天蚕土豆</b></li>")};
  });
  const std::string base = site.base_url();
  std::vector<RuleProblem> problems;
  std::optional<Site> rule = parse_rule_file(
      "name = \"甲站\"\nhost = \"" + base.substr(7) +
          "\"\n[catalog]\npattern = '<dd><a href=\"([^\"]+)\">([^<]*)</a></dd>'\n"
          "title = '<h1>([^<]+)</h1>'\n[chapter]\nstart = '<div>'\nend = '</div>'\n"
          "[search]\nurl = \"" +
          base +
          "/s?q={key}\"\npattern = '<li><a href=\"([^\"]+)\">([^<]+)</a><b>([^<]*)</b></li>'\n"
          "link = 1\ntitle = 2\nauthor = 3\n",
      "甲站.toml", problems);
  ASSERT_TRUE(rule);
  SiteTable sites = built_in_sites();
  // Appended after the built-in sites, so the rule site's index is site_count.
  sites.sites.push_back(*rule);

  QtToolkit toolkit;
  register_search_window(toolkit, {.sites = sites});
  std::vector<Text> entries = sites.entries();
  toolkit.register_window(window_kind::main, [&] {
    // The built-in entries go in the first list, the appended rule site's entry in the second.
    auto main = make_main_form({entries.begin(), entries.begin() + site_count},
                               {entries.begin() + site_count, entries.end()});
    bind_main_window(toolkit, *main, {});
    return main;
  });
  Form* form = &toolkit.load(window_kind::main);
  QWidget* window = toolkit.window_of(*form);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  QWidget* button = window->findChild<QWidget*>(QString::fromUtf8(main_window::search_button));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->geometry(), QRect(863, 20, 29, 29));
  QTest::mouseClick(button, Qt::LeftButton);
  Form* search = toolkit.find(window_kind::search);
  ASSERT_NE(search, nullptr);
  QWidget* search_window = toolkit.window_of(*search);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(search_window));

  auto* box = search_window->findChild<QLineEdit*>(QString::fromUtf8(search_window::words_box));
  ASSERT_NE(box, nullptr);
  box->setFocus();
  // Chinese arrives through an input method, as a commit string.
  QInputMethodEvent typed;
  typed.setCommitString(QStringLiteral("斗破苍穹"));
  QCoreApplication::sendEvent(box, &typed);
  // Enter starts the search for the committed words.
  QTest::keyClick(box, Qt::Key_Return);
  auto* table = search_window->findChild<QTableView*>(QString::fromUtf8(search_window::results));
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(wait_until([&] { return table->model()->rowCount() == 1; }));
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), QStringLiteral("斗破苍穹"));
  auto* statuses =
      search_window->findChild<QPlainTextEdit*>(QString::fromUtf8(search_window::statuses));
  ASSERT_NE(statuses, nullptr);
  // The end of the search is awaited before the double-click.
  ASSERT_TRUE(
      wait_until([&] { return statuses->toPlainText().contains(QStringLiteral("搜索结束")); }));

  const QRect cell = table->visualRect(table->model()->index(0, 0));
  // A single click selects the row, then the double-click at the same point chooses it.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  auto* address = window->findChild<QLineEdit*>(QString::fromUtf8(main_window::address_box));
  ASSERT_TRUE(wait_until([&] { return !address->text().isEmpty(); }));
  // The result's link, /book/7/, joined to the server's base.
  EXPECT_EQ(address->text(), QString::fromStdString(base + "/book/7/"));
  auto* list = window->findChild<QComboBox*>(QString::fromUtf8(main_window::site_list));
  // The site list now shows the rule site's entry, at index site_count.
  EXPECT_EQ(list->currentText(), QString::fromUtf8(gbk_to_utf8(sites.entry(site_count))));
  // Choosing a result closes the search window.
  ASSERT_TRUE(wait_until([&] { return toolkit.find(window_kind::search) == nullptr; }));
  // The main form is destroyed through run_on_ui before the toolkit goes out of scope.
  toolkit.run_on_ui([&] { toolkit.destroy(*form); });
}

}  // namespace
}  // namespace lumetra::ui::qt
