#include "ui/qt/shadow_view.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QBitmap>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <string>

#include "shadow/shadow.h"
#include "ui/qt/qt_toolkit.h"

namespace lumetra::ui::qt {
namespace {

xcb_connection_t* x11_connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The screen number of DISPLAY ("host:display.screen"), as the connection was opened with.
int screen_number() {
  const QByteArray display = qgetenv("DISPLAY");
  const int colon = display.lastIndexOf(':');
  const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
  return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

// The child of the root window that holds `window`: the window manager's frame around it, or
// the window itself when nothing reparented it.
xcb_window_t top_level_of(xcb_connection_t* c, xcb_window_t window) {
  for (int depth = 0; depth < 16; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree) return window;
    const xcb_window_t parent = tree->parent, root = tree->root;
    std::free(tree);
    if (parent == root || parent == XCB_WINDOW_NONE) return window;
    window = parent;
  }
  return window;
}

QColor from_bgr(std::uint32_t bgr) {
  return QColor(bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff);
}

void sync_all_views();

// Whether a compositing manager runs, kept up to date: one may start or stop while the program
// runs, and the shadows show only while one does. It does exactly while the screen's
// `_NET_WM_CM_S<n>` selection has an owner, and XFixes reports every change of that owner as
// an event on the toolkit's own connection. UI thread.
class Compositor : public QAbstractNativeEventFilter {
 public:
  static Compositor& watch() {
    static auto* compositor = new Compositor;  // lives as long as the process
    return *compositor;
  }
  bool running() const { return running_; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (!watching_ || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != first_event_ + XCB_XFIXES_SELECTION_NOTIFY) return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != atom_) return false;
    const bool running = notify->owner != XCB_WINDOW_NONE;
    if (running != running_) {
      running_ = running;
      // After the event: a view may not change windows while the toolkit reads its events.
      QTimer::singleShot(0, qApp, [] { sync_all_views(); });
    }
    return false;  // the toolkit keeps its own count of the compositor too
  }

 private:
  Compositor() {
    xcb_connection_t* c = x11_connection();
    if (!c) return;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen_number());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) return;
    atom_ = atom->atom;
    std::free(atom);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
      std::free(xcb_xfixes_query_version_reply(
          c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
          nullptr));
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      xcb_xfixes_select_selection_input(
          c, root, atom_,
          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
      first_event_ = xfixes->first_event;
      watching_ = true;
      qApp->installNativeEventFilter(this);
    }
    // Asked after subscribing, so a change in between is not lost.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom_), nullptr);
    running_ = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
  }

  xcb_atom_t atom_ = XCB_ATOM_NONE;
  std::uint8_t first_event_ = 0;
  bool watching_ = false;
  bool running_ = false;
};

