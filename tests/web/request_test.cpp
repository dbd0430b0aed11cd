/*
 * Runs web_request and fetch against local HttpServer instances, plain and TLS, and checks the
 * exact request bytes they compose, method codes, address forms, the limits on handed-back heads,
 * redirect handling, the shared cookie store, the dropping of credentials when the host changes,
 * http proxies and CONNECT tunnels, time-outs and failure kinds, the refusal of addresses
 * containing line breaks, and concurrency. The WebRequest fixture trusts the test authority and
 * resets the settings afterwards. The helpers ok, echo_head, redirect and cookie_server build the
 * server's answers. TunnelProxy is a one-connection CONNECT relay running on its own thread.
 * no_answer is the text the client writes into returned headers when it hands no head back.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/web/all_at_once.h"
#include "text/gbk.h"
#include "web/web.h"

namespace lumetra {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;
using testing::RefusingPort;
using testing::test_certificates;
using namespace std::chrono_literals;

// Returned headers hold this 5000-space text when there is no head to give: no answer at all, a
// failed connection, or a head of 5000 bytes or more.
const Text no_answer(5000, ' ');
const Text agent = default_user_agent;

// Certificate and key for the https servers, signed by the authority that the fixture trusts.
HttpServer::Tls tls() {
  return {test_certificates().certificate_file, test_certificates().key_file};
}

HttpResponse ok(std::string body) {
  HttpResponse r;
  r.body = std::move(body);
  return r;
}

// Echoing the head plus the body lets a test compare, byte for byte, what the client put on the
// wire.
HttpResponse echo_head(const HttpRequest& req) {
  return ok(req.head + req.body);
}

// Trusts the test authority and restores the default settings afterwards.
class WebRequest : public ::testing::Test {
 protected:
  void SetUp() override { set_web_settings({.extra_ca_file = test_certificates().ca_file}); }
  void TearDown() override { set_web_settings({}); }
};

// Expected order: request line, Host, User-Agent, then Accept, Referer (the URL itself) and
// Accept-Language. The headers out-parameter gets back only the part after User-Agent, and a stale
// returned_cookies value is cleared when the answer sets none.
TEST_F(WebRequest, GetSendsExactlyTheComposedBlock) {
  HttpServer server(echo_head);
  const Text url = server.base_url() + "/Book/1.html?Id=7";
  Text headers, returned_headers, returned_cookies = "stale";
  Bytes body = web_request(url, 0, "", nullptr, &returned_cookies, &headers, &returned_headers);
  const Text host = "127.0.0.1:" + std::to_string(server.port());
  const Text block = "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn";
  EXPECT_EQ(body, "GET /Book/1.html?Id=7 HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + agent +
                      "\r\n" + block + "\r\n\r\n");
  EXPECT_EQ(headers, block);
  EXPECT_EQ(returned_headers,
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(returned_cookies, "");
}

// Even with empty submit text, a POST carries the form content type and "Content-Length: 0", and
// submit_bytes is left empty.
TEST_F(WebRequest, EmptyPostSendsTheFormTypeAndAZeroLength) {
  HttpServer server(echo_head);
  const Text url = server.base_url() + "/list";
  Bytes submit_bytes;
  Bytes body = web_request(url, 1, "", nullptr, nullptr, nullptr, nullptr, false, &submit_bytes);
  EXPECT_EQ(body,
            "POST /list HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nUser-Agent: " + agent + "\r\nAccept: */*\r\nReferer: " + url +
                "\r\nAccept-Language: zh-cn\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(submit_bytes, "");
}

