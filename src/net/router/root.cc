// The render probe's one outcome, plain-text answers, the liveness and readiness
// handlers (database, render probe, restore, schema), the restore gate and the GET-only guard.
#include "net/router/root.h"

#include "base/logging/logging.h"
#include "net/problem/problem.h"

namespace daze::router {

// The first caller wins: done_ is tested and set under one lock, so of two racing calls one stores
// its error and the other gets false and its error is dropped.
bool RenderProbe::Finish(Error err) {
  std::lock_guard lock(mu_);
  if (done_) return false;
  done_ = true;
  err_ = std::move(err);
  return true;
}

std::optional<Error> RenderProbe::Result() const {
  std::lock_guard lock(mu_);
  if (!done_) return std::nullopt;
  return err_;
}

void WritePlain(http::ResponseWriter& w, int status, std::string_view body) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  // Headers have to be in place before WriteHeader, so nosniff is set first in this branch; a body
  // below 400 goes out exactly as given, without a line feed.
  if (status >= 400) {
    w.header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(status);
    (void)w.Write(std::string(body) + "\n");
    return;
  }
  w.WriteHeader(status);
  (void)w.Write(body);
}

http::Handler LivenessHandler() {
  return [](http::ResponseWriter& w, http::Request&) { WritePlain(w, 200, "ok"); };
}

namespace {

struct Answer {
  int status;
  const char* body;
};

Answer CheckReadiness(const Readiness& checks, const Context& ctx) {
  if (checks.ping_db && checks.ping_db(ctx)) return {503, "db unreachable"};
  if (checks.render_probe) {
    auto r = checks.render_probe();
    if (!r) return {503, "render probe pending"};
    // The probe is done here: *r is its error, true only for a failure, so a nil error falls
    // through to the next check.
    if (*r) return {503, "render unavailable"};
  }
  // Returns before the schema check, so a database in the middle of a restore is not reported as a
  // mismatch.
  if (checks.restoring && checks.restoring()) return {200, "restoring"};
  if (checks.verify_schema) {
    if (Error err = checks.verify_schema(ctx)) {
      // Once the deadline has passed, err may only mean that the check was cut short; asking ctx
      // first keeps that out of the mismatch log.
      if (ctx.Err()) return {503, "db unreachable"};
      logging::Warn("not ready: schema does not match this binary", {logging::Err(err)});
      return {503, "schema mismatch"};
    }
  }
  return {200, "ok"};
}

}  // namespace

http::Handler ReadinessHandler(Readiness checks) {
  return [checks = std::move(checks)](http::ResponseWriter& w, http::Request& req) {
    auto [ctx, cancel] = WithTimeout(req.ctx, kReadinessTimeout);
    Answer a = CheckReadiness(checks, ctx);
    cancel();
    WritePlain(w, a.status, a.body);
  };
}

http::Handler RestoreGate(std::function<bool()> restoring, http::Handler next) {
  return [restoring = std::move(restoring), next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    // The whole path is compared, so "/v1/admin/restore/" is held back too. Unlike the functions
    // in Readiness, restoring is called without a test and must be set.
    if (restoring() && req.raw_path != "/v1/admin/restore") {
      (void)problem::WriteProblem(w, problem::Of(problem::kRestoring, std::string(problem::kRestoringDetail)));
      return;
    }
    next(w, req);
  };
}

http::Handler OnlyGet(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    if (req.method != "GET") {
      w.header().Set("Allow", "GET");
      w.WriteHeader(405);
      return;
    }
    next(w, req);
  };
}

}  // namespace daze::router
