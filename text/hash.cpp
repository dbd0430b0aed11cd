#include "text/hash.h"

#include <bit>
#include <cstring>
#include <string>

namespace lumetra {
namespace {

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The 128-bit product of two words, folded: one multiplication mixes every bit into both halves.
std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

}  // namespace

std::uint64_t text_hash(std::string_view text) {
  // Four lanes of a word each, independent of one another so that the processor runs them side
  // by side: several times faster than zlib's checksums, and a job hashes every chapter.
  constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull,
                          k2 = 0x8ebc6af09c88c6e3ull, k3 = 0x589965cc75374cc3ull;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::uint64_t a = k0 ^ n, b = k1, c = k2, d = k3;
  for (; n >= 32; p += 32, n -= 32) {
    a = fold(a ^ load64(p), k0);
    b = fold(b ^ load64(p + 8), k1);
    c = fold(c ^ load64(p + 16), k2);
    d = fold(d ^ load64(p + 24), k3);
  }
  for (; n >= 8; p += 8, n -= 8) a = fold(a ^ load64(p), k1);
  unsigned char tail[8] = {};
  std::memcpy(tail, p, n);
  a = fold(a ^ load64(tail), k2);
  // Below 32 bytes the other lanes never took a byte, and combining with them would drop `a`:
  // every text of a length would hash alike.
  if (text.size() < 32) return fold(a ^ k3, k1 ^ text.size());
  return fold(fold(a ^ k0, b ^ k1) ^ fold(c ^ k2, d ^ k3) ^ text.size(), k0);
}

std::uint64_t titled_hash(std::string_view title, std::uint64_t hash) {
  std::string row(title);
  row += '\0';
  for (int i = 0; i < 8; ++i) row += static_cast<char>(hash >> (8 * i));
  return text_hash(row);
}

}  // namespace lumetra
