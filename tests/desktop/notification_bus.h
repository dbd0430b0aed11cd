// A session bus of the test's own (a real dbus-daemon) with a notification service on it, for
// what the program shows the desktop.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace lumetra::testing {

struct Notification {
  std::string app, summary, body;
};

class NotificationBus {
 public:
  // `service`: whether the notification service runs on it.
  NotificationBus(const std::filesystem::path& folder, bool service = true);
  // Whether the bus (and the service) came up; `why` says what did not.
  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // "unix:path=...": what DBUS_SESSION_BUS_ADDRESS says.
  std::string address() const { return "unix:path=" + socket_.string(); }
  // What the service was given so far, in order.
  std::vector<Notification> received() const;

 private:
  std::filesystem::path socket_, log_;
  std::unique_ptr<ChildProcess> daemon_, service_;
  std::string why_;
};

}  // namespace lumetra::testing
