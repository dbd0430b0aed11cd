// The shadow on a real X server, with a window manager (openbox) and a compositing manager
// (xcompmgr) as on a desktop: clicks on its band reach the window beneath, and it stays just below
// its owner when the owner is raised. The test starts its own Xvfb and skips, saying why, when
// Xvfb is not installed.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shadow/shadow.h"
#include "tests/shadow/desktop.h"
#include "tests/shadow/sanitizers.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/qt/shadow_view.h"

namespace lumetra::shadow {
namespace {

using testing::run;

std::string skip_reason;  // set by main when there is no X server to test against
testing::Desktop* desktop = nullptr;

bool wait_until(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

// True when the condition is met at every look for the given time, events processed between.
bool holds(const std::function<bool()>& condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  do {
    if (!condition()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  } while (timer.elapsed() < ms);
  return condition();
}

xcb_connection_t* connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// The child of the root that holds the window: its window manager frame, or itself.
xcb_window_t top_level(xcb_window_t window) {
  for (;;) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection(), xcb_query_tree(connection(), window), nullptr);
    if (!tree) return window;
    const xcb_window_t parent = tree->parent, root = tree->root;
    std::free(tree);
    if (parent == root) return window;
    window = parent;
  }
}

// Position of the widget's top-level window in the root's stacking order (0 is the bottom).
int stacking_index(QWidget* w) {
  const xcb_window_t frame = top_level(static_cast<xcb_window_t>(w->winId()));
  xcb_connection_t* c = connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return -1;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  const int index = static_cast<int>(std::find(children, children + count, frame) - children);
  std::free(tree);
  return index < count ? index : -1;
}

// True when both windows are on the screen and the first lies above the second.
bool above(QWidget* a, QWidget* b) {
  const int ia = stacking_index(a), ib = stacking_index(b);
  return ia >= 0 && ib >= 0 && ia > ib;
}

// A plain window that counts the presses that reach it.
class Beneath : public QWidget {
 public:
  Beneath() {
    setWindowTitle(QStringLiteral("beneath"));
    setGeometry(100, 100, 700, 600);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x3080c0));
    setPalette(p);
    setAutoFillBackground(true);
  }
  int presses = 0;
  QPoint last;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    last = e->globalPosition().toPoint();
  }
};

// An owner window of 300 x 200 with a shadow of 20, over a window beneath it.
class X11Shadow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    ASSERT_TRUE(wait_until([] { return ui::qt::compositing_manager_running(); }))
        << "xcompmgr did not take the compositing selection";
    beneath_window = std::make_unique<Beneath>();
    Beneath& beneath = *beneath_window;
    // A window mapped while the window manager is still starting is sometimes left unframed;
    // mapping it again lets the manager take it.
    bool framed = false;
    for (int attempt = 0; attempt < 4 && !framed; ++attempt) {
      beneath.show();
      framed = wait_until([&] { return top_level(beneath.winId()) != beneath.winId(); }, 2000);
      if (!framed) beneath.hide();
    }
    ASSERT_TRUE(framed) << "the window manager did not frame the window beneath";
    toolkit = std::make_unique<ui::qt::QtToolkit>();
    shadows_of_test = std::make_unique<Shadows>(*toolkit);
    ui::qt::QtToolkit& tk = *toolkit;
    Shadows& shadows = *shadows_of_test;
    auto form = std::make_unique<ui::Form>("owner", 300, 200);
    form->window().centred = false;
    form->window().left = 300;
    form->window().top = 300;
    shadows.wire_main_window(*form, 20);
    owner = &tk.load(std::move(form));
    pool = shadows.shadow_window_of(shadows.main_shadow_window);
    ASSERT_NE(pool, nullptr);
    view = ui::qt::shadow_view_of(*pool);
    owner_window = tk.window_of(*owner);
    ASSERT_TRUE(view && owner_window);
    ASSERT_TRUE(wait_until([&] { return view->isVisible() && owner_window->isVisible(); }))
        << "the shadow was not shown";
    // Settled: the owner framed by the window manager and its shadow just below it.
    ASSERT_TRUE(wait_until([&] {
      return top_level(owner_window->winId()) != owner_window->winId();
    })) << "the window manager did not frame the owner";
    // The window manager may still lift the window beneath over the newer owner: then the owner
    // is activated again, as a person would click it. It restacks as it frames and focuses, so
    // one look can catch the order in passing: the owner counts as above once it stays there.
    const auto owner_above = [&] { return above(owner_window, beneath_window.get()); };
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (wait_until(owner_above, 1000) && holds(owner_above, 300)) break;
      activate(owner_window);
    }
    ASSERT_TRUE(above(owner_window, beneath_window.get()));
    ASSERT_TRUE(wait_until([&] { return just_below_owner(); }));
  }
  static void activate(QWidget* w) {
    run({"xdotool", "windowactivate", std::to_string(w->winId())});
  }
  // True once the shadow lies directly below its owner's frame.
  bool just_below_owner() {
    const int shadow = stacking_index(view), owner_at = stacking_index(owner_window);
    return shadow >= 0 && shadow == owner_at - 1;
  }

  void TearDown() override {
    if (shadows_of_test) {
      shadows_of_test->detach_shadow(shadows_of_test->main_shadow_window);
      if (owner) toolkit->destroy(*owner);
    }
    shadows_of_test.reset();
    toolkit.reset();
    beneath_window.reset();
  }

  std::unique_ptr<Beneath> beneath_window;
  std::unique_ptr<ui::qt::QtToolkit> toolkit;
  std::unique_ptr<Shadows> shadows_of_test;
  ui::Form* owner = nullptr;
  ui::Form* pool = nullptr;
  QWidget* view = nullptr;
  QWidget* owner_window = nullptr;
};

