/*
 * Builds the table of the five built-in sites and the helpers the chapter jobs read from a site.
 * `make_built_in` fills the table once, behind `built_in_sites`, and `cleaning_steps` derives its
 * watermark texts from whatever hosts the given table holds. The other functions convert page
 * bodies and book texts between a site's charset and the job's text, join its request headers, and
 * decide whether a fetched chapter is a placeholder.
 */
#include "collect/sites.h"

#include "text/gbk.h"

namespace lumetra {
namespace {

Text without_www(const Text& host) {
  return host.rfind("www.", 0) == 0 ? host.substr(4) : host;
}

// The full-width host with an ASCII blank after its 1st, 3rd, 4th and 7th characters, as one
// site spreads it through its pages.
Text spread_full_width(const Text& ascii) {
  Text out;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    // Each ASCII character becomes a two-byte full-width pair (upper-cased by `full_width`), and
    // the blank follows that pair, so "abcdefgh" gets its blanks after A, C, D and G.
    out += full_width(ascii.substr(i, 1));
    if (i == 0 || i == 2 || i == 3 || i == 6) out += ' ';
  }
  return out;
}

// First and last letter in upper case, every other letter in lower case.
Text outer_letters_upper(const Text& host) {
  // Everything is lowered first, and the two scans skip digits and dots at the ends, so only the
  // outer letters are raised: "m.ab.com" gives "M.ab.coM". A text with no letters comes back
  // lowered and otherwise unchanged.
  Text out = lower_ascii(host);
  auto is_letter = [](char c) { return c >= 'a' && c <= 'z'; };
  std::size_t first = 0, last = out.size();
  while (first < out.size() && !is_letter(out[first])) ++first;
  while (last > 0 && !is_letter(out[last - 1])) --last;
  if (first < out.size()) out[first] = static_cast<char>(out[first] - 'a' + 'A');
  if (last > 0 && last - 1 != first) out[last - 1] = static_cast<char>(out[last - 1] - 'a' + 'A');
  return out;
}

// The order of the five entries matters: `cleaning_steps` reads hosts at indexes 1, 2 and 3, and
// the site numbers in its steps refer to these same positions.
SiteTable make_built_in() {
  SiteTable t;
  t.sites = {
      {.name = gbk<"笔趣阁">(),
       .host = "www.biquge.info",
       .catalog_method = 0,
       .catalog_pattern = "><a href=\"(.*?)\">(.*?)</a></dd>",
       .link_base = LinkBase::host,
       .title_pattern = "<meta property=\"og:novel:book_name\" content=\"(.*?)\"/>\r",
       .dispatch_before_title = false,
       .left_delimiter = "<div id=\"content\">",
       .right_delimiter = "<script>read3();</script><script>bdshare();</script>\r",
       .home_page = "http://www.biquge.info"},
      {.name = gbk<"顶点小说">(),
       .host = "www.x23us.com",
       .catalog_method = 0,
       .catalog_pattern = "<a href=\"(.*?)\">(.*?)</a></td>",
       .link_base = LinkBase::catalog_address,
       .title_pattern = "<meta property=\"og:title\" content=\"(.*?)\"/> \r",
       .dispatch_before_title = false,
       .left_delimiter = "<dd id=\"contents\">",
       .right_delimiter = "</dd>\r",
       .home_page = "https://www.x23us.com/"},
      {.name = gbk<"恋上你看书">(),
       .host = "www.230book.com",
       .catalog_method = 1,
       .catalog_pattern = "<a href=\"(.*?)\">(.*?)</a></dd>",
       .link_base = LinkBase::host,
       .title_pattern = "<meta property=\"og:novel:book_name\" content=\"(.*?)\"/>",
       .dispatch_before_title = true,
       .left_delimiter = "<div id=\"content\">\r",
       .right_delimiter = "</div>\r",
       .home_page = "http://www.230book.com"},
      {.name = gbk<"无名小说">(),
       .host = "www.wumingxs.com",
       .catalog_method = 0,
       .catalog_pattern = "<li><a href=\"(.*?)\">(.*?)</a></li>\r",
       .link_base = LinkBase::catalog_address,
       .title_pattern = "<h1>(.*?)</h1>",
       .dispatch_before_title = false,
       .left_delimiter = "&nbsp;&nbsp;&nbsp;&nbsp;",
       .right_delimiter = "</div>\r",
       .home_page = "https://www.wumingxs.com"},
      {.name = gbk<"阅读悦">(),
       .host = "www.yueduyue.com",
       .catalog_method = 1,
       .catalog_pattern = "<li><a href=\"http://(.*?)\" title=\"(.*?)\">.*</a></li>\r",
       .link_base = LinkBase::none,
       .title_pattern = "<meta name=\"copyright\" content=\"(.*?)\" />",
       .dispatch_before_title = true,
       .left_delimiter = "<div class=\"txt fon_size\" id=\"readcon\">\r",
       .right_delimiter = gbk<"阅读悦,阅读悦精彩!">(),
       .home_page = "http://www.yueduyue.com"},
  };
  t.slice_left = gbk<"<!--章节目录-->\r">();
  t.slice_right = "<div class=\"clear\"></div>\r";
  t.sites[3].slice_left = t.slice_left;
  t.sites[3].slice_right = t.slice_right;
  t.wuming_mobile_host = "m.wumingxs.com";
  t.xiaoshuowu_host = "www.xiaoshuowu.com";
  t.meikewenxue_host = "www.meikewenxue.com";
  return t;
}

}  // namespace

