// The search window's handlers over the headless toolkit, against rule sites on 127.0.0.1: the
// results as sites answer while a silent one is still awaited, each site's status line, and a
// result taken onto the job page.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rules/rules.h"
#include "tests/support/http_server.h"
#include "text/gbk.h"
#include "ui/headless_toolkit.h"
#include "ui/main_form.h"
#include "ui/main_names.h"
#include "ui/main_window.h"
#include "ui/search_page.h"

namespace lumetra::ui {
namespace {
using namespace std::chrono_literals;
using lumetra::testing::HttpRequest;
using lumetra::testing::HttpResponse;
using lumetra::testing::HttpServer;
namespace names = search_window;

Site search_site(const std::string& name, const std::string& base) {
  const std::string file =
      "name = \"" + name + "\"\nhost = \"" + base.substr(7) +
      "\"\n[catalog]\npattern = '<dd><a href=\"([^\"]+)\">([^<]*)</a></dd>'\n"
      "title = '<h1>([^<]+)</h1>'\n[chapter]\nstart = '<div>'\nend = '</div>'\n"
      "[search]\nurl = \"" +
      base +
      "/search?q={key}\"\npattern = '<li><a href=\"([^\"]+)\">([^<]+)</a><b>([^<]*)</b></li>'\n"
      "link = 1\ntitle = 2\nauthor = 3\n";
  std::vector<RuleProblem> problems;
  std::optional<Site> site = parse_rule_file(file, name + ".toml", problems);
  EXPECT_TRUE(site);
  return site.value_or(Site{});
}

// Polls the form's state, as a person watches the window.
template <typename F>
bool eventually(F done) {
  // Tries up to 500 times, 10 ms apart, which is about five seconds. It checks once more at the
  // end, so a condition met at the very last moment still counts.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class SearchPage : public ::testing::Test {
 protected:
  // found answers every request with one GBK result. silent never answers, so its part of a search
  // stays pending.
  SearchPage()
      : found([](const HttpRequest&) {
          return HttpResponse{.body = utf8_to_gbk("<li><a href=\"/book/7/\">斗破苍穹</a>"
                                                  "<b>天蚕土豆</b></li>")};
        }),
        silent([](const HttpRequest&) { return HttpResponse{.never_answer = true}; }) {
    // Both test sites are appended after the built-in ones. So entries[site_count] is the first of
    // them, 甲站, which is where the main window's second list begins.
    SiteTable sites = built_in_sites();
    sites.sites.push_back(search_site("甲站", found.base_url()));
    sites.sites.push_back(search_site("静站", silent.base_url()));
    entries = sites.entries();
    register_search_window(tk, {.sites = sites, .time_limit = 5s});
    tk.register_window(window_kind::main, [&] {
      std::vector<Text> built_in(entries.begin(), entries.begin() + site_count);
      auto form = make_main_form(built_in, {entries.begin() + site_count, entries.end()});
      bind_main_window(tk, *form, {});
      return form;
    });
    // Loading the main window and finding the search window both run on the UI thread. The click
    // on the main window's search button opens the search window between them.
    tk.run_on_ui([&] { main = &tk.load(window_kind::main); });
    tk.click(*main, main_window::search_button);
    tk.run_on_ui([&] { search = tk.find(window_kind::search); });
  }
  // One test closes the search window itself and clears search, so the destructor checks for it
  // before destroying.
  ~SearchPage() override {
    tk.run_on_ui([&] {
      if (search && tk.is_loaded(*search)) tk.destroy(*search);
      tk.destroy(*main);
    });
  }

  std::string statuses() { return gbk_to_utf8(tk.text(*search, names::statuses)); }

  // Declared before tk, the servers are destroyed after it, so they are still up while tk is torn
  // down.
  HttpServer found, silent;
  std::vector<Text> entries;
  HeadlessToolkit tk;
  Form* main = nullptr;
  Form* search = nullptr;
};

TEST_F(SearchPage, ResultsShowAsSitesAnswerAndADoubleClickPutsOneOnTheJobPage) {
  ASSERT_NE(search, nullptr);
  tk.type_text(*search, names::words_box, "斗破苍穹");
  tk.click(*search, names::words_box);  // Enter
  // The answering site's result shows while the silent one is still awaited.
  ASSERT_TRUE(eventually([&] { return tk.list_count(*search, names::results) == 1; }));
  // Each status line names the site with its host and port, cut from the base URL the same way
  // search_site does.
  EXPECT_NE(statuses().find("甲站（" + found.base_url().substr(7) + "）：1 个结果"),
            std::string::npos)
      << statuses();
  EXPECT_NE(statuses().find("静站（" + silent.base_url().substr(7) + "）：等待应答……"),
            std::string::npos)
      << statuses();
  EXPECT_EQ(gbk_to_utf8(tk.list_cell(*search, names::results, 0, 0)), "斗破苍穹");
  EXPECT_EQ(gbk_to_utf8(tk.list_cell(*search, names::results, 0, 1)), "天蚕土豆");
  EXPECT_EQ(tk.list_cell(*search, names::results, 0, 4), found.base_url() + "/book/7/");

  // Choosing the row and then clicking the results list acts as a double-click. The main window
  // must then hold the result's address and select the first added site.
  tk.choose(*search, names::results, 0);
  tk.click(*search, names::results);  // a double-click on the row
  EXPECT_EQ(tk.text(*main, main_window::address_box), found.base_url() + "/book/7/");
  const int chosen = tk.selection(*main, main_window::site_list);
  ASSERT_GE(chosen, 0);
  EXPECT_EQ(tk.snapshot(*main, main_window::site_list).items[static_cast<std::size_t>(chosen)],
            entries[site_count]);
  // The search window closed, its search cancelled: nothing waits for the silent site.
  tk.run_on_ui([] {});
  EXPECT_EQ(tk.find(window_kind::search), nullptr);
  // Cleared so the fixture's destructor does not touch the closed window.
  search = nullptr;
}

// With no words the search sends no request and asks for a title. Download with no row chosen
// leaves the address empty and the search window open.
TEST_F(SearchPage, NoWordsSearchesNothingAndDownloadWithoutASelectionDoesNothing) {
  ASSERT_NE(search, nullptr);
  tk.click(*search, names::search_button);
  EXPECT_EQ(statuses(), "请输入书名。");
  EXPECT_EQ(found.request_count(), 0);
  tk.click(*search, names::download_button);
  EXPECT_EQ(tk.text(*main, main_window::address_box), "");
  EXPECT_NE(tk.find(window_kind::search), nullptr);
}

}  // namespace
}  // namespace lumetra::ui
