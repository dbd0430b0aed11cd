// What every web_request call shares inside the process, for the module's own files: curl's
// global state, the curl shares (cookies, TLS sessions, host names; guarded by mutexes) and the
// pool of kept-alive connections.
//
// curl cannot share one connection cache between threads, so the pool holds multi handles,
// each with its own cache and used by one call at a time: a call borrows the one returned last
// (the warmest connections) and gives it back. Each comes with the easy handles its calls use
// (one a share, reset between calls rather than made anew: a call would otherwise allocate and
// free curl's whole transfer state and buffers). All of it is made once and never destroyed:
// calls may still run on other threads while the process ends.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <string>

#include "web/web.h"

namespace lumetra {
namespace connections {

// A kept connection idle this long is closed rather than reused.
inline constexpr auto idle_limit = std::chrono::seconds(60);

// The share of calls that let the client keep cookies, or of those that bring their own.
CURLSH* share(bool with_cookies);
// Where this curl build finds the system's authorities (either may be empty).
const std::string& system_ca_file();
const std::string& system_ca_path();

// What one call borrows: a multi handle with the connections it keeps, and an easy handle for
// each share (`easy[with_cookies]`), made at its first use and reset by the caller before each
// further one.
struct Lease {
  CURLM* multi = nullptr;
  CURL* easy[2] = {nullptr, nullptr};
};
// Any thread. A lease for one call; null when curl has no multi handle to give. Give it back
// when the call is over, with no transfer of its easy handles on its multi handle.
Lease* borrow();
void give_back(Lease* lease);
// Closes every kept connection that no call is using.
void empty_pool();

}  // namespace connections

// How a call takes part in a `RequestCancel`.
struct CancelHook {
  // Notes the call's multi handle, so that cancelling wakes it; false when the call must not
  // start because the cancellation came first.
  static bool enter(RequestCancel* cancel, CURLM* multi);
  static void leave(RequestCancel* cancel, CURLM* multi);
  static const std::atomic<bool>* flag(RequestCancel* cancel);
};

}  // namespace lumetra
