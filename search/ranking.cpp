// The results in the order a reader looks for a book, grouped, and the report as JSON.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <utility>

#include "search/search.h"
#include "text/gbk.h"

namespace lumetra {
namespace {

// The characters of a UTF-8 text as letters compare: blanks (also the ideographic one) left
// out, ASCII letters in lower case. Cut at 200 characters, which no title reaches, so that the
// similarity stays cheap whatever a page holds.
std::u32string letters(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size() && out.size() < 200;) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    if (code == U' ' || code == U'\t' || code == 0x3000) continue;
    if (code >= U'A' && code <= U'Z') code += U'a' - U'A';
    out += code;
  }
  return out;
}

// 1 for the same letters, 0 for none in common: twice the longest common subsequence over both
// lengths, which forgives a word added or left out ("斗破苍穹（精校版）").
double similarity(const std::u32string& a, const std::u32string& b) {
  if (a.empty() || b.empty()) return 0;
  std::vector<int> row(b.size() + 1, 0);
  for (char32_t ca : a) {
    int diagonal = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      row[j] = ca == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  return 2.0 * row[b.size()] / static_cast<double>(a.size() + b.size());
}

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

const char* status_name(SearchStatus status) {
  switch (status) {
    case SearchStatus::ok:
      return "ok";
    case SearchStatus::none:
      return "none";
    case SearchStatus::no_match:
      return "no-match";
    case SearchStatus::timeout:
      return "timeout";
    case SearchStatus::http:
      return "http";
    case SearchStatus::connect:
      return "connect";
    case SearchStatus::encode:
      return "encode";
  }
  return "";
}

std::string status_text(const SiteOutcome& outcome) {
  switch (outcome.status) {
    case SearchStatus::ok:
      return "";
    case SearchStatus::none:
      return "没有结果";
    case SearchStatus::no_match:
      return "页面没有匹配（search.pattern）";
    case SearchStatus::timeout:
      return "超时";
    case SearchStatus::http:
      return outcome.http_status ? "HTTP " + std::to_string(outcome.http_status)
                                 : "HTTP 应答头过长";
    case SearchStatus::connect:
      return "无法连接";
    case SearchStatus::encode:
      return "无法编码关键词";
  }
  return "";
}

std::vector<SearchResult> rank_results(std::vector<SearchResult> results, std::string_view words) {
  const std::u32string wanted = letters(words);
  struct Ranked {
    int kind;  // 0 the same title, 1 a title that holds the words, 2 the rest
    double near;
    std::size_t group;
    SearchResult result;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(results.size());
  for (SearchResult& result : results) {
    const std::u32string title = letters(result.title);
    const int kind = title == wanted                                                 ? 0
                     : !wanted.empty() && title.find(wanted) != std::u32string::npos ? 1
                                                                                     : 2;
    ranked.push_back({kind, similarity(title, wanted), 0, std::move(result)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.near > b.near;
  });
  // A group stands where its best result stands; its others follow in the order of their sites.
  std::map<std::pair<std::u32string, std::u32string>, std::size_t> groups;
  for (Ranked& r : ranked)
    r.group = groups.try_emplace({letters(r.result.title), letters(r.result.author)}, groups.size())
                  .first->second;
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.group != b.group ? a.group < b.group : a.result.site < b.result.site;
  });
  std::vector<SearchResult> out;
  out.reserve(ranked.size());
  for (Ranked& r : ranked) {
    r.result.group = static_cast<int>(r.group);
    out.push_back(std::move(r.result));
  }
  return out;
}

std::string search_json(const SiteTable& table, const SearchReport& report) {
  auto site_name = [&](int index) { return json_string(gbk_to_utf8(table.sites[index].name)); };
  auto site_host = [&](int index) { return json_string(gbk_to_utf8(table.sites[index].host)); };
  std::string out = "{\"results\": [";
  for (std::size_t i = 0; i < report.results.size(); ++i) {
    const SearchResult& r = report.results[i];
    out += i ? ",\n  " : "\n  ";
    out += "{\"title\": " + json_string(r.title) + ", \"author\": " + json_string(r.author) +
           ", \"latest\": " + json_string(r.latest) + ", \"site\": " + site_name(r.site) +
           ", \"host\": " + site_host(r.site) + ", \"url\": " + json_string(r.url) +
           ", \"rank\": " + std::to_string(i + 1) + "}";
  }
  out += report.results.empty() ? "], \"sites\": [" : "\n], \"sites\": [";
  for (std::size_t i = 0; i < report.sites.size(); ++i) {
    const SiteOutcome& s = report.sites[i];
    // Not printf: a window's locale may write the decimal point as a comma.
    char seconds[32];
    *std::to_chars(seconds, seconds + sizeof seconds - 1, s.seconds, std::chars_format::fixed, 3)
         .ptr = '\0';
    out += i ? ",\n  " : "\n  ";
    out += "{\"site\": " + site_name(s.site) + ", \"host\": " + site_host(s.site) +
           ", \"status\": \"" + status_name(s.status) +
           "\", \"results\": " + std::to_string(s.results.size()) + ", \"seconds\": " + seconds +
           "}";
  }
  out += report.sites.empty() ? "]}\n" : "\n]}\n";
  return out;
}

}  // namespace lumetra
