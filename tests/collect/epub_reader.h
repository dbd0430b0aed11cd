// An EPUB read back through libzip as a reading program would find its way through it: the
// container names the package document, the package its spine, the spine the chapters. Texts
// come out as UTF-8 with the XML entities resolved.
//
// Usage: `read_epub(path)`; `entries` is empty when the file is no zip archive; compare its
// chapters with `chapters_in_book` of the text file beside it. Tests that make
// a book worth validating hand it to `keep_for_epubcheck`, which copies it into the folder that
// the epubcheck test checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace lumetra::testing {

struct ZipEntry {
  std::string name;
  bool stored = false;     // false: compressed
  std::string bytes;       // as read through libzip, which checks them against `crc`
  std::uint32_t crc = 0;   // as the archive's directory says
  std::string compressed;  // the bytes as they lie in the archive
};

// The CRC-32 of `bytes`, as zip archives use it; worked out here, not by a library under test.
std::uint32_t crc32_of(std::string_view bytes);

struct ReadChapter {
  std::string href;  // as the spine names it
  std::string heading;
  std::vector<std::string> paragraphs;
  bool operator==(const ReadChapter&) const = default;
};

struct ReadEpub {
  std::vector<ZipEntry> entries;  // in archive order
  std::string title, language, identifier, modified;
  std::vector<std::string> nav;  // the navigation document's entries, in order
  std::vector<std::string> ncx;  // the NCX's labels, in order
  std::vector<std::string> nav_targets, ncx_targets;
  std::vector<ReadChapter> chapters;  // in spine order
  std::string ncx_uid;
};

ReadEpub read_epub(const std::filesystem::path& path);

// What the EPUB beside a book file must show, worked out from the book file's bytes alone: the
// rows' titles (GBK, in row order, with whether the row failed) cut the book into chapters; a
// chapter's lines, converted, without control characters and trimmed of ASCII and ideographic
// spaces, are its paragraphs, and a failed row shows "本章下载失败". `href` stays empty.
std::vector<ReadChapter> chapters_in_book(const std::string& book,
                                          const std::vector<std::pair<Text, bool>>& rows);

// Copies `epub` into the epubcheck test's folder as `name`.
void keep_for_epubcheck(const std::filesystem::path& epub, const std::string& name);

}  // namespace lumetra::testing
