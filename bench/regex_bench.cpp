// Catalog parsing through Regex against PCRE2 run directly over the raw bytes (8-bit, no
// decoding), on a catalog page of 10,000 entries. Prints both times and their ratio. Beside it,
// a 20 KB Chinese chapter page converted UTF-8 -> GB18030 and back by the program's tables and by
// iconv; the ratios of those times.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "pattern/regex.h"
#include "tests/support/iconv_reference.h"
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

// About 20 KB of a UTF-8 chapter page: markup, Chinese paragraphs, a little Latin and digits.
const std::string& utf8_page() {
  static const std::string page = [] {
    const std::vector<std::string> lines = {
        "天色将明，他推开门走了出去，路很长，风很大。", "“你要去哪里？”她在身后问道。",
        "少年没有回头，只是把剑往背上紧了紧——三年之约，今日已到。",
        "远处的山峦在晨雾中若隐若现，像一幅未干的水墨画（第12卷·风起）。"};
    std::string p =
        "<html><head><meta charset=\"utf-8\"><title>第一千零八章 远行</title></head>"
        "<body><div id=\"content\">\n";
    for (std::size_t i = 0; p.size() < 20000; ++i)
      p += "&nbsp;&nbsp;&nbsp;&nbsp;" + lines[i % lines.size()] + "<br><br>\n";
    return p + "</div><a href=\"/book/1/1009.html\">下一章</a></body></html>\n";
  }();
  return page;
}

template <typename Convert>
void convert_page(benchmark::State& state, const std::string& page, Convert convert) {
  for (auto _ : state) {
    std::string out = convert(page);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * page.size());
}

void BM_ToGb18030(benchmark::State& state) {
  convert_page(state, utf8_page(), utf8_to_gb18030);
}
void BM_ToGb18030Iconv(benchmark::State& state) {
  testing::IconvReference iconv = testing::iconv_to_gb18030();
  convert_page(state, utf8_page(), std::ref(iconv));
}
void BM_ToUtf8(benchmark::State& state) {
  convert_page(state, utf8_to_gb18030(utf8_page()), gb18030_to_utf8);
}
void BM_ToUtf8Iconv(benchmark::State& state) {
  testing::IconvReference iconv = testing::iconv_to_utf8();
  convert_page(state, utf8_to_gb18030(utf8_page()), std::ref(iconv));
}
BENCHMARK(BM_ToGb18030)->Repetitions(5);
BENCHMARK(BM_ToGb18030Iconv)->Repetitions(5);
BENCHMARK(BM_ToUtf8)->Repetitions(5);
BENCHMARK(BM_ToUtf8Iconv)->Repetitions(5);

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
        double cpu = run.cpu_accumulated_time / run.iterations;
        auto [c, new_cpu] = cpu_seconds_.emplace(run.run_name.function_name, cpu);
        if (!new_cpu && cpu < c->second) c->second = cpu;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds_;
  // CPU time as well, for one thread's work: what a busy machine blurs least.
  std::map<std::string, double> cpu_seconds_;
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
  for (const auto& [table, iconv, what] :
       {std::tuple{"BM_ToGb18030", "BM_ToGb18030Iconv", "UTF-8 -> GB18030"},
        std::tuple{"BM_ToUtf8", "BM_ToUtf8Iconv", "GB18030 -> UTF-8"}}) {
    const auto& cpu = reporter.cpu_seconds_;
    auto fast = cpu.find(table), slow = cpu.find(iconv);
    if (fast != cpu.end() && slow != cpu.end() && fast->second > 0)
      std::printf("%s of a %zu-byte page, CPU: tables %.1f us, iconv %.1f us, %.1fx faster\n", what,
                  lumetra::utf8_page().size(), fast->second * 1e6, slow->second * 1e6,
                  slow->second / fast->second);
  }
  benchmark::Shutdown();
  return 0;
}
