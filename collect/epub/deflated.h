// The epub module's own: documents whose deflated bytes are made before libzip asks for them
// (a chapter, the contents made on a thread of their own), and how libzip is told what they are,
// so that it copies them as they are instead of deflating or checking them again.
#pragma once

#include <libdeflate.h>
#include <zip.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace lumetra::epub_parts {

struct Deflated {
  std::string bytes;  // deflated as libzip would (see documents.h)
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

// A chapter's document made and deflated whole, the same bytes whichever way the book goes
// (drafted as the chapter comes, or made as the book is written), with libdeflate: three to four
// times as fast as zlib's fastest level on a novel's text, and a little smaller. Its buffers and
// compressor are kept from chapter to chapter; one thread at a time.
struct ChapterDocument {
  std::string xhtml;
  std::string deflated;
  std::uint32_t crc = 0;

  ChapterDocument() = default;
  ChapterDocument(const ChapterDocument&) = delete;
  ChapterDocument& operator=(const ChapterDocument&) = delete;
  ~ChapterDocument();
  // False when it cannot be made.
  bool make(std::string_view title, bool failed, std::string_view text) noexcept;

 private:
  libdeflate_compressor* compressor_ = nullptr;
};

// The document `next` appends piece after piece (false: none is left) deflated whole; false
// when deflating failed or `go_on` said to stop.
bool deflate_document(const std::function<bool(std::string&)>& next,
                      const std::function<bool()>& go_on, Deflated& out);

// libzip's ZIP_SOURCE_STAT of a deflated document.
zip_int64_t stat_deflated(void* data, zip_uint64_t length, zip_error_t& error, std::uint64_t size,
                          std::uint64_t compressed_size, std::uint32_t crc, std::time_t mtime);
// The commands other than STAT, OPEN and READ, which every such document answers alike (its
// flags: deflated at our level; CLOSE and FREE: nothing to do).
zip_int64_t deflated_command(void* data, zip_uint64_t length, zip_source_cmd_t command,
                             zip_error_t& error);

}  // namespace lumetra::epub_parts
