// The sources folder: the collections a reader imported, kept as the files they were, and read
// at every start into the sources that become sites.
//
// Usage: `keep_collection(folder, name, bytes)` stores an imported collection atomically under
// `collection_file_name(name)` (the same name again replaces it); `load_source_folder(folder)`
// reads every "*.json" of the folder in file-name order; `name_apart` renames the second of two
// same-named sources after its host.
//
// Threads: none of its own; every function may be called from any thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sources/book_source.h"

namespace lumetra {

// `$XDG_CONFIG_HOME/lumetra/sources` (default `~/.config/lumetra/sources`).
std::filesystem::path source_folder();

// The file name a collection is kept under, from the file's path or the URL it came from (its
// last path part, without query): made safe for one folder, and ending in ".json" so that the
// folder's loader reads it. Empty when nothing of the name is left ("/", "..").
std::string collection_file_name(std::string_view path_or_url);

// Writes `bytes` as `folder/name` atomically, making the folder; the system's error number, or
// 0 when it is kept.
int keep_collection(const std::filesystem::path& folder, const std::string& name,
                    std::string_view bytes);

struct FolderSources {
  std::vector<BookSource> sources;             // in file-name order, then each file's order
  std::vector<std::filesystem::path> file_of;  // each source's collection
  std::vector<SkippedSource> skipped;
  std::vector<std::filesystem::path> skipped_file_of;
  // Files that are not read at all: the file, and why (UTF-8).
  std::vector<std::pair<std::filesystem::path, std::string>> problems;
};

// Every "*.json" collection of the folder; a folder that does not exist holds none.
FolderSources load_source_folder(const std::filesystem::path& folder);

// Gives each source whose name `taken` (or an earlier source) already has its name followed by
// its host ("名字 (host)"), and a number after that when even that is taken; adds the names
// given to `taken`.
void name_apart(std::vector<BookSource>& sources, std::set<std::string>& taken);

}  // namespace lumetra
