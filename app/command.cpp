// The command line: its options, the help, the version, the site list, and which site a SITE
// argument names.
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/sites_option.h"
#include "collect/sites.h"
#include "text/gbk.h"
#include "ui/secondary_windows.h"
#include "ui/version_file.h"

namespace lumetra {
namespace {

// Written to standard output byte for byte with fwrite, so the Chinese lines go out as the UTF-8
// they are stored in.
constexpr std::string_view help_text =
    "用法 Usage:  lumetra --site 网站 [--folder 目录] 目录页网址\n"
    "             lumetra --site SITE [--folder DIR] CATALOG-URL\n"
    "             lumetra --update 书 [--prune] | --update-all [--prune] [--notify]\n"
    "             lumetra --library [--long | --titles]\n"
    "             lumetra --import-sources 文件|网址 / FILE|URL\n"
    "             lumetra --search 书名 [--site 网站]... [--timeout 秒] [--json]\n"
    "不带参数时打开窗口。 Without arguments, lumetra opens its window.\n"
    "\n"
    "下载一本小说，无需显示器，与窗口中的“开始采集”相同。\n"
    "Downloads one novel without a display, as \"开始采集\" does in the window.\n"
    "\n"
    "  -s, --site 网站    序号、网站名或主机名（见 --list-sites）\n"
    "                     SITE: its index, its name or its host\n"
    "  -f, --folder 目录  书存入 目录/小说下载/（默认与窗口相同）\n"
    "                     the book goes to DIR/小说下载/ (default: as the window chooses)\n"
    "      --proxy 主机:端口\n"
    "                     所有请求经此 HTTP 代理 / HOST:PORT, every request through that proxy\n"
    "      --list-sites   列出网站及其规则文件 / lists the sites, with their rule files\n"
    "      --skipped      与 --list-sites 同用：列出未载入的书源及原因\n"
    "                     with --list-sites: the book sources not loaded, and why\n"
    "      --import-sources 文件|网址\n"
    "                     导入书源集合（阅读类应用的 JSON 书源）\n"
    "                     imports a collection of book sources (FILE or URL)\n"
    "      --sites 目录   从该目录读取网站规则文件 / reads the rule files of DIR\n"
    "                     (默认 default: ~/.config/lumetra/sites/)\n"
    "      --export-site 网站  把网站写成规则文件 / prints SITE as a rule file\n"
    "      --check-site 文件|书源 目录页网址  逐步试用规则文件或书源，不写书\n"
    "                     tries a rule FILE or a SOURCE (by name) on a catalog (a source:\n"
    "                     on a book's page), step by step, writing no book\n"
    "      --rows         与 --check-site 同用：列出每一行 / with --check-site: every row\n"
    "      --library      列出书库中的书 / lists the books in the library\n"
    "      --long         与 --library 同用：每本书的详情 / with --library: each book in full\n"
    "      --titles       与 --library 同用：每行一个书名 / with --library: one title a line\n"
    "      --update 书    更新一本书（书名、目录页网址或文件路径）：只下载新的和变动的章节\n"
    "                     BOOK (title, catalog address or file): fetches only what changed\n"
    "      --update-all   更新书库中的每一本书 / updates every book in the library\n"
    "      --prune        更新时删除网站已删除的章节 / drops chapters the site removed\n"
    "      --notify       与 --update-all 同用：有书新增章节时发桌面通知\n"
    "                     with --update-all: a desktop notification when books gained chapters\n"
    "      --search 书名  在有搜索规则的各网站同时按书名搜索（或 --site 所指的网站）\n"
    "                     finds a book by its title on every site with a search rule\n"
    "      --timeout 秒   每个网站的搜索时限（默认 10）/ each site's time limit (default 10)\n"
    "      --json         搜索结果输出为 JSON / the search's results as JSON\n"
    "  -h, --help         本说明 / this help\n"
    "      --version      版本 / the version\n"
    "\n"
    "退出码 Exit status:\n"
    "  0    全部章节已写入书中 / every chapter is in the book\n"
    "  1    有章节失败，或书无法写入 / a chapter failed, or the book could not be written\n"
    "  2    用法或网站有误，或书库中没有这本书（--update）\n"
    "       bad usage, an unknown site, or (--update) a book not in the library\n"
    "  3    目录页无法获取或没有章节 / the catalog could not be fetched or held no chapter\n"
    "  130  Ctrl-C：已取消，原有的书不变 / cancelled, the earlier book kept\n"
    "\n"
    "SSL_CERT_FILE、SSL_CERT_DIR：另外信任的证书颁发机构（系统的照旧信任）\n"
    "  further certificate authorities to trust, besides the system's (man lumetra)\n";

std::string utf8(const QString& s) {
  return s.toUtf8().toStdString();
}

// Always returns exit_status::usage, so a caller can return it. site_by_host calls it only for the
// message and drops the status.
int usage_error(const std::string& what) {
  std::fprintf(stderr,
               "lumetra: %s\n用法 Usage: lumetra --site SITE CATALOG-URL (lumetra --help)\n",
               what.c_str());
  return exit_status::usage;
}

// What standard output could not take is no success: a script reads the book's path there.
int checked_output(int status) {
  // The first failure to write standard output turns any status into exit_status::incomplete.
  const int error = output_error();
  if (error == 0) return status;
  std::fprintf(stderr, "lumetra: 标准输出无法写入 / standard output: %s\n", std::strerror(error));
  return exit_status::incomplete;
}

// "host:port" as the request's proxy parameter takes it: a host name or address (an IPv6 one in
// brackets) and a port of 1-65535; no scheme, user or path, which the request would misread.
bool valid_proxy(std::string_view proxy) {
  // The last colon splits host from port, so a bracketed IPv6 host keeps its own colons. For
  // example, "[::1]:8080" gives host "[::1]" and port "8080". A leading colon is refused, so the
  // host is never empty when `front()` is read below.
  const std::size_t colon = proxy.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = proxy.substr(0, colon), port = proxy.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // The port has one to five digits by now, so stol cannot fail or overflow. "99999" passes the
  // digit test and is refused here, as is "0".
  const long number = std::stol(std::string(port));
  if (number < 1 || number > 65535) return false;
  // A bracketed host only needs something between its brackets, which are not checked further.
  if (host.front() == '[') return host.size() > 2 && host.back() == ']';
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

// The one site whose host the address names, so that a search's result can be pasted as it is;
// otherwise none, after saying which --site values would do.
std::optional<int> site_by_host(const std::string& address, const SiteTable& sites,
                                int first_source) {
  // Exactly one site with that host is taken. Otherwise the message lists every candidate as a
  // ready `--site N` line, or says none exists, and the caller returns exit_status::usage.
  const std::vector<int> found = sites_of_address(address, sites, first_source);
  if (found.size() == 1) return found.front();
  std::string which;
  for (int index : found)
    which += "\n  --site " + std::to_string(index) + "  " + gbk_to_utf8(sites.entry(index));
  if (found.empty())
    usage_error(
        "缺少 --site：没有网站的主机是这个网址的 / --site is missing: no site has this "
        "address's host (lumetra --list-sites)");
  else
    usage_error(
        "缺少 --site：几个网站都用这个主机 / --site is missing: several sites have this "
        "host:" +
        which);
  return std::nullopt;
}

// The order of the checks matters. --help and --version win over everything, --import-sources and
// --check-site return before the rule files of --sites are loaded, and the options that go only
// with another are refused only after that other had its chance.
int parse_and_run(int argc, char** argv) {
  // Qt Core's parser, without an application object: nothing here may need a display.
  QCommandLineParser parser;
  // "-sf" is read as -s followed by -f, not as one long option.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  const QCommandLineOption site({QStringLiteral("s"), QStringLiteral("site")}, QString(),
                                QStringLiteral("SITE"));
  const QCommandLineOption folder({QStringLiteral("f"), QStringLiteral("folder")}, QString(),
                                  QStringLiteral("DIR"));
  const QCommandLineOption proxy(QStringLiteral("proxy"), QString(), QStringLiteral("HOST:PORT"));
  const QCommandLineOption list(QStringLiteral("list-sites"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringLiteral("version"));
  const QCommandLineOption rules(QStringLiteral("sites"), QString(), QStringLiteral("DIR"));
  const QCommandLineOption export_site(QStringLiteral("export-site"), QString(),
                                       QStringLiteral("SITE"));
  const QCommandLineOption check(QStringLiteral("check-site"), QString(), QStringLiteral("FILE"));
  const QCommandLineOption all_rows(QStringLiteral("rows"));
  const QCommandLineOption library(QStringLiteral("library"));
  const QCommandLineOption long_form(QStringLiteral("long"));
  const QCommandLineOption titles(QStringLiteral("titles"));
  const QCommandLineOption update(QStringLiteral("update"), QString(), QStringLiteral("BOOK"));
  const QCommandLineOption update_all(QStringLiteral("update-all"));
  const QCommandLineOption prune(QStringLiteral("prune"));
  const QCommandLineOption notify(QStringLiteral("notify"));
  // --search takes no value: its words are the positional arguments.
  const QCommandLineOption search(QStringLiteral("search"));
  const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("S"));
  const QCommandLineOption json(QStringLiteral("json"));
  const QCommandLineOption import_option(QStringLiteral("import-sources"), QString(),
                                         QStringLiteral("FILE"));
  const QCommandLineOption skipped(QStringLiteral("skipped"));
  parser.addOptions({site,        folder, proxy,    list,    help,      version, rules,
                     export_site, check,  all_rows, library, long_form, titles,  update,
                     update_all,  prune,  search,   timeout, json,      notify});
  parser.addOptions({import_option, skipped});

  QStringList arguments;
  // argv[0] goes in too, because the parser takes its first argument as the program's name.
  for (int i = 0; i < argc; ++i) arguments << QString::fromUtf8(argv[i]);
  // An unknown option or one missing its value ends here with the parser's own message.
  if (!parser.parse(arguments)) return usage_error(utf8(parser.errorText()));

  if (parser.isSet(help)) {
    std::fwrite(help_text.data(), 1, help_text.size(), stdout);
    return exit_status::complete;
  }
  if (parser.isSet(version)) {
    // The version printed is the credit text of the about window, turned from GBK to UTF-8.
    const Text shown = ui::about_texts(Text(ui::program_version)).credits;
    std::printf("%s\n", gbk_to_utf8(shown).c_str());
    return exit_status::complete;
  }
  if (parser.isSet(skipped) && !parser.isSet(list))
    return usage_error("--skipped 只用于 --list-sites / --skipped goes with --list-sites");
  // An import is handled before the rule files are loaded. Its proxy has to be checked here
  // because the general proxy check comes later.
  if (parser.isSet(import_option)) {
    const std::string proxied = utf8(parser.value(proxy));
    if (parser.isSet(proxy) && !valid_proxy(proxied))
      return usage_error("--proxy 应为 主机:端口 / --proxy must be HOST:PORT");
    if (!parser.positionalArguments().isEmpty())
      return usage_error("一次导入一个文件或网址 / one file or URL at a time");
    const std::string given = utf8(parser.value(import_option));
    if (given.empty()) return usage_error("--import-sources 为空 / --import-sources is empty");
    return import_sources(given, proxied);
  }
  std::chrono::milliseconds time_limit{10000};
  if (parser.isSet(timeout)) {
    bool number = false;
    // The value `!(seconds > 0)` also refuses NaN, and the milliseconds are rounded to the
    // nearest: "1.2345" gives 1234.5 + 0.5, that is 1235 ms.
    const double seconds = parser.value(timeout).toDouble(&number);
    if (!number || !(seconds > 0) || seconds > 3600)
      return usage_error("--timeout 应为 0 到 3600 之间的秒数 / --timeout must be seconds, 0-3600");
    time_limit = std::chrono::milliseconds(static_cast<long>(seconds * 1000 + 0.5));
  }
  if ((parser.isSet(timeout) || parser.isSet(json)) && !parser.isSet(search))
    return usage_error(
        "--timeout 和 --json 只用于 --search / --timeout and --json go with --search");
  std::vector<std::string> words;
  for (const QString& word : parser.positionalArguments()) words.push_back(utf8(word));
  // With --search, --check-site tries the rule on a search for the positional words instead of on
  // a catalog address.
  if (parser.isSet(check) && parser.isSet(search))
    return check_site_search(utf8(parser.value(check)), words, time_limit);
  if (parser.isSet(check)) {
    const QStringList urls = parser.positionalArguments();
    // A check takes exactly one non-empty catalog address.
    if (urls.size() != 1 || urls.front().isEmpty())
      return usage_error("用法 / usage: lumetra --check-site FILE|SOURCE CATALOG-URL");
    return check_site(utf8(parser.value(check)), utf8(urls.front()), parser.isSet(all_rows));
  }
  // Every use of --check-site has returned by this line, so --rows left here is misuse.
  if (parser.isSet(all_rows))
    return usage_error("--rows 只用于 --check-site / --rows goes with --check-site");
  if (parser.isSet(rules) && parser.value(rules).isEmpty())
    return usage_error("--sites 为空 / --sites is empty");
  // Without --sites the value passed is empty.
  const LoadedSites loaded = load_sites(utf8(parser.value(rules)));
  const SiteTable& sites = loaded.table;
  // Listing and exporting return before the rule files' problems are reported, and before the
  // proxy is checked.
  if (parser.isSet(list)) return print_sites(loaded, parser.isSet(skipped));
  if (parser.isSet(export_site)) {
    const std::string named = utf8(parser.value(export_site));
    const std::optional<int> index = find_site(named, sites);
    if (!index)
      return usage_error("未知网站 / unknown site \"" + named + "\" (lumetra --list-sites)");
    std::fputs(export_rule(sites, *index).c_str(), stdout);
    return exit_status::complete;
  }
  // A job goes on with the good files; the bad ones are named, as the window names them.
  report_problems(loaded);

  const std::string proxied = utf8(parser.value(proxy));
  if (parser.isSet(proxy) && !valid_proxy(proxied))
    return usage_error("--proxy 应为 主机:端口 / --proxy must be HOST:PORT, got \"" + proxied +
                       "\"");
  // --site may be given several times for a search, and each value is passed by name to
  // run_search.
  if (parser.isSet(search))
    return run_search({.words = words,
                       .sites =
                           [&] {
                             std::vector<std::string> named;
                             for (const QString& s : parser.values(site)) named.push_back(utf8(s));
                             return named;
                           }(),
                       .time_limit = time_limit,
                       .json = parser.isSet(json),
                       .proxy = proxied},
                      sites);
  // If both --titles and --long are given, --titles wins.
  if (parser.isSet(library))
    return run_library_list(parser.isSet(titles)      ? LibraryListing::titles
                            : parser.isSet(long_form) ? LibraryListing::long_form
                                                      : LibraryListing::table);
  if (parser.isSet(long_form) || parser.isSet(titles))
    return usage_error("--long、--titles 只用于 --library / --long and --titles go with --library");
  if (parser.isSet(notify) && !parser.isSet(update_all))
    return usage_error("--notify 只用于 --update-all / --notify goes with --update-all");
  // --update is checked before --update-all, so it wins when both are given. --prune is accepted
  // with either.
  if (parser.isSet(update))
    return run_update(utf8(parser.value(update)), sites, parser.isSet(prune), proxied);
  if (parser.isSet(update_all))
    return run_update_all(sites, parser.isSet(prune), proxied, parser.isSet(notify));
  if (parser.isSet(prune))
    return usage_error("--prune 只用于 --update / --prune goes with --update");

  const QStringList addresses = parser.positionalArguments();
  if (!parser.isSet(site) && addresses.isEmpty())
    return usage_error("缺少 --site / --site is missing");
  if (addresses.isEmpty()) return usage_error("缺少目录页网址 / the catalog's address is missing");
  if (addresses.size() > 1)
    return usage_error("一次只能下载一本书 / one address at a time, got " +
                       std::to_string(addresses.size()));
  TerminalJob job;
  const std::string named = utf8(parser.value(site));
  // Without --site, the address's host chooses the site, so a search result can be pasted as it
  // is.
  const std::optional<int> index =
      parser.isSet(site) ? find_site(named, sites)
                         : site_by_host(utf8(addresses.front()), sites, loaded.first_source);
  // site_by_host has already printed why, so only the status is returned.
  if (!index && !parser.isSet(site)) return exit_status::usage;
  if (!index)
    return usage_error("未知网站 / unknown site \"" + named + "\" (lumetra --list-sites)");
  job.site = *index;
  job.sites = sites;
  job.address = utf8(addresses.front());
  // The words are joined with single spaces and no quoting.
  for (int i = 0; i < argc; ++i) job.command_line += (i ? " " : "") + std::string(argv[i]);
  if (job.address.empty()) return usage_error("目录页网址为空 / the catalog's address is empty");
  if (parser.isSet(folder)) {
    job.folder = utf8(parser.value(folder));
    if (job.folder.empty()) return usage_error("--folder 为空 / --folder is empty");
  }
  job.proxy = proxied;
  return run_terminal_job(job);
}

}  // namespace

// The first error is kept in a static, so a later call still reports it even if a later flush
// succeeds. errno is cleared first so a stale value is not taken for the flush's, and EIO stands
// in when the stream failed without setting errno.
int output_error() {
  static int first = 0;
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && first == 0) first = errno ? errno : EIO;
  return first;
}

// Every command ends through here, so a failed write to standard output is reported once, after
// the command has run.
int run_command(int argc, char** argv) {
  return checked_output(parse_and_run(argc, argv));
}

}  // namespace lumetra
