// The main window's shadow pictures, made as the shadow makes them at every start: the blurred
// black rectangle as PNG and the frame mask as BMP, for a 1000 x 723 owner and a band of 20.
// Prints the median of each picture and of each of its steps over repeated runs, and of the
// whole, in wall-clock time and in the thread's CPU time (which other programs on a busy machine
// do not inflate); the target for the whole is 30 ms.
//
// Usage: bench_shadow [runs] [folder to write shadow.png and mask.bmp into]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/clocks.h"
#include "graphics/graphics.h"
#include "shadow/shadow.h"

using namespace lumetra;
using bench::thread_cpu_ms;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Times {
  std::vector<double> wall, cpu;
};

template <class F>
double millis(F f, Times& times) {
  auto start = Clock::now();
  double cpu_start = thread_cpu_ms();
  f();
  times.cpu.push_back(thread_cpu_ms() - cpu_start);
  times.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return times.wall.back();
}

// The shadow's own functions, and the steps of the same pictures, each timed.
struct Steps {
  Times picture, mask, total, create, paint, blur, png, mask_paint, bmp;
};

// The shadow's picture step by step, as shadow::render_shadow_image makes it: a transparent
// bitmap, a black rectangle in its middle, blurred with radius s, saved as PNG.
Bytes render_shadow_image(int w, int h, int s, Steps& t) {
  Bitmap bitmap;
  SolidBrush black;
  BlurEffect blur;
  Graphics graphics;
  millis([&] { bitmap.create(w + 2 * s, h + 2 * s); }, t.create);
  black.create(0xFF000000);
  blur.create();
  flat::BlurParams params{static_cast<float>(s), 1};
  blur.set_parameters(&params);
  millis(
      [&] {
        graphics.from_image(bitmap);
        graphics.fill_rectangle(black, float(s), float(s), float(w), float(h));
      },
      t.paint);
  millis([&] { bitmap.apply_effect(blur); }, t.blur);
  Bytes png;
  millis([&] { png = bitmap.save_to_bytes(kImageFormatPng); }, t.png);
  bitmap.dispose();
  blur.delete_();
  graphics.delete_();
  black.delete_();
  return png;
}

// The mask step by step: white, with the owner's rectangle in magenta, saved as BMP.
Bytes render_shadow_shape(int w, int h, int s, Steps& t) {
  Bitmap bitmap;
  SolidBrush white, magenta;
  Graphics graphics;
  white.create(0xFFFFFFFF);
  magenta.create(0xFFFF00FF);
  millis(
      [&] {
        bitmap.create(w + 2 * s, h + 2 * s);
        graphics.from_image(bitmap);
        graphics.fill_rectangle(white, 0, 0, float(w + 2 * s), float(h + 2 * s));
        graphics.fill_rectangle(magenta, float(s), float(s), float(w), float(h));
      },
      t.mask_paint);
  Bytes bmp;
  millis([&] { bmp = bitmap.save_to_bytes(kImageFormatBmp); }, t.bmp);
  bitmap.dispose();
  graphics.delete_();
  white.delete_();
  magenta.delete_();
  return bmp;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  std::uintptr_t token = 0;
  flat::StartupInput input;
  if (flat::GdiplusStartup(&token, &input, nullptr) != flat::Ok) return 1;

  constexpr int kWidth = 1000, kHeight = 723, kSize = 20;
  Bytes png, bmp;
  Steps t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    double cpu_start = thread_cpu_ms();
    millis([&] { png = shadow::render_shadow_image(kWidth, kHeight, kSize); }, t.picture);
    millis([&] { bmp = shadow::render_shadow_shape(kWidth, kHeight, kSize); }, t.mask);
    t.total.cpu.push_back(thread_cpu_ms() - cpu_start);
    t.total.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const Bytes same_png = render_shadow_image(kWidth, kHeight, kSize, t);
    const Bytes same_bmp = render_shadow_shape(kWidth, kHeight, kSize, t);
    if (same_png != png || same_bmp != bmp) {
      std::fprintf(stderr, "the steps made other pictures than the shadow's own functions\n");
      return 1;
    }
  }

  auto line = [](const std::string& what, const Times& times) {
    std::printf("  %-36s %7.2f ms wall, %7.2f ms CPU\n", what.c_str(), median(times.wall),
                median(times.cpu));
  };
  std::printf("shadow of a %d x %d owner, band %d, median of %d runs\n", kWidth, kHeight, kSize,
              runs);
  line("picture (PNG, " + std::to_string(png.size()) + " bytes)", t.picture);
  line("  create the bitmap", t.create);
  line("  paint the rectangle", t.paint);
  line("  blur", t.blur);
  line("  save as PNG", t.png);
  line("mask (BMP, " + std::to_string(bmp.size()) + " bytes)", t.mask);
  line("  create and paint", t.mask_paint);
  line("  save as BMP", t.bmp);
  line("both", t.total);
  std::printf("  both against the target of 30 ms: %.2f (wall), %.2f (CPU)\n",
              median(t.total.wall) / 30.0, median(t.total.cpu) / 30.0);

  if (argc > 2) {
    std::string folder = argv[2];
    std::ofstream(folder + "/shadow.png", std::ios::binary) << png;
    std::ofstream(folder + "/mask.bmp", std::ios::binary) << bmp;
  }
  return png.empty() || bmp.empty() ? 1 : 0;
}
