// One HTTP request per call over libcurl.
//
// Each call has one easy handle to itself from start to end, borrowed with a multi handle from
// the connection pool (web/connections.h) and reset to curl's defaults; driving it here lets
// another thread wake a call to cancel it at once. What else calls share is process-wide: the TLS
// trust store (the system's authorities plus a test authority when tests set one), built once per
// change. Redirects are followed here rather than by curl, so that the method change of 301 to 303
// also drops the form's Content-Type line and the proxy rule can be applied to every hop.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "text/gbk.h"
#include "web/connections.h"
#include "web/web.h"

namespace lumetra {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t header_limit = 4999;  // longest response header block handed back
constexpr int max_redirects = 10;
constexpr std::array<const char*, 8> verbs = {"GET",     "POST",   "HEAD",  "PUT",
                                              "OPTIONS", "DELETE", "TRACE", "CONNECT"};

struct LeaseFree {
  void operator()(connections::Lease* l) const { connections::give_back(l); }
};
using Lease = std::unique_ptr<connections::Lease, LeaseFree>;

thread_local Text last_error;

struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using Store = std::shared_ptr<X509_STORE>;

// A folder of authorities that OpenSSL can look up: it holds names like "5ed36f99.0".
bool has_hashed_names(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == 10 && name[8] == '.' &&
        std::all_of(name.begin(), name.begin() + 8,
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return true;
  }
  return false;
}

Store build_store(const std::string& extra_ca_file) {
  Store store(X509_STORE_new(), StoreFree{});
  if (!store) return store;
  const std::string& ca_file = connections::system_ca_file();
  const std::string& ca_path = connections::system_ca_path();
  const char* file = ca_file.empty() ? nullptr : ca_file.c_str();
  const char* path = ca_path.empty() ? nullptr : ca_path.c_str();
  const bool system_folder = path && has_hashed_names(ca_path);
  if (!file && !path)
    X509_STORE_set_default_paths(store.get());
  else if (system_folder)
    // The system's folder of authorities, each looked up by its name's hash when a certificate
    // needs it; its bundle file holds the same ones, and parsing all of them up front costs a
    // process's first secure connection tens of milliseconds.
    X509_STORE_load_locations(store.get(), nullptr, path);
  else
    X509_STORE_load_locations(store.get(), file, path);
  if (!extra_ca_file.empty())
    X509_STORE_load_locations(store.get(), extra_ca_file.c_str(), nullptr);
  // A private authority (a self-hosted site, a company's proxy) is named the way OpenSSL
  // programs are told of one; it adds to the system's instead of replacing them, and a name
  // that holds nothing usable leaves the rest as it is. Where it names the system's own bundle
  // (as some systems set it for every program), the system's folder holds those already.
  std::error_code ec;
  if (const char* named = std::getenv("SSL_CERT_FILE");
      named && *named && !(system_folder && file && std::filesystem::equivalent(named, file, ec)))
    X509_STORE_load_locations(store.get(), named, nullptr);
  if (const char* folders = std::getenv("SSL_CERT_DIR"); folders && *folders)
    X509_STORE_load_locations(store.get(), nullptr, folders);  // a list, split at ':'
  ERR_clear_error();  // a missing file's error must not be taken for a later connection's
  // The library fills each certificate's extension cache at its first use; doing it here,
  // while one thread owns the store, spares the connections that verify at once a race for it.
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)))
      X509_check_purpose(cert, -1, 0);
  return store;
}

struct SettingsState {
  std::mutex mutex;
  WebSettings settings;
  Store store;  // built at the first TLS connection after a change
};

SettingsState& settings_state() {
  static SettingsState* s = new SettingsState;
  return *s;
}

Store trust_store() {
  SettingsState& s = settings_state();
  std::lock_guard lock(s.mutex);
  if (!s.store) s.store = build_store(s.settings.extra_ca_file);
  return s.store;
}

bool has_line(const std::vector<Text>& lines, std::string_view name_colon) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const Text& l) { return starts_with_ignoring_case(l, name_colon); });
}

