// The blur effect: a Gaussian of sigma = radius / 3 over premultiplied pixels, separable.
//
// Four successive boxes whose widths give that variance follow the Gaussian within about 1% and
// reach a little past `radius` pixels to each side, at a cost that does not grow with the radius
// (the shadow blurs a million pixels at every start). Small radii, where boxes a few pixels wide
// are too coarse, use the sampled Gaussian itself.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/flat.h"

namespace lumetra::flat {
namespace {

constexpr Guid kBlurEffect{
    0x633C80A4, 0x1843, 0x482B, {0x9E, 0xF2, 0xBE, 0x28, 0x34, 0xC5, 0xFD, 0xD4}};

struct Effect : Object {
  static constexpr Kind kKind = Kind::Effect;
  Effect() : Object(Kind::Effect) {}
  BlurParams blur;
};

// Half-widths of four boxes whose succession has the variance of a Gaussian of `sigma`.
std::vector<int> box_half_widths(double sigma) {
  const int n = 4;
  double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  int upper = lower + 2;
  double m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4 * lower - 4);
  int small = static_cast<int>(std::lround(m));
  std::vector<int> half;
  for (int i = 0; i < n; ++i) half.push_back(((i < small ? lower : upper) - 1) / 2);
  return half;
}

// One box pass of half-width k along four lines at once, stored interleaved (the value of line r
// at position i is at [i * 4 + r]) so that the four running sums advance together. Outside the n
// positions every value is zero.
constexpr int kLanes = 4;
// Below this sigma the blur uses the exact kernel; above it the boxes are as close and cheaper.
constexpr double kExactBelowSigma = 4;

void box_pass_lanes(const float* __restrict in, float* __restrict out, int n, int k) {
  const float scale = 1.0f / float(2 * k + 1);
  auto at = [&](int i, int r) { return i < 0 || i >= n ? 0.0f : in[i * kLanes + r]; };
  float sum[kLanes] = {};
  for (int i = -k; i <= k; ++i)
    for (int r = 0; r < kLanes; ++r) sum[r] += at(i, r);
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < kLanes; ++r) out[i * kLanes + r] = sum[r] * scale;
    if (i - k >= 0 && i + k + 1 < n) {
      for (int r = 0; r < kLanes; ++r)
        sum[r] += in[(i + k + 1) * kLanes + r] - in[(i - k) * kLanes + r];
    } else {
      for (int r = 0; r < kLanes; ++r) sum[r] += at(i + k + 1, r) - at(i - k, r);
    }
  }
}

// The sampled Gaussian of `sigma`, normalised, reaching `k` on each side; for small radii, where
// boxes a few pixels wide follow the curve too coarsely.
std::vector<float> gaussian(double sigma, int k) {
  std::vector<float> w(2 * k + 1);
  double total = 0;
  for (int i = -k; i <= k; ++i) total += std::exp(-i * i / (2 * sigma * sigma));
  for (int i = -k; i <= k; ++i) w[i + k] = float(std::exp(-i * i / (2 * sigma * sigma)) / total);
  return w;
}

void kernel_pass_lanes(const float* __restrict in, float* __restrict out, int n,
                       const std::vector<float>& w) {
  const int k = int(w.size() / 2);
  for (int i = 0; i < n; ++i) {
    float sum[kLanes] = {};
    for (int j = -k; j <= k; ++j) {
      if (i + j < 0 || i + j >= n) continue;
      for (int r = 0; r < kLanes; ++r) sum[r] += w[j + k] * in[(i + j) * kLanes + r];
    }
    for (int r = 0; r < kLanes; ++r) out[i * kLanes + r] = sum[r];
  }
}

// A pass along one direction: a box of half-width k, or the kernel `weights` when it has any.
struct Pass {
  int k;
  std::vector<float> weights;
};

std::vector<Pass> passes_for(double sigma) {
  if (sigma < kExactBelowSigma) {
    int k = int(std::ceil(3 * sigma));
    return {{k, gaussian(sigma, k)}};
  }
  std::vector<Pass> passes;
  for (int k : box_half_widths(sigma)) passes.push_back({k, {}});
  return passes;
}

// A pass down the columns of the area, fed one row at a time: it keeps the rows its window
// spans and gives back each row it completes. The sums run as they do along a line (from zero,
// then adding the row that enters less the one that leaves), so a blur treats rows and columns
// alike to the last bit. While the rows that come in are all alike (the inside of a shadow),
// the window does not change, nor does the row it gives back: that is then not computed again.
class ColumnPass {
 public:
  ColumnPass(const Pass& pass, int width)
      : pass_(pass),
        width_(width),
        span_(2 * pass.k + 1),
        kept_(std::size_t(span_) * width),
        sum_(pass.weights.empty() ? width : 0, 0.0f),
        out_(width) {}

