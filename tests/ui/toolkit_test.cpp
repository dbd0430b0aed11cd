/*
 * Exercises the headless toolkit against a small form and the main window's initial layout. Each
 * test hands a Form to the toolkit through run_on_ui and then drives it with toolkit calls from
 * the test thread or other threads. The calls cover list rows and cells, clicks and choices that
 * raise events, the program's own writes that raise none, timers and message boxes. Handlers are
 * attached before loading, and a raw Form pointer taken before the move stays usable because the
 * toolkit keeps that same object.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "text/gbk.h"
#include "ui/headless_toolkit.h"
#include "ui/main_form.h"

namespace lumetra::ui {
namespace {

// Holds one list, edit box, combo and timer; the timer's 20 ms interval lets the ticking test see
// three ticks well inside its wait.
std::unique_ptr<Form> small_form() {
  auto form = std::make_unique<Form>("f", 100, 100);
  Control list;
  list.name = "list";
  list.kind = ControlKind::list_view;
  list.columns = {"a", "b", "c"};
  form->add(list);
  Control box;
  box.name = "box";
  box.kind = ControlKind::edit_box;
  form->add(box);
  Control combo;
  combo.name = "combo";
  combo.kind = ControlKind::combo_box;
  combo.items = {"x", "y"};
  form->add(combo);
  Control timer;
  timer.name = "timer";
  timer.kind = ControlKind::timer;
  timer.interval_ms = 20;
  form->add(timer);
  return form;
}

TEST(Toolkit, ListOperationsKeepRowsAndCells) {
  HeadlessToolkit tk;
  Form* f = nullptr;
  tk.run_on_ui([&] { f = &tk.load(small_form()); });
  EXPECT_EQ(tk.list_insert(*f, "list", 0), 0);
  EXPECT_EQ(tk.list_insert(*f, "list", 5), 1);  // past the end appends
  EXPECT_EQ(tk.list_insert(*f, "list", 0), 0);  // inserting moves the others down
  tk.list_set_cell(*f, "list", 1, 2, "link");
  // There are only three rows, so this write is dropped, and reads of missing rows give an empty
  // string rather than throwing.
  tk.list_set_cell(*f, "list", 7, 0, "ignored");
  EXPECT_EQ(tk.list_count(*f, "list"), 3);
  EXPECT_EQ(tk.list_cell(*f, "list", 1, 2), "link");
  EXPECT_EQ(tk.list_cell(*f, "list", 2, 2), "");
  EXPECT_EQ(tk.list_cell(*f, "list", 9, 0), "");
  tk.list_clear(*f, "list");
  EXPECT_EQ(tk.list_count(*f, "list"), 0);
  // Only an unknown control name throws.
  EXPECT_THROW(tk.text(*f, "no such control"), std::out_of_range);
}

TEST(Toolkit, AClickTicksACheckBoxAndADisabledControlIgnoresIt) {
  HeadlessToolkit tk;
  auto form = small_form();
  Control tick;
  tick.name = "tick";
  tick.kind = ControlKind::check_box;
  tick.selection = 0;
  form->add(tick);
  int clicks = 0;
  std::vector<int> seen;  // the box's state as its handler finds it
  Form* f = form.get();
  form->on("tick", Event::clicked, [&] {
    ++clicks;
    seen.push_back(tk.selection(*f, "tick"));
  });
  tk.run_on_ui([&] { tk.load(std::move(form)); });
  tk.click(*f, "tick");
  tk.click(*f, "tick");
  // The box flips before its handler runs, so the first click's handler reads 1 and the second's
  // reads 0.
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));
  tk.set_enabled(*f, "tick", false);
  // While disabled, a click neither flips the box nor calls the handler, so clicks stays at 2.
  tk.click(*f, "tick");
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(tk.selection(*f, "tick"), 0);
  EXPECT_FALSE(tk.snapshot(*f, "tick").enabled);
  tk.set_selection(*f, "tick", 1);  // a program's own write, as the timer's state comes in
  EXPECT_EQ(tk.selection(*f, "tick"), 1);
  tk.copy_to_clipboard("http://例子/1/");
  EXPECT_EQ(tk.clipboard(), "http://例子/1/");
}

TEST(Toolkit, WritesFromManyThreadsAreSeenAtOnce) {
  HeadlessToolkit tk;
  Form* f = nullptr;
  tk.run_on_ui([&] { f = &tk.load(small_form()); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // Count and insert are separate calls, so two threads may aim at the same end row; each
        // insert still adds one row, giving 8 × 100 = 800.
        int row = tk.list_insert(*f, "list", tk.list_count(*f, "list"));
        tk.list_set_cell(*f, "list", row, 0, std::to_string(t));
        tk.set_text(*f, "box", std::to_string(i));
        EXPECT_FALSE(tk.text(*f, "box").empty());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(tk.list_count(*f, "list"), 800);
  // Every thread's last write is "99", so the box holds it whichever thread finishes last.
  EXPECT_EQ(tk.text(*f, "box"), "99");
}

TEST(HeadlessToolkit, RunsEventsOnItsUiThread) {
  HeadlessToolkit tk;
  auto form = small_form();
  std::atomic<int> ticks{0}, selected{0};
  std::atomic<bool> created_on_ui{false}, tick_on_ui{true};
  form->on("", Event::created, [&] { created_on_ui = tk.on_ui_thread(); });
  form->on("timer", Event::timer, [&] {
    if (!tk.on_ui_thread()) tick_on_ui = false;
    ++ticks;
  });
  form->on("combo", Event::item_selected, [&] { ++selected; });
  Form* f = nullptr;
  tk.run_on_ui([&] { f = &tk.load(std::move(form)); });
  // The created handler fires during load, inside run_on_ui, so it has already run here.
  EXPECT_TRUE(created_on_ui);

  tk.set_selection(*f, "combo", 1);  // the program's own selection raises nothing
  EXPECT_EQ(selected, 0);
  tk.choose(*f, "combo", 0);  // a person's does
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(tk.selection(*f, "combo"), 0);
  tk.set_selection(*f, "combo", 7);
  // Seven is past the combo's two items, which leaves nothing selected.
  EXPECT_EQ(tk.selection(*f, "combo"), -1);

  // Waits at most 200 × 10 ms = 2 s for three ticks.
  for (int i = 0; i < 200 && ticks < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(tick_on_ui);

  // The message is raised from another thread, then waited for up to a second.
  std::thread([&] { tk.message_box("done"); }).join();
  EXPECT_TRUE(tk.wait_for_messages(1, std::chrono::seconds(1)));
  EXPECT_EQ(tk.messages(), std::vector<Text>{"done"});
}

TEST(MainForm, HoldsTheWindowsControlsInTheirInitialState) {
  // The names are passed unsorted, so the assertion shows the combo sorts them.
  auto form = make_main_form({gbk<"阅读悦">(), gbk<"笔趣阁">(), gbk<"无名小说">(),
                              gbk<"顶点小说">(), gbk<"恋上你看书">()});
  const Control& sites = form->control("组合框1");
  // Sorted by the code page's bytes, which for these names is the order of their readings.
  EXPECT_EQ(sites.items, (std::vector<Text>{gbk<"笔趣阁">(), gbk<"顶点小说">(), gbk<"恋上你看书">(),
                                            gbk<"无名小说">(), gbk<"阅读悦">()}));
  EXPECT_EQ(form->control("超级按钮_采集").text, gbk<"开始采集">());
  EXPECT_FALSE(form->control("透明标签3").visible);
  EXPECT_FALSE(form->control("透明标签4").visible);
  EXPECT_EQ(form->control("超级列表框_章节列表").columns.size(), 3u);
  EXPECT_EQ(form->control("时钟1").interval_ms, 500);
  EXPECT_TRUE(form->control("高级选择夹1").headers_hidden);
  // Streaming the name tags a failure with the missing control.
  for (const char* name : {"编辑框_章节左侧", "编辑框_章节右侧", "编辑框_正文", "透明标签2"})
    EXPECT_TRUE(form->has(name)) << name;
}

}  // namespace
}  // namespace lumetra::ui
