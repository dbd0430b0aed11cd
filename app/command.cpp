// The command line: its options, the help, the version, the site list, and which site a SITE
// argument names.
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "collect/sites.h"
#include "text/gbk.h"
#include "ui/secondary_windows.h"
#include "ui/version_file.h"

namespace lumetra {
namespace {

constexpr std::string_view help_text =
    "用法 Usage:  lumetra --site 网站 [--folder 目录] 目录页网址\n"
    "             lumetra --site SITE [--folder DIR] CATALOG-URL\n"
    "不带参数时打开窗口。 Without arguments, lumetra opens its window.\n"
    "\n"
    "下载一本小说，无需显示器，与窗口中的“开始采集”相同。\n"
    "Downloads one novel without a display, as \"开始采集\" does in the window.\n"
    "\n"
    "  -s, --site 网站    序号 0-4、网站名或主机名（见 --list-sites）\n"
    "                     SITE: its index 0-4, its name or its host\n"
    "  -f, --folder 目录  书存入 目录/小说下载/（默认与窗口相同）\n"
    "                     the book goes to DIR/小说下载/ (default: as the window chooses)\n"
    "      --proxy 主机:端口\n"
    "                     所有请求经此 HTTP 代理 / HOST:PORT, every request through that proxy\n"
    "      --list-sites   列出网站 / lists the sites\n"
    "  -h, --help         本说明 / this help\n"
    "      --version      版本 / the version\n"
    "\n"
    "退出码 Exit status:\n"
    "  0    全部章节已写入书中 / every chapter is in the book\n"
    "  1    有章节失败，或书无法写入 / a chapter failed, or the book could not be written\n"
    "  2    用法、网站或目录有误 / bad usage, unknown site, or no chapter in the catalog\n"
    "  130  Ctrl-C：已取消，原有的书不变 / cancelled, the earlier book kept\n"
    "\n"
    "SSL_CERT_FILE、SSL_CERT_DIR：另外信任的证书颁发机构（系统的照旧信任）\n"
    "  further certificate authorities to trust, besides the system's (man lumetra)\n";

std::string utf8(const QString& s) {
  return s.toUtf8().toStdString();
}

int usage_error(const std::string& what) {
  std::fprintf(stderr,
               "lumetra: %s\n用法 Usage: lumetra --site SITE CATALOG-URL (lumetra --help)\n",
               what.c_str());
  return exit_status::usage;
}

// As the site list shows them: the entry's position, its name and its host.
void list_sites(const SiteTable& sites) {
  for (int i = 0; i < site_count; ++i)
    std::printf("%d  %s\n", i, gbk_to_utf8(sites.entry(i)).c_str());
}

// A host as people write it: without scheme, path, port, "www." or letter case.
std::string bare_host(std::string_view s) {
  if (auto scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  s = s.substr(0, s.find_first_of("/:?#"));
  std::string host = lower_ascii(s);
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

// The index of the site that SITE names: an index, a name as the site list shows it (with or
// without its host), or a host.
std::optional<int> find_site(const std::string& given, const SiteTable& sites) {
  if (given.size() == 1 && given[0] >= '0' && given[0] < '0' + site_count) return given[0] - '0';
  for (int i = 0; i < site_count; ++i)
    if (given == gbk_to_utf8(sites.sites[i].name) || given == gbk_to_utf8(sites.entry(i))) return i;
  const std::string host = bare_host(given);
  for (int i = 0; i < site_count; ++i)
    if (!host.empty() && host == bare_host(sites.sites[i].host)) return i;
  return std::nullopt;
}

// "host:port" as the request's proxy parameter takes it: a host name or address (an IPv6 one in
// brackets) and a port of 1-65535; no scheme, user or path, which the request would misread.
bool valid_proxy(std::string_view proxy) {
  const std::size_t colon = proxy.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = proxy.substr(0, colon), port = proxy.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const long number = std::stol(std::string(port));
  if (number < 1 || number > 65535) return false;
  if (host.front() == '[') return host.size() > 2 && host.back() == ']';
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

}  // namespace

int run_command(int argc, char** argv) {
  // Qt Core's parser, without an application object: nothing here may need a display.
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  const QCommandLineOption site({QStringLiteral("s"), QStringLiteral("site")}, QString(),
                                QStringLiteral("SITE"));
  const QCommandLineOption folder({QStringLiteral("f"), QStringLiteral("folder")}, QString(),
                                  QStringLiteral("DIR"));
  const QCommandLineOption proxy(QStringLiteral("proxy"), QString(), QStringLiteral("HOST:PORT"));
  const QCommandLineOption list(QStringLiteral("list-sites"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  parser.addOptions({site, folder, proxy, list, help, version});

  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
  if (!parser.parse(arguments)) return usage_error(utf8(parser.errorText()));

  const SiteTable& sites = built_in_sites();
  if (parser.isSet(help)) {
    std::fwrite(help_text.data(), 1, help_text.size(), stdout);
    return exit_status::complete;
  }
  if (parser.isSet(version)) {
    const Text shown = ui::about_texts(Text(ui::program_version)).credits;
    std::printf("%s\n", gbk_to_utf8(shown).c_str());
    return exit_status::complete;
  }
  if (parser.isSet(list)) {
    list_sites(sites);
    return exit_status::complete;
  }

  const QStringList addresses = parser.positionalArguments();
  if (!parser.isSet(site)) return usage_error("缺少 --site / --site is missing");
  if (addresses.isEmpty()) return usage_error("缺少目录页网址 / the catalog's address is missing");
  if (addresses.size() > 1)
    return usage_error("一次只能下载一本书 / one address at a time, got " +
                       std::to_string(addresses.size()));
  TerminalJob job;
  const std::string named = utf8(parser.value(site));
  const std::optional<int> index = find_site(named, sites);
  if (!index)
    return usage_error("未知网站 / unknown site \"" + named + "\" (lumetra --list-sites)");
  job.site = *index;
  job.address = utf8(addresses.front());
  if (job.address.empty()) return usage_error("目录页网址为空 / the catalog's address is empty");
  if (parser.isSet(folder)) {
    job.folder = utf8(parser.value(folder));
    if (job.folder.empty()) return usage_error("--folder 为空 / --folder is empty");
  }
  if (parser.isSet(proxy)) {
    job.proxy = utf8(parser.value(proxy));
    if (!valid_proxy(job.proxy))
      return usage_error("--proxy 应为 主机:端口 / --proxy must be HOST:PORT, got \"" + job.proxy +
                         "\"");
  }
  return run_terminal_job(job);
}

}  // namespace lumetra
