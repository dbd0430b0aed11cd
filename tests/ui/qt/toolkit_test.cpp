// The Qt toolkit's crossings between threads: message boxes, queued calls, links, and the
// chapter list's mirror of rows that many threads write.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "tests/ui/qt/qt_wait.h"
#include "text/gbk.h"
#include "ui/qt/qt_toolkit.h"

namespace lumetra::ui::qt {
namespace {

using testing::wait_until;

// Scans every top-level widget for a visible QMessageBox and returns the first one, or null when
// none shows. The tests poll it with wait_until because a box asked for from a worker may only
// appear once the UI thread's event loop has run.
QMessageBox* shown_box() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

// The worker's message_box must stay blocked while the UI thread still runs posted work. It may
// return only after Ok is clicked. The returned flag crosses threads, so it is atomic.
TEST(QtMessageBox, FromAWorkerItBlocksOnlyThatThread) {
  QtToolkit tk;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    tk.message_box(gbk<"小说下载完成！">());
    returned = true;
  });
  QMessageBox* box = nullptr;
  // The assignment inside the predicate keeps the box that was found for the checks below. The
  // ASSERT stops the test before box is dereferenced if no box ever showed.
  ASSERT_TRUE(wait_until([&] { return (box = shown_box()) != nullptr; }));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("信息："));
  EXPECT_EQ(box->text(), QStringLiteral("小说下载完成！"));
  EXPECT_EQ(box->buttons().size(), 1);
  // Only when LUMETRA_GRAB_DIR is set is a picture of the box saved there, as message.png;
  // otherwise nothing is written.
  if (const char* out = std::getenv("LUMETRA_GRAB_DIR"))
    box->grab().save(QString::fromUtf8(out) + QStringLiteral("/message.png"));
  // The UI thread goes on: queued work runs while the worker waits for the box.
  bool ran = false;
  tk.post([&] { ran = true; });
  ASSERT_TRUE(wait_until([&] { return ran; }));
  // The box has not been dismissed, so the worker must still be inside message_box.
  EXPECT_FALSE(returned);

  // Dismissing the box is what lets the worker's message_box return and set returned.
  box->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(wait_until([&] { return returned.load(); }));
  worker.join();
}

// On the UI thread message_box does not return until the box closes, so the check and the click
// have to be queued beforehand. The zero-delay single shot then fires from inside the box's own
// event loop.
TEST(QtMessageBox, OnTheUiThreadItIsModal) {
  QtToolkit tk;
  bool was_modal = false;
  // activeModalWidget finds the box only if it was shown modal, which is what this test expects.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    // was_modal becomes true only when the active modal widget is this very box. The click then
    // closes it, so the message_box call below can return.
    was_modal = box->text() == QStringLiteral("目录操作失败！");
    box->button(QMessageBox::Ok)->click();
  });
  tk.message_box(gbk<"目录操作失败！">());  // returns once the box is dismissed
  EXPECT_TRUE(was_modal);
}

// With answer_message_boxes set, message_box calls the given answer instead of opening a window.
// The expectations require both calls, the one from the UI thread and the one from a worker, to
// reach the answer on the UI thread, in call order, with no box shown.
TEST(QtMessageBox, TheSeamAnswersOnTheUiThreadWithoutAWindow) {
  QtToolkit tk;
  std::vector<std::pair<Text, bool>> answered;  // text, on the UI thread
  // Each answer records its text and whether it ran on the UI thread, so the pair captures both
  // facts that are checked later.
  tk.answer_message_boxes([&](const Text& text) { answered.push_back({text, tk.on_ui_thread()}); });
  tk.message_box("ui");
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    tk.message_box("worker");
    returned = true;
  });
  // The expectations below require that, once the worker's call has returned, its answer has
  // already been recorded.
  ASSERT_TRUE(wait_until([&] { return returned.load(); }));
  worker.join();
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[0], (std::pair<Text, bool>{"ui", true}));
  EXPECT_EQ(answered[1], (std::pair<Text, bool>{"worker", true}));
  EXPECT_EQ(shown_box(), nullptr);
}

// Receives what QDesktopServices would have opened.
class Opened : public QObject {
  Q_OBJECT
 public:
  // Every URL the handler received, as text, in order of arrival.
  QStringList urls;
  // Thread id of the most recent call, compared below with the test thread's id.
  Qt::HANDLE thread = nullptr;
 public slots:
  // setUrlHandler calls this by the name "open", so it must be a slot of a Q_OBJECT class. The moc
  // include at the end of the file supplies that.
  void open(const QUrl& url) {
    urls << url.toString();
    thread = QThread::currentThreadId();
  }
};