  // The next row in (`same`: it is the previous row again); the row it completes out, or
  // nullptr while the window is filling. `same` is then set for the row given back.
  const float* push(const float* __restrict row, bool& same) {
    alike_ = same ? alike_ + 1 : 1;
    if (count_ >= span_ && alike_ > span_) {  // the window holds the same rows as before
      ++count_;
      return out_.data();
    }
    same = false;
    float* __restrict slot = kept_.data() + std::size_t(count_ % span_) * width_;
    float* __restrict out = out_.data();
    const int n = width_;
    if (pass_.weights.empty()) {
      float* __restrict sum = sum_.data();
      const float scale = 1.0f / float(span_);
      if (count_ + 1 < span_) {
        for (int i = 0; i < n; ++i) sum[i] += row[i];
      } else if (count_ + 1 == span_) {
        for (int i = 0; i < n; ++i) out[i] = (sum[i] += row[i]) * scale;
      } else {  // the slot holds the row that leaves the window
        for (int i = 0; i < n; ++i) out[i] = (sum[i] += row[i] - slot[i]) * scale;
      }
      std::copy_n(row, n, slot);
      return ++count_ < span_ ? nullptr : out;
    }
    std::copy_n(row, n, slot);
    if (++count_ < span_) return nullptr;
    std::fill_n(out, n, 0.0f);
    for (int j = 0; j < span_; ++j) {  // oldest row first
      const float* __restrict src = kept_.data() + std::size_t((count_ + j) % span_) * width_;
      const float weight = pass_.weights[j];
      for (int i = 0; i < n; ++i) out[i] += weight * src[i];
    }
    return out;
  }

 private:
  const Pass& pass_;
  const int width_, span_;
  long count_ = 0;
  int alike_ = 0;  // rows in a row that were the same, this one included
  std::vector<float> kept_, sum_, out_;
};

// True when channel `c` of the two rows of n pixels is the same.
bool same_channel(const uchar* a, const uchar* b, int n, int c) {
  if (std::memcmp(a, b, std::size_t(n) * 4) == 0) return true;
  for (int x = 0; x < n; ++x)
    if (a[x * 4 + c] != b[x * 4 + c]) return false;
  return true;
}

// Blurs the pixels of `area` in place, one colour channel at a time, as if the area reached
// `reach` pixels past its edges on every side (transparent there, or repeating its edge), so
// that what the first passes spread past the edge still comes back through the later ones.
//
// The rows are blurred along x four at a time, a row like the one above it only once, and go
// down through the column passes as a stream: each pass keeps only the rows its window spans,
// and a finished row is written back as soon as no later row needs the original. A channel that
// is zero everywhere stays zero and is skipped (a black shadow blurs only its alpha).
void blur(QImage& image, const QRect& area, float radius, bool expand) {
  double sigma = radius / 3.0;
  if (sigma <= 0) return;
  const std::vector<Pass> passes = passes_for(sigma);
  int reach = 0;
  for (const Pass& p : passes) reach += p.k;
  if (reach == 0) return;
  const int w = area.width(), h = area.height();
  const int wide = w + 2 * reach;
  auto pixel_row = [&](int y) { return image.scanLine(area.y() + y) + std::size_t(area.x()) * 4; };

  std::uint32_t used = 0;
  for (int y = 0; y < h; ++y) {
    const auto* px = reinterpret_cast<const std::uint32_t*>(pixel_row(y));
    for (int x = 0; x < w; ++x) used |= px[x];
  }
  std::vector<float> line(std::size_t(wide) * kLanes), spare(line.size());
  std::vector<float> batch(std::size_t(kLanes) * w), edge(w), zero(w, 0.0f);
  for (int c = 0; c < 4; ++c) {  // bytes of a pixel in memory: blue, green, red, alpha
    if (((used >> (8 * c)) & 0xFF) == 0) continue;
    std::vector<ColumnPass> columns;
    columns.reserve(passes.size());
    for (const Pass& p : passes) columns.emplace_back(p, w);
    int written = 0;
    std::vector<uchar> bytes(w);
    auto feed = [&](const float* row, bool same) {
      for (ColumnPass& column : columns)
        if (!(row = column.push(row, same))) return;
      if (!same)
        for (int x = 0; x < w; ++x) bytes[x] = uchar(std::clamp(int(row[x] + 0.5f), 0, 255));
      uchar* dst = pixel_row(written++) + c;
      for (int x = 0; x < w; ++x) dst[std::size_t(x) * 4] = bytes[x];
    };

    for (int y0 = 0; y0 < h; y0 += kLanes) {
      const int rows = std::min(kLanes, h - y0);
      // Along the rows: each row unlike the one above it takes a lane of its own. Every row is
      // compared before any is written back, and written ones lie at least `reach` rows up.
      int lane_of[kLanes], lanes = 0;
      for (int r = 0; r < rows; ++r) {
        const int y = y0 + r;
        if (y > 0 && same_channel(pixel_row(y), pixel_row(y - 1), w, c)) {
          lane_of[r] = -1;
          continue;
        }
        lane_of[r] = lanes;
        float* lane = line.data() + lanes++;
        const uchar* src = pixel_row(y) + c;
        const float first = src[0], last = src[std::size_t(w - 1) * 4];
        for (int x = 0; x < reach; ++x) {
          lane[x * kLanes] = expand ? 0.0f : first;
          lane[(reach + w + x) * kLanes] = expand ? 0.0f : last;
        }
        for (int x = 0; x < w; ++x) lane[(reach + x) * kLanes] = src[std::size_t(x) * 4];
      }
      if (lanes > 0) {
        for (int r = lanes; r < kLanes; ++r)  // unused lanes: zeros, computed and dropped
          for (int x = 0; x < wide; ++x) line[x * kLanes + r] = 0.0f;
        for (const Pass& p : passes) {
          if (p.weights.empty())
            box_pass_lanes(line.data(), spare.data(), wide, p.k);
          else
            kernel_pass_lanes(line.data(), spare.data(), wide, p.weights);
          std::swap(line, spare);
        }
      }
      // The area keeps its own columns: what spread sideways past it is dropped.
      for (int r = 0; r < rows; ++r) {
        float* dst = batch.data() + std::size_t(r) * w;
        if (lane_of[r] < 0) {
          std::copy_n(r == 0 ? edge.data() : dst - w, w, dst);
          continue;
        }
        for (int x = 0; x < w; ++x) dst[x] = line[(reach + x) * kLanes + lane_of[r]];
      }
      if (y0 == 0)  // the rows above the area: nothing, or the first row repeated
        for (int y = 0; y < reach; ++y) feed(expand ? zero.data() : batch.data(), y > 0);
      for (int r = 0; r < rows; ++r)
        feed(batch.data() + std::size_t(r) * w, lane_of[r] < 0 || (y0 == 0 && r == 0 && !expand));
      std::copy_n(batch.data() + std::size_t(rows - 1) * w, w, edge.data());
    }
    for (int y = 0; y < reach; ++y)  // and below: nothing, or the last row repeated
      feed(expand ? zero.data() : edge.data(), y > 0 || !expand);
  }
  // Rounding may leave a colour a step above its alpha; premultiplied pixels must not.
  if ((used & 0xFFFFFF) == 0) return;
  for (int y = 0; y < h; ++y) {
    uchar* px = pixel_row(y);
    for (int x = 0; x < w; ++x, px += 4)
      for (int c = 0; c < 3; ++c) px[c] = std::min(px[c], px[3]);
  }
}

}  // namespace

