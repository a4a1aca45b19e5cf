// Request bodies by operation: the table of the operations whose bodies are
// files and the limit the transport applies to every API request.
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

// The file operations' limits by route pattern, and a route table that
// finds the pattern of a request.
struct fileRoutes {
  router::Router mux{router::Router::NoRouteLabel{}};
  std::map<std::string, http::BodyLimit, std::less<>> limits;
};

const fileRoutes& FileRoutes() {
  static const fileRoutes* routes = [] {
    auto* r = new fileRoutes;
    for (const apigen::Operation* op : apigen::Routes()) {
      if (op->body != apigen::BodyKind::kMultipart && op->body != apigen::BodyKind::kZip) continue;
      const fileBody* entry = nullptr;
      for (const fileBody& f : kFileBodies) {
        if (f.Operation == op->id) entry = &f;
      }
      // An operation without an entry keeps the JSON limit (the table test
      // names it).
      if (!entry) continue;
      const std::string pattern = fmt::format("{} {}", op->method, op->path);
      r->mux.MustHandle(pattern, [](http::ResponseWriter&, http::Request&) {});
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
  const fileRoutes& routes = FileRoutes();
  if (auto req = http::Request::Make(std::string(method), target); req.ok()) {
    router::Router::Match m = routes.mux.Find(*req);
    if (m.handler) {
      if (auto it = routes.limits.find(m.pattern); it != routes.limits.end()) return it->second;
    }
  }
  return http::BodyLimit{.max = kJSONBodyLimit};
}

}  // namespace daze::frame
