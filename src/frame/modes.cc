// The instance modes at the API: the read-only gate, the import write check
// and the restore gate.
#include <array>

#include "base/core/text.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "net/router/root.h"

namespace daze::frame {

namespace {

// The writes every read-only instance accepts: sign-in and previews.
constexpr std::array<std::string_view, 6> readOnlyAlwaysAllowed = {
    "POST /v1/auth/flows",         "POST /v1/auth/token",      "POST /v1/invoices/preview-totals",
    "POST /v1/number-ranges/preview", "POST /v1/number-ranges/test", "POST /v1/templates/preview",
};

// Kept apart from the list above because it is accepted only while a restore is under way.
constexpr std::string_view restorePattern = "POST /v1/admin/restore";

// The writes an instance frozen for an import accepts.
constexpr std::array<std::string_view, 9> importWritePatterns = {
    "POST /v1/imports",          "PUT /v1/imports/{id}",          "DELETE /v1/imports/{id}",
    "POST /v1/imports/{id}/files", "DELETE /v1/imports/{id}/files/{fileId}", "POST /v1/imports/{id}/runs",
    "POST /v1/imports/{id}/plan",  "POST /v1/imports/{id}/accept",  "POST /v1/imports/{id}/discard",
};

// Compares whole route patterns, method and placeholders included, so an entry must be spelled
// exactly as the route is registered.
template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view pattern) {
  for (std::string_view p : set) {
    if (p == pattern) return true;
  }
  return false;
}

}  // namespace

// Decides by the route pattern the router finds, not by the raw path, so "/v1/imports/7" is judged
// as "/v1/imports/{id}".
bool readOnlyPermits(const router::Router& mux, const http::Request& req, bool restoring,
                     const processconfig::Server& section) {
  if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return true;
  const router::Router::Match m = mux.Find(req);
  // Without a matching route the pattern is empty and equals no entry, so a write to an unknown
  // path is refused as read-only.
  const std::string_view pattern = m.handler ? std::string_view(m.pattern) : std::string_view();
  if (In(readOnlyAlwaysAllowed, pattern)) return true;
  if (restoring && pattern == restorePattern) return true;
  return section.FrozenForImport() && In(importWritePatterns, pattern);
}

// The reason "import" promises that writes return; any other reason gets the snapshot text.
problem::Problem readOnlyProblem(std::string_view reason) {
  problem::Problem p = problem::Of(problem::kReadOnly,
                                   reason == "import"
                                       ? "an import is being taken over; the workspace accepts writes again once it is done"
                                       : "this instance serves a snapshot and accepts no writes");
  p.type = std::string(problem::kReadOnlyType);
  return p;
}

// Does not test section.read_only itself: wherever it is installed, it gates. The router is held
// by reference and must outlive the handlers, while the section is copied.
apigen::MiddlewareFunc readOnlyMiddleware(const router::Router& mux, processconfig::Server section,
                                          std::function<bool()> restoring) {
  return [&mux, section = std::move(section), restoring = std::move(restoring)](http::Handler next) -> http::Handler {
    return [&mux, section, restoring, next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
      // restoring() is asked on each request, so the start or end of a restore takes effect
      // without rebuilding the chain.
      if (!readOnlyPermits(mux, req, restoring(), section)) {
        (void)problem::WriteProblem(w, readOnlyProblem(section.read_only_reason));
        return;
      }
      next(w, req);
    };
  };
}

// The copy test comes first, so a read-only copy is told that it is a copy. An empty result means
// the import may write; an instance frozen for an import passes although it is read-only.
problem::Refusal requireImportWrites(const processconfig::Server& section) {
  if (section.copy) {
    return problem::Of(problem::kImportOnCopy, "this is a throwaway copy; an import belongs in the workspace it is for");
  }
  if (section.read_only && !section.FrozenForImport()) return readOnlyProblem(section.read_only_reason);
  return {};
}

http::Handler Frame::RestoreGate(http::Handler next) {
  // The handler keeps a pointer to this Frame, which must therefore outlive it.
  return router::RestoreGate([this] { return Restoring(); }, std::move(next));
}

}  // namespace daze::frame
