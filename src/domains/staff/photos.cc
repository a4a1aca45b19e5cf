// The photo of an employee: upload, reframe, delete and the three reads over
// the party photo routines, each change answered with the employee read
// again. An employee maintains their own photo; others need people:write.
#include <functional>

#include "domains/parties/partyphoto/partyphoto.h"
#include "domains/parties/photos.h"
#include "domains/staff/employee.h"
#include "domains/staff/staff.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/helpers.h"
#include "frame/images.h"
#include "frame/answers.h"

namespace daze::staff {

using namespace partyphoto;  // the photo routines of parties and employees

namespace {

// The photo routines' services: the frame's, its transactions named after
// the operation.
partyphoto::Services photoServices(frame::Frame& s) {
  return {.Q = s.Q, .Blobs = s.Blobs, .DB = *s.DB, .inTx = [&s](const Context& ctx, const std::function<Error(const dbx::Handle&, searchindex::Indexer&)>& fn) {
            return s.withTx(ctx, fn);
          }};
}

constexpr std::string_view kEmployeeNotFound = "employee not found";

// The staff store's photo writes in the shape of a query class.
class employeePhotoWrites {
 public:
  explicit employeePhotoWrites(dbx::DBTX& db) : db_(&db) {}
  Result<std::string> Set(const Context& ctx, const partystore::sql::SetEmployeePhotoParams& p) const {
    return staffstore::SetEmployeePhoto(ctx, *db_, p);
  }
  Result<std::string> Crop(const Context& ctx, const partystore::sql::SetEmployeePhotoCropParams& p) const {
    return staffstore::SetEmployeePhotoCrop(ctx, *db_, p);
  }
  Result<std::string> Clear(const Context& ctx, const partystore::sql::ClearEmployeePhotoParams& p) const {
    return staffstore::ClearEmployeePhoto(ctx, *db_, p);
  }

 private:
  dbx::DBTX* db_;
};

// The employee whose photo the routines change or serve.
partyphoto::PhotoTarget employeePhoto(const std::string& id) {
  partyphoto::PhotoTarget k = photoTarget(
      id, kEmployeeNotFound, [](const partyphoto::Services& s, const Context& ctx, const std::string& employee) {
        return staffstore::GetEmployee(ctx, s.Q.db(), employee);
      });
  photoWrites(k, &employeePhotoWrites::Set, &employeePhotoWrites::Crop, &employeePhotoWrites::Clear);
  return k;
}

// The employee after a change of their photo; the private members only for
// the employee themselves or a holder of people:read.
template <class Response>
apigen::Reply employeeAnswerOf(frame::Frame& s, const Parts& parts, const Context& ctx, const std::string& id) {
  problem::OrProblem<apigen::Employee> e =
      employeeAnswer(s, parts, ctx, id, frame::canSelfOr(ctx, id, "people", "read"));
  if (!e.ok()) return frame::answer(e.problem());
  return frame::reply<Response>(*e);
}

}  // namespace

apigen::Reply API::UpdateEmployeePhoto(const Context& ctx, apigen::UpdateEmployeePhotoRequestObject& request) {
  if (problem::Refusal r = frame::requireOwnEmployeeOr(ctx, request.Id, "people", "write"))
    return frame::answer(std::move(*r));
  if (problem::Refusal r = storePartyPhoto(photoServices(srv_), ctx, employeePhoto(request.Id),
                                           [&] { return frame::readImagePart(request.Body); })) {
    return frame::answer(*r);
  }
  return employeeAnswerOf<apigen::UpdateEmployeePhoto200JSONResponse>(srv_, parts_, ctx, request.Id);
}

apigen::Reply API::UpdateEmployeePhotoCrop(const Context& ctx, apigen::UpdateEmployeePhotoCropRequestObject& request) {
  if (problem::Refusal r = frame::requireOwnEmployeeOr(ctx, request.Id, "people", "write"))
    return frame::answer(std::move(*r));
  if (problem::Refusal r =
          reframePartyPhoto(photoServices(srv_), ctx, employeePhoto(request.Id), parties::photoCropOf(request.Body))) {
    return frame::answer(*r);
  }
  return employeeAnswerOf<apigen::UpdateEmployeePhotoCrop200JSONResponse>(srv_, parts_, ctx, request.Id);
}

apigen::Reply API::DeleteEmployeePhoto(const Context& ctx, apigen::DeleteEmployeePhotoRequestObject& request) {
  if (problem::Refusal r = frame::requireOwnEmployeeOr(ctx, request.Id, "people", "write"))
    return frame::answer(std::move(*r));
  return frame::emptyOr(clearPartyPhoto(photoServices(srv_), ctx, employeePhoto(request.Id)),
                           apigen::DeleteEmployeePhoto204Response{});
}

apigen::Reply API::GetEmployeePhoto(const Context& ctx, apigen::GetEmployeePhotoRequestObject& request) {
  return parties::photoReply(servePartyPhoto(photoServices(srv_), ctx, employeePhoto(request.Id), photoRendition::photo,
                         request.Params.IfNoneMatch));
}

apigen::Reply API::GetEmployeePhotoThumb(const Context& ctx, apigen::GetEmployeePhotoThumbRequestObject& request) {
  return parties::photoReply(servePartyPhoto(photoServices(srv_), ctx, employeePhoto(request.Id), photoRendition::thumbnail,
                         request.Params.IfNoneMatch));
}

apigen::Reply API::GetEmployeePhotoSource(const Context& ctx, apigen::GetEmployeePhotoSourceRequestObject& request) {
  return parties::photoReply(servePartyPhoto(photoServices(srv_), ctx, employeePhoto(request.Id), photoRendition::source,
                         request.Params.IfNoneMatch));
}

}  // namespace daze::staff
