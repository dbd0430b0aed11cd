#include "graphics/flat_writers.h"

#include <zlib.h>

#include <QRgb>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace lumetra::flat {
namespace {

void put32(std::string& out, std::uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void put32le(char*& out, std::uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  out = std::copy_n(b, 4, out);
}

void put16le(char*& out, std::uint16_t v) {
  const char b[2] = {char(v), char(v >> 8)};
  out = std::copy_n(b, 2, out);
}

void chunk(std::string& out, const char* type, const char* data, std::size_t size) {
  put32(out, std::uint32_t(size));
  std::size_t start = out.size();
  out.append(type, 4);
  out.append(data, size);
  uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), uInt(out.size() - start));
  put32(out, std::uint32_t(crc));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  chunk(out, type, data.data(), data.size());
}

std::uint32_t per_metre(float dpi) {
  return std::uint32_t(std::lround(dpi / 0.0254));
}

// The image's pixels as premultiplied ARGB32, without a copy when they are that already.
QImage premultiplied(const QImage& pixels) {
  return pixels.format() == QImage::Format_ARGB32_Premultiplied
             ? pixels
             : pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// One row of premultiplied pixels as the bytes of unpremultiplied ones: red, green, blue (or
// blue, green, red with `bgr`), then alpha when `kAlpha`.
template <bool kAlpha>
void unpremultiplied_row(const QRgb* px, int n, bool bgr, unsigned char* out) {
  for (int x = 0; x < n; ++x) {
    const QRgb p = qAlpha(px[x]) == 255 ? px[x] : qUnpremultiply(px[x]);
    const unsigned char r = qRed(p), g = qGreen(p), b = qBlue(p);
    *out++ = bgr ? b : r;
    *out++ = g;
    *out++ = bgr ? r : b;
    if constexpr (kAlpha) *out++ = static_cast<unsigned char>(qAlpha(p));
  }
}

// Deflates a PNG's filtered rows as they come, at level 1: the pictures written here are drawn
// ones (a shadow, mostly empty), where the stronger levels take several times as long for little.
class Packer {
 public:
  Packer() { ok_ = deflateInit(&z_, 1) == Z_OK; }
  ~Packer() { deflateEnd(&z_); }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  bool add(const unsigned char* data, std::size_t size) { return run(data, size, Z_NO_FLUSH); }
  // The whole stream, or nothing when zlib failed.
  std::string finish() {
    if (!run(nullptr, 0, Z_FINISH)) return {};
    out_.resize(size_);
    return std::move(out_);
  }

 private:
  bool run(const unsigned char* data, std::size_t size, int flush) {
    if (!ok_) return false;
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = uInt(size);
    int status = Z_OK;
    do {
      if (size_ == out_.size()) out_.resize(std::max<std::size_t>(4096, out_.size() * 2));
      z_.next_out = reinterpret_cast<Bytef*>(out_.data() + size_);
      z_.avail_out = uInt(out_.size() - size_);
      status = deflate(&z_, flush);
      size_ = out_.size() - z_.avail_out;
    } while (status == Z_OK && (z_.avail_in > 0 || z_.avail_out == 0 || flush == Z_FINISH));
    ok_ = status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR;
    return ok_ && (flush != Z_FINISH || status == Z_STREAM_END);
  }

  z_stream z_{};
  bool ok_ = false;
  std::string out_;
  std::size_t size_ = 0;
};

// The PNG rows of a picture, each filtered as its difference from the row above (the "up"
// filter, none for the first), deflated. `gray`: one byte a pixel for the grey (and another for
// the alpha), or nothing as soon as a pixel is not grey. A row of pixels like the one above it
// is all zeros and is not converted.
std::string png_rows(const QImage& pixels, bool alpha, bool gray) {
  const int w = pixels.width(), h = pixels.height();
  const std::size_t row_bytes = std::size_t(w) * ((gray ? 1 : 3) + (alpha ? 1 : 0));
  std::vector<unsigned char> row(row_bytes), above(row_bytes), filtered(row_bytes + 1);
  std::vector<unsigned char> same(row_bytes + 1, 0);
  same[0] = 2;
  Packer packer;
  for (int y = 0; y < h; ++y) {
    const auto* px = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    if (y > 0 && std::memcmp(px, pixels.constScanLine(y - 1), std::size_t(w) * 4) == 0) {
      if (!packer.add(same.data(), same.size())) return {};
      continue;
    }
    if (gray) {
      unsigned char* out = row.data();
      for (int x = 0; x < w; ++x) {
        const QRgb p = qAlpha(px[x]) == 255 ? px[x] : qUnpremultiply(px[x]);
        if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) return {};
        *out++ = static_cast<unsigned char>(qRed(p));
        if (alpha) *out++ = static_cast<unsigned char>(qAlpha(p));
      }
    } else if (alpha) {
      unpremultiplied_row<true>(px, w, false, row.data());
    } else {
      unpremultiplied_row<false>(px, w, false, row.data());
    }
    filtered[0] = y == 0 ? 0 : 2;
    if (y == 0)
      std::copy(row.begin(), row.end(), filtered.begin() + 1);
    else
      for (std::size_t i = 0; i < row_bytes; ++i)
        filtered[1 + i] = static_cast<unsigned char>(row[i] - above[i]);
    if (!packer.add(filtered.data(), filtered.size())) return {};
    row.swap(above);
  }
  return packer.finish();
}

}  // namespace

