/*
 * Checks the URL helpers of web/web.h against tables of cases. url_host, url_port and url_path
 * split an address by textual rules: the host is lowercased, the default port comes from the
 * scheme's letters, and the path is kept byte for byte. resolve_url reads a link against the page
 * it sits on. Each table is run row by row, with the row's input attached to any failure.
 */
#include <gtest/gtest.h>

#include <array>

#include "web/web.h"

namespace lumetra {
namespace {

TEST(UrlParts, HostPortAndPathFollowTheTextualRules) {
  struct Case {
    const char* url;
    const char* host;
    const char* host_with_port;
    // With no port written, the port is 443 when the text starts with "https", else 80, which is
    // why "httpsite.com/x" expects 443.
    int port;
    const char* path;
  };
  const std::array cases = {
      Case{"http://www.Example.com/Book/1.html?A=B", "www.example.com", "www.example.com", 80,
           "/Book/1.html?A=B"},
      // Capital scheme, explicit port, mixed-case host, path and query.
      Case{"HTTPS://WWW.Example.COM:8443/Path/Q?X=Yz", "www.example.com", "www.example.com:8443",
           8443, "/Path/Q?X=Yz"},
      Case{"www.example.com/a/b", "www.example.com", "www.example.com", 80, "/a/b"},
      Case{"https://example.com", "example.com", "example.com", 443, "/"},
      Case{"http://example.com", "example.com", "example.com", 80, "/"},
      Case{"example.com", "example.com", "example.com", 80, "/"},
      Case{"http://example.com:8080", "example.com", "example.com:8080", 8080, "/"},
      // No scheme, but the address begins with the letters "https": port 443 over plain HTTP.
      Case{"httpsite.com/x", "httpsite.com", "httpsite.com", 443, "/x"},
      // The host is what follows the first "http://", wherever it stands.
      Case{"example.com/go?to=http://Other.org/x", "other.org", "other.org", 80, "/x"},
      // GBK bytes in the path stay as they are.
      Case{"https://a.com/\xD5\xC2\xBD\xDA/1", "a.com", "a.com", 443, "/\xD5\xC2\xBD\xDA/1"},
  };
  for (const auto& [url, host, host_with_port, port, path] : cases) {
    // Names the failing row, since none of the four checks below does.
    SCOPED_TRACE(url);
    EXPECT_EQ(url_host(url, false), host);
    EXPECT_EQ(url_host(url, true), host_with_port);
    EXPECT_EQ(url_port(url), port);
    EXPECT_EQ(url_path(url), path);
  }
}

}  // namespace
TEST(ResolveUrl, ReadsALinkAsABrowserDoesOnItsPage) {
  struct Case {
    const char* page;
    const char* link;
    const char* expected;
  };
  // Climbing past the root stops at the host ("../../../x" from /b/1/ gives /x). A query-only link
  // replaces the page's query. A scheme-relative link keeps the page's scheme but not its port.
  // Fragments are dropped, and an empty link gives the page itself.
  const std::array cases{
      Case{"http://h.example/b/1/index.html", "c1.html", "http://h.example/b/1/c1.html"},
      Case{"http://h.example/b/1/index.html", "./c1.html", "http://h.example/b/1/c1.html"},
      Case{"http://h.example/b/1/index.html", "../2/c1.html", "http://h.example/b/2/c1.html"},
      Case{"http://h.example/b/1/", "../../../x", "http://h.example/x"},
      Case{"http://h.example/b/1/index.html", "/x/y.html", "http://h.example/x/y.html"},
      Case{"http://h.example/b/1/index.html", "?page=2", "http://h.example/b/1/index.html?page=2"},
      Case{"http://h.example/b/1/index.html?page=2", "?page=3",
           "http://h.example/b/1/index.html?page=3"},
      Case{"http://h.example/b/1/index.html?page=2", "index.html?page=3",
           "http://h.example/b/1/index.html?page=3"},
      Case{"https://h.example:8443/b/", "//cdn.example/c.html", "https://cdn.example/c.html"},
      Case{"http://h.example/b/", "HTTPS://o.example/c.html", "HTTPS://o.example/c.html"},
      Case{"http://h.example", "c.html", "http://h.example/c.html"},
      Case{"h.example/b/index.html", "c.html", "http://h.example/b/c.html"},
      Case{"http://h.example/b/c.html#top", "d.html#x", "http://h.example/b/d.html"},
      Case{"http://h.example/b/c.html?x=1", "", "http://h.example/b/c.html?x=1"},
  };
  // On failure, prints the page and link so the row can be found.
  for (const Case& c : cases)
    EXPECT_EQ(resolve_url(c.page, c.link), c.expected) << c.page << " + " << c.link;
}

}  // namespace lumetra
