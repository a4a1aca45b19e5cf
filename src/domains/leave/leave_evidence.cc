// Evidence files of leave profiles: the upload that stores a file by its
// content and answers a handle, the download of a file the person's stored
// profile points at, and the check a save runs on the handles it is given.
// Files are never removed here, also when nothing points at them any more.
#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "data/blob/blob.h"
#include "data/blob/blobrows/blobrows.h"
#include "domains/leave/leave.h"
#include "domains/leave/leave_profile.h"
#include "domains/staff/errors.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/uploads.h"
#include "net/http/respond.h"

namespace daze::leave {

namespace {

// The answer for a digest that the person's profile does not name. It is given before the store is
// asked, so it says nothing about whether such a file exists elsewhere.
constexpr std::string_view kNotAttached = "no evidence with this digest is attached to this person";

}  // namespace

// Stores the file and hands back its handle without touching the leave profile. The file becomes
// attached when a later save carries the handle, and checkLeaveEvidenceBlobs then looks for the
// row registered here.
apigen::Reply API::UploadLeaveEvidence(const Context& ctx, apigen::UploadLeaveEvidenceRequestObject& request) {
  // A malformed id gets the same 404 as an unknown employee and does not reach the database.
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound(std::string(staff::kEmployeeNotFound)));
  auto employee =
      frame::getOrProblem(ctx, staffstore::EmployeeGetter(srv_.Q.db()), request.Id, staff::kEmployeeNotFound);
  if (!employee.ok()) return frame::answer(employee.problem());

  problem::OrProblem<frame::uploadedFile> file = frame::readImportPart(request.Body);
  if (!file.ok()) return frame::answer(file.problem());

  // The object stays in the store when its row cannot be written; a later
  // upload of the same content completes the registration.
  Result<blob::PutResult> put = srv_.Blobs.PutFile(ctx, file->Content->path());
  if (!put.ok()) return frame::answer(problem::Internal(put.error()));
  // The media type is derived from the file's name. The same value goes into the row and into the
  // answer.
  const std::string content_type = frame::importContentType(file->FileName);
  // The row comes after the object, so a registered digest refers to content that was already put
  // into the store. Its key is the digest the client receives and later sends back in the profile.
  Result<std::string> row = blobrows::EnsureRowInTx(ctx, *srv_.DB, put->key, put->size, content_type, Now());
  if (!row.ok()) return frame::answer(problem::Internal(row.error()));

  // The log entry names who uploaded for whom and the size, but neither the file's name nor its
  // digest.
  const frame::Actor actor = frame::actorAttr(ctx);
  logging::Info("leave evidence uploaded", {{"actor.subject", actor.Subject},
                                            {"actor.employee", actor.Employee},
                                            {"employee", request.Id},
                                            {"bytes", put->size}});
  return frame::reply<apigen::UploadLeaveEvidence201JSONResponse>(
      apigen::LeaveEvidenceFile{.ContentType = content_type, .Filename = file->FileName, .Sha256 = put->key});
}

// Separates three outcomes: a failed lookup passes its error on, a digest the profile does not
// name becomes a not-found refusal, and a match gives the digest with the file name found for this
// person. The download shows that name to the client.
Result<leaveEvidenceRef> referencedLeaveEvidence(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                                                 const std::string& sha256) {
  Result<std::optional<std::string>> name = vacationstore::LeaveEvidenceFileName(ctx, db, employee_id, sha256);
  if (!name.ok()) return name.error();
  if (!*name) return staff::NotFound(std::string(kNotAttached));
  return leaveEvidenceRef{sha256, std::move(**name)};
}

apigen::Reply API::DownloadLeaveEvidence(const Context& ctx,
                                            apigen::DownloadLeaveEvidenceRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound(std::string(staff::kEmployeeNotFound)));
  // One's own id is enough, otherwise the right to read people is needed. Asking this before the
  // lookup means a caller without the right gets the same 403 whether or not the employee exists.
  if (!frame::canSelfOr(ctx, request.Id, "people", "read")) {
    return frame::answer(problem::Forbidden("employees may only read the evidence on their own leave profile"));
  }
  // Only a digest the person's profile points at reaches the store.
  Result<leaveEvidenceRef> ref = referencedLeaveEvidence(ctx, *srv_.DB, request.Id, request.Sha256);
  if (!ref.ok()) return frame::answer(problem::FromTagged(ref.error()));

  Result<blob::Reader> object = srv_.Blobs.Open(ctx, ref->Sha256);
  if (!object.ok()) {
    // The profile may still name a digest whose object the store no longer has. That is answered
    // as 404 with its own text, while other store failures are internal problems.
    if (Is(object.error(), blob::ErrNotFound)) return frame::answer(problem::NotFound("the stored file is gone"));
    return frame::answer(problem::Internal(object.error()));
  }
  // A failed size query does not end the download, since the object is already open; the length is
  // then set to 0.
  Result<int64_t> size = srv_.Blobs.Stat(ctx, ref->Sha256);

  apigen::DownloadLeaveEvidence200ApplicationoctetStreamResponse out;
  // The response body takes over the open reader, so the object must not be used after this line.
  out.Body = std::make_unique<http::ReaderStream<blob::Reader>>(std::move(*object));
  out.ContentLength = size.ok() ? *size : 0;
  out.Headers.ContentDisposition = frame::attachmentDisposition(ref->FileName);
  return out;
}

// Checks one handle against the registered files; a missing handle is fine. It asks the row and
// not the blob store, and it does not compare the media type.
Error checkLeaveEvidenceBlob(const Context& ctx, const dbx::Handle& q,
                             const std::optional<apigen::LeaveEvidenceFile>& file, std::string_view path) {
  if (!file) return {};
  if (file->Filename.empty()) return staff::Invalid(std::string(path) + ".filename is required");
  Result<blobrows::sql::Blob> row = blobrows::RowBySha256(ctx, q.db(), file->Sha256);
  if (row.ok()) return {};
  // An unknown digest is the client's mistake and names its path. Other lookup errors pass through
  // unchanged so that they are not taken for bad input.
  if (Is(row.error(), ErrNoRows)) return staff::Invalid(std::string(path) + ".sha256 names no stored file");
  return row.error();
}

// Goes through the absences and then the notices and stops at the first refusal. The position in
// the list goes into the path: an unknown digest on the second absence is reported at
// leaveProfile.absences[1].evidenceFile.sha256. The mapping to rows copies handles without looking
// them up, so this is where an unknown digest gets a readable answer.
Error checkLeaveEvidenceBlobs(const Context& ctx, const dbx::Handle& q,
                              const std::optional<apigen::LeaveProfileInput>& in) {
  if (!in) return {};
  if (in->Absences) {
    for (size_t i = 0; i < in->Absences->size(); ++i) {
      if (Error err = checkLeaveEvidenceBlob(ctx, q, (*in->Absences)[i].EvidenceFile,
                                             fmt::format("leaveProfile.absences[{}].evidenceFile", i))) {
        return err;
      }
    }
  }
  if (in->Notices) {
    for (size_t i = 0; i < in->Notices->size(); ++i) {
      if (Error err = checkLeaveEvidenceBlob(ctx, q, (*in->Notices)[i].DeliveryEvidenceFile,
                                             fmt::format("leaveProfile.notices[{}].deliveryEvidenceFile", i))) {
        return err;
      }
    }
  }
  return {};
}

}  // namespace daze::leave