Status GdipCreateEffect(Guid effect, Handle* handle) {
  if (!handle) return InvalidParameter;
  if (Status s = require_started()) return s;
  if (!(effect == kBlurEffect)) return NotImplemented;
  *handle = add_object(std::make_shared<Effect>());
  return Ok;
}

Status GdipDeleteEffect(Handle effect) {
  return remove_object(effect, Kind::Effect) ? Ok : InvalidParameter;
}

Status GdipGetEffectParameterSize(Handle effect, std::uint32_t* size) {
  if (!find<Effect>(effect) || !size) return InvalidParameter;
  *size = sizeof(BlurParams);
  return Ok;
}

Status GdipSetEffectParameters(Handle effect, const void* params, std::uint32_t size) {
  auto e = find<Effect>(effect);
  if (!e || !params || size != sizeof(BlurParams)) return InvalidParameter;
  BlurParams p;
  std::memcpy(&p, params, sizeof p);
  if (!(p.radius >= 0 && p.radius <= 255)) return InvalidParameter;  // NaN too
  e->blur = p;
  return Ok;
}

Status GdipGetEffectParameters(Handle effect, std::uint32_t* size, void* params) {
  auto e = find<Effect>(effect);
  if (!e || !size || !params || *size < sizeof(BlurParams)) return InvalidParameter;
  std::memcpy(params, &e->blur, sizeof e->blur);
  *size = sizeof(BlurParams);
  return Ok;
}

Status GdipBitmapApplyEffect(Handle bitmap, Handle effect, const Rect* rect, bool /*use_aux_data*/,
                             void** aux_data, int* aux_size) {
  auto image = find<Image>(bitmap);
  auto e = find<Effect>(effect);
  if (!image || !e) return InvalidParameter;
  if (image->locked) return WrongState;
  QRect area = image->pixels.rect();
  if (rect) area &= QRect(rect->x, rect->y, rect->width, rect->height);
  if (area.isEmpty()) return InvalidParameter;
  // A blur has no auxiliary data to return.
  if (aux_data) *aux_data = nullptr;
  if (aux_size) *aux_size = 0;
  // An image without alpha stays opaque: its edges repeat instead of fading out.
  bool expand = e->blur.expand_edge != 0 && (image->format & kPixelFormatAlpha);
  blur(image->pixels, area, e->blur.radius, expand);
  return Ok;
}

}  // namespace lumetra::flat