// Method codes as this table shows them: 0 is GET, 1 POST, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE,
// and the out-of-range codes -1 and 8 fall back to GET. For a method that sends a body,
// submit_bytes comes back holding the body actually sent.
TEST_F(WebRequest, MethodCodesVerbsAndBodies) {
  HttpServer server([](const HttpRequest& req) {
    return ok(req.method + "|" + req.header("Content-Type") + "|" + req.header("Content-Length") +
              "|" + req.body);
  });
  struct Case {
    int method;
    Text submit_text, submit_bytes;
    Text seen;         // method, content type, length and body as the server saw them
    Text bytes_after;  // submit_bytes on return
  };
  const Text form = "application/x-www-form-urlencoded";
  const std::array cases = {
      Case{-1, "a=1", "", "GET|||", ""},
      Case{8, "a=1", "", "GET|||", ""},
      Case{0, "a=1", "raw", "GET|||", "raw"},  // GET never sends a body
      Case{1, "a=1", "", "POST|" + form + "|3|a=1", "a=1"},
      Case{1, "a=1", "b=22", "POST|" + form + "|4|b=22", "b=22"},  // bytes take precedence
      Case{3, "k=v", "", "PUT||3|k=v", "k=v"},                     // no form type for PUT
      Case{4, "", "", "OPTIONS|||", ""},
      Case{5, "", "", "DELETE|||", ""},
      Case{6, "", "", "TRACE|||", ""},
  };
  for (const auto& [method, submit_text, submit_bytes, seen, bytes_after] : cases) {
    SCOPED_TRACE(method);
    // The copy lets the case stay const while web_request writes into the submit_bytes
    // out-parameter.
    Bytes bytes = submit_bytes;
    EXPECT_EQ(web_request(server.base_url() + "/m", method, submit_text, nullptr, nullptr, nullptr,
                          nullptr, false, &bytes),
              seen);
    EXPECT_EQ(bytes, bytes_after);
  }
  // HEAD: the answer has no body, but its head comes back.
  Text returned_headers;
  EXPECT_EQ(
      web_request(server.base_url() + "/m", 2, "", nullptr, nullptr, nullptr, &returned_headers),
      "");
  // Code 2 is HEAD: the result is empty even though the handler produced a body.
  EXPECT_EQ(returned_headers.substr(0, 15), "HTTP/1.1 200 OK");
}

// The scheme may be omitted and may be in any case, a missing path becomes "/", and the host in
// the Host line is lowercased ("LocalHost" becomes "localhost"), while the case of the path and
// query is kept.
TEST_F(WebRequest, AddressFormsReachTheRightServerPortAndPath) {
  auto target_and_host = [](const HttpRequest& req) {
    return ok(req.target + " " + req.header("Host"));
  };
  HttpServer plain(target_and_host);
  HttpServer secure(target_and_host, tls());
  const Text p = std::to_string(plain.port()), s = std::to_string(secure.port());
  struct Case {
    Text url, seen;
  };
  const std::array cases = {
      Case{"127.0.0.1:" + p + "/plain/A?Q=1", "/plain/A?Q=1 127.0.0.1:" + p},
      Case{"Http://127.0.0.1:" + p + "/X", "/X 127.0.0.1:" + p},
      Case{"http://127.0.0.1:" + p, "/ 127.0.0.1:" + p},
      // A query right after the host falls outside the path by the textual rule.
      Case{"http://127.0.0.1:" + p + "?q=1", "/ 127.0.0.1:" + p},
      Case{"HTTPS://LocalHost:" + s + "/Mixed/Path?Q=Ab", "/Mixed/Path?Q=Ab localhost:" + s},
      Case{"https://localhost:" + s, "/ localhost:" + s},
  };
  for (const auto& [url, seen] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(web_request(url), seen);
  }
}

