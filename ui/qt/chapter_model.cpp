#include "ui/qt/chapter_model.h"

#include <QAccessible>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

#include "ui/qt/qt_text.h"
#include "ui/qt/widgets.h"

namespace lumetra::ui::qt {

void RowChanges::merge(const RowChanges& other) {
  if (other.cleared) {
    // Rows from before the clear are gone; what came after it is read afresh anyway.
    *this = RowChanges{};
    cleared = true;
    return;
  }
  if (other.inserted_from >= 0)
    inserted_from =
        inserted_from < 0 ? other.inserted_from : std::min(inserted_from, other.inserted_from);
  changed.insert(changed.end(), other.changed.begin(), other.changed.end());
}

ChapterModel::ChapterModel(Toolkit& toolkit, const Form& form, std::string list, QObject* parent)
    : QAbstractTableModel(parent), toolkit_(toolkit), form_(form), list_(std::move(list)) {
  const Control c = toolkit_.snapshot(form_, list_);  // loading: the list holds no rows yet
  for (const Text& caption : c.columns) captions_.push_back(to_qstring(caption));
  recent_.resize(captions_.size());
  rows_ = static_cast<int>(c.rows.size());
}

void ChapterModel::refresh(const RowChanges& changes) {
  // The form is the truth: the changes only say where to look, so their order across threads
  // does not matter.
  const int count = toolkit_.list_count(form_, list_);
  if (changes.cleared || count < rows_) {
    beginResetModel();
    rows_ = 0;
    endResetModel();
  }

  // Rows an insertion moved, and changed rows: one dataChanged for each run of neighbours.
  std::vector<int> dirty;
  if (!changes.cleared) {
    if (changes.inserted_from >= 0)
      for (int row = changes.inserted_from; row < rows_; ++row) dirty.push_back(row);
    for (int row : changes.changed)
      if (row >= 0 && row < rows_) dirty.push_back(row);
  }
  std::sort(dirty.begin(), dirty.end());
  dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
  for (std::size_t i = 0; i < dirty.size();) {
    std::size_t j = i;
    while (j + 1 < dirty.size() && dirty[j + 1] == dirty[j] + 1) ++j;
    emit dataChanged(index(dirty[i], 0), index(dirty[j], columnCount() - 1));
    i = j + 1;
  }

  if (count > rows_) {
    beginInsertRows({}, rows_, count - 1);
    rows_ = count;
    endInsertRows();
  }
}

int ChapterModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int ChapterModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

void ChapterModel::read_ahead(int first, int last) {
  ahead_first_ = first;
  ahead_ = toolkit_.list_rows(form_, list_, first, last);
}

void ChapterModel::drop_read_ahead() {
  ahead_.clear();
}

QString ChapterModel::cell(int row, int column) const {
  // A cell like the last one read in its column (a row's state) shares that one's string.
  auto& [bytes, shown] = recent_[column];
  Text now;
  const int ahead = row - ahead_first_;
  if (ahead >= 0 && ahead < static_cast<int>(ahead_.size()))
    now = column < static_cast<int>(ahead_[ahead].size()) ? ahead_[ahead][column] : Text{};
  else
    now = toolkit_.list_cell(form_, list_, row, column);
  if (now != bytes) {
    shown = to_qstring(now);
    bytes = std::move(now);
  }
  return shown;
}

QVariant ChapterModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= columnCount()) return {};
  if (role == Qt::DisplayRole) return cell(index.row(), index.column());
  if (role == Qt::ToolTipRole)  // marked up as text, so a page's markup shows as it stands
    return QStringLiteral("<qt>%1</qt>").arg(cell(index.row(), index.column()).toHtmlEscaped());
  return {};
}

QVariant ChapterModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < static_cast<int>(captions_.size()))
    return captions_[section];
  return {};
}

const QStaticText& ChapterDelegate::laid_out(const QString& text,
                                             const QStyleOptionViewItem& option, int width) const {
  if (option.font != font_ || texts_.size() > 2048) {  // a few screens' worth, then afresh
    texts_.clear();
    font_ = option.font;
  }
  const QString key = QString::number(width) + QChar(u'\n') + text;
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    QStaticText laid(option.fontMetrics.elidedText(text, option.textElideMode, width));
    laid.setTextFormat(Qt::PlainText);  // a page's markup shows as it stands
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), option.font);
    it = texts_.emplace(key, std::move(laid)).first;
  }
  return it->second;
}

void ChapterDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  // What the style would draw for a plain text cell (the row's own background is the view's):
  // the selection, then the text, left and centred in its height, lined up with the caption.
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette::ColorGroup group =
      option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
  if (selected) painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
  const QString text = index.data(Qt::DisplayRole).toString();
  if (text.isEmpty()) return;
  const QRect room = option.rect.adjusted(text_margin, 0, -text_margin, 0);
  if (room.width() <= 0) return;
  const QStaticText& laid = laid_out(text, option, room.width());
  painter->save();
  painter->setFont(option.font);
  painter->setPen(
      option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  painter->setClipRect(room, Qt::IntersectClip);
  const qreal top = room.top() + (room.height() - option.fontMetrics.height()) / 2.0;
  painter->drawStaticText(QPointF(room.left(), top), laid);
  painter->restore();
}

ChapterView::ChapterView(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new ChapterDelegate(this));
  // The table lays itself out and repaints all it shows whenever its row count changes; rows
  // added below the last one in sight (a catalog arriving) change only the scroll bar.
  // (The table connects by name, so only a disconnection by name undoes it.)
  [[maybe_unused]] const bool replaced =
      disconnect(verticalHeader(), SIGNAL(sectionCountChanged(int, int)), this,
                 SLOT(rowCountChanged(int, int)));
  Q_ASSERT(replaced);
  connect(verticalHeader(), &QHeaderView::sectionCountChanged, this,
          &ChapterView::row_count_changed);
}

void ChapterView::row_count_changed(int old_count, int new_count) {
  const int last_shown = rowAt(viewport()->height() - 1);
  if (new_count > old_count && last_shown >= 0 && last_shown < old_count - 1)
    updateGeometries();
  else
    rowCountChanged(old_count, new_count);
}

void ChapterView::paintEvent(QPaintEvent* event) {
  auto* rows = dynamic_cast<ChapterModel*>(model());
  const int first = rowAt(event->rect().top());
  int last = rowAt(event->rect().bottom());
  if (last < 0 && rows) last = rows->rowCount() - 1;
  if (rows && first >= 0) rows->read_ahead(first, last);
  QTableView::paintEvent(event);
  if (rows) rows->drop_read_ahead();
}

void ChapterView::set_column_widths(const std::vector<int>& widths) {
  for (int i = 0; i < static_cast<int>(widths.size()); ++i)
    horizontalHeader()->resizeSection(i, widths[i]);
  last_width_ = widths.empty() ? 0 : widths.back();
  updateGeometries();
}

void ChapterView::updateGeometries() {
  // The last column gives up what the list's frame and its vertical scroll bar take, down to
  // the header's least section, so a horizontal bar shows only once the columns cannot fit.
  QHeaderView* header = horizontalHeader();
  const int last = header->count() - 1;
  if (last >= 0 && last_width_ > 0) {
    int others = 0;
    for (int i = 0; i < last; ++i) others += header->sectionSize(i);
    const int width = std::clamp(viewport()->width() - others, header->minimumSectionSize(),
                                 std::max(last_width_, header->minimumSectionSize()));
    if (header->sectionSize(last) != width) header->resizeSection(last, width);
  }
  QTableView::updateGeometries();
}

void ChapterView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                              const QList<int>& roles) {
  if (QAccessible::isActive()) return QTableView::dataChanged(top_left, bottom_right, roles);
  if (!model() || !top_left.isValid() || !bottom_right.isValid()) return;
  const int rows = model()->rowCount();
  const int first_shown = rowAt(0);
  if (first_shown < 0) return;  // nothing in sight (no rows, or not laid out yet)
  int last_shown = rowAt(viewport()->height() - 1);
  if (last_shown < 0) last_shown = rows - 1;
  const int first = std::max(top_left.row(), first_shown);
  const int last = std::min(bottom_right.row(), last_shown);
  if (first > last) return;
  const int top = rowViewportPosition(first);
  const int bottom = rowViewportPosition(last) + rowHeight(last);
  viewport()->update(0, top, viewport()->width(), bottom - top);
}

}  // namespace lumetra::ui::qt
