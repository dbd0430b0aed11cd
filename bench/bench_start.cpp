// Start-up on a desktop with a compositing manager: the time from process start until the main
// window and its shadow have both been painted, as a person sees the program appear. Starts its
// own Xvfb, openbox and xcompmgr, then starts the program afresh for each run (so each figure
// counts the process from its first instruction: libraries, fonts, the shadow's pictures, the
// windows) and prints every run and the median against the target of 0.5 s. With `--sources N`,
// each run also starts it with a collection of N book sources in its sources folder, loaded as
// the program loads its sites, and both medians are printed with their ratio.
//
// Usage: bench_start [runs] [--sources N]
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/sites_option.h"
#include "app/start.h"
#include "bench/clocks.h"
#include "bench/source_collection.h"
#include "shadow/shadow.h"
#include "tests/shadow/desktop.h"
#include "tests/support/temp_dir.h"
#include "ui/qt/pictures.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/qt/shadow_view.h"

using namespace lumetra;

namespace {

// The program's side: its start as `lumetra` makes it, then the two first paints, then the end.
// Prints "WINDOW SHADOW", each in seconds since the process started (-1: never painted).
int run_program(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lumetra"));
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(ui::qt::program_icon(size)));
  QApplication::setWindowIcon(icon);
  ui::qt::QtToolkit toolkit;
  testing::TempDir dir;

  double window_shown = -1, shadow_shown = -1, not_counted = 0;
  bench::FirstPaint window_paint, shadow_paint;
  auto shown = [&](double& at) {
    // Once the paint is on its way to the screen: when the event loop is back.
    QTimer::singleShot(0, [&] {
      at = bench::seconds_since_process_start() - not_counted;
      if (window_shown >= 0 && shadow_shown >= 0) toolkit.exit(0);
    });
  };
  window_paint.seen = [&] { shown(window_shown); };
  shadow_paint.seen = [&] { shown(shadow_shown); };

  StartOptions options;
  if (argc > 3 && std::string(argv[2]) == "--sources") {
    // The collection is a reader's, on the disk before a real start: making it is not counted.
    const double making = bench::seconds_since_process_start();
    const auto folder = dir.path() / "config" / "lumetra" / "sources";
    std::filesystem::create_directories(folder);
    testing::write_file(folder / "sources.json", bench::source_collection(std::atoi(argv[3])));
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    not_counted = bench::seconds_since_process_start() - making;
    options.sites = load_sites().table;
  }
  options.program_dir = dir.path();
  options.version_file = dir.path() / "ver.ini";
  options.started = [&](ui::Form& main) {
    toolkit.window_of(main)->installEventFilter(&window_paint);
    if (ui::Form* pool = toolkit.find(shadow::shadow_window_kind(1)))
      if (QWidget* view = ui::qt::shadow_view_of(*pool)) view->installEventFilter(&shadow_paint);
  };
  QTimer::singleShot(10000, [&] { toolkit.exit(0); });  // never hang
  start(toolkit, options);
  std::printf("%.4f %.4f\n", window_shown, shadow_shown);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--program") return run_program(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int sources = argc > 3 && std::string(argv[2]) == "--sources" ? std::atoi(argv[3]) : 0;

  testing::Desktop desktop;
  std::string why;
  if (desktop.start(why).empty()) {
    std::fprintf(stderr, "bench_start: no desktop to start on: %s\n", why.c_str());
    return 1;
  }
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;

  std::printf("start-up on Xvfb with openbox and xcompmgr, %d runs\n", runs);
  // With sources, each run starts the program without them and then with them, so that the two
  // medians are measured on the same machine at the same moment.
  std::vector<double> both, with_sources;
  for (int i = 0; i < runs; ++i) {
    for (int loaded : sources > 0 ? std::vector<int>{0, sources} : std::vector<int>{0}) {
      const std::string sources_argument =
          loaded > 0 ? " --sources " + std::to_string(loaded) : std::string();
      FILE* program = popen(
          (std::string("'") + self + "' --program" + sources_argument + " 2>/dev/null").c_str(),
          "r");
      double window = -1, shadow = -1;
      if (!program || std::fscanf(program, "%lf %lf", &window, &shadow) != 2) window = shadow = -1;
      if (program) pclose(program);
      if (window < 0 || shadow < 0) {
        std::printf("  run %d: the %s was never painted\n", i + 1,
                    window < 0 ? "window" : "shadow");
        return 1;
      }
      std::printf("  run %d%s: window painted %.3f s, its shadow %.3f s after process start\n",
                  i + 1, loaded > 0 ? " with the sources" : "", window, shadow);
      (loaded > 0 ? with_sources : both).push_back(std::max(window, shadow));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("  median, window and shadow both shown: %.3f s (target <= 0.5: %.2f of it)\n",
              median(both), median(both) / 0.5);
  if (sources > 0)
    std::printf(
        "  with %d book sources loaded: %.3f s (target <= 0.5: %.2f of it), %.2f of the "
        "start without them\n",
        sources, median(with_sources), median(with_sources) / 0.5,
        median(with_sources) / median(both));
  return 0;
}