// An error status is still a result: the 404 page's body is returned, and an empty 200 gives an
// empty body with its head.
TEST_F(WebRequest, EmptyBodiesAndErrorPagesAreResults) {
  HttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    if (req.target == "/missing") {
      r.status = 404;
      r.reason = "Not Found";
      r.body = "no such chapter";
    }
    return r;
  });
  Text returned_headers;
  EXPECT_EQ(web_request(server.base_url() + "/empty", 0, "", nullptr, nullptr, nullptr,
                        &returned_headers),
            "");
  EXPECT_EQ(returned_headers, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(web_request(server.base_url() + "/missing", 0, "", nullptr, nullptr, nullptr,
                        &returned_headers),
            "no such chapter");
  EXPECT_EQ(returned_headers.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
}

// A head of 4999 bytes is handed back whole together with its cookie. At 5000 or 12000 bytes the
// returned headers become no_answer and no cookie is returned, yet the body still arrives.
TEST_F(WebRequest, HeaderBlocksAreHandedBackUpTo4999Bytes) {
  struct Case {
    std::size_t head_size;
    bool kept;
  };
  for (const auto& [head_size, kept] :
       std::array{Case{4999, true}, Case{5000, false}, Case{12000, false}}) {
    SCOPED_TRACE(head_size);
    const Text start = "HTTP/1.1 200 OK\r\nSet-Cookie: big=1; Path=/big\r\nX-Pad: ";
    const Text end = "\r\nContent-Length: 4\r\nConnection: close\r\n\r\n";
    // The padding length is the target size minus the fixed start and end, so the whole head is
    // exactly head_size bytes, which the next line asserts.
    const Text head = start + Text(head_size - start.size() - end.size(), 'p') + end;
    ASSERT_EQ(head.size(), head_size);
    HttpServer server([&](const HttpRequest&) {
      HttpResponse r;
      // raw is written verbatim, so the server itself sends the oversized head, unaltered by the
      // test support.
      r.raw = head + "body";
      return r;
    });
    Text returned_headers, returned_cookies;
    Text cookies;  // supplied, so that the process-wide store stays out of it
    EXPECT_EQ(web_request(server.base_url(), 0, "", &cookies, &returned_cookies, nullptr,
                          &returned_headers),
              "body");
    EXPECT_EQ(returned_headers, kept ? head : no_answer);
    EXPECT_EQ(returned_cookies, kept ? "big=1" : "");
  }
}

// The server ends its lines with bare LF; the handed-back head has every line rewritten to end in
// CRLF.
TEST_F(WebRequest, HeaderLinesEndInCrLfWhateverTheServerUsed) {
  HttpServer server([](const HttpRequest&) {
    HttpResponse r;
    r.raw = "HTTP/1.1 200 OK\nContent-Length: 2\nX-A: b\n\nok";
    return r;
  });
  Text returned_headers;
  EXPECT_EQ(web_request(server.base_url(), 0, "", nullptr, nullptr, nullptr, &returned_headers),
            "ok");
  EXPECT_EQ(returned_headers, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-A: b\r\n\r\n");
}

// The body "moved" appears only when the client does not follow the redirect.
HttpResponse redirect(int status, std::string location) {
  HttpResponse r;
  r.status = status;
  r.reason = "Moved";
  r.headers = {{"Location", std::move(location)}};
  r.body = "moved";
  return r;
}

// For 301, 302 and 303 the POST is resent as a GET without body or content type; 307 and 308 keep
// the method, the form type and the body. The returned headers are those of the final answer.
TEST_F(WebRequest, RedirectsAreFollowedAndPostTurnsIntoGetOn301To303) {
  std::atomic<int> status{0};
  HttpServer server([&](const HttpRequest& req) {
    if (req.target == "/from") return redirect(status, "/to");
    return ok(req.method + "|" + req.header("Content-Type") + "|" + req.body);
  });
  struct Case {
    int status;
    Text seen;
  };
  const Text form = "application/x-www-form-urlencoded";
  for (const auto& [code, seen] :
       std::array{Case{301, "GET||"}, Case{302, "GET||"}, Case{303, "GET||"},
                  Case{307, "POST|" + form + "|a=1"}, Case{308, "POST|" + form + "|a=1"}}) {
    SCOPED_TRACE(code);
    status = code;
    Text returned_headers;
    EXPECT_EQ(web_request(server.base_url() + "/from", 1, "a=1", nullptr, nullptr, nullptr,
                          &returned_headers),
              seen);
    EXPECT_EQ(returned_headers.substr(0, 15), "HTTP/1.1 200 OK");
  }
  // With no_redirect the redirect itself is the result.
  status = 302;
  // The counts are cleared so that the single request counted below can only be the unfollowed
  // redirect.
  server.reset_counts();
  Text returned_headers;
  // The eighth argument, true, is no_redirect.
  EXPECT_EQ(web_request(server.base_url() + "/from", 0, "", nullptr, nullptr, nullptr,
                        &returned_headers, true),
            "moved");
  EXPECT_NE(returned_headers.find("\r\nLocation: /to\r\n"), npos);
  EXPECT_EQ(returned_headers.substr(0, 18), "HTTP/1.1 302 Moved");
  EXPECT_EQ(server.request_count(), 1);
}

// A plain server redirects to an absolute https address on the secure server, and the client
// follows it across schemes.
TEST_F(WebRequest, HttpRedirectsToHttpsTransparently) {
  HttpServer secure([](const HttpRequest& req) { return ok("secure " + req.target); }, tls());
  HttpServer plain([&](const HttpRequest&) { return redirect(301, secure.base_url() + "/ch/2"); });
  EXPECT_EQ(web_request(plain.base_url() + "/ch/1"), "secure /ch/2");
}

// A certificate from a freshly made authority in a temporary folder: the TLS handshake fails, so
// the body is empty and the head is no_answer.
TEST_F(WebRequest, AServerNobodyTrustsGivesNothing) {
  testing::TempDir folder;
  const auto other = testing::make_test_certificates(folder.path().string());
  HttpServer untrusted([](const HttpRequest&) { return ok("secret"); },
                       {other.certificate_file, other.key_file});
  Text returned_headers;
  EXPECT_EQ(web_request(untrusted.base_url(), 0, "", nullptr, nullptr, nullptr, &returned_headers),
            "");
  EXPECT_EQ(returned_headers, no_answer);
  // The same server is reached once its authority is trusted.
  set_web_settings({.extra_ca_file = other.ca_file});
  EXPECT_EQ(web_request(untrusted.base_url()), "secret");
}

// "/AREA/set/NAME=VALUE" sets that cookie for the paths under /AREA only (the store is one for
// the whole process, so each test keeps to an area of its own); every answer's body is the
// Cookie line the request carried.
HttpResponse cookie_server(const HttpRequest& req) {
  HttpResponse r;
  // Example: "/ck/set/shared=v1" finds "/set/" at 3, giving "Set-Cookie: shared=v1; Path=/ck".
  std::size_t set = req.target.find("/set/");
  if (set != npos)
    r.headers = {
        {"Set-Cookie", req.target.substr(set + 5) + "; Path=" + req.target.substr(0, set)}};
  r.body = req.header("Cookie");
  return r;
}

// The cookie is set on one thread and sent from another, so the store is shared across threads
// rather than kept per thread.
TEST_F(WebRequest, OneCookieStoreServesEveryThread) {
  HttpServer server(cookie_server);
  Text returned_cookies;
  std::thread([&] {
    web_request(server.base_url() + "/ck/set/shared=v1", 0, "", nullptr, &returned_cookies);
  }).join();
  EXPECT_EQ(returned_cookies, "shared=v1");
  Bytes seen;
  std::thread([&] { seen = web_request(server.base_url() + "/ck/echo"); }).join();
  EXPECT_EQ(seen, "shared=v1");
  // Outside the cookie's path nothing is sent.
  EXPECT_EQ(web_request(server.base_url() + "/other"), "");
}

// The store is first filled through a normal call so that it can later be shown untouched.
TEST_F(WebRequest, SuppliedCookiesSwitchTheStoreOff) {
  HttpServer server(cookie_server);
  web_request(server.base_url() + "/ck2/set/stored=1");
  ASSERT_EQ(web_request(server.base_url() + "/ck2/echo"), "stored=1");

  // Supplied empty: nothing stored is sent, and what the response sets is not stored.
  Text cookies, returned_cookies;
  EXPECT_EQ(
      web_request(server.base_url() + "/ck2/set/private=p", 0, "", &cookies, &returned_cookies),
      "");
  EXPECT_EQ(returned_cookies, "private=p");
  EXPECT_EQ(cookies, "private=p");
  EXPECT_EQ(web_request(server.base_url() + "/ck2/echo"), "stored=1");

  // Supplied items are sent as the Cookie line and merged with what comes back.
  cookies = "a=1; b=2";
  // The sent Cookie line is the supplied text; the answer's "a=3" replaces a=1 in place, and b=2
  // is kept.
  EXPECT_EQ(web_request(server.base_url() + "/ck2/set/a=3", 0, "", &cookies, &returned_cookies),
            "a=1; b=2");
  EXPECT_EQ(cookies, "a=3; b=2");
  EXPECT_EQ(returned_cookies, "a=3; b=2");
  cookies = "a=1";
  // With the argument after the proxy set to false, the supplied text stays "a=1", and
  // returned_cookies holds only what this answer set.
  web_request(server.base_url() + "/ck2/set/c=4", 0, "", &cookies, &returned_cookies, nullptr,
              nullptr, false, nullptr, "", false);
  EXPECT_EQ(cookies, "a=1");
  EXPECT_EQ(returned_cookies, "c=4");
}

// Credentials (stored or supplied cookies, Cookie lines in any letter case, Authorization,
// Proxy-Authorization) survive a redirect only to the same host and port. A change of host name or
// of port drops them, and the last case shows they stay dropped when the chain returns to the
// origin.
TEST_F(WebRequest, CallerCredentialsStayWithTheOriginalHostAndPort) {
  // What a server saw of the lines that carry credentials.
  const auto credentials = [](const HttpRequest& req) {
    return req.header("Cookie") + "|" + req.header("Authorization") + "|" +
           req.header("Proxy-Authorization");
  };
  // "localhost" and "127.0.0.1" are two hosts to the client, the same machine to the test; the
  // other server's port on 127.0.0.1 is the same host at another port, which curl keeps apart.
  HttpServer other([&](const HttpRequest& req) {
    HttpResponse r;
    // X-Origin is not a credential line, so it survives the hop and tells this server where to
    // send the chain back; the body set below is not seen, because the redirect is followed.
    if (req.target == "/back") r = redirect(302, "http://" + req.header("X-Origin") + "/end");
    r.body = "other:" + credentials(req);
    return r;
  });
  HttpServer origin([&](const HttpRequest& req) {
    // origin.port() is used inside origin's own handler, which runs only after construction has
    // finished.
    const std::string port = std::to_string(other.port());
    if (req.target == "/same") return redirect(302, "/end");
    if (req.target == "/same-by-name")
      return redirect(302, "http://127.0.0.1:" + std::to_string(origin.port()) + "/end");
    if (req.target == "/away") return redirect(302, "http://localhost:" + port + "/end");
    if (req.target == "/other-port") return redirect(302, "http://127.0.0.1:" + port + "/end");
    if (req.target == "/away-and-back") return redirect(302, "http://localhost:" + port + "/back");
    return ok("origin:" + credentials(req));
  });
  const Text base = origin.base_url();
  struct Case {
    Text path;
    Text* cookies;  // the cookies argument
    Text header_lines;
    Text seen;
  };
  Text supplied = "sid=1";
  const Text self = "X-Origin: 127.0.0.1:" + std::to_string(origin.port());
  const Text token = "Authorization: Bearer t0k3n\r\nProxy-Authorization: Basic cHJveHk=";
  for (const auto& [path, cookies, header_lines, seen] : std::array{
           Case{"/same", &supplied, token, "origin:sid=1|Bearer t0k3n|Basic cHJveHk="},
           Case{"/same-by-name", nullptr, token, "origin:|Bearer t0k3n|Basic cHJveHk="},
           Case{"/away", &supplied, "", "other:||"},
           Case{"/away", nullptr, "Cookie: sid=2", "other:||"},
           Case{"/away", nullptr, "cookie: sid=3", "other:||"},
           Case{"/away", &supplied, token, "other:||"},
           Case{"/away", nullptr, "authorization: Bearer t0k3n", "other:||"},
           Case{"/other-port", &supplied, token, "other:||"},
           // Once gone, the caller's credentials stay gone, also when the chain comes back.
           Case{"/away-and-back", &supplied, self + "\r\n" + token, "origin:||"},
       }) {
    SCOPED_TRACE(path + " " + header_lines);
    // Reset on every case because web_request merges response cookies into the supplied text.
    supplied = "sid=1";
    Text headers = header_lines;
    EXPECT_EQ(web_request(base + path, 0, "", cookies, nullptr, &headers), seen);
  }
}

// A proxy for https: takes one CONNECT, opens the tunnel to the loopback port asked for and
// relays bytes both ways until either side closes.
class TunnelProxy {
 public:
  // Binding to port 0 on loopback lets the system choose a free port, which getsockname then reads
  // back. The wake pipe exists so the destructor can end the relay loop, and the thread starts
  // last, once every field is set.
  TunnelProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }
  // The byte written to the pipe raises an event on fds[2], which ends the relay loop even while
  // the client keeps its tunnel open; only after the join are the descriptors closed.
  ~TunnelProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    (void)!::write(wake_[1], "x", 1);  // the client keeps its tunnel for later requests
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  int port() const { return port_; }
  Text request_line() {
    std::lock_guard lock(mutex_);
    return request_line_;
  }

 private:
  void run() {
    // One connection only: a second client would find no one accepting.
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string head;
    char buf[4096];
    // Reads until the blank line that ends the CONNECT head; a closed or failing socket ends the
    // read early.
    while (head.find("\r\n\r\n") == npos) {
      long n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const Text line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      request_line_ = line;
    }
    int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port follows the last colon of the request line; with "CONNECT localhost:8443 HTTP/1.1",
    // atoi("8443 HTTP/1.1") stops at the space and gives 8443. The host name is ignored, and the
    // tunnel always goes to loopback.
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(line.c_str() + line.rfind(':') + 1)));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
      pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The loop stops after 10 s of silence, on a poll error, on a wake byte, when either side
      // closes, or on a short send.
      while (::poll(fds, 3, 10000) > 0 && !fds[2].revents) {
        // When both sides are readable, the client's side goes first; the upstream bytes stay
        // queued for the next poll.
        int from = fds[0].revents ? 0 : 1;
        long n = ::recv(fds[from].fd, buf, sizeof buf, 0);
        if (n <= 0 || ::send(fds[1 - from].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
          break;
      }
    }
    ::close(upstream);
    ::close(client);
  }

  int fd_ = -1, port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  Text request_line_;
  std::thread thread_;
};

