/*
 * Builds the main window as a Form, adding each container before its children: the title bar with
 * logo, caption and five picture buttons, then the body canvas with a four-page tab control. Page
 * 1 carries the job's controls and a 500 ms timer; page 2 carries two caption-and-box pairs.
 * Parents are given by name, and a page as the tab control's name, a colon and its caption. The Qt
 * window looks up each parent only among the controls built before it, so the adding order
 * matters.
 */
#include "ui/main_form.h"

#include <algorithm>

#include "text/gbk.h"
#include "ui/main_names.h"

namespace lumetra::ui {
using namespace main_window;

std::unique_ptr<Form> make_main_form(std::vector<Text> site_entries,
                                     std::vector<Text> rule_entries) {
  using K = ControlKind;
  auto form = std::make_unique<Form>("主窗口", main_form_width, main_form_height);
  Window& w = form->window();
  w.centred = true;
  w.in_taskbar = true;
  w.minimisable = true;
  w.draggable = true;
  w.close_control = close_button;  // a close request from the desktop asks first

  form->add(make_control(title_bar, K::picture_box, "", 0, 0, 1000, 70, {}, "main.title_bar"));
  form->add(make_control(logo, K::picture_box, title_bar, -20, -3, 90, 56, {}, "main.logo"));
  // The caption lies on a picture box, so on Qt it takes the title look.
  Control caption =
      make_control(title, K::transparent_label, title_bar, 40, 19, 104, 32, "Lumetra");
  caption.font = Font{"微软雅黑", 16, true};
  form->add(caption);
  // Their tooltips are attached when the window is created.
  form->add(make_control(shelf_button, K::picture_button, title_bar, 832, 20, 29, 29, {},
                         "button.shelf"));
  form->add(make_control(search_button, K::picture_button, title_bar, 863, 20, 29, 29, {},
                         "button.search"));
  form->add(
      make_control(menu_button, K::picture_button, title_bar, 894, 20, 29, 29, {}, "button.menu"));
  form->add(make_control(minimize_button, K::picture_button, title_bar, 925, 20, 29, 29, {},
                         "button.minimise"));
  form->add(make_control(close_button, K::picture_button, title_bar, 955, 20, 29, 29, {},
                         "button.close"));
  form->add(make_control(body, K::canvas, "", 0, 70, 1000, 658, {}, "main.body"));
  Control tab_control = make_control(tabs, K::tab_control, body, 0, 0, 1000, 658);
  tab_control.pages = {"1", "2", "3", "4"};
  tab_control.headers_hidden = true;
  form->add(tab_control);

  Control sites = make_control(site_list, K::combo_box, page1, 15, 20, 177, 25);
  // Only the built-in entries are sorted; the reader's are appended unsorted after them.
  // open_home_page picks from home_pages by this list's index, so those pages must follow this
  // same order.
  std::sort(site_entries.begin(), site_entries.end());
  // The reader's sites come after the built-in ones, in the order their table gives them.
  site_entries.insert(site_entries.end(), rule_entries.begin(), rule_entries.end());
  sites.items = std::move(site_entries);
  sites.sorted = true;
  sites.editable = false;
  form->add(sites);
  Control address = make_control(address_box, K::edit_box, page1, 204, 16, 512, 32);
  address.font.bold = true;
  form->add(address);
  form->add(make_control(start_button, K::button, page1, 732, 16, 116, 30, gbk<"开始采集">()));
  form->add(make_control(start_frame, K::label, page1, 731, 15, 117, 32, {}, "main.button_frame"));
  form->add(make_control(open_site_button, K::button, page1, 862, 16, 116, 30, gbk<"打开网址">()));
  form->add(
      make_control(open_site_frame, K::label, page1, 861, 16, 117, 32, {}, "main.button_frame"));
  // The three widths add up to the list's 600. On Qt the last column gives up the vertical scroll
  // bar's room, down to the header's least section.
  Control list = make_control(chapter_list, K::list_view, page1, 8, 66, 600, 568);
  list.columns = {gbk<"章节名称">(), gbk<"下载状态">(), gbk<"链接">()};
  list.column_widths = {200, 100, 300};
  form->add(list);
  // At 560 high this is far over Qt's multi-line limit of 2 × max(font height, 12) + 8, so it
  // becomes a read-only text pane. With a 12-pixel font that limit is 32, so a 32-high box such as
  // the address box stays one line.
  form->add(make_control(body_pane, K::edit_box, page1, 616, 66, 376, 560));

  // The counters use the toolkit's default face; the two totals stay hidden until a catalog
  // has been parsed.
  auto counter = [&](const char* name, int left, int width, Text text, bool bold) {
    Control c =
        make_control(name, K::transparent_label, page1, left, 627, width, 32, std::move(text));
    c.font = Font{"", 12, bold};
    // Traced through: the two bold totals start hidden, and the plain running label starts
    // visible.
    c.visible = !bold;
    form->add(c);
  };
  counter(total_label, 8, 88, gbk<"总章节：">(), true);
  counter(downloaded_label, 116, 124, gbk<"已下载章节：">(), true);
  counter(running_label, 248, 112, {}, false);
  // On Qt no widget backs this; its QTimer fires every 500 ms and raises the timer event only
  // while the form is loaded.
  Control clock = make_control(timer, K::timer, page1, 0, 0, 0, 0);
  clock.interval_ms = 500;
  form->add(clock);

  auto page2_control = [&](const char* name, K kind, int left, int top, int width, Text text) {
    Control c = make_control(name, kind, page2, left, top, width, 32, std::move(text));
    c.font = Font{"", 12, false};
    form->add(c);
  };
  page2_control(left_caption, K::transparent_label, 25, 181, 48, gbk<"章节左侧">());
  page2_control(left_box, K::edit_box, 80, 181, 328, {});
  page2_control(right_caption, K::transparent_label, 23, 220, 50, gbk<"章节右侧">());
  page2_control(right_box, K::edit_box, 80, 221, 328, {});
  return form;
}

}  // namespace lumetra::ui
