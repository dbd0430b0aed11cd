// The real main window during a whole job: 10,000 chapters from a local site, 100 workers
// writing the list, the counters and the text pane while the window shows them. Prints the UI
// thread's longest stall (how late a 5 ms probe timer fires), the time from process start to
// the window shown, and peak memory. The site runs in one child process and the program in
// another, started afresh, so the figures are the program's own from its first instruction.
// Offscreen unless QT_QPA_PLATFORM names another platform.
//
// Usage: bench_gui [chapters] [latency_ms]
//        bench_gui --shelf   (the shelf of a large library: bench_shelf.cpp)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/start.h"
#include "bench/bench_shelf.h"
#include "bench/clocks.h"
#include "bench/site_process.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "ui/main_names.h"
#include "ui/qt/qt_toolkit.h"

using namespace lumetra;
using bench::seconds_since_process_start;
using bench::thread_cpu_ms;
namespace names = ui::main_window;

namespace {

constexpr int site = 1;  // chapters are fetched with GET from links relative to the catalog

// What an object is called in a profile: its name, or its class, after the nearest named
// object that holds it (a list's viewport, a text pane's scroll bar).
std::string called(const QObject* o) {
  auto own = [](const QObject* x) {
    const QString name = x->objectName();
    return name.isEmpty() ? std::string(x->metaObject()->className()) : name.toStdString();
  };
  std::string what = own(o);
  for (const QObject* up = o->parent(); up; up = up->parent())
    if (!up->objectName().isEmpty() && !up->objectName().startsWith(QStringLiteral("qt_")))
      return own(up) + "/" + what;
  return what;
}

// Times what the UI thread handles, so that its busiest gap can be told apart: every event it
// takes from its loop (which object, which event) and, within those, every widget it paints,
// each with the thread's CPU time.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  std::vector<std::string> since_probe;  // what took 0.1 ms or more since the last probe

  bool notify(QObject* receiver, QEvent* event) override {
    static thread_local int depth = 0;
    const QEvent::Type type = event->type();  // the event may be gone afterwards
    if (QThread::currentThread() != thread() || (depth > 0 && type != QEvent::Paint))
      return QApplication::notify(receiver, event);
    const QPointer<QObject> alive(receiver);  // it may go while it handles the event
    const bool painting = depth > 0;
    const double start = thread_cpu_ms();
    ++depth;
    const bool handled = QApplication::notify(receiver, event);
    --depth;
    const double spent = thread_cpu_ms() - start;
    if (spent >= 0.1) {
      const char* name = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
      char ms[32];
      std::snprintf(ms, sizeof ms, " %.1f ms", spent);
      const std::string who = alive ? called(alive) : std::string("(gone)");
      since_probe.push_back(painting ? "  painting " + who + ms
                                     : who + " " + (name ? name : "event") + ms);
    }
    return handled;
  }
};

}  // namespace

