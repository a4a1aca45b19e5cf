// Notifications to the service manager (systemd's notify protocol): one
// datagram per state change on the socket named by NOTIFY_SOCKET.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::sdnotify {

// Sends `state` ("READY=1", "WATCHDOG=1"). Returns sent=false and no error
// when the process does not run under a service manager (NOTIFY_SOCKET
// unset or empty).
struct Sent {
  bool sent = false;
};
Result<Sent> Notify(std::string_view state);

// The watchdog interval the service manager announced for this process
// (WATCHDOG_USEC, and WATCHDOG_PID when set must be this process); nullopt
// when there is none or it is zero; an error when the announcement is
// malformed.
Result<std::optional<std::chrono::microseconds>> WatchdogInterval();

// Sends "WATCHDOG=1" every half interval until the context ends (a failed
// send logs WARN "sd_notify WATCHDOG failed" and ticking goes on). Returns at
// once without a watchdog; a malformed announcement logs WARN "systemd
// watchdog unavailable". Blocks: run it on its own thread.
void RunWatchdog(const Context& ctx);

}  // namespace daze::sdnotify
