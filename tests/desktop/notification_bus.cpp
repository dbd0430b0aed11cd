/*
 * Starts a private dbus-daemon whose socket is folder/bus and, when service is set, the test
 * notification server on it. It waits up to five seconds (250 polls of 20 ms) for each to make its
 * file, and leaves the first failure in why_. The server appends each Notify to
 * folder/notifications, and received parses that file back into records in arrival order.
 */
#include "tests/desktop/notification_bus.h"

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace lumetra::testing {
namespace fs = std::filesystem;

namespace {

bool appears(const fs::path& path) {
  for (int i = 0; i < 250; ++i) {
    std::error_code ec;
    if (fs::exists(path, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

NotificationBus::NotificationBus(const fs::path& folder, bool service)
    : socket_(folder / "bus"), log_(folder / "notifications") {
  const std::vector<std::string> env = environment({"DBUS_SESSION_BUS_ADDRESS"}, {});
  daemon_ = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--session", "--nofork", "--address=" + address()}, env);
  // A later failure would overwrite why_, so returning here keeps the daemon's reason and never
  // starts the service.
  if (!appears(socket_)) {
    why_ = "dbus-daemon made no socket at " + socket_.string();
    return;
  }
  if (!service) return;
  const fs::path ready = folder / "service-ready";
  service_ = std::make_unique<ChildProcess>(
      LUMETRA_NOTIFICATION_SERVER,
      std::vector<std::string>{address(), log_.string(), ready.string()}, env);
  if (!appears(ready)) why_ = "the notification service did not come up";
}

std::vector<Notification> NotificationBus::received() const {
  std::vector<Notification> out;
  const std::string all = read_file(log_);
  std::size_t from = 0;
  // Records end with 0x1e. Text after the last 0x1e, such as a record still being written, is not
  // returned.
  for (std::size_t end; (end = all.find('\x1e', from)) != std::string::npos; from = end + 1) {
    const std::string record = all.substr(from, end - from);
    // Within a record, 0x1f separates app name, summary and body, in the order the server writes
    // them.
    const std::size_t a = record.find('\x1f'), b = record.find('\x1f', a + 1);
    out.push_back({record.substr(0, a), record.substr(a + 1, b - a - 1), record.substr(b + 1)});
  }
  return out;
}

}  // namespace lumetra::testing