// For http the proxy receives the absolute address as the target and the site's name as the Host,
// so novel.invalid is never resolved or contacted.
TEST_F(WebRequest, ProxyServesHttpsAlwaysAndHttpOnlyForHttp) {
  HttpServer secure([](const HttpRequest& req) { return ok("secure " + req.target); }, tls());
  HttpServer http_proxy([&](const HttpRequest& req) {
    if (req.target.ends_with("/up")) return redirect(302, secure.base_url() + "/direct");
    return ok("proxied " + req.target + " " + req.header("Host"));
  });
  const Text via_http = "127.0.0.1:" + std::to_string(http_proxy.port());

  // http: the absolute address goes to the proxy; the site itself is never contacted.
  EXPECT_EQ(web_request("http://novel.invalid/Book/1?x=1", 0, "", nullptr, nullptr, nullptr,
                        nullptr, false, nullptr, via_http),
            "proxied http://novel.invalid/Book/1?x=1 novel.invalid");

  // An http address's proxy is not used for https: the redirect's target is reached directly.
  http_proxy.reset_counts();
  EXPECT_EQ(web_request("http://novel.invalid/up", 0, "", nullptr, nullptr, nullptr, nullptr, false,
                        nullptr, via_http),
            "secure /direct");
  // A single request at the http proxy shows that the https redirect target was reached without
  // it.
  EXPECT_EQ(http_proxy.request_count(), 1);

  // https: a tunnel through the proxy to the server.
  TunnelProxy tunnel;
  EXPECT_EQ(web_request(secure.base_url() + "/t", 0, "", nullptr, nullptr, nullptr, nullptr, false,
                        nullptr, "127.0.0.1:" + std::to_string(tunnel.port())),
            "secure /t");
  // The tunnel saw exactly one CONNECT, naming the secure server's port, before the TLS bytes were
  // relayed.
  EXPECT_EQ(tunnel.request_line(),
            "CONNECT localhost:" + std::to_string(secure.port()) + " HTTP/1.1");
}

