// The HTTP client: one request per call, with header composition and cookie handling.
//
// Usage: `web_request(url)` fetches a page with GET and returns its body, byte for byte. The
// optional parameters follow the order of the system's request operation; an output that the
// caller passes as nullptr is not delivered, and for `cookies` nullptr ("absent") differs from a
// pointer to an empty text ("supplied"). Failure shows as an empty body; nothing is thrown.
// Safe to call from any number of threads at once. The program's own calls use the layer
// beneath, `fetch`, which takes the same options by name and hands back everything in one
// `Response`, including whether the answer arrived whole.
//
// Under the calls lies one process-wide pool of kept-alive connections (idle ones are dropped
// after 60 s) and one TLS session cache, as the platform's own client keeps them; each call still
// has a request handle to itself, set up afresh, sends the same request bytes and never answers
// from a cache.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "text/text.h"

namespace lumetra {

inline constexpr const char* default_user_agent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Ends requests from other threads. A request made with a cancelled `RequestCancel`, or in
// flight when it is cancelled, ends at once as one that got no answer: empty body, no header
// block. Any thread may cancel, any number of times; the object must outlive its requests.
class RequestCancel {
 public:
  RequestCancel();
  ~RequestCancel();
  RequestCancel(const RequestCancel&) = delete;
  RequestCancel& operator=(const RequestCancel&) = delete;

  void cancel();
  bool cancelled() const;

  struct Impl;

 private:
  friend struct CancelHook;
  std::unique_ptr<Impl> impl_;
};

// The options of one request, by name; each has the default of `web_request`'s parameter.
struct RequestOptions {
  int method = 0;
  Text submit_text{};
  Bytes submit_bytes{};
  // Supplied (even empty): sent as the Cookie line, and the client's own store is off.
  std::optional<Text> cookies{};
  Text headers{};  // extra header lines joined by CR LF
  bool no_redirect = false;
  Text proxy{};
  bool merge_cookies = true;
  RequestCancel* cancel = nullptr;
};

// How a transfer ended, for a caller that treats kinds of failure differently.
enum class Failure {
  none,       // the answer arrived whole, whatever its status
  refused,    // no connection: the host is unknown or refused it
  cut_off,    // the connection broke or closed before the answer was whole
  timed_out,  // nothing came for too long, or the whole call took too long
  cancelled,  // ended by its `RequestCancel`
  other,      // anything else: bad address, TLS, the client itself
};

// Everything one request gives back.
struct Response {
  Bytes body;           // as received, also when the answer is not whole
  Text final_url;       // the address the answer came from, after any redirects
  Text head;            // the raw header block; 5000 spaces when none came or it was too long
  int code = 0;         // the status the client read, also from a head too long to hand back
  Text cookies;         // returned_cookies: set by the answer (merged, when asked)
  bool opened = false;  // the request was opened: the three below are what was sent
  Text sent_headers;    // the header block
  Bytes sent_body;      // submit_bytes as `web_request` writes it back
  Text merged_cookies;  // the supplied cookies after a merge
  Failure failure = Failure::none;
  Text error;  // why the answer is not whole, as `last_request_error` says it; empty when it is
  // The head came, but of 5000 bytes or more: its text (and so its cookies) is not handed back;
  // its status is, and its body is the answer as any other.
  bool head_too_long = false;

  int status() const;   // `code`; 0 when no head came
  bool usable() const;  // arrived whole with a success status (2xx)
};

// Any thread, any number at once. One request as `web_request` makes it.
Response fetch(const Text& url, const RequestOptions& options = {});

Bytes web_request(const Text& url, int method = 0, const Text& submit_text = {},
                  Text* cookies = nullptr, Text* returned_cookies = nullptr,
                  Text* headers = nullptr, Text* returned_headers = nullptr,
                  bool no_redirect = false, Bytes* submit_bytes = nullptr, const Text& proxy = {},
                  bool merge_cookies = true, RequestCancel* cancel = nullptr);

// Why the calling thread's last `web_request` got no whole answer, as one line a person can
// read (GBK): no answer, or a transfer that ended early or with an error (its body is then
// partial); empty when the whole answer came, whatever its status.
Text last_request_error();
// The status code of a header block as `web_request` hands it back; 0 when it holds none.
int response_status(const Text& returned_headers);

Text url_host(const Text& url, bool keep_port);
int url_port(const Text& url);
Text url_path(const Text& url);
// `link` as a browser reads it on the page at `page`: absolute ("http://..."), from the host
// ("//host/x", "/x"), or relative ("x.html", "../x", "?page=2"), with "." and ".." segments
// resolved. A page address without a scheme is taken as http, as a request takes it.
Text resolve_url(const Text& page, const Text& link);

// Request header composition.
Text choose_user_agent(const Text& headers);
Text compose_headers(const Text& headers, const Text& url, int method, const Text& cookies);

// Cookie handling.
Text extract_response_cookies(const Text& returned_headers);
Text merge_cookie_text(Text& old_cookies, Text& new_cookies);
Text cookie_name(const Text& item);
Text remove_duplicate_items(const Text& text, const Text& separator);

// The client's settings: its time limits, whose defaults are the ones the program runs with,
// and a certificate authority to trust in addition to the system's (tests set their own;
// verification itself is never switched off). Tests and benchmarks change them. The
// authorities that SSL_CERT_FILE (a PEM file) and SSL_CERT_DIR (folders of hashed names, split
// at ':') name are trusted in addition as well; the environment is read when the trust store is
// built, at the first secure connection after start or after a change of these settings.
struct WebSettings {
  std::chrono::milliseconds connect_timeout{60000};
  // A transfer that receives nothing this long is given up (its body comes back empty).
  std::chrono::milliseconds receive_timeout{60000};
  // A call that has not ended this long after it began is given up likewise: a site that
  // trickles a byte now and then must not hold its caller for ever.
  std::chrono::milliseconds transfer_timeout{300000};
  std::string extra_ca_file{};  // PEM; empty: the system's authorities only
};
void set_web_settings(const WebSettings& settings);
WebSettings web_settings();

}  // namespace lumetra