// The program's side: a fresh process (so its start is the program's start) with the window,
// the job and the probe.
int run_gui(int chapters, int latency_ms, const std::string& catalog);

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--shelf") return bench::bench_shelf(argc, argv);
  if (argc == 5 && std::string(argv[1]) == "--gui")
    return run_gui(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  const int chapters = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int latency_ms = argc > 2 ? std::atoi(argv[2]) : 20;

  bench::SiteProcess site_process(site, chapters, latency_ms);  // before any thread
  if (!site_process.started()) return 1;
  const std::string catalog = site_process.catalog_url();

  pid_t gui = fork();
  if (gui == 0) {
    const std::string c = std::to_string(chapters), l = std::to_string(latency_ms);
    execl("/proc/self/exe", argv[0], "--gui", c.c_str(), l.c_str(), catalog.c_str(), nullptr);
    std::_Exit(127);
  }
  int status = 0;
  waitpid(gui, &status, 0);
  site_process.stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int run_gui(int chapters, int latency_ms, const std::string& catalog) {
  int argc = 1;
  char name[] = "bench_gui";
  char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QElapsedTimer since_main;
  since_main.start();
  TimedApplication app(argc, argv);
  ui::qt::QtToolkit toolkit;
  testing::TempDir dir;

  double shown_after_start = -1, shown_after_main = -1;
  double job_seconds = 0;
  qint64 longest_stall_ms = 0, stalls_over_16 = 0, probes = 0;
  bool complete = false;
  QElapsedTimer job;

  // The probe: a 5 ms timer on the UI thread; how late it fires is how long the thread was
  // kept from its events. The thread's own CPU time over the same gap tells the program's work
  // from the time the machine gave to other processes.
  constexpr int probe_ms = 5;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QElapsedTimer last_probe;
  double last_cpu_ms = 0, busiest_gap_cpu_ms = 0;
  std::vector<std::string> busiest_gap;
  std::vector<qint64> lateness;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 late = last_probe.restart() - probe_ms;
    const double cpu = thread_cpu_ms();
    if (cpu - last_cpu_ms > busiest_gap_cpu_ms) {
      busiest_gap_cpu_ms = cpu - last_cpu_ms;
      busiest_gap = app.since_probe;
    }
    app.since_probe.clear();
    last_cpu_ms = cpu;
    ++probes;
    lateness.push_back(late);
    longest_stall_ms = std::max(longest_stall_ms, late);
    if (late > 16) ++stalls_over_16;
  });

  // The window is shown when its first frame is painted.
  bench::FirstPaint first_paint;

  toolkit.answer_message_boxes([&](const Text& text) {
    if (text != gbk<"小说下载完成！">()) return;
    job_seconds = job.elapsed() / 1000.0;
    complete = true;
    probe.stop();
    QTimer::singleShot(0, [&] { toolkit.exit(0); });
  });

  StartOptions options;
  options.program_dir = dir.path();
  options.version_file = dir.path() / "ver.ini";
  options.started = [&](ui::Form& main) {
    // The probe runs from before the window is first shown; the job starts once it shows, as a
    // person presses 开始采集 in a window that is there.
    last_probe.start();
    last_cpu_ms = thread_cpu_ms();
    probe.start(probe_ms);
    QWidget* window = toolkit.window_of(main);
    first_paint.seen = [&, window] {
      shown_after_start = seconds_since_process_start();
      shown_after_main = since_main.nsecsElapsed() / 1e9;
      QTimer::singleShot(0, [&, window] {
        toolkit.choose(main, names::site_list, site);
        window->findChild<QLineEdit*>(QString::fromUtf8(names::address_box))
            ->setText(QString::fromStdString(catalog));
        toolkit.type_text(main, names::address_box, catalog);
        job.start();
        window->findChild<QAbstractButton*>(QString::fromUtf8(names::start_button))->click();
      });
    };
    window->installEventFilter(&first_paint);
  };
  options.cleaned_up = [&] {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf(
        "GUI during a whole job: %d chapters of about 8 KB, %d ms latency, 100 workers, "
        "platform %s, %s\n",
        chapters, latency_ms, qgetenv("QT_QPA_PLATFORM").constData(),
        complete ? "every chapter downloaded" : "INCOMPLETE");
    std::printf(
        "  UI thread longest stall %lld ms (target <= 16), %lld of %lld probes late by "
        "more than 16 ms\n",
        static_cast<long long>(longest_stall_ms), static_cast<long long>(stalls_over_16),
        static_cast<long long>(probes));
    std::sort(lateness.begin(), lateness.end());
    const qint64 p99 = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
    std::printf(
        "  99th percentile of lateness %lld ms; the UI thread's own CPU time in its "
        "busiest gap %.1f ms (the rest of a stall is time given to other processes)\n",
        static_cast<long long>(p99), busiest_gap_cpu_ms);
    std::printf(
        "  what the UI thread did in its busiest gap (paints inside the update that made them):\n");
    for (const std::string& what : busiest_gap) std::printf("    %s\n", what.c_str());
    std::printf("  window shown %.3f s after process start (target <= 0.5), %.3f s after main\n",
                shown_after_start, shown_after_main);
    std::printf("  job (press to final message) %.2f s\n", job_seconds);
    std::printf("  peak memory %.1f MiB (target <= 80)\n", self.ru_maxrss / 1024.0);
    std::fflush(stdout);
  };
  QTimer::singleShot(std::chrono::minutes(10), [&] { toolkit.exit(0); });  // never hang
  const int code = start(toolkit, options);
  return complete ? code : 1;
}