// One shadow window on the screen.
class ShadowWindow : public QWidget {
 public:
  ShadowWindow(QtToolkit& toolkit, Form& form)
      : QWidget(nullptr, flags_for(false)), toolkit_(toolkit), form_(form) {
    setObjectName(QStringLiteral("shadow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  // Re-reads the form and its layer and shows what they say.
  void sync() {
    if (retired_) return;
    const std::optional<shadow::Layer> layer = shadow::layer_of(form_);
    const Rect at = toolkit_.window_rect(form_);

    const bool click_through = layer && layer->click_through;
    if (click_through != click_through_) {
      click_through_ = click_through;
      const bool was_shown = isVisible();
      setWindowFlags(flags_for(click_through));  // hides the window; shown again below
      if (was_shown) show();
    }
    const QRect rect(at.left, at.top, at.width, at.height);
    if (geometry() != rect) setGeometry(rect);
    // A shadow's shape is given once, when it is attached; until then the window is read whole,
    // afterwards not again (its shape is megabytes, and a window moves many times a second).
    if (!shaped_) {
      const Window win = toolkit_.window(form_);
      const QImage shape =
          QImage::fromData(reinterpret_cast<const uchar*>(win.shape_picture.data()),
                           static_cast<int>(win.shape_picture.size()));
      if (!shape.isNull()) {
        // The pixels of the shape's colour are outside the window: the mask image marks them
        // with its index 1, which is white, and white bits are outside a QBitmap's region.
        setMask(QBitmap::fromImage(
            shape.createMaskFromColor(from_bgr(win.shape_colour).rgb(), Qt::MaskInColor)));
        shaped_ = true;
      }
    }
    const Bytes picture = layer ? layer->picture : Bytes{};
    if (picture != picture_bytes_) {
      picture_bytes_ = picture;
      image_ = QImage();  // decoded when first shown: where nothing composites, never
      update();
    }

    QWidget* owner = nullptr;
    if (layer && layer->owner && toolkit_.is_loaded(*layer->owner))
      owner = toolkit_.window_of(*layer->owner);
    if (owner != owner_) {
      if (owner_) owner_->removeEventFilter(this);
      owner_ = owner;
      if (owner_) owner_->installEventFilter(this);
    }
    // Shown only beside a shown owner, and only where translucent pixels are composited. A
    // minimise the program itself asks for reaches the form as no event, so the window's own
    // state counts too.
    const bool shown = layer && layer->shown && owner_ && owner_->isVisible() &&
                       !(owner_->windowState() & Qt::WindowMinimized) &&
                       Compositor::watch().running();
    if (shown && image_.isNull() && !picture_bytes_.empty())
      image_ = QImage::fromData(reinterpret_cast<const uchar*>(picture_bytes_.data()),
                                static_cast<int>(picture_bytes_.size()))
                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (shown != isVisible()) setVisible(shown);
    if (shown) {
      restack();
      // The window manager may raise the owner only after telling it that it was activated.
      QTimer::singleShot(100, this, [this] { restack(); });
    }
  }

  const QtToolkit& toolkit() const { return toolkit_; }

  void retire() {
    retired_ = true;
    if (owner_) owner_->removeEventFilter(this);
    hide();
    deleteLater();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    if (!image_.isNull()) p.drawImage(0, 0, image_);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The owner appearing, going or being minimised brings the shadow with it.
    if (watched == owner_ && !retired_ &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
         event->type() == QEvent::WindowStateChange))
      QTimer::singleShot(0, this, [this] { sync(); });
    return QWidget::eventFilter(watched, event);
  }

 private:
  static Qt::WindowFlags flags_for(bool click_through) {
    // Unmanaged: a window manager's frame would take the clicks and the focus.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
    if (click_through) flags |= Qt::WindowTransparentForInput;
    return flags;
  }

  // Just below the owner's top-level frame: Qt cannot stack top-level windows, X11 can.
  void restack() {
    xcb_connection_t* c = x11_connection();
    if (!c || retired_ || !owner_ || !isVisible()) return;
    const xcb_window_t frame = top_level_of(c, static_cast<xcb_window_t>(owner_->winId()));
    const xcb_window_t self = top_level_of(c, static_cast<xcb_window_t>(winId()));
    if (frame == self) return;
    const std::uint32_t values[] = {frame, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, self, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(c);
  }

  QtToolkit& toolkit_;
  Form& form_;
  bool retired_ = false;
  bool click_through_ = false;
  bool shaped_ = false;
  Bytes picture_bytes_;
  QImage image_;
  QPointer<QWidget> owner_;
};

// UI thread. Never destroyed: a view may outlive its toolkit until the process ends.
std::map<const Form*, ShadowWindow*>& views() {
  static auto* all = new std::map<const Form*, ShadowWindow*>;
  return *all;
}

ShadowWindow* view(const Form& form) {
  auto it = views().find(&form);
  return it == views().end() ? nullptr : it->second;
}

void sync_all_views() {
  for (auto& [form, w] : views()) w->sync();
}

}  // namespace

bool shadow_view_takes(QtToolkit& toolkit, const Change& change) {
  if (!change.form || !shadow::is_shadow_window(*change.form)) return false;
  Form* form = change.form;
  if (!toolkit.on_ui_thread()) {
    // The shadow is changed on the UI thread; anything else is carried there.
    toolkit.post([&toolkit, form] {
      if (ShadowWindow* w = view(*form); w && toolkit.is_loaded(*form)) w->sync();
    });
    return true;
  }
  switch (change.what) {
    case Change::What::loaded: {
      static const bool listening = [] {
        shadow::set_layer_listener([](Form& window) {
          if (ShadowWindow* w = view(window)) w->sync();
        });
        return true;
      }();
      (void)listening;
      if (ShadowWindow* old = view(*form)) old->retire();  // a form of a toolkit long gone
      auto* w = new ShadowWindow(toolkit, *form);
      views()[form] = w;
      w->sync();
      return true;
    }
    case Change::What::destroyed:
      if (ShadowWindow* w = view(*form)) w->retire();
      views().erase(form);
      return true;
    default:
      if (ShadowWindow* w = view(*form)) w->sync();
      return true;
  }
}

QWidget* shadow_view_of(const Form& window) {
  return view(window);
}

void drop_shadow_views(const QtToolkit& toolkit) {
  for (auto it = views().begin(); it != views().end();) {
    if (&it->second->toolkit() != &toolkit) {
      ++it;
      continue;
    }
    it->second->retire();
    it = views().erase(it);
  }
}

bool compositing_manager_running() {
  return Compositor::watch().running();
}

}  // namespace lumetra::ui::qt
