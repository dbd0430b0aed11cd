// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks, plain or TLS.
//
// Usage: construct it with a handler; it listens on a free port at once and answers every
// connection on a thread of its own (so slow answers overlap). Connections persist as HTTP/1.1
// has it: the server answers "Connection: close" and closes only when the client asks for it,
// when a response says so, or after a raw answer. The handler runs on those threads. The
// destructor stops the server, closing kept connections, and joins its threads.
//
// A `RateLimit` makes it a site that protects itself as a web server's request limiter does: a
// bucket of `burst` tokens refilled at `per_second`; a request that finds the bucket empty is
// answered at once with 503 (and a Retry-After line, when set), without reaching the handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::testing {

struct HttpRequest {
  std::string method{}, target{}, version{};                   // from the request line
  std::vector<std::pair<std::string, std::string>> headers{};  // in the order received
  std::string head{};  // the raw request line and header lines, each ended by CR LF, then CR LF
  std::string body{};
  int on_connection = 1;  // 1 for the first request of its connection, 2 for the next, ...
  std::string header(const std::string& name) const;  // first value, name compared ignoring case
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers{};  // Content-Length is added
  std::string body{};
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool close_mid_body = false;         // announce the whole body, send half, close
  bool never_answer = false;           // keep the connection open, send nothing, until stopped
  bool close_connection = false;       // answer "Connection: close" and close
  bool drop_connection = false;        // close after the answer without saying so, as an idle
                                       // kept connection is closed by a real server
  bool hang_up = false;  // close at once without answering, as a server does whose idle
                         // time-out ends a kept connection just as a request arrives
  std::chrono::milliseconds trickle{0};  // send the body one byte per this interval
  std::string raw{};                     // when not empty, sent verbatim instead of the above
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct RateLimit {
  double per_second = 0;  // tokens added a second; 0: no limit
  int burst = 1;          // the bucket's size; it starts full
  int retry_after = -1;   // seconds named in a Retry-After line; negative: no such line
};

class HttpServer {
 public:
  struct Tls {
    std::string certificate_file;  // PEM chain of the server
    std::string key_file;
  };
  explicit HttpServer(HttpHandler handler);
  HttpServer(HttpHandler handler, Tls tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://localhost:PORT"
  int request_count() const;     // requests answered or being answered
  int max_concurrent() const;    // most requests in the handler or its delay at one time
  int connection_count() const;  // connections accepted
  void reset_counts();

  // Any thread, also while requests are served; a new limit starts with a full bucket.
  void set_rate_limit(RateLimit limit);
  int limited_count() const;  // requests answered 503 by the limit
  // When each limited request was answered, in order.
  std::vector<std::chrono::steady_clock::time_point> limited_times() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port that refuses connections for as long as this lives: bound and never
// listening, so that no server of a test running beside it can be given the port, as one could
// be given a stopped server's. `port()` is 0 when no port could be had.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A test certificate authority and a server certificate for "localhost" and 127.0.0.1 signed
// by it, made once per process in a temporary folder.
struct TestCertificates {
  std::string ca_file, certificate_file, key_file;
};
const TestCertificates& test_certificates();

// What is wrong with a server certificate that a client trusting its authority still refuses.
enum class CertificateFault {
  none,
  self_signed,  // signed by its own key, not by the authority
  expired,      // its time ran out a month ago
  wrong_host,   // made out for elsewhere.example alone
};

// A further authority and server certificate like those, written into `folder`: for a server
// that clients have no reason to trust (or, with a `fault`, one trusted clients still refuse).
TestCertificates make_test_certificates(const std::string& folder,
                                        CertificateFault fault = CertificateFault::none);

}  // namespace lumetra::testing
