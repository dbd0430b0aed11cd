/*
 * Builds the menu, exit confirmation and about forms at fixed positions, and registers a factory
 * for each that binds its handlers. All three factories share one Held copy of the settings, which
 * also supplies storage for the version text when the caller gives none. The menu closes itself
 * when it loses activation and after each of its actions. The exit confirmation exits the process
 * or closes. The about window reads the version file each time it is created and shows the version
 * on two lines.
 */
#include "ui/secondary_windows.h"

#include "text/gbk.h"
#include "ui/version_file.h"

namespace lumetra::ui {
namespace {
using K = ControlKind;

// Borderless, not in the taskbar, centred when loaded.
std::unique_ptr<Form> small_window(const char* name, int width, int height) {
  auto form = std::make_unique<Form>(name, width, height);
  Window& w = form->window();
  w.in_taskbar = false;
  w.centred = true;
  return form;
}

const Text& credits_text() {
  return gbk<"Lumetra 网络小说下载工具">();
}

}  // namespace

std::unique_ptr<Form> make_menu_form() {
  using namespace menu_window;
  auto form = small_window("菜单窗口", 100, 116);
  // Escape closes the menu, as losing activation does through the deactivated handler bound in
  // register_secondary_windows.
  form->window().closed_by_escape = true;
  form->add(make_control(border, K::shape_box, "", 0, 0, 100, 175, {}, "menu.border"));
  form->add(make_control(menu_window::body, K::canvas, "", 1, 1, 98, 119, {}, "menu.body"));
  form->add(make_control(check_update, K::button, body, 0, 5, 100, 26, gbk<"检查更新">()));
  form->add(make_control(feedback, K::button, body, 1, 31, 100, 26, gbk<"反馈建议">()));
  form->add(make_control(contact, K::button, body, 0, 57, 100, 26, gbk<"联系作者">()));
  form->add(make_control(about, K::button, body, 0, 85, 100, 26, gbk<"关于">()));
  return form;
}

std::unique_ptr<Form> make_exit_confirmation_form() {
  using namespace exit_window;
  auto form = small_window("退出确认", 360, 150);
  Window& w = form->window();
  w.topmost = true;
  w.draggable = true;
  w.close_control = close_button;
  form->add(make_control(title_bar, K::picture_box, "", 0, 0, 360, 36, {}, "confirm.title_bar"));
  form->add(make_control(caption, K::transparent_label, title_bar, 16, 8, 208, 24, gbk<"提示">()));
  Control close =
      make_control(close_button, K::picture_button, title_bar, 325, 4, 29, 29, {}, "button.close");
  close.tooltip = gbk<"关闭">();
  form->add(close);
  form->add(make_control(exit_window::body, K::canvas, "", 0, 36, 360, 114, {}, "confirm.body"));
  form->add(make_control(icon, K::picture_box, body, 32, 20, 16, 16, {}, "confirm.icon"));
  Control ask = make_control(question, K::transparent_label, body, 60, 17, 276, 54);
  ask.font.pixel_height = 14;
  form->add(ask);
  form->add(
      make_control(confirm_button, K::picture_button, body, 178, 80, 80, 26, {}, "confirm.ok"));
  form->add(
      make_control(cancel_picture, K::picture_box, body, 268, 80, 80, 26, {}, "confirm.cancel"));
  // The cancel picture only shows. This transparent label, laid over the same 80×26 rectangle,
  // takes the press, which the factory binds to closing the window.
  form->add(make_control(cancel_area, K::transparent_label, body, 268, 80, 80, 26));
  // The update button and the spare label start hidden in the confirm and cancel spots; no handler
  // in this file shows them.
  Control update = make_control(update_button, K::picture_button, body, 178, 80, 80, 26);
  update.visible = false;
  form->add(update);
  Control spare = make_control(spare_label, K::transparent_label, body, 268, 80, 80, 26);
  spare.visible = false;
  form->add(spare);
  return form;
}

std::unique_ptr<Form> make_about_form() {
  using namespace about_window;
  auto form = small_window("关于", 460, 280);
  Window& w = form->window();
  w.draggable = true;
  w.close_control = close_button;
  form->add(make_control(background, K::label, "", 1, 1, 458, 278, {}, "about.background"));
  form->add(make_control(logo, K::picture_box, "", 154, 25, 150, 150, {}, "about.logo"));
  // This text stays only until show_version replaces it when the window is created.
  Control version = make_control(version_line, K::transparent_label, "", 130, 182, 200, 24,
                                 gbk<"版本：1.0.0.0650">());
  version.font.pixel_height = 14;
  form->add(version);
  form->add(make_control(credits, K::transparent_label, "", 0, 221, 460, 24, credits_text()));
  Control close = make_control(close_button, K::button, "", 425, 9, 26, 26, gbk<"×">());
  close.font = Font{"", 16, false};
  close.tooltip = gbk<"关闭">();
  form->add(close);
  return form;
}

void check_for_update(Toolkit& toolkit, Form& menu) {
  toolkit.message_box(gbk<"已是最新版本">());
  // On a desktop the box took the activation and the menu closed itself; where it did not, the
  // menu must not stay open behind it.
  toolkit.destroy(menu);
}

void open_link_from_menu(Toolkit& toolkit, Form& menu, const std::string& link) {
  toolkit.open_in_shell(link);
  // The link is handed to the shell first, and only then is the menu destroyed.
  toolkit.destroy(menu);
}

void open_about_from_menu(Toolkit& toolkit, Form& menu) {
  toolkit.load(window_kind::about);
  toolkit.destroy(menu);
}

AboutTexts about_texts(const Text& version) {
  // For a version V, the version line is the prefix followed by V, and the credits line is the
  // credits text, a space and V.
  return {gbk<"版本：">() + version, credits_text() + " " + version};
}

void show_version(Toolkit& toolkit, Form& about, const std::filesystem::path& version_file,
                  Text& version_text) {
  using namespace about_window;
  // The version is written into the process-wide text first; both lines are then built from that
  // text.
  version_text = read_ini_value(version_file, version_section, version_key);
  const AboutTexts shown = about_texts(version_text);
  toolkit.set_text(about, credits, shown.credits);
  toolkit.set_text(about, version_line, shown.version_line);
}

void register_secondary_windows(Toolkit& toolkit, SecondaryWindowSettings settings) {
  // Held adds storage for a version text to the settings. The shared object lives as long as any
  // factory or handler that captures it.
  struct Held : SecondaryWindowSettings {
    Text own_version_text;
  };
  auto shared = std::make_shared<Held>(Held{std::move(settings), {}});
  // A caller's own text is kept. Only a null pointer is pointed at own_version_text, which lives
  // inside shared and so stays valid while the captures do.
  if (!shared->version_text) shared->version_text = &shared->own_version_text;
  Toolkit* tk = &toolkit;

  toolkit.register_window(window_kind::menu, [tk, shared] {
    using namespace menu_window;
    auto form = make_menu_form();
    Form* f = form.get();
    // Losing activation, such as through a click outside the menu, closes it.
    f->on("", Event::deactivated, [tk, f] { tk->destroy(*f); });
    f->on(check_update, Event::clicked, [tk, f] { check_for_update(*tk, *f); });
    f->on(feedback, Event::clicked,
          [tk, f, shared] { open_link_from_menu(*tk, *f, shared->links.feedback); });
    f->on(contact, Event::clicked,
          [tk, f, shared] { open_link_from_menu(*tk, *f, shared->links.contact); });
    f->on(about, Event::clicked, [tk, f] { open_about_from_menu(*tk, *f); });
    return form;
  });

  toolkit.register_window(window_kind::exit_confirmation, [tk, shared] {
    using namespace exit_window;
    auto form = make_exit_confirmation_form();
    Form* f = form.get();
    // Exits with status 0 directly from the handler; nothing is closed here first.
    f->on(confirm_button, Event::clicked, [tk] { tk->exit(0); });
    f->on(cancel_area, Event::left_button_pressed, [tk, f] { tk->destroy(*f); });
    f->on(close_button, Event::clicked, [tk, f] { tk->destroy(*f); });
    // Called for each new window after the built-in handlers are bound; an empty function adds
    // nothing.
    if (shared->extend_exit_confirmation) shared->extend_exit_confirmation(*f);
    return form;
  });

  toolkit.register_window(window_kind::about, [tk, shared] {
    using namespace about_window;
    auto form = make_about_form();
    Form* f = form.get();
    // The version is read on every creation, not once at registration, so a changed version file
    // shows at the next opening.
    f->on("", Event::created,
          [tk, f, shared] { show_version(*tk, *f, shared->version_file, *shared->version_text); });
    f->on(close_button, Event::clicked, [tk, f] { tk->destroy(*f); });
    return form;
  });
}

}  // namespace lumetra::ui