TEST_F(WebRequest, NoProxyMeansDirectWhateverTheEnvironmentSays) {
  HttpServer server([](const HttpRequest& req) { return ok("direct " + req.target); });
  const std::array names = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                            "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
  // Every proxy variable points to port 1, where nothing answers, so using any of them would make
  // the call fail.
  for (const char* name : names) setenv(name, "http://127.0.0.1:1", 1);
  Bytes body = web_request(server.base_url() + "/p");
  // The variables are removed before the check, so a failed expectation leaves no proxy in the
  // environment of later tests.
  for (const char* name : names) unsetenv(name);
  EXPECT_EQ(body, "direct /p");
}

TEST_F(WebRequest, SilentOrBrokenServersEndTheCall) {
  // A 300 ms limit on silence and a 1 s limit on the whole transfer.
  set_web_settings({.receive_timeout = 300ms,
                    .transfer_timeout = 1s,
                    .extra_ca_file = test_certificates().ca_file});
  HttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    r.body = "0123456789";
    r.never_answer = req.target == "/silent";
    r.close_mid_body = req.target == "/half";
    if (req.target == "/trickle") {
      // A byte every 100 ms: never silent for the receive limit, but 10 s in all.
      r.body = Text(100, 't');
      // 100 bytes at 100 ms apart take 10 s: never silent for 300 ms, but far over the 1 s
      // transfer limit.
      r.trickle = 100ms;
    }
    return r;
  });
  struct Case {
    Text path, body;
    bool answered;
    Text error;
  };
  // Each case checks the body, whether a head came back, the cleared cookies, and the error text
  // that last_request_error reports.
  for (const auto& [path, body, answered, error] : std::array{
           Case{"/silent", "", false, gbk<"连接超时">()},
           Case{"/trickle", "", false, gbk<"连接超时">()},
           // Half of the announced body: what came is handed back, but it is no whole answer.
           Case{"/half", "01234", true, gbk<"服务器断开了连接">()}}) {
    SCOPED_TRACE(path);
    Text headers, returned_headers, returned_cookies = "stale";
    EXPECT_EQ(web_request(server.base_url() + path, 0, "", nullptr, &returned_cookies, &headers,
                          &returned_headers),
              body);
    EXPECT_EQ(returned_headers.substr(0, 15),
              answered ? "HTTP/1.1 200 OK" : no_answer.substr(0, 15));
    if (!answered) {
      EXPECT_EQ(returned_headers, no_answer);
    }
    EXPECT_EQ(returned_cookies, "");
    EXPECT_NE(headers, "");  // the request was opened: the block was written back
    EXPECT_EQ(last_request_error(), error);
  }
  // Nobody listening: the same empty outcome.
  int port = 0;
  {
    // The server is destroyed at the end of the block, so its port is known but nothing listens on
    // it any more.
    HttpServer gone([](const HttpRequest&) { return ok("x"); });
    port = gone.port();
  }
  Text returned_headers;
  EXPECT_EQ(web_request("http://127.0.0.1:" + std::to_string(port) + "/", 0, "", nullptr, nullptr,
                        nullptr, &returned_headers),
            "");
  EXPECT_EQ(returned_headers, no_answer);
  EXPECT_EQ(last_request_error(), gbk<"无法连接服务器">());
}

