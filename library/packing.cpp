// Chapter texts as the library keeps them: compressed with Zstandard and hashed.
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "library/internal.h"
#include "library/library.h"

namespace lumetra {
namespace {

// Level 1: on Chinese text of common characters as fast as zlib's fastest level is on
// repeated sentences, and seven times faster than it on the former, at the same size; a job
// packs every chapter it fetches.
constexpr int compression_level = 1;

// Compression contexts with their output buffers, kept for the next chapter: making one costs
// more than packing a chapter. Several threads may pack at once (a job's writer, an update).
struct Packer {
  ZSTD_CCtx* context = nullptr;
  std::vector<char> out;
};

class PackerPool {
 public:
  ~PackerPool() {
    for (Packer* p : free_) {
      ZSTD_freeCCtx(p->context);
      delete p;
    }
  }
  Packer* take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        Packer* p = free_.back();
        free_.pop_back();
        return p;
      }
    }
    auto* p = new Packer;
    p->context = ZSTD_createCCtx();
    // No checksum of its own (the library keeps a hash), and the size is the library's column.
    if (!p->context ||
        ZSTD_isError(
            ZSTD_CCtx_setParameter(p->context, ZSTD_c_compressionLevel, compression_level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(p->context, ZSTD_c_checksumFlag, 0))) {
      ZSTD_freeCCtx(p->context);
      delete p;
      return nullptr;
    }
    return p;
  }
  void give_back(Packer* p) {
    std::lock_guard lock(mutex_);
    // As many as pack at once, and no more than a few: the rest are freed.
    if (free_.size() < 8) {
      free_.push_back(p);
      return;
    }
    ZSTD_freeCCtx(p->context);
    delete p;
  }

 private:
  std::mutex mutex_;
  std::vector<Packer*> free_;
};

PackerPool& packer_pool() {
  static PackerPool pool;
  return pool;
}

}  // namespace

Library::Packed Library::pack(std::string_view text) {
  Packed packed;
  packed.hash = text_hash(text);
  packed.size = text.size();
  if (text.empty()) return packed;
  Packer* p = packer_pool().take();
  if (!p) return packed;
  // Into the packer's own buffer, kept from chapter to chapter, then only what it took.
  p->out.resize(ZSTD_compressBound(text.size()));
  const std::size_t n =
      ZSTD_compress2(p->context, p->out.data(), p->out.size(), text.data(), text.size());
  if (!ZSTD_isError(n)) packed.compressed.assign(p->out.data(), n);
  packer_pool().give_back(p);
  return packed;
}

namespace library_internal {

std::optional<Text> unpack_text(std::string_view packed, std::size_t size) {
  if (size == 0) return Text();
  // The stored size is checked against the size the packed text records before any memory is
  // taken for it: a damaged row would otherwise ask for exabytes.
  const unsigned long long recorded = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (recorded >= ZSTD_CONTENTSIZE_ERROR || recorded != size) return std::nullopt;
  Text out(size, '\0');
  // A context per thread, kept: making one for each text cost as much as the text's unpacking.
  thread_local const std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(
      ZSTD_createDCtx(), ZSTD_freeDCtx);
  const std::size_t n =
      context ? ZSTD_decompressDCtx(context.get(), out.data(), size, packed.data(), packed.size())
              : ZSTD_decompress(out.data(), size, packed.data(), packed.size());
  if (ZSTD_isError(n) || n != size) return std::nullopt;
  return out;
}

std::optional<Text> inflate_first_version(std::string_view deflated, std::size_t size) {
  if (size == 0) return Text();
  // Deflate packs at most 1032 bytes into one: a larger stored size is damage, not text.
  if (size / 1032 > deflated.size()) return std::nullopt;
  Text out(size, '\0');
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(size);
  const int result = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (result != Z_STREAM_END || z.avail_out != 0) return std::nullopt;
  return out;
}

}  // namespace library_internal
}  // namespace lumetra