// Bytes that would end a header line or the request line early.
bool has_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A host that curl would read as something else (user info, query, another path) or that
// cannot be a host name at all.
bool plausible_host(std::string_view host) {
  if (host.empty()) return false;
  return std::none_of(host.begin(), host.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || std::string_view("/?#@\\\"<>`{}|^").find(c) != npos;
  });
}

// The path as curl must see it: curl refuses spaces and control bytes that a site's link may
// hold, so those are written as %XX; every other byte (GBK included) goes out as it is.
void append_path(Text& out, std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// The header block as curl's list. curl reads "Name:" without a value as "drop that header", so
// such a line is written "Name;" (curl's form for an empty value). Empty lines are left out: one
// would end the request head early. Headers curl adds by itself are suppressed unless the block
// holds them: exactly the block goes out, plus Host, User-Agent and Content-Length (GBK bytes of
// a link's path leave curl percent-encoded).
Slist header_list(const std::vector<Text>& lines, bool posts) {
  curl_slist* list = nullptr;
  auto add = [&](const char* line) {
    if (curl_slist* grown = curl_slist_append(list, line)) list = grown;
  };
  for (const Text& line : lines) {
    std::size_t colon = line.find(':');
    if (line.empty() || colon == npos) continue;
    if (line.find_first_not_of(" \t", colon + 1) == npos)
      add((line.substr(0, colon) + ";").c_str());
    else
      add(line.c_str());
  }
  if (!has_line(lines, "accept:")) add("Accept:");
  if (!has_line(lines, "expect:")) add("Expect:");
  if (!has_line(lines, "proxy-connection:")) add("Proxy-Connection:");
  if (posts && !has_line(lines, "content-type:")) add("Content-Type:");
  return Slist(list);
}

struct Transfer {
  Bytes body;
  Text head;
  bool head_complete = false;  // the empty line that ends the final response's head arrived
  bool head_too_long = false;
  int code = 0;  // the final response's status, as curl read it
  bool timed_out = false;
  bool cancelled = false;
  std::chrono::milliseconds receive_timeout{};
  Clock::time_point last_activity;
  Clock::time_point deadline;  // of the whole call
  const std::atomic<bool>* cancel_flag = nullptr;
  curl_off_t last_down = -1, last_up = -1;
  CURL* handle = nullptr;
  Store store;
  char curl_error[CURL_ERROR_SIZE] = {};  // curl's own words for the last failure

  void reset() {
    body.clear();
    head.clear();
    curl_error[0] = '\0';
    head_complete = head_too_long = timed_out = cancelled = false;
    code = 0;
    last_activity = Clock::now();
    last_down = last_up = -1;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  t.last_activity = Clock::now();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Every response starts afresh: interim (1xx) answers leave nothing behind.
  if (line.substr(0, 5) == "HTTP/") {
    t.head.clear();
    t.body.clear();
    t.head_complete = t.head_too_long = false;
  }
  if (line.empty()) t.head_complete = true;
  if (!t.head_too_long) {
    // Lines end in CR LF whatever the server used, as the system's client hands them back.
    t.head.append(line);
    t.head += "\r\n";
    if (t.head.size() > header_limit) {
      t.head_too_long = true;
      t.head.clear();
      t.head.shrink_to_fit();
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.body.empty()) {
    curl_off_t length = -1;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    constexpr curl_off_t reserve_cap = 64 << 20;
    if (length > 0) t.body.reserve(static_cast<std::size_t>(std::min(length, reserve_cap)));
  }
  t.body.append(data, n);
  return n;
}

// Gives a transfer up when it is cancelled, when nothing has moved for the receive time-out,
// or when the whole call has taken too long.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel_flag && t.cancel_flag->load(std::memory_order_acquire)) {
    t.cancelled = true;
    return 1;
  }
  const Clock::time_point now = Clock::now();
  if (down != t.last_down || up != t.last_up) {
    t.last_down = down;
    t.last_up = up;
    t.last_activity = now;
  }
  if (now - t.last_activity < t.receive_timeout && now < t.deadline) return 0;
  t.timed_out = true;
  return 1;
}

CURLcode on_tls_context(CURL*, void* ssl_ctx, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.store) t.store = trust_store();
  if (!t.store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), t.store.get());
  return CURLE_OK;
}