QByteArray write_png(const QImage& image, bool alpha, float dpi_x, float dpi_y) {
  try {
    const QImage pixels = premultiplied(image);
    if (pixels.isNull()) return {};
    // A grey picture (a shadow: black in every strength) needs one byte a pixel, not three,
    // and is read back as the same pixels in the same format.
    bool gray = true;
    std::string packed = png_rows(pixels, alpha, true);
    if (packed.empty()) {
      gray = false;
      packed = png_rows(pixels, alpha, false);
      if (packed.empty()) return {};
    }

    std::string png("\x89PNG\r\n\x1A\n", 8), header, physical;
    put32(header, std::uint32_t(pixels.width()));
    put32(header, std::uint32_t(pixels.height()));
    header += char(8);  // bits per channel
    // Grey (with alpha), or RGB (with alpha).
    header += char((gray ? 0 : 2) + (alpha ? 4 : 0));
    header.append(3, '\0');  // deflate, adaptive filters, no interlace
    chunk(png, "IHDR", header);
    put32(physical, per_metre(dpi_x));
    put32(physical, per_metre(dpi_y));
    physical += char(1);  // metres
    chunk(png, "pHYs", physical);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return QByteArray(png.data(), qsizetype(png.size()));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

QByteArray write_bmp(const QImage& image, bool alpha, float dpi_x, float dpi_y) {
  try {
    const QImage pixels = premultiplied(image);
    if (pixels.isNull()) return {};
    const int w = pixels.width(), h = pixels.height();
    const std::size_t row_bytes = std::size_t(w) * (alpha ? 4 : 3);
    const std::size_t stride = (row_bytes + 3) & ~std::size_t(3);
    const std::uint32_t header_size = alpha ? 108 : 40;  // with the alpha mask, or plain
    const std::uint32_t offset = 14 + header_size;
    const std::size_t total = offset + stride * std::size_t(h);
    if (total > 0xFFFFFFFFu) return {};
    QByteArray bmp(qsizetype(total), Qt::Uninitialized);
    char* out = bmp.data();
    *out++ = 'B';
    *out++ = 'M';
    put32le(out, std::uint32_t(total));
    put32le(out, 0);
    put32le(out, offset);
    put32le(out, header_size);
    put32le(out, std::uint32_t(w));
    put32le(out, std::uint32_t(h));  // positive: the rows run from the bottom up
    put16le(out, 1);
    put16le(out, alpha ? 32 : 24);
    put32le(out, alpha ? 3 : 0);  // bit fields, or plain RGB
    put32le(out, std::uint32_t(stride * std::size_t(h)));
    put32le(out, per_metre(dpi_x));
    put32le(out, per_metre(dpi_y));
    put32le(out, 0);
    put32le(out, 0);
    if (alpha) {
      put32le(out, 0x00FF0000);  // red, green, blue and alpha masks
      put32le(out, 0x0000FF00);
      put32le(out, 0x000000FF);
      put32le(out, 0xFF000000);
      out = std::copy_n("BGRs", 4, out);  // the sRGB colour space, stored backwards
      out = std::fill_n(out, 48, '\0');   // end points and gammas, unused with sRGB
    }
    // 32-bit rows are the bytes of unpremultiplied ARGB in memory: blue, green, red, alpha;
    // an opaque row is that already.
    for (int y = h - 1; y >= 0; --y) {
      const auto* px = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
      auto* dst = reinterpret_cast<unsigned char*>(out);
      QRgb all = 0xFFFFFFFF;
      for (int x = 0; x < w; ++x) all &= px[x];
      if (alpha && qAlpha(all) == 255 && QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        std::memcpy(dst, px, row_bytes);
      else if (alpha)
        unpremultiplied_row<true>(px, w, true, dst);
      else
        unpremultiplied_row<false>(px, w, true, dst);
      std::fill(out + row_bytes, out + stride, '\0');
      out += stride;
    }
    return bmp;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace lumetra::flat