// fetch reports how the transfer ended in Response: a failure kind, error text (empty only when
// the failure is none), the status, the body, and head_too_long. usable() is true here only for a
// transfer with no failure and a 200 status; 404 and 503 are not usable despite a full body.
TEST_F(WebRequest, FetchSaysHowTheTransferEndedAndWhetherTheAnswerIsUsable) {
  set_web_settings({.receive_timeout = 300ms, .extra_ca_file = test_certificates().ca_file});
  HttpServer server([](const HttpRequest& req) {
    HttpResponse r;
    r.body = "0123456789";
    r.close_mid_body = req.target == "/half";
    r.never_answer = req.target == "/silent";
    if (req.target == "/missing") r.status = 404;
    if (req.target == "/post") r.body = req.method + " " + req.body;
    // A 6000-byte padding header makes the head too long to hand back as text, yet its status is
    // still read, so 503 still makes the answer unusable.
    if (req.target.starts_with("/long-head")) {  // its text is not handed back; its status is
      if (req.target == "/long-head/busy") r.status = 503;
      r.headers.push_back({"X-Padding", std::string(6000, 'p')});
    }
    return r;
  });
  const RefusingPort gone;
  ASSERT_NE(gone.port(), 0);
  RequestCancel cancelled;
  // Cancelled before use, so fetch ends at once with Failure::cancelled and status 0.
  cancelled.cancel();
  struct Case {
    Text url;
    RequestOptions options;
    Failure failure;
    bool usable;
    int status;
    Bytes body;
  };
  const Text base = server.base_url();
  // A space inside the host name yields Failure::other rather than refused or timed_out.
  const std::array cases{
      Case{base + "/ok", {}, Failure::none, true, 200, "0123456789"},
      Case{base + "/post",
           {.method = 1, .submit_text = "a=1"},
           Failure::none,
           true,
           200,
           "POST a=1"},
      Case{base + "/missing", {}, Failure::none, false, 404, "0123456789"},
      Case{base + "/long-head", {}, Failure::none, true, 200, "0123456789"},
      Case{base + "/long-head/busy", {}, Failure::none, false, 503, "0123456789"},
      Case{base + "/half", {}, Failure::cut_off, false, 200, "01234"},
      Case{base + "/silent", {}, Failure::timed_out, false, 0, ""},
      Case{base + "/ok", {.cancel = &cancelled}, Failure::cancelled, false, 0, ""},
      Case{"http://127.0.0.1:" + std::to_string(gone.port()) + "/",
           {},
           Failure::refused,
           false,
           0,
           ""},
      Case{"http://bad host/", {}, Failure::other, false, 0, ""},
  };
  for (const auto& [url, options, failure, usable, status, body] : cases) {
    SCOPED_TRACE(url);
    const Response r = fetch(url, options);
    EXPECT_EQ(r.failure, failure);
    EXPECT_EQ(r.error.empty(), failure == Failure::none);
    EXPECT_EQ(r.usable(), usable);
    EXPECT_EQ(r.status(), status);
    EXPECT_EQ(r.body, body);
    // Only the long-head addresses set head_too_long, and in those cases the head holds no_answer.
    EXPECT_EQ(r.head_too_long, url.find("/long-head") != npos);
    if (r.head_too_long) {
      EXPECT_EQ(r.head, no_answer);
    }
  }
}

