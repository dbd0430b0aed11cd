// Catalog parsing through Regex against PCRE2 run directly over the raw bytes (8-bit, no
// decoding), on a catalog page of 10,000 entries. Prints both times and their ratio.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pattern/regex.h"
#include "text/gbk.h"

namespace lumetra {
namespace {

const Text kPattern = "><a href=\"(.*?)\">(.*?)</a></dd>";
constexpr int kEntries = 10000;

// A catalog page as site 0 serves it: GBK, lines ending in CR LF, one <dd> line per chapter.
const Text& catalog_page() {
  static const Text page = [] {
    const std::vector<Text> words = {gbk<"风起云涌">(),   gbk<"少年">(), gbk<"斗气大陆">(),
                                     gbk<"炼药师">(),     gbk<"萧炎">(), gbk<"异火">(),
                                     gbk<"（求月票）">(), gbk<"决战">(), gbk<"Ｖ１２">()};
    Text p = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"gbk\" />\r\n";
    p += "<meta property=\"og:novel:book_name\" content=\"" + gbk<"斗破苍穹">() + "\"/>\r\n";
    p += "</head>\r\n<body>\r\n<div id=\"list\">\r\n<dl>\r\n<dt>" + gbk<"正文卷">() + "</dt>\r\n";
    for (int i = 1; i <= kEntries; ++i) {
      p += "<dd><a href=\"/html/book/10086/" + std::to_string(5000000 + i) + ".html\">";
      p += gbk<"第">() + std::to_string(i) + gbk<"章 ">();
      for (int w = 0; w < 5; ++w) p += words[(i * 7 + w * 3) % words.size()];
      p += "</a></dd>\r\n";
    }
    p += "</dl>\r\n</div>\r\n</body>\r\n</html>\r\n";
    return p;
  }();
  return page;
}

void BM_Regex(benchmark::State& state) {
  const Text& page = catalog_page();
  Regex shared;
  for (auto _ : state) {
    if (!shared.search(kPattern, page)) {
      state.SkipWithError("the catalog page could not be searched");
      break;
    }
    int n = shared.match_count();
    for (int i = 1; i <= n; ++i) {
      Text link = shared.submatch_text(i, 1);
      Text title = shared.submatch_text(i, 2);
      benchmark::DoNotOptimize(link);
      benchmark::DoNotOptimize(title);
    }
    if (n != kEntries) state.SkipWithError("wrong match count");
  }
  state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_Regex)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The same work with PCRE2 alone: one compile, every match, both groups copied out.
void BM_RawPcre2(benchmark::State& state) {
  const Text& page = catalog_page();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(page.data());
  for (auto _ : state) {
    int error;
    PCRE2_SIZE offset;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                                     PCRE2_CASELESS | PCRE2_MULTILINE, &error, &offset, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    std::vector<std::size_t> spans;
    for (std::size_t start = 0; start <= page.size();) {
      if (pcre2_match(code, subject, page.size(), start, 0, data, nullptr) < 0) break;
      spans.insert(spans.end(), ov, ov + 6);
      start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    for (std::size_t i = 0; i < spans.size(); i += 6) {
      Text link = page.substr(spans[i + 2], spans[i + 3] - spans[i + 2]);
      Text title = page.substr(spans[i + 4], spans[i + 5] - spans[i + 4]);
      benchmark::DoNotOptimize(link);
      benchmark::DoNotOptimize(title);
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    if (spans.size() != 6 * kEntries) state.SkipWithError("wrong match count");
  }
  state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_RawPcre2)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Console output as usual, and the best repetition's time per iteration kept for the ratio: the
// machine is shared, and the fastest run is the one least disturbed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        double t = run.real_accumulated_time / run.iterations;
        auto [it, fresh] = seconds_.emplace(run.run_name.function_name, t);
        if (!fresh && t < it->second) it->second = t;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace lumetra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("catalog page: %zu bytes, %d entries\n", lumetra::catalog_page().size(),
              lumetra::kEntries);
  lumetra::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& s = reporter.seconds_;
  auto ours = s.find("BM_Regex"), raw = s.find("BM_RawPcre2");
  if (ours != s.end() && raw != s.end() && raw->second > 0)
    std::printf("\nRegex %.3f ms, raw PCRE2 %.3f ms, ratio %.2fx (target under 2x)\n",
                ours->second * 1e3, raw->second * 1e3, ours->second / raw->second);
  benchmark::Shutdown();
  return 0;
}