// Why a secure connection failed, in words a reader can act on: what is wrong with the site's
// certificate and, where the system's authorities simply do not know its signer, how to trust it;
// curl's own reason kept for the rest.
Text tls_failure(CURLcode rc, long verified, std::string_view reason) {
  const Text failed = gbk<"安全连接失败">();
  const Text trust = "; SSL_CERT_FILE names a CA file to trust";
  const Text curl_said = reason.empty() ? Text() : " (" + Text(reason) + ")";
  switch (verified) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return failed + gbk<"：证书不受信任（自签名） / certificate not trusted (self-signed)">() +
             trust;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return failed +
             gbk<"：证书不受信任（颁发机构未知） / certificate not trusted (unknown issuer)">() +
             trust;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return failed + gbk<"：证书已过期 / certificate has expired">() + curl_said;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return failed + gbk<"：证书尚未生效 / certificate not yet valid">() + curl_said;
    default:
      break;
  }
  // curl checks the name itself, once the chain is trusted.
  if (rc == CURLE_PEER_FAILED_VERIFICATION && (reason.find("host name") != std::string_view::npos ||
                                               reason.find("hostname") != std::string_view::npos))
    return failed + gbk<"：证书与主机名不符 / certificate does not match the host name">() +
           curl_said;
  return reason.empty() ? failed : failed + gbk<"：">() + Text(reason);
}

// What a failed transfer was, and how a person reads it.
// `verified`: OpenSSL's verdict on the site's certificate; `reason`: curl's words.
std::pair<Failure, Text> describe_failure(CURLcode rc, long verified = X509_V_OK,
                                          std::string_view reason = {}) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {Failure::refused, gbk<"无法解析主机名">()};
    case CURLE_COULDNT_CONNECT:
      return {Failure::refused, gbk<"无法连接服务器">()};
    case CURLE_OPERATION_TIMEDOUT:
      return {Failure::timed_out, gbk<"连接超时">()};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return {Failure::other, tls_failure(rc, verified, reason)};
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return {Failure::cut_off, gbk<"服务器断开了连接">()};
    default:
      return {Failure::other, gbk<"网络错误：">() + curl_easy_strerror(rc)};
  }
}

// The port a request to `url` connects to: an empty one is the platform's "default port".
int connection_port(const Text& url) {
  const int port = url_port(url);
  if (port != 0) return port;
  return starts_with_ignoring_case(url, "https://") ? 443 : 80;
}

// A caller's line that carries credentials, however it is spaced or spelled: the Cookie line
// and the two authorisations.
bool is_credential_line(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return starts_with_ignoring_case(line, "cookie:") ||
         starts_with_ignoring_case(line, "authorization:") ||
         starts_with_ignoring_case(line, "proxy-authorization:");
}

}  // namespace

namespace {

// One transfer of the easy handle on the borrowed multi handle. Waits in curl's poll, which a
// cancellation wakes, and never longer than the nearest time limit, so the progress callback
// sees it pass.
CURLcode perform(CURLM* multi, CURL* h, Transfer& t) {
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        result = msg->data.result;
        done = true;
      }
    if (done || running == 0) break;
    if (t.cancel_flag && t.cancel_flag->load(std::memory_order_acquire)) {
      t.cancelled = true;
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point next = std::min(t.last_activity + t.receive_timeout, t.deadline);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait + 1, 1, 1000)),
                    nullptr);
  }
  // Removing an unfinished transfer closes its connection; a finished one keeps it for later.
  curl_multi_remove_handle(multi, h);
  return result;
}

}  // namespace

void set_web_settings(const WebSettings& settings) {
  bool trust_changed = false;
  {
    SettingsState& s = settings_state();
    std::lock_guard lock(s.mutex);
    trust_changed = settings.extra_ca_file != s.settings.extra_ca_file;
    if (trust_changed) s.store.reset();
    s.settings = settings;
  }
  if (trust_changed) connections::empty_pool();
}

Text last_request_error() {
  return last_error;
}

