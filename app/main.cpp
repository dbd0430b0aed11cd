// lumetra: the program on the desktop, the Qt toolkit under the start-up; with arguments, one job
// in the terminal, without a display.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/sites_option.h"
#include "app/start.h"
#include "ui/qt/pictures.h"
#include "ui/qt/qt_toolkit.h"

namespace {

// Whether this executable runs from the build tree of a source checkout that has
// scripts/screenshot: only then can the hint name that script. An installed program's user
// has no such script.
bool in_checkout_with_screenshot_script() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  // <build>/app/lumetra, with CMake's cache in <build> naming the source folder.
  std::ifstream cache(exe.parent_path().parent_path() / "CMakeCache.txt");
  constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.starts_with(key))
      return fs::is_regular_file(fs::path(line.substr(key.size())) / "scripts" / "screenshot", ec);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // `lumetra --sites DIR` alone opens the window with the rule files of DIR.
  std::filesystem::path rule_folder;
  if (argc == 3 && std::string_view(argv[1]) == "--sites" && *argv[2]) {
    rule_folder = argv[2];
  } else if (argc > 1) {
    // Before any Qt application object: the command needs no display.
    return lumetra::run_command(argc, argv);
  }

  // The windows are placed and stacked by the program itself, which X11 allows and Wayland
  // does not: a Wayland session runs Lumetra through XWayland.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
      if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs(
            "lumetra: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
            "`lumetra --site SITE URL` runs a job in this terminal (lumetra --help)",
            stderr);
        std::fputs(in_checkout_with_screenshot_script()
                       ? ", scripts/screenshot runs the window on a virtual display\n"
                       : "; the window needs a desktop session (X11 or Wayland)\n",
                   stderr);
        return 1;
      }
      qputenv("QT_QPA_PLATFORM", "wayland");  // no XWayland: windows show, unplaced
    } else {
      qputenv("QT_QPA_PLATFORM", "xcb");
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lumetra"));
  QGuiApplication::setDesktopFileName(QStringLiteral("lumetra"));
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(lumetra::ui::qt::program_icon(size)));
  QApplication::setWindowIcon(icon);

  // The good rule files give their sites; each bad one is named on standard error.
  lumetra::LoadedSites sites = lumetra::load_sites(rule_folder);
  lumetra::report_problems(sites);
  lumetra::StartOptions options;
  options.sites = std::move(sites.table);
  options.collector.library = lumetra::library_file();
  lumetra::ui::qt::QtToolkit toolkit;
  return lumetra::start(toolkit, options);
}
