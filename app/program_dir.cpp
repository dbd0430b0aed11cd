/*
 * Picks the folder for downloads: program_directory collects the executable's folder from
 * /proc/self/exe, the home folder, the XDG configuration folder and the account's home from the
 * password database, and hands them to choose_program_directory. That keeps the executable's
 * folder only when it is writable, outside system folders and outside ~/.local, else it asks
 * user_download_folder, which reads XDG_DOWNLOAD_DIR from user-dirs.dirs or falls back to
 * ~/Downloads. Nothing is created.
 */
#include "app/program_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "ui/version_file.h"

namespace lumetra {
namespace fs = std::filesystem;
namespace {

fs::path config_folder(const fs::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when set, non-empty and absolute; a relative "cfg" gives
  // home/.config.
  return config && *config && fs::path(config).is_absolute() ? fs::path(config) : home / ".config";
}

bool writable(const fs::path& folder) {
  std::error_code ec;
  // Creating files in a folder needs both write and search permission on it.
  return fs::is_directory(folder, ec) && access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

bool is_system_folder(const fs::path& folder) {
  std::error_code ec;
  // Resolving links lets a link into /usr count as a system folder; on error the lexical form is
  // used.
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) real = folder.lexically_normal();
  static constexpr std::array<std::string_view, 18> roots{
      "/usr", "/opt",  "/bin",  "/sbin", "/lib",  "/lib32", "/lib64", "/libx32", "/etc",
      "/var", "/boot", "/snap", "/nix",  "/proc", "/sys",   "/dev",   "/run",    "/srv"};
  if (real == real.root_path()) return true;
  for (std::string_view root : roots) {
    // /usr/local/bin against /usr gives "local/bin", inside; /usrx gives "../usrx", outside; /usr
    // itself gives ".", inside.
    fs::path inside = real.lexically_relative(fs::path(root));
    if (!inside.empty() && *inside.begin() != "..") return true;
  }
  return false;
}

fs::path user_download_folder(const fs::path& home, const fs::path& config_dir) {
  std::ifstream in(config_dir / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r'))
      l.remove_suffix(1);
    if (l.size() >= 2 && l.front() == '"' && l.back() == '"') l = l.substr(1, l.size() - 2);
    fs::path folder;
    if (l.starts_with("$HOME")) {
      std::string_view rest = l.substr(5);
      while (rest.starts_with("/")) rest.remove_prefix(1);
      folder = home / rest;
    } else if (l.starts_with("/")) {
      folder = l;
    }
    // "$HOME" alone means the user turned the folder off.
    if (!folder.empty() && (folder / "").lexically_normal() != (home / "").lexically_normal())
      return folder.lexically_normal();
  }
  // Reached when the file is unreadable or no line gives a usable folder; a value neither
  // "$HOME..." nor absolute leaves folder empty and the loop goes on.
  return home / "Downloads";
}

fs::path choose_program_directory(const fs::path& executable_dir, const fs::path& home,
                                  const fs::path& config_dir, const fs::path& account_home) {
  // A user's own installation (~/.local/bin) is no place to look for books either; the
  // account's home counts as well as $HOME, which a script may point elsewhere.
  auto inside_local = [&](const fs::path& some_home) {
    if (some_home.empty()) return false;
    // /home/u/.local/bin against /home/u/.local gives "bin", so it counts as user-installed; an
    // empty home never does.
    fs::path inside = executable_dir.lexically_normal().lexically_relative(some_home / ".local");
    return !inside.empty() && *inside.begin() != "..";
  };
  const bool user_installed = inside_local(home) || inside_local(account_home);
  if (!executable_dir.empty() && writable(executable_dir) && !is_system_folder(executable_dir) &&
      !user_installed)
    return executable_dir;
  // Not created here: the job makes what it needs of it when it starts.
  return user_download_folder(home, config_dir);
}

fs::path program_directory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path home = ui::home_folder();
  const passwd* account = getpwuid(getuid());
  // A failed link read passes an empty folder, which choose_program_directory passes over for the
  // download folder.
  return choose_program_directory(ec ? fs::path() : exe.parent_path(), home, config_folder(home),
                                  account && account->pw_dir ? account->pw_dir : "");
}

}  // namespace lumetra
