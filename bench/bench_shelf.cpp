// The shelf of a large library in the real window: 1,000 books of 500 chapters, 200 of them on a
// local site (which the update fetches again) and 800 whose site is gone (each fails at once).
// Prints how long after the click on the title bar's shelf button the shelf is first drawn, the
// UI thread's longest stall while 全部更新 runs (how late a 5 ms probe timer fires), and peak
// memory beside the main window's alone. The library is built first; the program then runs in
// a process of its own, started afresh, so the figures are its own.
#include "bench/bench_shelf.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/start.h"
#include "bench/clocks.h"
#include "bench/site_process.h"
#include "library/library.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "ui/main_names.h"
#include "ui/qt/qt_toolkit.h"
#include "ui/secondary_windows.h"
#include "ui/shelf_page.h"
#include "update/update.h"

namespace lumetra::bench {
namespace {
namespace fs = std::filesystem;
using bench::thread_cpu_ms;

constexpr int site = 1;  // chapters are fetched with GET from links relative to the catalog
constexpr int book_count = 1000, chapter_count = 500, live_count = 200;

double peak_mib() {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  return self.ru_maxrss / 1024.0;
}

// The library: one live book made by an update from the site (every chapter fetched, as a job
// fetches them), the other live ones copied from it into folders of their own, and the rest
// with a rule site that is gone. False, saying why, when it could not be made.
bool build_library(const fs::path& file, const fs::path& root, const std::string& catalog) {
  std::string why;
  auto library = Library::open(file, &why);
  if (!library) {
    std::fprintf(stderr, "bench_gui --shelf: %s\n", why.c_str());
    return false;
  }
  const SiteTable sites = built_in_sites();
  auto book_in = [&](int n, const std::string& address, bool live) {
    LibraryBook book;
    book.site_name = live ? sites.sites[site].name : utf8_to_gbk("已删除的网站");
    book.site_host = live ? sites.sites[site].host : Text("gone.example");
    book.site_file = live ? std::string() : (root / "gone.toml").string();
    book.catalog_address = address;
    book.folder = (root / ("books" + std::to_string(n))).string();
    const Text title = utf8_to_gbk("书架上的书 " + std::to_string(n));
    book.title = title;
    const fs::path path = fs::path(book.folder) / (gbk_to_utf8(title) + ".txt");
    book.book_path = path.string();
    book.epub_path = fs::path(path).replace_extension(".epub").string();
    book.id = library->record_book(book);
    return book;
  };

  LibraryBook first = book_in(0, catalog, true);
  if (!first.id || !library->set_title(first.id, first.title, first.book_path, first.epub_path))
    return false;
  const UpdateResult made = update_book(*library, first, sites);
  if (made.outcome != UpdateResult::Outcome::updated || made.chapters != chapter_count) {
    std::fprintf(stderr, "bench_gui --shelf: the first book was not made: %s\n",
                 made.problem.c_str());
    return false;
  }
  const auto rows = library->chapters(first.id).value();
  std::vector<Text> texts;
  library->each_text(first.id, [&](int, Text text) {
    texts.push_back(std::move(text));
    return true;
  });
  std::vector<LibraryRow> order;
  for (const LibraryChapter& c : rows) order.push_back({c.link, c.title});

  const Text short_text(64, 'x');
  for (int n = 1; n < book_count; ++n) {
    const bool live = n < live_count;
    const bool ok = library->write([&] {
      const LibraryBook book =
          book_in(n, live ? catalog : "http://gone.example/book/" + std::to_string(n) + "/", live);
      if (!book.id || !library->set_title(book.id, book.title, book.book_path, book.epub_path))
        return false;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const Text link = live ? rows[i].link : "c" + std::to_string(i) + ".html";
        const Text& text = live ? texts[i] : short_text;
        if (!library->store(book.id, {link, rows[i].title, static_cast<int>(i), text}))
          return false;
      }
      std::vector<LibraryRow> own = order;
      if (!live)
        for (std::size_t i = 0; i < own.size(); ++i)
          own[i].link = "c" + std::to_string(i) + ".html";
      return library->arrange(book.id, own, false).has_value() && library->mark_updated(book.id);
    });
    if (!ok) {
      std::fprintf(stderr, "bench_gui --shelf: %s\n", library->error().c_str());
      return false;
    }
  }
  return true;
}

// True once every row's state is an end: the update of every book is over.
bool all_ended(ui::Toolkit& toolkit, ui::Form& shelf) {
  const auto rows = toolkit.snapshot(shelf, ui::shelf_window::books).rows;
  for (const auto& row : rows) {
    const Text& state = row[ui::ShelfColumn::state];
    if (state != gbk<"已是最新">() && !state.starts_with(gbk<"新增">()) &&
        !state.starts_with(gbk<"失败">()))
      return false;
  }
  return !rows.empty();
}

int run_program(const fs::path& library_file) {
  int argc = 1;
  char name[] = "bench_gui";
  char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ui::qt::QtToolkit toolkit;
  testing::TempDir dir;

  double window_alone_mib = 0, shown_ms = -1;
  qint64 longest_stall_ms = 0;
  bool ended = false;
  QElapsedTimer since_click;
  FirstPaint main_paint;

  // The probe: a 5 ms timer on the UI thread; how late it fires is how long the thread was
  // kept from its events.
  constexpr int probe_ms = 5;
  QTimer probe, watch;
  probe.setTimerType(Qt::PreciseTimer);
  QElapsedTimer last_probe;
  double last_cpu_ms = 0, busiest_cpu_ms = 0;  // the UI thread's own CPU time between probes
  QObject::connect(&probe, &QTimer::timeout, [&] {
    longest_stall_ms = std::max(longest_stall_ms, last_probe.restart() - probe_ms);
    const double cpu = thread_cpu_ms();
    busiest_cpu_ms = std::max(busiest_cpu_ms, cpu - last_cpu_ms);
    last_cpu_ms = cpu;
  });

  StartOptions options;
  options.program_dir = dir.path();
  options.version_file = dir.path() / "ver.ini";
  options.collector.library = library_file;
  options.started = [&](ui::Form& main) {
    QWidget* window = toolkit.window_of(main);
    main_paint.seen = [&, window] {
      QTimer::singleShot(200, [&, window] {
        window_alone_mib = peak_mib();
        since_click.start();
        window->findChild<QAbstractButton*>(QString::fromUtf8(ui::main_window::shelf_button))
            ->click();
        ui::Form* shelf = toolkit.find(ui::window_kind::shelf);
        if (!shelf) return toolkit.exit(1);
        QWidget* shelf_window = toolkit.window_of(*shelf);
        // Shown: the first frame drawn with every book's row.
        QObject::connect(&watch, &QTimer::timeout, [&, shelf, shelf_window] {
          if (shown_ms >= 0) {
            if (!all_ended(toolkit, *shelf)) return;
            ended = true;
            probe.stop();
            watch.stop();
            return toolkit.exit(0);
          }
          if (toolkit.list_count(*shelf, ui::shelf_window::books) < book_count) return;
          shelf_window->repaint();
          shown_ms = since_click.nsecsElapsed() / 1e6;
          watch.setInterval(250);
          QTimer::singleShot(100, [&, shelf_window] {
            last_probe.start();
            last_cpu_ms = thread_cpu_ms();
            probe.start(probe_ms);
            shelf_window
                ->findChild<QAbstractButton*>(
                    QString::fromUtf8(ui::shelf_window::update_all_button))
                ->click();
          });
        });
        watch.start(1);
      });
    };
    window->installEventFilter(&main_paint);
  };
  options.cleaned_up = [&] {
    std::printf("shelf of %d books of %d chapters, %d of them updated from a local site, %s\n",
                book_count, chapter_count, live_count, ended ? "every update ended" : "INCOMPLETE");
    std::printf("shelf shown after the click: %.0f ms (target <= 150)\n", shown_ms);
    std::printf("longest UI stall during update all: %lld ms (target <= 16)\n",
                static_cast<long long>(longest_stall_ms));
    std::printf(
        "  the UI thread's own CPU time in its busiest gap %.1f ms (the rest of a stall is time "
        "given to other processes)\n",
        busiest_cpu_ms);
    std::printf("peak memory with the shelf: %.1f MiB, the window alone %.1f MiB (target <= +20)\n",
                peak_mib(), window_alone_mib);
    std::fflush(stdout);
  };
  QTimer::singleShot(std::chrono::minutes(10), [&] { toolkit.exit(1); });  // never hang
  const int code = start(toolkit, options);
  return ended ? code : 1;
}

}  // namespace

int bench_shelf(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "--program") return run_program(argv[3]);
  SiteProcess site_process(site, chapter_count, 0);  // before any thread
  if (!site_process.started()) return 1;
  testing::TempDir dir;
  const fs::path library = dir.path() / "library.sqlite3";
  QElapsedTimer building;
  building.start();
  if (!build_library(library, dir.path(), site_process.catalog_url())) return 1;
  std::printf("library of %d books built in %.1f s\n", book_count, building.elapsed() / 1000.0);
  // The library's own read of the rows, which the shelf waits for before it shows them.
  if (auto opened = Library::open(library, nullptr)) {
    QElapsedTimer reading;
    reading.start();
    const auto rows = opened->shelf();
    std::printf("  the library's rows read in %lld ms (%zu books)\n",
                static_cast<long long>(reading.elapsed()), rows ? rows->size() : std::size_t{0});
  }
  std::fflush(stdout);

  pid_t program = fork();
  if (program == 0) {
    execl("/proc/self/exe", argv[0], "--shelf", "--program", library.c_str(), nullptr);
    std::_Exit(127);
  }
  int status = 0;
  waitpid(program, &status, 0);
  site_process.stop();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace lumetra::bench
