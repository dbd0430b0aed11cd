/*
 * Produces deflated documents before libzip asks for them and describes them to it.
 * `ChapterDocument::make` builds a chapter's XHTML and deflates it whole with a libdeflate
 * compressor kept across calls, taking its CRC. `deflate_document` deflates, with zlib, a document
 * fed in pieces, keeping its size and CRC as it goes. `stat_deflated` and `deflated_command`
 * answer libzip's source commands so that it takes those bytes as already deflated.
 */
#include "collect/epub/deflated.h"

#include <zlib.h>

#include <limits>
#include <new>

#include "collect/epub/documents.h"

namespace lumetra::epub_parts {

ChapterDocument::~ChapterDocument() {
  libdeflate_free_compressor(compressor_);
}

bool ChapterDocument::make(std::string_view title, bool failed, std::string_view text) noexcept {
  try {
    xhtml.clear();
    append_chapter(xhtml, title, failed, text);
    // The archive's entries stay plain ones (not ZIP64), as older readers need.
    if (xhtml.size() > std::numeric_limits<std::uint32_t>::max() / 2) return false;
    // The compressor is allocated on the first call and reused for every later chapter.
    if (!compressor_ && !(compressor_ = libdeflate_alloc_compressor(deflate_level))) return false;
    // Room for the worst case, cut to the real size afterwards; libdeflate returns 0 when the
    // output did not fit.
    deflated.resize(libdeflate_deflate_compress_bound(compressor_, xhtml.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::size_t size = libdeflate_deflate_compress(compressor_, xhtml.data(), xhtml.size(),
                                                       deflated.data(), deflated.size());
  if (size == 0) return false;
  deflated.resize(size);
  crc = libdeflate_crc32(0, xhtml.data(), xhtml.size());
  return true;
}

bool deflate_document(const std::function<bool(std::string&)>& next,
                      const std::function<bool()>& go_on, Deflated& out) {
  z_stream stream{};
  if (deflateInit2(&stream, deflate_level, Z_DEFLATED, deflate_window_bits, deflate_memory_level,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  // Ends the zlib stream on every return, early ones included.
  struct End {
    z_stream& stream;
    ~End() { deflateEnd(&stream); }
  } end{stream};
  out = {};
  std::string made;
  constexpr std::size_t chunk = 64 * 1024;
  bool more = true;
  try {
    while (more) {
      made.clear();
      // Pieces are gathered until at least 64 KiB is in hand or `next` says none is left; whatever
      // its last call appended still counts.
      while (made.size() < chunk && (more = next(made))) {
      }
      // `go_on` is asked once per gathered chunk, so a stop takes effect within about 64 KiB of
      // input.
      if (!go_on()) return false;
      // The archive's entries stay plain ones (not ZIP64), as older readers need.
      if (out.size + made.size() > std::numeric_limits<std::uint32_t>::max() / 2) return false;
      out.size += made.size();
      out.crc = static_cast<std::uint32_t>(crc32(
          out.crc, reinterpret_cast<const Bytef*>(made.data()), static_cast<uInt>(made.size())));
      stream.next_in = reinterpret_cast<Bytef*>(made.data());
      stream.avail_in = static_cast<uInt>(made.size());
      // Only the last chunk finishes the stream: earlier chunks loop until deflate has taken all
      // their input, the last until Z_STREAM_END.
      const int flush = more ? Z_NO_FLUSH : Z_FINISH;
      int result = Z_OK;
      do {
        const std::size_t at = out.bytes.size();
        // Each pass grows the output by deflateBound of the input left plus 64 bytes; the unused
        // tail is cut off after the call.
        out.bytes.resize(at + deflateBound(&stream, stream.avail_in) + 64);
        stream.next_out = reinterpret_cast<Bytef*>(out.bytes.data() + at);
        stream.avail_out = static_cast<uInt>(out.bytes.size() - at);
        result = deflate(&stream, flush);
        out.bytes.resize(out.bytes.size() - stream.avail_out);
        if (result == Z_STREAM_ERROR) return false;
      } while (flush == Z_FINISH ? result != Z_STREAM_END : stream.avail_in > 0);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

zip_int64_t stat_deflated(void* data, zip_uint64_t length, zip_error_t& error, std::uint64_t size,
                          std::uint64_t compressed_size, std::uint32_t crc, std::time_t mtime) {
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
  if (st == nullptr) return -1;
  zip_stat_init(st);
  // Sizes, method, CRC and no encryption are all marked valid, describing the entry's bytes as
  // finished deflate data.
  st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
              ZIP_STAT_MTIME | ZIP_STAT_ENCRYPTION_METHOD;
  st->size = size;
  st->comp_size = compressed_size;
  st->comp_method = ZIP_CM_DEFLATE;
  st->crc = crc;
  st->mtime = mtime;
  st->encryption_method = ZIP_EM_NONE;
  return sizeof(zip_stat_t);
}

zip_int64_t deflated_command(void* data, zip_uint64_t length, zip_source_cmd_t command,
                             zip_error_t& error) {
  switch (command) {
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &error);
      if (attributes == nullptr) return -1;
      zip_file_attributes_init(attributes);
      // Only the general-purpose flags are set, and the mask limits them to the level bits libzip
      // would set at this level.
      attributes->valid = ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      attributes->general_purpose_bit_flags = deflate_flags;
      attributes->general_purpose_bit_mask = deflate_flags_mask;
      return sizeof(zip_file_attributes_t);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:  // the documents belong to the writer
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error, data, length);
    case ZIP_SOURCE_SUPPORTS:
      // Reading and file attributes are advertised; any other command falls to the error below.
      return ZIP_SOURCE_SUPPORTS_READABLE |
             ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES);
    default:
      zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace lumetra::epub_parts