// A status counts only in a line of the form "HTTP/x.y" followed by three digits; the reason
// phrase may be missing. A cut-off line, a non-digit, the empty text and no_answer all give 0.
TEST(ResponseStatus, ReadsTheStatusLine) {
  struct Case {
    Text head;
    int status;
  };
  for (const auto& [head, status] : std::array{
           Case{"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\n\r\n", 503},
           Case{"HTTP/1.0 200 OK\r\n\r\n", 200}, Case{"HTTP/1.1 404\r\n\r\n", 404},
           Case{no_answer, 0}, Case{"HTTP/1.1 20", 0}, Case{"HTTP/1.1 2x0 OK\r\n", 0}, Case{"", 0}})
    EXPECT_EQ(response_status(head), status) << head.substr(0, 20);
}

// A CR, LF or NUL anywhere in the address stops the call before anything is sent: the result is
// empty, every out-parameter keeps its value, and the server counts no request.
TEST_F(WebRequest, AddressesWithLineBreaksAreRefusedUntouched) {
  HttpServer server([](const HttpRequest&) { return ok("should not be asked"); });
  const Text base = server.base_url() + "/a";
  for (const Text& url : std::array{base + "\r\nX-Injected: 1", base + "\nX: 1", base + "\rX",
                                    base + Text(1, '\0') + "x"}) {
    SCOPED_TRACE(url);
    Text cookies = "c=1", returned_cookies = "rc", headers = "X-Mine: 1", returned_headers = "rh";
    Bytes submit_bytes;
    EXPECT_EQ(web_request(url, 1, "s=1", &cookies, &returned_cookies, &headers, &returned_headers,
                          false, &submit_bytes),
              "");
    EXPECT_EQ(cookies, "c=1");
    EXPECT_EQ(returned_cookies, "rc");
    EXPECT_EQ(headers, "X-Mine: 1");
    EXPECT_EQ(returned_headers, "rh");
    EXPECT_EQ(submit_bytes, "");
  }
  EXPECT_EQ(server.request_count(), 0);
}

