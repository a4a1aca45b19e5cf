// Request bodies by operation: the table of the operations whose bodies are
// files, the limit the transport applies to every API request, and the route
// label of the operation a request names.
#include <map>

#include <fmt/format.h>

#include "frame/chain.h"
#include "frame/frame.h"

namespace daze::frame {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// The largest picture an upload may carry (the image intake's limit).
constexpr uint64_t kPictureLimit = 5 * kMiB;

constexpr fileBody kFileBodies[] = {
    {"UpdateCompanyPhoto", kPictureLimit},
    {"UpdateContactPhoto", kPictureLimit},
    {"UpdateEmployeePhoto", kPictureLimit},
    {"UpdateOrgLogo", kPictureLimit},
    // The screenshot is the feedback form's only file.
    {"SubmitFeedback", kPictureLimit},
    {"ImportBankStatement", 16 * kMiB},
    {"UploadLeaveEvidence", 32 * kMiB},
    {"UploadImportFile", 32 * kMiB},
    {"RestoreTenantBackup", 0, true},
};

// A route table of every operation that finds the pattern of a request,
// and the file operations' limits by route pattern.
struct apiRoutes {
  router::Router mux{router::Router::NoRouteLabel{}};
  std::map<std::string, http::BodyLimit, std::less<>> limits;
};

const apiRoutes& APIRoutes() {
  static const apiRoutes* routes = [] {
    auto* r = new apiRoutes;
    for (const apigen::Operation* op : apigen::Routes()) {
      const std::string pattern = fmt::format("{} {}", op->method, op->path);
      r->mux.MustHandle(pattern, [](http::ResponseWriter&, http::Request&) {});
      if (op->body != apigen::BodyKind::kMultipart && op->body != apigen::BodyKind::kZip) continue;
      const fileBody* entry = nullptr;
      for (const fileBody& f : kFileBodies) {
        if (f.Operation == op->id) entry = &f;
      }
      // An operation without an entry keeps the JSON limit (the table test
      // names it).
      if (!entry) continue;
      r->limits[pattern] = entry->Archive ? http::BodyLimit{.max = kArchiveBodyLimit,
                                                            .spool = true,
                                                            .keep_free = kArchiveKeepFree}
                                          : http::BodyLimit{.max = entry->PartLimit + kFormFraming};
    }
    return r;
  }();
  return *routes;
}

}  // namespace

std::span<const fileBody> fileBodies() { return kFileBodies; }

http::BodyLimit apiBodyLimit(std::string_view method, std::string_view target) {
  const apiRoutes& routes = APIRoutes();
  if (auto req = http::Request::Make(std::string(method), target); req.ok()) {
    router::Router::Match m = routes.mux.Find(*req);
    if (m.handler) {
      if (auto it = routes.limits.find(m.pattern); it != routes.limits.end()) return it->second;
    }
  }
  return http::BodyLimit{.max = kJSONBodyLimit};
}

std::string apiRoute(std::string_view method, std::string_view target) {
  auto req = http::Request::Make(std::string(method), target);
  if (!req.ok()) return "";
  router::Router::Match m = APIRoutes().mux.Find(*req);
  return m.handler ? std::string(router::PatternPath(m.pattern)) : "";
}

}  // namespace daze::frame
