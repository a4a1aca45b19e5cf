// Imports: the sessions in which the office's administrator brings records
// kept elsewhere (spreadsheets, exports of other programs) into the tenant,
// and the files uploaded into them. This folder holds the adapters of the
// session and file operations of the contract's part "imports": list,
// create, read, rename and delete sessions; upload, download and remove
// their files. Runs, planning and taking over stay unimplemented here.
//
//   imports::Attach(srv);  // as domains::Attach does
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apigen/api.h"
#include "db/queries.h"
#include "handlers/handlers.h"

namespace daze::imports {

inline constexpr int kMaxFiles = 20;
inline constexpr int64_t kMaxSessionBytes = int64_t{128} << 20;

inline constexpr std::string_view kImportNotFound = "import not found";
inline constexpr std::string_view kFileNotFound = "file not found";
inline constexpr std::string_view kBlobGone = "the stored file is gone";
inline constexpr std::string_view kTitleRequired = "a title is required";
inline constexpr std::string_view kPastDraft = "this import has moved past its draft";
inline constexpr std::string_view kAcceptedStays = "an accepted import stays as the record of what was imported";

class API final : public apigen::ImportsServer {
 public:
  explicit API(handlers::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  apigen::Reply ListImports(const Context& ctx, apigen::ListImportsRequestObject& request) override;
  apigen::Reply CreateImport(const Context& ctx, apigen::CreateImportRequestObject& request) override;
  apigen::Reply GetImport(const Context& ctx, apigen::GetImportRequestObject& request) override;
  apigen::Reply UpdateImport(const Context& ctx, apigen::UpdateImportRequestObject& request) override;
  apigen::Reply DeleteImport(const Context& ctx, apigen::DeleteImportRequestObject& request) override;
  apigen::Reply UploadImportFile(const Context& ctx, apigen::UploadImportFileRequestObject& request) override;
  apigen::Reply DownloadImportFile(const Context& ctx, apigen::DownloadImportFileRequestObject& request) override;
  apigen::Reply DeleteImportFile(const Context& ctx, apigen::DeleteImportFileRequestObject& request) override;

 private:
  handlers::Frame& srv_;
};

// The stored session, 404 "import not found" or the internal problem.
handlers::OrProblem<db::ImportSession> importSession(handlers::Frame& srv, const Context& ctx, const std::string& id);
// The session as the API answers it, with its files oldest first.
handlers::OrProblem<apigen::ImportSession> importSessionToAPI(handlers::Frame& srv, const Context& ctx,
                                                              const db::ImportSession& s);
// The stored plan as steps; an empty or blank plan has none.
Result<std::vector<apigen::ImportStep>> importPlanToAPI(std::string_view plan);
// The trial copy while its expiry lies ahead, else nothing.
std::optional<apigen::ImportTrial> importTrialToAPI(const db::ImportSession& s);
// The file name without its extension, or the whole name when that would
// leave only white space.
std::string fileStem(std::string_view name);

// Serves the session and file operations of "imports" on the server.
void Attach(handlers::Frame& srv);

}  // namespace daze::imports
