// The sources folder: keeping imported collections and reading them back.
#include "sources/source_folder.h"

#include <algorithm>

#include "collect/files.h"

namespace lumetra {

namespace fs = std::filesystem;

fs::path source_folder() {
  return config_home() / "lumetra" / "sources";
}

std::string collection_file_name(std::string_view given) {
  if (const auto scheme = given.find("://"); scheme != std::string_view::npos) {
    given.remove_prefix(scheme + 3);
    given = given.substr(0, given.find_first_of("?#"));
    // A URL that names only its host ("https://host/") names its collection after the host.
    const std::size_t slash = given.find('/');
    if (slash == std::string_view::npos || given.find_first_not_of('/', slash) == given.npos)
      given = given.substr(0, slash);
  }
  while (!given.empty() && given.back() == '/') given.remove_suffix(1);
  std::string name(given.substr(given.rfind('/') == given.npos ? 0 : given.rfind('/') + 1));
  // A leading dot would hide the file, and the loader passes over hidden files (its own
  // temporary files are).
  name.erase(0, name.find_first_not_of('.'));
  // Control bytes and backslashes become '_'; no '/' can remain, since only the part after the
  // last slash is kept.
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') c = '_';
  if (name.empty()) return {};
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The check ignores case, so "A.JSON" keeps its name rather than becoming "A.JSON.json".
  if (!lower.ends_with(".json")) name += ".json";
  return name;
}

// Returns 0 when the collection is kept, else the error code of whichever step failed: creating
// the folder, writing or committing.
int keep_collection(const fs::path& folder, const std::string& name, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.value();
  AtomicFile file(folder / name);
  if (!file.write(bytes) || !file.commit()) return file.error();
  return 0;
}

FolderSources load_source_folder(const fs::path& folder) {
  FolderSources out;
  std::error_code ec;
  std::vector<fs::path> files;
  // A missing or unreadable folder, or any error while listing, ends the listing with what was
  // found so far; it is not reported as a problem.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".json" && !p.filename().string().starts_with('.') &&
        it->is_regular_file(ec))
      files.push_back(p);
  }
  // Sorting by path gives the sources the same order on every load.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const Bytes bytes = read_whole_file(file);
    std::string why;
    std::optional<BookSources> read = read_book_sources(bytes, &why);
    if (!read) {
      out.problems.emplace_back(file, why);
      continue;
    }
    // `file_of` and `skipped_file_of` stay index-aligned with `sources` and `skipped`, one path
    // per entry.
    out.file_of.insert(out.file_of.end(), read->sources.size(), file);
    out.skipped_file_of.insert(out.skipped_file_of.end(), read->skipped.size(), file);
    std::move(read->sources.begin(), read->sources.end(), std::back_inserter(out.sources));
    std::move(read->skipped.begin(), read->skipped.end(), std::back_inserter(out.skipped));
  }
  return out;
}

// A name already taken gets " (host)", then " 2", " 3"... until free: with "A" and "A (h)" taken,
// host h gives "A (h) 2". Each name is added to `taken`, so repeats within `sources` are told
// apart too.
void name_apart(std::vector<BookSource>& sources, std::set<std::string>& taken) {
  for (BookSource& source : sources) {
    if (taken.contains(source.name)) {
      const std::string hosted = source.name + " (" + source.host + ")";
      std::string name = hosted;
      for (int n = 2; taken.contains(name); ++n) name = hosted + " " + std::to_string(n);
      source.name = std::move(name);
    }
    taken.insert(source.name);
  }
}

}  // namespace lumetra