// Registering Opened for each scheme diverts QDesktopServices to it, so nothing real is launched.
// The handlers are unset once the four URLs have arrived.
TEST(QtToolkit, OpensLinksAndFoldersThroughTheDesktopFromAnyThread) {
  QtToolkit tk;
  Opened opened;
  for (const char* scheme : {"http", "https", "file", "mailto", "xmpp"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "open");
  tk.open_in_shell("https://example.com/");
  // A call from a separate thread, joined at once. The thread-id check below expects even this
  // open to happen on the UI thread.
  std::thread([&] { tk.open_in_shell("/tmp/小说下载"); }).join();
  tk.open_in_shell("mailto:feedback@example.com");
  // A relative path is expected to become a file URL under the current working folder, matching
  // the URL built with QDir::current below.
  tk.open_in_shell("小说下载");  // relative: in the working folder
  // Four calls are made, so the wait ends only when every one of them has come through the event
  // loop.
  ASSERT_TRUE(wait_until([&] { return opened.urls.size() == 4; }));
  for (const char* scheme : {"http", "https", "file", "mailto", "xmpp"})
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  EXPECT_TRUE(opened.urls.contains(QStringLiteral("https://example.com/")));
  EXPECT_TRUE(opened.urls.contains(QStringLiteral("file:///tmp/小说下载")));
  EXPECT_TRUE(opened.urls.contains(QStringLiteral("mailto:feedback@example.com")));
  EXPECT_TRUE(opened.urls.contains(
      QUrl::fromLocalFile(QDir::current().filePath(QStringLiteral("小说下载"))).toString()));
  EXPECT_EQ(opened.thread, QThread::currentThreadId());  // opened on the UI thread
}

// Builds a 400x300 form holding one list-view control named "list" with three columns. The tests
// find the Qt view with findChild by that same name.
std::unique_ptr<Form> list_form() {
  auto form = std::make_unique<Form>("list window", 400, 300);
  form->window().centred = false;
  Control list;
  list.name = "list";
  list.kind = ControlKind::list_view;
  list.width = 400;
  list.height = 300;
  list.columns = {gbk<"章节名称">(), gbk<"下载状态">(), gbk<"链接">()};
  list.column_widths = {200, 100, 300};
  form->add(list);
  return form;
}

// Reads one cell's display text through the view's model, the same data the table draws.
QString cell(QAbstractItemModel* model, int row, int column) {
  return model->data(model->index(row, column), Qt::DisplayRole).toString();
}

// Eight threads each append 500 rows and fill two cells. Rows from different threads interleave,
// but each writer uses the index list_insert returned, so every title must still match its own row
// number.
TEST(QtChapterList, MirrorsRowsThatManyThreadsWrite) {
  QtToolkit tk;
  Form& form = tk.load(list_form());
  auto* view = tk.window_of(form)->findChild<QTableView*>(QStringLiteral("list"));
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* model = view->model();
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("下载状态"));
  EXPECT_EQ(view->columnWidth(0), 200);
  // Counts rowsInserted signals from here on, for the coalescing bound at the end.
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);

  constexpr int threads = 8, per_thread = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < per_thread; ++i) {
        // -1 appends; the returned index is the row this writer then fills.
        int row = tk.list_insert(form, "list", -1);
        tk.list_set_cell(form, "list", row, 0, "title " + std::to_string(row));
        tk.list_set_cell(form, "list", row, 1, gbk<"下载完成">());
      }
    });
  for (auto& w : writers) w.join();
  // The writers have joined, but the model changes on the UI thread. So the wait covers both the
  // full row count and the last row's status reaching the model.
  ASSERT_TRUE(wait_until([&] {
    return model->rowCount() == threads * per_thread &&
           cell(model, threads * per_thread - 1, 1) == QStringLiteral("下载完成");
  }));
  // The first, a middle and the last row: title N must sit in row N whichever thread wrote it.
  for (int row : {0, 1234, threads * per_thread - 1}) {
    EXPECT_EQ(cell(model, row, 0), QStringLiteral("title %1").arg(row));
    EXPECT_EQ(cell(model, row, 1), QStringLiteral("下载完成"));
  }
  // 4,000 insertions arrive as a few coalesced ones, not one a row.
  EXPECT_LT(inserted.count(), 100);
}

