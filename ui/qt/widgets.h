// The widgets the windows are made of where Qt's own do not draw what the forms ask for: named
// pictures, labels over pictures, picture buttons in three looks, the site list's drop-down,
// and the style sheet that gives every window one look. UI thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

#include "ui/qt/pictures.h"

namespace lumetra::ui::qt {

// The widgets' look, from the pictures' palette (message boxes share it).
QString style_sheet();
// The room left and right of a list's texts, in pixels, in its header and in its cells alike,
// so the cells line up with the captions.
inline constexpr int text_margin = 6;

// A named picture drawn at the widget's size and its screen's pixel ratio, so it stays sharp
// at any scale; drawn again only when either changes.
class PictureCache {
 public:
  const QPixmap& get(std::string_view name, const QWidget& widget, Look look = Look::normal);

 private:
  QSize size_;
  qreal ratio_ = 0;
  QPixmap pixmap_;
};

// A named picture filling the widget. A picture of one flat colour (a page's background) is
// filled with that colour, never drawn as a window-sized image.
class PictureWidget : public QWidget {
 public:
  PictureWidget(std::string name, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  QColor flat_;
  PictureCache cache_;
};

// A label, with a picture behind its text when the form gives it one (a frame, a background).
// Its text is always plain: texts from pages must never be read as markup.
class Label : public QLabel {
 public:
  Label(std::string name, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  PictureCache cache_;
};

// A button drawn by its picture in three looks: resting, under the pointer, held down.
class PictureButton : public QAbstractButton {
 public:
  PictureButton(std::string name, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* e) override;

 private:
  std::string name_;
  PictureCache cache_[3];
};

// A drop-down list with a drawn chevron in place of the style's arrow box. Closed, it keeps its
// width and cuts a longer entry with "…" (the style would cut it anywhere); open, its list is as
// wide as its longest entry (the style's own way).
class DropDown : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // The chosen entry as the closed box shows it.
  QString shown_text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumetra::ui::qt
