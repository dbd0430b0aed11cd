/*
 * Builds forms as data: `make_control` fills one control with the windows' usual font,
 * `make_titled_form` lays out the title bar, caption, close button and body canvas that a
 * secondary window shares, and `Form` keeps its controls by name and in the order added, beside
 * event handlers keyed by control name and event. A control must be added before `on` names it,
 * since `on` looks the name up and throws for one it lacks.
 */
#include "ui/form.h"

#include <stdexcept>

#include "text/gbk.h"

namespace lumetra::ui {

Control make_control(const char* name, ControlKind kind, const char* parent, int left, int top,
                     int width, int height, Text text, const char* picture) {
  Control c;
  c.name = name;
  c.kind = kind;
  c.parent = parent;
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  c.text = std::move(text);
  c.picture = picture;
  c.font = Font{"微软雅黑", 12, false};
  return c;
}

std::unique_ptr<Form> make_titled_form(const char* name, int width, int height, Text caption) {
  auto form = std::make_unique<Form>(name, width, height);
  Window& w = form->window();
  w.centred = true;
  w.in_taskbar = false;
  w.draggable = true;
  w.closed_by_escape = true;
  // Names the control added below as "关闭", so a desktop close request becomes a click on that
  // button rather than destroying the window.
  w.close_control = "关闭";
  using K = ControlKind;
  form->add(
      make_control("图片框_标题栏", K::picture_box, "", 0, 0, width, 36, {}, "confirm.title_bar"));
  form->add(make_control("透明标签_标题", K::transparent_label, "图片框_标题栏", 16, 8, 300, 24,
                         std::move(caption)));
  // For a form 400 pixels wide the button's left is 365, so the 29-pixel square ends 6 pixels
  // short of the right edge.
  Control close = make_control("关闭", K::picture_button, "图片框_标题栏", width - 35, 4, 29, 29,
                               {}, "button.close");
  close.tooltip = gbk<"关闭">();
  form->add(close);
  // The controls lie on the window, not on the canvas: buttons on a canvas take a menu's look.
  form->add(make_control("画板_底面", K::canvas, "", 0, 36, width, height - 36, {}, "main.body"));
  return form;
}

Control& Form::add(Control control) {
  std::string name = control.name;
  // The name is copied before the control is moved into the map, so the error message and `order_`
  // can still use it; a duplicate leaves the form unchanged.
  auto [it, inserted] = controls_.emplace(name, std::move(control));
  if (!inserted) throw std::logic_error("form " + name_ + " has two controls named " + name);
  order_.push_back(std::move(name));
  return it->second;
}

Control& Form::control(std::string_view name) {
  auto it = controls_.find(name);
  if (it == controls_.end())
    throw std::out_of_range("form " + name_ + " has no control " + std::string(name));
  return it->second;
}

const Control& Form::control(std::string_view name) const {
  // The non-const lookup changes nothing, so the const form reuses it and throws
  // `std::out_of_range` the same way.
  return const_cast<Form*>(this)->control(name);
}

bool Form::has(std::string_view name) const {
  return controls_.find(name) != controls_.end();
}

void Form::on(std::string_view control, Event event, std::function<void()> handler) {
  // Called only for its throw: a misspelt control name fails here, at binding. The empty name
  // stands for the window and skips the check.
  if (!control.empty()) this->control(control);  // the name must exist
  handlers_[{std::string(control), event}].push_back(std::move(handler));
}

const std::vector<std::function<void()>>* Form::handlers(std::string_view control,
                                                         Event event) const {
  // A pair with nothing bound gives nullptr rather than an empty list.
  auto it = handlers_.find({std::string(control), event});
  return it == handlers_.end() ? nullptr : &it->second;
}

}  // namespace lumetra::ui
