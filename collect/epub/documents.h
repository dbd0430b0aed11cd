// The epub module's own (not for its callers): what the writer and the draft both make, so that
// a chapter made ahead is byte for byte the one the writer would make at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/text.h"

namespace lumetra::epub_parts {

// How the archive's documents are deflated: raw deflate at the fastest level (on prose about a
// quarter less time than the default level for a file some 7% larger; the reader waits for the
// book, not for the bytes). The contents with libzip's window and memory level, so that they are
// deflated here as libzip would; the chapters by libdeflate at that level (deflated.h).
constexpr int deflate_level = 1;
constexpr int deflate_window_bits = -15;
constexpr int deflate_memory_level = 9;
// The general-purpose flags libzip gives an entry it deflates at that level ("fast"), and the
// bits of them that tell the level.
constexpr std::uint16_t deflate_flags = 2 << 1;
constexpr std::uint16_t deflate_flags_mask = 3 << 1;

constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// GBK text as a reader is shown it, escaped for XML: converted to UTF-8, control characters
// dropped, ASCII and ideographic spaces taken off both ends; `if_empty` when nothing is left.
std::string xml_text(std::string_view gbk, std::string_view if_empty);
// A row's title as a heading or a contents entry.
std::string chapter_title(std::string_view gbk);

// An XHTML document's head: its title (already escaped) and its style sheet.
void append_head(std::string& out, std::string_view title, std::string_view style);

// A chapter's XHTML document: its title as heading and its text (GBK, without the title) as
// paragraphs, or, for a row that failed, the title and "本章下载失败" whatever the text.
void append_chapter(std::string& out, std::string_view title, bool failed, std::string_view text);

}  // namespace lumetra::epub_parts
