// Small conversions of the mail service between its inputs and the
// mail_identity columns.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/text.h"
#include "services/mail/smtp.h"

namespace daze::mailstore::mailrows {

// An empty text is a null column.
inline std::optional<std::string> NonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// A port not above 0 is a null column.
inline std::optional<int64_t> Port(int64_t port) {
  if (port <= 0) return std::nullopt;
  return port;
}

// A port as the transports' checks take it; values beyond int stay out of
// range instead of wrapping into it.
inline int CheckedPort(int64_t port) { return static_cast<int>(std::clamp<int64_t>(port, INT_MIN, INT_MAX)); }

// The SMTP settings of a save as the transport checks them: host and login
// trimmed, the password as given, the server's certificate always checked.
inline mail::SMTPConfig SMTPSettings(std::string_view host, int64_t port, std::string security,
                                     std::string_view username, std::string password) {
  return {.Host = std::string(TrimSpace(host)),
          .Port = CheckedPort(port),
          .Security = std::move(security),
          .Username = std::string(TrimSpace(username)),
          .Password = std::move(password),
          .InsecureSkipVerify = false};
}

}  // namespace daze::mailstore::mailrows