// After 40 appended rows, writes to rows 10 to 19 and to row 30 must reach the model as exactly
// two dataChanged signals. Then a clear followed by three inserts must leave exactly three fresh
// rows.
TEST(QtChapterList, ChangedNeighboursArriveAsOneRangeAndAClearStartsAfresh) {
  QtToolkit tk;
  Form& form = tk.load(list_form());
  QAbstractItemModel* model =
      tk.window_of(form)->findChild<QTableView*>(QStringLiteral("list"))->model();
  for (int i = 0; i < 40; ++i) tk.list_insert(form, "list", -1);
  ASSERT_TRUE(wait_until([&] { return model->rowCount() == 40; }));

  // Written on the UI thread, so every write lands before the refresh runs.
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  for (int row = 10; row < 20; ++row) tk.list_set_cell(form, "list", row, 1, "x");
  tk.list_set_cell(form, "list", 30, 1, "y");
  // Waiting for at least two signals and then 60 ms more gives any extra signal time to arrive, so
  // that exactly two can be required.
  ASSERT_TRUE(wait_until([&] { return changed.count() >= 2; }));
  QTest::qWait(60);
  ASSERT_EQ(changed.count(), 2);
  // Arguments 0 and 1 of dataChanged are the top-left and bottom-right indexes of the changed
  // range. That gives 10 to 19 for the neighbours and 30 to 30 for the lone row.
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 10);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 19);
  EXPECT_EQ(changed[1][0].toModelIndex().row(), 30);
  EXPECT_EQ(changed[1][1].toModelIndex().row(), 30);

  // After the clear, list_insert counts from zero again, so "new 2" must land in row 2.
  tk.list_clear(form, "list");
  for (int i = 0; i < 3; ++i) {
    int row = tk.list_insert(form, "list", -1);
    tk.list_set_cell(form, "list", row, 0, "new " + std::to_string(row));
  }
  ASSERT_TRUE(wait_until([&] { return model->rowCount() == 3; }));
  // A further pause lets any late rows from before the clear show up; the count must still be 3.
  QTest::qWait(60);
  EXPECT_EQ(model->rowCount(), 3);
  EXPECT_EQ(cell(model, 2, 0), QStringLiteral("new 2"));
  // Column 1 was never written after the clear, so an empty cell shows no old status carried over.
  EXPECT_EQ(cell(model, 0, 1), QString());
}

// Counts the paints of a widget and the area they covered.
class PaintCounter : public QObject {
 public:
  // Number of paint events the watched widget received.
  int paints = 0;
  // Union of the regions those paint events covered.
  QRegion painted;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      painted += static_cast<QPaintEvent*>(e)->region();
    }
    // Returning false passes every event on, so watching never stops the widget from painting.
    return false;
  }
};

// Of 200 rows, only some fit in the 300-pixel view. A change to a row out of sight, or rows
// appended at the end, must paint nothing. A change to row 2, which is in sight, must repaint just
// that row's strip.
TEST(QtChapterList, OnlyRowsInSightArePaintedAgain) {
  QtToolkit tk;
  Form& form = tk.load(list_form());
  auto* view = tk.window_of(form)->findChild<QTableView*>(QStringLiteral("list"));
  // Nothing paints before the window is exposed, so this wait has to come before counting.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  for (int i = 0; i < 200; ++i) tk.list_insert(form, "list", -1);
  ASSERT_TRUE(wait_until([&] { return view->model()->rowCount() == 200; }));
  QTest::qWait(80);  // painted and settled
  // rowAt on the viewport's last pixel line gives the last row in sight. The bounds make sure row
  // 150 is out of sight and row 2 in it.
  const int shown = view->rowAt(view->viewport()->height() - 1);
  ASSERT_GT(shown, 3);
  ASSERT_LT(shown, 150);
  PaintCounter counter;
  // A table view paints its cells on its viewport, so the filter is installed there rather than on
  // the view.
  view->viewport()->installEventFilter(&counter);
  QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(view->model(), &QAbstractItemModel::rowsInserted);

  // Out of sight: a changed row and rows added at the end paint nothing.
  tk.list_set_cell(form, "list", 150, 1, gbk<"下载完成">());
  // dataChanged proves the write reached the model. The 80 ms after it gives any repaint time to
  // happen before the count is checked.
  ASSERT_TRUE(wait_until([&] { return changed.count() > 0; }));
  QTest::qWait(80);
  EXPECT_EQ(counter.paints, 0);
  for (int i = 0; i < 50; ++i) tk.list_insert(form, "list", -1);
  ASSERT_TRUE(wait_until([&] { return inserted.count() > 0; }));
  QTest::qWait(80);
  EXPECT_EQ(counter.paints, 0);

  // In sight: that row, and not the whole list.
  tk.list_set_cell(form, "list", 2, 1, gbk<"下载完成">());
  ASSERT_TRUE(wait_until([&] { return counter.paints > 0; }));
  // The expected strip spans the whole viewport width, at row 2's position and height.
  const QRect row(0, view->rowViewportPosition(2), view->viewport()->width(), view->rowHeight(2));
  EXPECT_EQ(counter.painted.boundingRect(), row);
  EXPECT_EQ(view->model()->data(view->model()->index(2, 1)).toString(), QStringLiteral("下载完成"));
}

