/*
 * Paints the widgets that Qt does not draw the way the forms need. Named pictures go through a
 * PictureCache, which keeps one rendered pixmap and draws it again only when the widget's size or
 * pixel ratio changes. The cache compares neither name nor look, so each widget holds its own
 * cache, and a picture button holds one per look. Labels paint their picture and then let QLabel
 * draw the text over it. style_sheet fills a Qt style sheet with the palette's colours, so the
 * stock widgets match the pictures.
 */
#include "ui/qt/widgets.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

#include "ui/qt/pictures.h"

namespace lumetra::ui::qt {
namespace {

// QColor::name gives "#rrggbb", the form a style sheet reads; any alpha in the palette colour is
// dropped.
QString css_colour(std::string_view role) {
  return colour(role).name();
}

}  // namespace

const QPixmap& PictureCache::get(std::string_view name, const QWidget& widget, Look look) {
  const qreal ratio = widget.devicePixelRatioF();
  // ratio_ starts at 0, which no screen reports, so the first call always draws. Name and look are
  // not compared: a cache must always be asked for the same picture, or it returns whichever one
  // was last drawn at this size.
  if (size_ != widget.size() || ratio_ != ratio) {
    size_ = widget.size();
    ratio_ = ratio;
    pixmap_ = QPixmap::fromImage(picture(name, size_, look, ratio));
  }
  return pixmap_;
}

// flat_ is computed from name_, not from the moved-from parameter; this works because name_ is
// declared, and so initialised, before flat_.
PictureWidget::PictureWidget(std::string name, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), flat_(flat_colour(name_)) {}

void PictureWidget::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // An invalid colour means the picture is not flat. A flat one fills only the damaged rectangle
  // and never touches the cache.
  if (flat_.isValid()) {
    p.fillRect(event->rect(), flat_);
    return;
  }
  const QPixmap& pixmap = cache_.get(name_, *this);
  if (!pixmap.isNull()) p.drawPixmap(0, 0, pixmap);
}

Label::Label(std::string name, QWidget* parent) : QLabel(parent), name_(std::move(name)) {
  setTextFormat(Qt::PlainText);
  setAttribute(Qt::WA_TranslucentBackground);
}

void Label::paintEvent(QPaintEvent* event) {
  if (!name_.empty()) {
    const QPixmap& pixmap = cache_.get(name_, *this);
    // This painter lives only inside the block, so it is gone before QLabel::paintEvent opens its
    // own; Qt allows one active painter per device. An empty name skips the picture and leaves a
    // plain label.
    QPainter p(this);
    if (!pixmap.isNull()) p.drawPixmap(0, 0, pixmap);
  }
  QLabel::paintEvent(event);
}

PictureButton::PictureButton(std::string name, QWidget* parent)
    : QAbstractButton(parent), name_(std::move(name)) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void PictureButton::paintEvent(QPaintEvent*) {
  // Pressed wins over hover, so a button held down with the pointer on it shows its pressed look.
  // Each look reads its own cache slot, indexed by the look's value, because a cache keeps a
  // single picture.
  const Look look = isDown() ? Look::pressed : underMouse() ? Look::hover : Look::normal;
  const QPixmap& pixmap = cache_[static_cast<int>(look)].get(name_, *this, look);
  QPainter p(this);
  if (!pixmap.isNull()) p.drawPixmap(0, 0, pixmap);
  if (!text().isEmpty()) {
    p.setPen(colour("button.text"));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
}

bool PictureButton::event(QEvent* e) {
  // WA_Hover makes these events arrive, but they change no state that Qt repaints for, so the new
  // look needs an explicit update.
  if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
  return QAbstractButton::event(e);
}

QString DropDown::shown_text() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // The edit field is the text area inside the frame, without the arrow part, so the ellipsis
  // lands at the visible right end of the text.
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  return fontMetrics().elidedText(currentText(), Qt::ElideRight, field.width());
}

void DropDown::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  // An editable box shows its text in its own line edit, so only a non-editable box draws the
  // elided label.
  if (!isEditable()) {
    option.currentText = shown_text();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
  }
  // The style painter must end before a second painter opens on the same widget.
  painter.end();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour("list.header.text"), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The chevron is centred 11.5 pixels from the right edge, near the middle of the style sheet's
  // 22-pixel drop-down area. For a 200×30 box the centre is (188.5, 15.5), and the V runs from
  // (184.5, 13.5) down to (188.5, 17.5) and back up to (192.5, 13.5).
  const QPointF c(width() - 11.5, height() / 2.0 + 0.5);
  p.drawPolyline(QPolygonF({c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)}));
}

QString style_sheet() {
  QString sheet = QStringLiteral(
      "QLabel { color: %1; background: transparent; }"
      "QLineEdit, QPlainTextEdit, QComboBox { background: %2; color: %3; border: 1px solid %4;"
      "  border-radius: 3px; selection-background-color: %5; selection-color: %6; }"
      "QLineEdit { padding: 0 6px; }"
      "QPlainTextEdit { padding: 2px; }"
      "QComboBox { padding: 0 6px; }"
      "QComboBox::drop-down { border: none; width: 22px; }"
      "QComboBox QAbstractItemView { background: %2; color: %3; border: 1px solid %4;"
      "  selection-background-color: %5; selection-color: %6; outline: none; }"
      "QPushButton { background: %7; color: %8; border: none; border-radius: 3px; }"
      "QPushButton:hover { background: %9; }"
      "QPushButton:pressed { background: %10; }"
      "QPushButton[look=\"item\"] { background: transparent; color: %11; border-radius: 0; }"
      "QPushButton[look=\"item\"]:hover { background: %12; }"
      "QPushButton[look=\"glyph\"] { background: transparent; color: %13; }"
      "QPushButton[look=\"glyph\"]:hover { background: %12; }"
      "QTableView { background: %14; alternate-background-color: %15; color: %3;"
      "  gridline-color: %16; border: 1px solid %4; selection-background-color: %5;"
      "  selection-color: %6; outline: none; }"
      "QHeaderView::section { background: %17; color: %18; border: none;"
      "  border-right: 1px solid %16; border-bottom: 1px solid %16; padding: 0 %20px; }"
      "QTabWidget::pane { border: none; background: transparent; }"
      "QStackedWidget, QStackedWidget > QWidget { background: transparent; }"
      "QLabel[look=\"title\"] { color: %19; }");
  // Each multi-argument arg call replaces the lowest-numbered placeholders still left. So the
  // first nine colours fill %1 to %9, the next nine fill %10 to %18, and the last call fills %19
  // and %20. Every repeat of a number, such as %12 or %16, gets the same value. With text_margin
  // 6, "padding: 0 %20px" becomes "padding: 0 6px".
  return sheet
      .arg(css_colour("window.text"), css_colour("edit.background"), css_colour("edit.text"),
           css_colour("edit.border"), css_colour("selection"), css_colour("selection.text"),
           css_colour("button.face"), css_colour("button.text"), css_colour("button.hover"))
      .arg(css_colour("button.pressed"), css_colour("menu.text"), css_colour("menu.hover"),
           css_colour("about.text"), css_colour("list.background"), css_colour("list.alternate"),
           css_colour("list.grid"), css_colour("list.header"), css_colour("list.header.text"))
      .arg(css_colour("title.text"), QString::number(text_margin));
}

}  // namespace lumetra::ui::qt