// Upper-cases first, then maps each ASCII byte from 0x21 to 0x7E to the pair 0xA3, byte | 0x80.
// For example, 'X' (0x58) becomes 0xA3 0xD8. Blanks, control bytes and bytes from 0x7F up are
// copied as they are.
Text full_width(const Text& ascii) {
  // The full-width forms of ASCII 0x21..0x7E are the code page's row 0xA3.
  Text out;
  for (char c : upper_ascii(ascii)) {
    if (c > 0x20 && c < 0x7F) {
      out += '\xA3';
      out += static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    } else {
      out += c;
    }
  }
  return out;
}

Text SiteTable::entry(int index) const {
  const Site& s = sites.at(index);
  return s.name + gbk<"（">() + s.host + gbk<"）">();
}

std::vector<Text> SiteTable::entries() const {
  std::vector<Text> out;
  for (int i = 0; i < size(); ++i) out.push_back(entry(i));
  return out;
}

Text site_text(const Site& site, Bytes&& body) {
  // Only a UTF-8 site is converted, into GB18030. A GBK or GB18030 site's text is returned as
  // read.
  Text text = text_from_body(std::move(body));
  return site.charset == Charset::utf8 ? utf8_to_gb18030(text) : text;
}

Bytes book_bytes(const Site& site, Text&& text) {
  return site.charset == Charset::utf8 ? gb18030_to_utf8(text) : std::move(text);
}

Text request_headers(const Site& site) {
  Text lines;
  for (const auto& [name, value] : site.headers) {
    // The separator goes before every line but the first, so there is no trailing CR LF. A site
    // without headers gives an empty text, and headers that share a name are each kept.
    if (!lines.empty()) lines += "\r\n";
    lines += name + ": " + value;
  }
  return lines;
}

const SiteTable& built_in_sites() {
  static const SiteTable table = make_built_in();
  return table;
}

std::vector<CleaningStep> cleaning_steps(const SiteTable& t) {
  const Text x23us = without_www(t.sites[1].host);
  const Text wuming = lower_ascii(t.sites[3].host);
  const Text mobile = t.wuming_mobile_host;
  const Text full = full_width(x23us);
  // Read as a sequence, each longer watermark comes before any shorter text inside it: the spread
  // name with its host before the bare name, `full` before its tail, and site 3's long watermark
  // before its plain "<br />". The other way round, the short step would cut the long text apart.
  // `full.substr(2)` is the full-width host without its first character, which is two bytes wide.
  return {
      {-1, "<p>", ""},
      {-1, "&nbsp;", ""},
      {-1, gbk<"(小说屋 ">() + lower_ascii(t.xiaoshuowu_host) + ")", ""},
      {-1, "&quot;", ""},
      {-1, "</div>", ""},
      {-1, gbk<"(meikewenxue 美克文学网 ">() + lower_ascii(t.meikewenxue_host) + ")", ""},
      {-1, "<script>readx();</script>", ""},
      {-1, "<br/>", ""},
      {1, "<br /><br />", "\r\n"},
      {1, full, ""},
      {1, gbk<"顶 点 小 说 ">() + spread_full_width(x23us), ""},
      {1, gbk<"顶 点 小 说">(), ""},
      {1, gbk<"顶点小说">(), ""},
      {1, gbk<"更新最快">(), ""},
      {1, full.substr(2), ""},
      {4, "<br />", ""},
      {0, "<br />", ""},
      {3,
       gbk<"精彩阅读·尽在·无名小说网（<a href=\"http://">() + wuming + "\" target=\"_blank\">" +
           wuming + gbk<"</a>）<br />">(),
       ""},
      {3, "<br />", ""},
      {3, gbk<"手机看书，尽在·无名小说手机版">() + outer_letters_upper(mobile) + "</p>", ""},
      {3, gbk<"手机看好书·尽在·无名小说手机版（">() + lower_ascii(mobile) + gbk<"）</p>">(), ""},
      {2, "<br />", ""},
      {2, gbk<"恋上你看书网 ">() + upper_ascii(t.sites[2].host), ""},
      {2, "<br>", ""},
  };
}

std::vector<Text> default_placeholder_phrases() {
  return {gbk<"正在手打中">(), gbk<"防盗章节">(), gbk<"章节内容正在">(), gbk<"请稍后刷新">(),
          gbk<"内容更新后">()};
}

// Returns a pointer into `site.placeholder_phrases`, valid only while that site and its vector
// stay unchanged. Empty phrases are skipped because an empty text is contained in every chapter.
const Text* placeholder_phrase(const Site& site, std::string_view text) {
  for (const Text& phrase : site.placeholder_phrases)
    if (!phrase.empty() && contains(text, phrase)) return &phrase;
  return nullptr;
}

bool is_placeholder(const Site& site, std::string_view text) {
  // With the default limit of 100, a 99-byte text is a placeholder whatever it says. A limit of 0
  // leaves only the phrases to decide.
  return text.size() < site.placeholder_below || placeholder_phrase(site, text) != nullptr;
}

std::string rule_file_of(const Site& site) {
  if (site.file.empty()) return {};
  std::error_code ec;
  // When `absolute` fails, the path is kept as the site stores it, relative or not.
  const std::filesystem::path file = std::filesystem::absolute(site.file, ec);
  return (ec ? site.file : file).string();
}

}  // namespace lumetra