// 0xFF cannot appear in GBK, so it must show as U+FFFD. The markup after it must appear literally
// in the cell, and escaped inside the <qt> tooltip so it is not read as tags.
TEST(QtChapterList, BytesThatAreNotGbkShowAsReplacementCharactersAndMarkupAsText) {
  QtToolkit tk;
  Form& form = tk.load(list_form());
  QAbstractItemModel* model =
      tk.window_of(form)->findChild<QTableView*>(QStringLiteral("list"))->model();
  tk.list_insert(form, "list", -1);
  tk.list_set_cell(form, "list", 0, 0, gbk<"第一章">() + "\xFF" + "<b>x</b>");
  // Any text at all in the cell means the write has arrived.
  ASSERT_TRUE(wait_until([&] { return !cell(model, 0, 0).isEmpty(); }));
  EXPECT_EQ(cell(model, 0, 0), QStringLiteral("第一章\uFFFD<b>x</b>"));
  // A page's markup is shown as it stands, in the cell and in its tooltip.
  EXPECT_EQ(model->data(model->index(0, 0), Qt::ToolTipRole).toString(),
            QStringLiteral("<qt>第一章\uFFFD&lt;b&gt;x&lt;/b&gt;</qt>"));
}

// A worker sets the pane's text 201 times, about 1.5 ms apart. The final text must show, and
// textChanged, which counts each time the widget took new text, must fire only a few times a
// second.
TEST(QtTextPane, ShowsTheLatestOfManyQuickWritesAndLaysOutOnlyAFew) {
  QtToolkit tk;
  auto form = std::make_unique<Form>("pane window", 400, 300);
  Control pane;
  pane.name = "pane";
  pane.kind = ControlKind::edit_box;
  pane.width = 380;
  pane.height = 280;
  form->add(pane);
  Form& loaded = tk.load(std::move(form));
  auto* edit = tk.window_of(loaded)->findChild<QPlainTextEdit*>(QStringLiteral("pane"));
  ASSERT_NE(edit, nullptr);
  QSignalSpy laid_out(edit, &QPlainTextEdit::textChanged);

  // Workers replace the text far faster than anyone reads it.
  QElapsedTimer writing;
  writing.start();
  std::atomic<bool> done{false};
  // Each write replaces the whole text, so only the last one, "chapter 200", needs to survive.
  std::thread worker([&] {
    for (int i = 0; i <= 200; ++i) {
      tk.set_text(loaded, "pane", "chapter " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::microseconds(1500));
    }
    done = true;
  });
  EXPECT_TRUE(wait_until([&] { return done.load(); }));  // the window refreshes meanwhile
  worker.join();
  // wrote_for is the writing time in ms. The bound allows one layout per 250 ms plus 3, so about
  // 400 ms of writing allows at most 400/250+3 = 4.
  const qint64 wrote_for = writing.elapsed();
  // Nothing is lost: the last text shows.
  ASSERT_TRUE(wait_until([&] { return edit->toPlainText() == QStringLiteral("chapter 200"); }));
  // A few times a second, not once for every write nor for every refresh of the window.
  EXPECT_LE(laid_out.count(), wrote_for / 250 + 3) << "over " << wrote_for << " ms";
}

// The left half gets one colour and the right half white. After set_shape with the given colour,
// the mask must take in a point on the left and leave out one on the right.
TEST(QtWindow, SetShapeKeepsThePixelsNotOfTheColour) {
  QtToolkit tk;
  Form& form = tk.load(list_form());
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(QColor(0x10, 0x20, 0x30));  // the window's colour, and a white right half cut away
  for (int y = 0; y < 300; ++y)
    for (int x = 200; x < 400; ++x) image.setPixel(x, y, qRgb(255, 255, 255));
  // The image is encoded as PNG in memory and passed to set_shape as bytes, just as a file's
  // contents would be.
  QByteArray png;
  QBuffer buffer(&png);
  image.save(&buffer, "PNG");
  tk.set_shape(form, Bytes(png.constData(), png.size()), 0x00FFFFFF);
  QWidget* window = tk.window_of(form);
  // The mask may be applied later on the UI thread, so the test waits for it to become non-empty
  // before checking points.
  ASSERT_TRUE(wait_until([&] { return !window->mask().isEmpty(); }));
  EXPECT_TRUE(window->mask().contains(QPoint(10, 10)));
  EXPECT_FALSE(window->mask().contains(QPoint(300, 10)));
}

}  // namespace
}  // namespace lumetra::ui::qt

#include "toolkit_test.moc"
