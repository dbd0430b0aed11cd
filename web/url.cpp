// Host, port and path of a page address, read the way the request line and the connection need
// them. The rules are textual on purpose: a site's links are taken as they are written.
#include "web/web.h"

#include <algorithm>

namespace lumetra {

Text url_host(const Text& url, bool keep_port) {
  Text s = lower_ascii(url);
  if (s.empty() || s.back() != '/') s += '/';
  if (s.compare(0, 8, "https://") == 0) {
    s = text_between(s, "https://", "/");
  } else {
    if (!contains(s, "http://")) s.insert(0, "http://");
    s = text_between(s, "http://", "/");
  }
  if (!keep_port) {
    std::size_t colon = find_text(s, ":");
    if (colon != npos) s.resize(colon);
  }
  return s;
}

int url_port(const Text& url) {
  const Text h = url_host(url, true);
  // ':' (0x3A) is never the second byte of a double-byte character, so a plain search is exact.
  std::size_t colon = h.rfind(':');
  if (colon == npos) return lower_ascii(url.substr(0, 5)) == "https" ? 443 : 80;
  // Leading decimal digits; anything else ends the number. Capped so that it cannot overflow
  // and a too large port stays recognisably invalid.
  int port = 0;
  for (std::size_t i = colon + 1; i < h.size() && h[i] >= '0' && h[i] <= '9'; ++i) {
    port = port * 10 + (h[i] - '0');
    if (port > 99999) return 99999;
  }
  return port;
}

Text url_path(const Text& url) {
  const Text h = url_host(url, false);
  std::size_t p = find_text(url, h, 0, true);
  if (p == npos) p = 0;
  std::size_t q = find_text(url, "/", p);
  if (q == npos) return "/";
  return url.substr(q);
}

namespace {

// RFC 3986's remove_dot_segments, over a path that begins with "/".
Text remove_dots(std::string_view in) {
  Text out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const std::size_t last = out.rfind('/');
      out.resize(last == npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t next = in.find('/', 1);
      const std::size_t n = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

bool has_scheme(std::string_view s) {
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return false;
  }
  return true;
}

}  // namespace

Text resolve_url(const Text& page, const Text& link) {
  std::string_view ref = link;
  if (const std::size_t hash = ref.find('#'); hash != std::string_view::npos)
    ref = ref.substr(0, hash);  // the fragment names a place in the page, not another page
  if (has_scheme(ref)) return Text(ref);
  Text base = has_scheme(page) ? page : "http://" + page;
  if (const std::size_t hash = base.find('#'); hash != npos) base.resize(hash);
  const std::size_t authority = base.find("://") + 3;
  const std::size_t path_at = std::min(base.find_first_of("/?", authority), base.size());
  const Text origin = base.substr(0, path_at);  // scheme and authority
  const std::size_t query_at = std::min(base.find('?', path_at), base.size());
  Text path = base.substr(path_at, query_at - path_at);
  if (path.empty()) path = "/";
  if (ref.starts_with("//")) return base.substr(0, authority - 2) + Text(ref);
  if (ref.empty()) return base;
  if (ref.front() == '?') return origin + path + Text(ref);
  const std::size_t ref_query = std::min(ref.find('?'), ref.size());
  Text ref_path(ref.substr(0, ref_query));
  const Text query(ref.substr(ref_query));
  if (ref_path.empty()) return origin + path + query;
  if (ref_path.front() != '/') ref_path = path.substr(0, path.rfind('/') + 1) + ref_path;
  return origin + remove_dots(ref_path) + query;
}

}  // namespace lumetra
