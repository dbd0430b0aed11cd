// What keys a book and a chapter: an address as the web reads it, whatever way it was typed.
#include <algorithm>
#include <string_view>

#include "library/library.h"

namespace lumetra {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length of "scheme://" at the start of `address`; 0 when it starts with none ("host/x",
// "host:8080/x", which a request takes as http).
std::size_t scheme_length(std::string_view address) {
  const std::size_t end = address.find("://");
  if (end == std::string_view::npos || end == 0) return 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = address[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return 0;
  }
  return end + 3;
}

// The scheme added (http, as a request takes it) or lower-cased, the host lower-cased, a default
// port dropped; the rest as it is.
Text normal_origin(std::string_view rest) {
  Text out;
  out.reserve(rest.size() + 7);
  if (const std::size_t scheme = scheme_length(rest); scheme != 0) {
    for (char c : rest.substr(0, scheme)) out += lower(c);
    rest.remove_prefix(scheme);
  } else {
    out = "http://";
  }
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);
  // A user's name and password keep their case; the host is a host whatever its case. Bytes of
  // 0x80 and above are a double-byte character's, whose second byte may look like a letter.
  const std::size_t at = authority.rfind('@');
  const std::size_t host_from = at == std::string_view::npos ? 0 : at + 1;
  out.append(authority.substr(0, host_from));
  std::string_view host = authority.substr(host_from);
  std::string_view port;
  const std::size_t bracket = host.rfind(']');  // an IPv6 literal holds colons of its own
  if (const std::size_t colon = host.rfind(':');
      colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (static_cast<unsigned char>(host[i]) >= 0x80 && i + 1 < host.size()) {
      out += host[i];
      out += host[++i];
    } else {
      out += lower(host[i]);
    }
  }
  const bool default_port = port.empty() || (out.starts_with("http://") && port == "80") ||
                            (out.starts_with("https://") && port == "443");
  if (!default_port) out.append(":").append(port);
  out.append(rest);
  return out;
}

}  // namespace

Text normal_address(const Text& address) {
  // The fragment names a place in the page, not another page.
  return normal_origin(std::string_view(address).substr(0, address.find('#')));
}

Text chapter_key(const Text& link) {
  // "host/path" with a dot or a colon in the host is an address without its scheme: what a
  // catalog typed so, or a site's host, puts before a chapter's path. "12.html" is not.
  const std::size_t end = link.find_first_of("/?#");
  const bool address =
      scheme_length(link) != 0 ||
      (end != Text::npos && end > 0 && link[end] == '/' && link.find_first_of(".:") < end);
  // Its fragment stays: a catalog may list one page's parts as its chapters.
  return address ? normal_origin(link) : link;
}

}  // namespace lumetra
