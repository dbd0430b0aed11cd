// A text's 64-bit hash: the same on every machine, so that it may be kept in files and compared
// with a hash worked out later (the library keeps one per chapter, an EPUB's record one per row).
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumetra {

std::uint64_t text_hash(std::string_view text);
// A book's row in a word: its title and its text's `text_hash`.
std::uint64_t titled_hash(std::string_view title, std::uint64_t text_hash);

}  // namespace lumetra
