// The chapter list on Qt: a table model over one list control of a form, and the view that shows
// it. The model keeps no copy of the rows: a view asks for the few cells it paints, and those are
// read from the form then, so a catalog of 10,000 rows costs one insertion and no conversion.
// The view repaints only the changed rows that it shows (rows added out of sight move only its
// scroll bar), paints its cells from texts laid out once, and lets its last column give up the
// room its vertical scroll bar takes, so no horizontal bar shows while the columns fit.
//
// UI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStaticText>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/toolkit.h"

namespace lumetra::ui::qt {

// What happened to a list's rows since the model last looked (gathered by the toolkit).
struct RowChanges {
  bool cleared = false;
  int inserted_from = -1;  // lowest row at which rows were inserted; -1: none
  std::vector<int> changed;

  bool empty() const { return !cleared && inserted_from < 0 && changed.empty(); }
  void merge(const RowChanges& other);
};

class ChapterModel : public QAbstractTableModel {
 public:
  ChapterModel(Toolkit& toolkit, const Form& form, std::string list, QObject* parent);

  // Tells the views what `changes` names: the rows new since the last call as one insertion,
  // the changed rows (and those an insertion moved) as one dataChanged per run of neighbours.
  void refresh(const RowChanges& changes);

  // Rows first..last read from the form at once, for a view about to paint them: one turn of
  // the form's lock, which the workers hold many times a second, instead of one a cell.
  void read_ahead(int first, int last);
  void drop_read_ahead();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QString cell(int row, int column) const;

  Toolkit& toolkit_;
  const Form& form_;
  const std::string list_;
  std::vector<QString> captions_;
  int rows_ = 0;                                          // rows the views have been told of
  mutable std::vector<std::pair<Text, QString>> recent_;  // per column: the last cell decoded
  int ahead_first_ = 0;                                   // rows read ahead, from that one
  std::vector<std::vector<Text>> ahead_;
};

// Paints a cell's text, cut with "…" where it does not fit, laid out once and kept: a list
// repainted many times a second must not lay out its cells' texts anew each time.
class ChapterDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  const QStaticText& laid_out(const QString& text, const QStyleOptionViewItem& option,
                              int width) const;

  mutable std::unordered_map<QString, QStaticText> texts_;  // by text, width and elision
  mutable QFont font_;                                      // the font they were laid out in
};

class ChapterView : public QTableView {
 public:
  explicit ChapterView(QWidget* parent);
  // The columns' widths as the form gives them; the last one is the most it may take.
  void set_column_widths(const std::vector<int>& widths);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void updateGeometries() override;
  // Changed rows out of sight cost nothing; those in sight repaint themselves, not the list.
  void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                   const QList<int>& roles = {}) override;

 private:
  // Rows counted anew: only rows that may show are laid out and painted again.
  void row_count_changed(int old_count, int new_count);

  int last_width_ = 0;  // the last column's width when nothing takes room from it
};

}  // namespace lumetra::ui::qt