TEST_F(WebRequest, CallerHeaderLinesGoOutAsGiven) {
  HttpServer server(echo_head);
  const Text url = server.base_url() + "/h";
  // An agent line, a line without value and an agent fallback that would run past its line.
  Text headers = "X-Empty:\r\nUser-Agent: Reader/2\r\nReferer: http://r/";
  // The caller's lines follow Host in the order given, and its User-Agent and Referer take the
  // place of the defaults; Accept and Accept-Language are still appended.
  Bytes seen = web_request(url, 0, "", nullptr, nullptr, &headers);
  EXPECT_EQ(seen, "GET /h HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\nX-Empty:\r\nUser-Agent: Reader/2\r\nReferer: http://r/\r\n"
                      "Accept: */*\r\nAccept-Language: zh-cn\r\n\r\n");
  // The caller's agent line is the only one; the agent fallback's text never goes out.
  headers = "X-A: 1\r\nuser-agent: Odd";
  // The agent line is recognised in any letter case, so no default agent is added; the Referer is
  // absent here, so the default Referer with the URL returns.
  seen = web_request(url, 0, "", nullptr, nullptr, &headers);
  EXPECT_EQ(seen, "GET /h HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\nX-A: 1\r\nuser-agent: Odd\r\nAccept: */*\r\nReferer: " + url +
                      "\r\nAccept-Language: zh-cn\r\n\r\n");
}

TEST_F(WebRequest, AHundredCallsRunAtOnce) {
  constexpr int calls = 100;
  // The handler calls arrive before it answers, and max_concurrent equal to 100 below confirms
  // that all 100 requests were open at the server at the same moment.
  testing::ArrivalBarrier barrier(calls);
  HttpServer server([&](const HttpRequest& req) {
    barrier.arrive();
    return ok("page " + req.target);
  });
  // Going by the checks below, call i asks for "/i", so each body can be matched to its position.
  const std::vector<Bytes> bodies = testing::fetch_at_once(server, calls);
  for (int i = 0; i < calls; ++i) EXPECT_EQ(bodies[i], "page /" + std::to_string(i));
  EXPECT_EQ(server.max_concurrent(), calls);
  EXPECT_EQ(server.request_count(), calls);
}

}  // namespace
}  // namespace lumetra
