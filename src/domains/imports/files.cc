// The import file operations: upload into a draft within the file and size limits,
// download and deletion, each file found only in its own session.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "data/blob/blob.h"
#include "domains/imports/imports.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/uploads.h"
#include "frame/validation.h"
#include "net/http/respond.h"

namespace daze::imports {

using frame::answer;
using frame::reply;

namespace {

problem::Problem tooManyFiles() {
  return problem::Of(problem::kPayloadTooLarge, fmt::format("an import holds at most {} files", kMaxFiles));
}
problem::Problem tooManyBytes() {
  return problem::Of(problem::kPayloadTooLarge,
                     fmt::format("the files of one import are larger than {} MB together", kMaxSessionBytes >> 20));
}

// The stored file of the session; 404 "file not found" for none and for a
// file of another session.
problem::OrProblem<sql::ImportFile> importFile(frame::Frame& srv, const Context& ctx, const std::string& session_id,
                                               const std::string& file_id) {
  // The lookup goes by file id alone, so a row found here may still belong to another session.
  auto row = importstore::GetImportFile(ctx, *srv.DB, file_id);
  if (!row.ok()) {
    if (Is(row.error(), ErrNoRows)) return problem::NotFound(std::string(kFileNotFound));
    return problem::Internal(row.error());
  }
  // This comparison ties the file to the session in the request. It answers exactly as for an
  // unknown id, so the caller does not learn that the file exists in another import.
  if (row->SessionID != session_id) return problem::NotFound(std::string(kFileNotFound));
  return std::move(*row);
}

}  // namespace

// Checks the limits twice: first on unlocked reads, to refuse before the body is read and stored,
// then inside AddFile's transaction, whose answer counts. The content goes into the blob store
// before that transaction, because the file row needs the key and size the store reports.
apigen::Reply API::UploadImportFile(const Context& ctx, apigen::UploadImportFileRequestObject& request) {
  if (problem::Refusal r = frame::requireImportWrites(srv_.cfg().server)) return answer(std::move(*r));
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  if (s->State != "draft") return answer(problem::Conflict(std::string(kPastDraft)));
  auto count = importstore::CountImportFiles(ctx, *srv_.DB, s->ID);
  if (!count.ok()) return answer(problem::Internal(count.error()));
  // The file being uploaded is not counted yet, so equality already refuses: with a limit of 20,
  // an import holding 19 files passes and one holding 20 does not.
  if (*count >= kMaxFiles) return answer(tooManyFiles());
  auto held = importstore::SumImportFileBytes(ctx, *srv_.DB, s->ID);
  if (!held.ok()) return answer(problem::Internal(held.error()));

  problem::OrProblem<frame::uploadedFile> file = frame::readImportPart(request.Body);
  if (!file.ok()) return answer(file.problem());
  // Here the new file is part of the sum, so landing exactly on the limit is allowed: with a limit
  // of 100 bytes, 60 held plus 40 passes and 60 plus 41 is refused.
  if (*held + file->Size > kMaxSessionBytes) return answer(tooManyBytes());

  // The content stays in the store when its rows cannot be written; a later
  // upload of the same content finds it.
  Result<blob::PutResult> put = srv_.Blobs.PutFile(ctx, file->Content->path());
  if (!put.ok()) return answer(problem::Internal(put.error()));
  // Derived from the file name; the content is not consulted.
  const std::string content_type = frame::importContentType(file->FileName);
  // Uploads into one session are serialised on its row, so overlapping ones
  // keep the limits; the blob row and the file row commit together.
  auto added = frame::withTxRow<sql::ImportFile>(srv_, ctx, [&](const sql::Queries& q) {
    return importstore::AddFile(ctx, q.db(),
                                {.SessionID = s->ID,
                                 .Filename = file->FileName,
                                 .Sha256 = put->key,
                                 .SizeBytes = put->size,
                                 .ContentType = content_type});
  });
  // The session was read before the row lock, so it may since have gone, left "draft" or been
  // filled by an overlapping upload. These cases repeat the answers of the early checks; anything
  // else is an internal error.
  if (!added.ok()) {
    const Error& e = added.error();
    if (Is(e, ErrNoRows)) return answer(problem::NotFound(std::string(kImportNotFound)));
    if (Is(e, importstore::ErrPastDraft)) return answer(problem::Conflict(std::string(kPastDraft)));
    if (Is(e, importstore::ErrTooManyFiles)) return answer(tooManyFiles());
    if (Is(e, importstore::ErrTooManyBytes)) return answer(tooManyBytes());
    return answer(problem::Internal(e));
  }
  const frame::Actor actor = frame::actorAttr(ctx);
  logging::Info("import file uploaded", {{"actor.subject", actor.Subject},
                                         {"actor.employee", actor.Employee},
                                         {"import", s->ID},
                                         {"bytes", put->size}});

  sql::ImportSession current = *s;
  // An import without a title takes one from its first file's name. The goal is passed along
  // unchanged because the update carries both fields. A title that is already set is left alone,
  // and the answer then uses the session as first read.
  if (s->Title.empty()) {
    auto named = frame::withTxRow<sql::ImportSession>(srv_, ctx, [&](const sql::Queries& q) {
      return importstore::UpdateImportSession(ctx, q.db(),
                                              {.ID = s->ID,
                                               .Title = fileStem(file->FileName),
                                               .Goal = s->Goal,
                                               .UpdatedByID = frame::nullCurrentEmployee(ctx)});
    });
    if (!named.ok()) return answer(problem::Internal(named.error()));
    current = std::move(*named);
  }
  auto out = importSessionToAPI(srv_, ctx, current);
  if (!out.ok()) return answer(out.problem());
  return reply<apigen::UploadImportFile201JSONResponse>(std::move(*out));
}

// Needs neither the import writes nor the "draft" state, so files stay downloadable after the
// import has run. The session itself is not loaded; importFile compares its id with the file's
// row.
apigen::Reply API::DownloadImportFile(const Context& ctx, apigen::DownloadImportFileRequestObject& request) {
  auto f = importFile(srv_, ctx, request.Id, request.FileId.String());
  if (!f.ok()) return answer(f.problem());
  Result<blob::Reader> object = srv_.Blobs.Open(ctx, f->Sha256);
  if (!object.ok()) {
    // The row exists but its content does not, which gets a different text from an unknown file.
    if (Is(object.error(), blob::ErrNotFound)) return answer(problem::NotFound(std::string(kBlobGone)));
    return answer(problem::Internal(object.error()));
  }
  apigen::DownloadImportFile200ApplicationoctetStreamResponse out;
  // The open reader moves into the response, which owns it after this method has returned.
  out.Body = std::make_unique<http::ReaderStream<blob::Reader>>(std::move(*object));
  // The length comes from the file row, where the upload stored the size reported by the blob
  // store.
  out.ContentLength = f->SizeBytes;
  out.Headers.ContentDisposition = frame::attachmentDisposition(f->Filename);
  return out;
}

// Removes the file's row and leaves the blob store untouched, since content is stored by its key
// and another row may name the same content.
apigen::Reply API::DeleteImportFile(const Context& ctx, apigen::DeleteImportFileRequestObject& request) {
  if (problem::Refusal r = frame::requireImportWrites(srv_.cfg().server)) return answer(std::move(*r));
  auto s = importSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  if (s->State != "draft") return answer(problem::Conflict(std::string(kPastDraft)));
  auto f = importFile(srv_, ctx, s->ID, request.FileId.String());
  if (!f.ok()) return answer(f.problem());
  // Only an error fails the request; the returned number is not looked at.
  auto gone = frame::withTxRow<int64_t>(
      srv_, ctx, [&](const sql::Queries& q) { return importstore::DeleteImportFile(ctx, q.db(), f->ID); });
  if (!gone.ok()) return answer(problem::Internal(gone.error()));
  return apigen::DeleteImportFile204Response{};
}

}  // namespace daze::imports
