// Importing a collection of book sources as a reader does: `lumetra --import-sources FILE`, the
// real executable from its start to its end, over a collection of 1,000 sources, against the
// target of 1 s. Each run imports into a fresh folder; the median of the runs is printed.
//
// Usage: bench_import [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/source_collection.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

using namespace lumetra;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  constexpr int sources = 1000;
  testing::TempDir dir;
  const auto file = dir.path() / "sources.json";
  testing::write_file(file, bench::source_collection(sources));

  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    const auto config = dir.path() / ("config" + std::to_string(i));
    const auto env = testing::environment({"XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY"},
                                          {"XDG_CONFIG_HOME=" + config.string()});
    const auto began = std::chrono::steady_clock::now();
    const testing::ChildResult r =
        testing::ChildProcess(LUMETRA_EXECUTABLE, {"--import-sources", file.string()}, env).wait();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    if (r.status != 0) {
      std::fprintf(stderr, "bench_import: the import failed (%d): %s\n", r.status, r.err.c_str());
      return 1;
    }
    if (i == 0) std::printf("%s", r.out.substr(0, r.out.find('\n') + 1).c_str());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("import of %d sources: %.2f s (target <= 1.00)\n", sources,
              seconds[seconds.size() / 2]);
  return 0;
}
