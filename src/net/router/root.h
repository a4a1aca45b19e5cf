// Handlers and middlewares of the root router: liveness, readiness, the
// restore gate and a GET-only guard for plain handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::router {

// The result of the one render warm-up of the process: pending until
// Finish, then success (nil) or the failure, never changed again.
class RenderProbe {
 public:
  // Stores the result when none is stored yet; true when it was stored.
  bool Finish(Error err);
  // nullopt while pending.
  std::optional<Error> Result() const;

 private:
  mutable std::mutex mu_;
  bool done_ = false;
  Error err_;
};

// What readiness asks, in this order. Absent functions count as passing.
struct Readiness {
  std::function<Error(const Context&)> ping_db;
  std::function<std::optional<Error>()> render_probe;  // nullopt: pending
  std::function<bool()> restoring;
  std::function<Error(const Context&)> verify_schema;
};

// How long readiness waits for the database; past it, 503 "db unreachable".
inline constexpr std::chrono::seconds kReadinessTimeout{2};

// "GET /livez": 200 "ok". Touches nothing, so it answers whatever the
// database does.
http::Handler LivenessHandler();
// "GET /readyz" and "GET /healthz": 503 "db unreachable", 503 "render probe
// pending" / "render unavailable", 200 "restoring", 503 "schema mismatch"
// (logged at WARN), else 200 "ok". The database checks share one deadline
// of kReadinessTimeout; a schema check cut short by it counts as "db
// unreachable".
http::Handler ReadinessHandler(Readiness checks);

// While `restoring` holds, every path but "/v1/admin/restore" answers 503
// "restoring".
http::Handler RestoreGate(std::function<bool()> restoring, http::Handler next);

// Answers every method but GET (HEAD too) with 405, "Allow: GET" and no body.
http::Handler OnlyGet(http::Handler next);

// A plain-text answer as the health endpoints write it: 503 answers carry
// the message and a line feed and "X-Content-Type-Options: nosniff".
void WritePlain(http::ResponseWriter& w, int status, std::string_view body);

}  // namespace daze::router