int response_status(const Text& returned_headers) {
  // "HTTP/1.1 503 Service Unavailable": the three digits after the first space.
  if (returned_headers.compare(0, 5, "HTTP/") != 0) return 0;
  const std::size_t space = returned_headers.find(' ');
  if (space == npos || space + 4 > returned_headers.size()) return 0;
  int status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    const char c = returned_headers[i];
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

WebSettings web_settings() {
  SettingsState& s = settings_state();
  std::lock_guard lock(s.mutex);
  return s.settings;
}

int Response::status() const {
  return code;
}

bool Response::usable() const {
  return failure == Failure::none && code >= 200 && code <= 299;
}

Response fetch(const Text& url, const RequestOptions& options) {
  const Clock::time_point began = Clock::now();
  Response out;
  out.failure = Failure::other;
  out.error = gbk<"地址无效">();
  const int method = options.method < 0 || options.method > 7 ? 0 : options.method;
  const bool secure = lower_ascii(std::string_view(url).substr(0, 8)) == "https://";
  Text agent = choose_user_agent(options.headers);
  // The agent fallback may run into a later header line; only its first line is an agent.
  agent.resize(std::min(agent.find_first_of("\r\n"), agent.size()));

  // What the system's client would refuse to open. A line break in the address would go out
  // inside the Referer line and forge header lines, so it is refused here too.
  if (has_line_break(url)) return out;
  const Text host = url_host(url, false);
  const int port = connection_port(url);
  if (!plausible_host(host) || port > 65535) return out;
  out.error = gbk<"网络错误：">() + "no handle";
  Lease lease(connections::borrow());
  if (!lease) return out;
  CURL*& easy = lease->easy[options.cookies ? 0 : 1];
  if (easy) {
    // libcurl 7.88's reset forgets the list of cookie files without freeing it; emptying it
    // first frees it (the cookies themselves stay in the share).
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(easy);  // every option as curl_easy_init leaves it; the share stays
  } else if (!(easy = curl_easy_init())) {
    return out;
  }
  CURL* h = easy;
  CURLM* multi = lease->multi;

  // The request is open: from here on the outputs are written.
  out.opened = true;
  out.final_url = url;  // as the caller wrote it (the target below spells out the port)
  const Text supplied_cookies = options.cookies.value_or(Text());
  out.sent_headers = compose_headers(options.headers, url, method, supplied_cookies);
  out.sent_body = options.submit_bytes;
  if (method != 0 && out.sent_body.empty()) out.sent_body = options.submit_text;
  const Bytes& body_out = out.sent_body;

  Text target = secure ? "https://" : "http://";
  target.reserve(url.size() + 16);
  target += host;
  target += ':';
  target += std::to_string(port);
  append_path(target, url_path(url));

  const WebSettings settings = web_settings();
  Transfer t;
  t.handle = h;
  t.receive_timeout = settings.receive_timeout;
  t.deadline = began + settings.transfer_timeout;
  t.cancel_flag = CancelHook::flag(options.cancel);

  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.curl_error);
  // Verification stays on; the authorities come from the process-wide store, not from a file
  // read for every connection.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_tls_context);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  // An explicit empty no-proxy list keeps no_proxy in the environment out of it as well.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(connections::idle_limit.count()));
  if (!options.cookies) {
    // The process-wide store; "" switches curl's cookie engine on without reading a file.
    curl_easy_setopt(h, CURLOPT_SHARE, connections::share(true));
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  } else {
    curl_easy_setopt(h, CURLOPT_SHARE, connections::share(false));
  }

  std::vector<Text> lines = split(out.sent_headers, "\r\n");
  int verb = method;
  bool send_body = method != 0 && method != 2 && !body_out.empty();
  bool left_host = false;
  CURLcode rc = CURLE_OK;
  for (int hop = 0;; ++hop) {
    const bool https_hop = starts_with_ignoring_case(target, "https://");
    // A proxy given for an https address serves every hop; one given for an http address
    // serves http only (the system's "http=" proxy list).
    const Text& proxy = options.proxy;
    const char* hop_proxy = proxy.empty() || (!secure && https_hop) ? "" : proxy.c_str();
    curl_easy_setopt(h, CURLOPT_PROXY, hop_proxy);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (verb == 2) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (verb == 1 || send_body) {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(send_body ? body_out.size() : 0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, send_body ? body_out.data() : "");
    }
    if (verb > 2) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verbs[verb]);
    Slist list = header_list(lines, verb == 1 || send_body);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    t.reset();
    if (!CancelHook::enter(options.cancel, multi)) {
      t.cancelled = true;
      break;
    }
    rc = perform(multi, h, t);
    CancelHook::leave(options.cancel, multi);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.code = static_cast<int>(status);
    if (t.timed_out || t.cancelled) {
      // Given up like a send that failed: nothing of it is kept.
      t.body.clear();
      t.head_complete = false;
      break;
    }
    if (rc != CURLE_OK || options.no_redirect || hop == max_redirects) break;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) break;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!location) break;
    const std::string_view next(location);
    const bool next_https = starts_with_ignoring_case(next, "https://");
    // Only http and https; and a secure request is never led back to plain http.
    if (!next_https && !starts_with_ignoring_case(next, "http://")) break;
    if (https_hop && !next_https) break;
    out.final_url.assign(next);
    target.assign(next);
    // The caller's credentials were meant for the host and port it named, as curl keeps them:
    // once the chain leaves them they stay behind, also if it comes back. (The client's own
    // cookie store keeps to each host by itself.)
    if (!left_host && (url_host(target, false) != host || connection_port(target) != port)) {
      left_host = true;
      std::erase_if(lines, is_credential_line);
    }
    const bool to_get = (status == 303 && verb != 2) || (status <= 302 && verb == 1);
    if (to_get) {
      verb = 0;
      send_body = false;
      std::erase_if(lines,
                    [](const Text& l) { return starts_with_ignoring_case(l, "content-type:"); });
    }
  }
  // The buffer is this call's: the handle goes back to the pool without it.
  const std::string curl_error = t.curl_error;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  long verified = X509_V_OK;
  if (rc != CURLE_OK) curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verified);
  lease.reset();

  // An answer is whole when its head arrived and the transfer ended cleanly; one that broke off
  // keeps what came, but says so.
  if (t.head_complete && rc == CURLE_OK) {
    out.failure = Failure::none;
    out.error.clear();
  } else if (t.cancelled) {
    out.failure = Failure::cancelled;
    out.error = gbk<"已取消">();
  } else if (t.timed_out) {
    out.failure = Failure::timed_out;
    out.error = gbk<"连接超时">();
  } else {
    std::tie(out.failure, out.error) =
        describe_failure(rc == CURLE_OK ? CURLE_GOT_NOTHING : rc, verified, curl_error);
  }

  out.head_too_long = t.head_complete && t.head_too_long;
  out.code = t.head_complete ? t.code : 0;
  out.head = t.head_complete && !t.head_too_long ? std::move(t.head) : Text(5000, ' ');
  out.cookies = extract_response_cookies(out.head);
  if (options.merge_cookies && options.cookies) {
    out.merged_cookies = supplied_cookies;
    out.cookies = merge_cookie_text(out.merged_cookies, out.cookies);
  }
  out.body = std::move(t.body);
  return out;
}

Bytes web_request(const Text& url, int method, const Text& submit_text, Text* cookies,
                  Text* returned_cookies, Text* headers, Text* returned_headers, bool no_redirect,
                  Bytes* submit_bytes, const Text& proxy, bool merge_cookies,
                  RequestCancel* cancel) {
  RequestOptions options;
  options.method = method;
  options.submit_text = submit_text;
  if (submit_bytes) options.submit_bytes = *submit_bytes;
  if (cookies) options.cookies = *cookies;
  if (headers) options.headers = *headers;
  options.no_redirect = no_redirect;
  options.proxy = proxy;
  options.merge_cookies = merge_cookies;
  options.cancel = cancel;
  Response r = fetch(url, options);
  last_error = std::move(r.error);
  // Outputs are written only once the request was opened, as the system's client does.
  if (r.opened) {
    if (headers) *headers = std::move(r.sent_headers);
    if (submit_bytes) *submit_bytes = std::move(r.sent_body);
    if (cookies && merge_cookies) *cookies = std::move(r.merged_cookies);
    if (returned_cookies) *returned_cookies = std::move(r.cookies);
    if (returned_headers) *returned_headers = std::move(r.head);
  }
  return std::move(r.body);
}

}  // namespace lumetra