TEST_F(X11Shadow, AClickOnTheBandReachesTheWindowBeneath) {
  Beneath& beneath = *beneath_window;
  // The shadow covers the window beneath there, so only a click-through lets the press pass.
  ASSERT_TRUE(above(view, &beneath));
  const QRect band = view->geometry();
  const ui::Rect at = toolkit->window_rect(*owner);
  EXPECT_EQ(band, QRect(at.left - 20, at.top - 20, at.width + 40, at.height + 40));
  const QPoint point(band.left() + 10, band.center().y());
  ASSERT_TRUE(beneath.geometry().contains(point));
  ASSERT_TRUE(view->mask().contains(point - band.topLeft()));  // the band is there, not cut out

  run({"xdotool", "mousemove", "5", "5", "sleep", "0.2", "mousemove", std::to_string(point.x()),
       std::to_string(point.y()), "sleep", "0.2", "click", "1"});
  EXPECT_TRUE(wait_until([&] { return beneath.presses == 1; }, 3000))
      << "the press did not reach the window beneath the shadow";
  EXPECT_EQ(beneath.last, point);
}

TEST_F(X11Shadow, StaysJustBelowItsOwnerWhenTheOwnerIsRaised) {
  Beneath& beneath = *beneath_window;
  // Another window comes over both, then the owner is raised again as a person would.
  beneath.raise();
  beneath.activateWindow();
  ASSERT_TRUE(wait_until([&] { return above(&beneath, owner_window); }));
  EXPECT_TRUE(above(&beneath, view));

  activate(owner_window);
  ASSERT_TRUE(wait_until([&] { return above(owner_window, &beneath); }))
      << "the window manager did not raise the owner";
  EXPECT_TRUE(wait_until([&] { return just_below_owner(); }, 2000))
      << "shadow at " << stacking_index(view) << ", owner at " << stacking_index(owner_window);
  EXPECT_TRUE(above(view, &beneath));
  EXPECT_TRUE(view->isVisible());
}

TEST_F(X11Shadow, GoesWhileItsOwnerIsMinimisedAndComesBackWithIt) {
  // As the title bar's 最小化 does it: the program asks, the window system minimises.
  toolkit->set_window_state(*owner, ui::WindowState::minimised);
  ASSERT_TRUE(wait_until([&] { return owner_window->isMinimized(); }));
  EXPECT_TRUE(wait_until([&] { return !view->isVisible(); }, 2000));

  // As a click on its taskbar entry: the window manager is asked to activate it. A loaded
  // machine (the sanitizer runs) may take seconds to answer: asking again too soon only queues.
  bool restored = false;
  for (int attempt = 0; attempt < 5 && !restored; ++attempt) {
    activate(owner_window);
    restored = wait_until([&] { return !owner_window->isMinimized(); }, 3000);
  }
  ASSERT_TRUE(restored) << "the window manager did not restore the owner";
  EXPECT_TRUE(wait_until([&] { return view->isVisible() && just_below_owner(); }, 2000));
  const ui::Rect at = toolkit->window_rect(*owner);
  EXPECT_EQ(view->geometry(), QRect(at.left - 20, at.top - 20, at.width + 40, at.height + 40));
}

TEST_F(X11Shadow, GoesAndComesWithACompositorThatStopsAndStartsLater) {
  // Without a compositor its translucent pixels would show as a black frame: it goes.
  desktop->stop_compositor();
  ASSERT_TRUE(wait_until([&] { return !desktop->composited(); }));
  EXPECT_TRUE(wait_until([&] { return !view->isVisible(); }, 2000))
      << "the shadow still showed after the compositor went";
  EXPECT_FALSE(ui::qt::compositing_manager_running());

  // A compositor that starts after the program: the shadow comes back by itself, just below its
  // owner, without the owner being moved or activated.
  const QRect owner_at = owner_window->geometry();
  ASSERT_TRUE(desktop->start_compositor());
  EXPECT_TRUE(wait_until([&] { return view->isVisible() && just_below_owner(); }, 2000))
      << "the shadow did not show after the compositor took the screen";
  EXPECT_TRUE(ui::qt::compositing_manager_running());
  EXPECT_EQ(owner_window->geometry(), owner_at);
  const ui::Rect at = toolkit->window_rect(*owner);
  EXPECT_EQ(view->geometry(), QRect(at.left - 20, at.top - 20, at.width + 40, at.height + 40));
}

}  // namespace
}  // namespace lumetra::shadow

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  lumetra::testing::Desktop desktop;
  lumetra::shadow::desktop = &desktop;
  if (desktop.start(lumetra::shadow::skip_reason).empty()) {
    std::fprintf(stderr, "x11 shadow tests skipped: %s\n", lumetra::shadow::skip_reason.c_str());
    return RUN_ALL_TESTS();
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
