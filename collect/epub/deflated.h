// The epub module's own: documents whose deflated bytes are made before libzip asks for them
// (a drafted chapter, the contents made on a thread of their own), and how libzip is told what
// they are, so that it copies them as they are instead of deflating or checking them again.
#pragma once

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace lumetra::epub_parts {

struct Deflated {
  std::string bytes;  // deflated as libzip would (see documents.h)
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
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
