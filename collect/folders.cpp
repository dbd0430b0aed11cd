#include "collect/folders.h"

#include <system_error>

#include "collect/files.h"
#include "text/gbk.h"

namespace lumetra {
namespace fs = std::filesystem;
namespace {

// A directory test that does not take a symbolic link for the folder it points to.
bool is_real_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

}  // namespace

std::string book_file_name(const Text& title) {
  // The title comes from the page: it must name exactly one file inside the download folder.
  std::string name = gbk_to_utf8(title, "_");
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/') c = '_';
  if (!name.empty() && name[0] == '.') name[0] = '_';
  if (name.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty()) name = "未命名";
  return name;
}

JobFolders::JobFolders(fs::path program_dir)
    : program_dir_(std::move(program_dir)),
      download_folder_(program_dir_ / "小说下载"),
      temp_folder_(download_folder_ / "temp") {}

fs::path JobFolders::download_folder() const {
  return download_folder_;
}
fs::path JobFolders::temp_folder() const {
  return temp_folder_;
}
std::string JobFolders::chapter_file_name(int row) {
  return std::to_string(row + 1) + ".txt";
}
fs::path JobFolders::chapter_file(int row) const {
  // Named for every chapter of a job: the folder's path is made once.
  return temp_folder_ / chapter_file_name(row);
}
fs::path JobFolders::book_file(const Text& title) const {
  return download_folder() / (book_file_name(title) + ".txt");
}

bool JobFolders::make_download_folder() const {
  std::error_code ec;
  const fs::path download = download_folder();
  // The folders above are the user's (an installed program keeps its books in the download
  // folder, made only now that a job needs it); a link among them is the user's own choice.
  if (!fs::is_directory(program_dir_, ec)) fs::create_directories(program_dir_, ec);
  // The download folder is the program's: one planted as a link (in a shared program folder,
  // say) would have the job empty and fill a folder elsewhere.
  const fs::file_status status = fs::symlink_status(download, ec);
  if (fs::is_symlink(status)) return false;
  if (!fs::exists(status)) fs::create_directory(download, ec);
  return is_real_directory(download);
}

bool JobFolders::prepare() const {
  std::error_code ec;
  const fs::path temp = temp_folder();
  if (!make_download_folder()) return false;
  // remove_all removes a symbolic link itself, never what it points to.
  if (fs::exists(fs::symlink_status(temp, ec))) fs::remove_all(temp, ec);
  fs::create_directory(temp, ec);
  return is_real_directory(temp);
}

int JobFolders::remove_stale_temporaries() const {
  int removed = 0;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(download_folder_, ec)) {
    std::error_code e;
    if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
    // Only the program's mark tells its files from a person's: a shape (".name.txt.backup")
    // would not.
    if (entry.path().filename().string().starts_with(temporary_prefix) &&
        fs::remove(entry.path(), e))
      ++removed;
  }
  return removed;
}

}  // namespace lumetra
