// The photos of companies and contacts: upload, reframe, delete and the
// three reads, each answered with the record read again after a change.
#include <functional>

#include "data/dbx/handle.h"
#include "domains/parties/parties.h"
#include "domains/parties/partyphoto/partyphoto.h"
#include "domains/parties/photos.h"
#include "domains/parties/api_records.h"
#include "frame/helpers.h"
#include "frame/images.h"
#include "frame/answers.h"
#include "net/http/respond.h"

namespace daze::parties {

using namespace partyphoto;  // the photo routines of parties and employees

namespace {

// The photo routines' services: the frame's, its transactions named after
// the operation.
partyphoto::Services photoServices(frame::Frame& s) {
  // The inTx lambda keeps a reference to the frame, so the Services value must not outlive s. The
  // pointer s.DB is dereferenced here, so it has to be set before any photo operation runs. Each
  // operation builds its own Services value for one call.
  return {.Q = s.Q, .Blobs = s.Blobs, .DB = *s.DB, .inTx = [&s](const Context& ctx, const std::function<Error(const dbx::Handle&, searchindex::Indexer&)>& fn) {
            return s.withTx(ctx, fn);
          }};
}

// The record answered after an upload or a reframe, read again.
template <class Response>
apigen::Reply contactAnswer(frame::Frame& s, const Context& ctx, const std::string& id) {
  // This reads through the frame's database handle, after the photo routine has returned without a
  // refusal, so it is not part of that routine's transaction. If the contact can no longer be
  // found by then, the caller gets the problem instead of the record, although the photo change
  // went through.
  auto row_or = frame::getOrProblem(ctx, dbx::Bind<partyrecords::GetContact>(*s.DB), id, kContactNotFound);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  return frame::reply<Response>(contactToAPI(row));
}

// Works like contactAnswer, for companies. The Response parameter selects the 200 type of the
// calling operation, so upload and reframe share one body and differ just in the type they name.
template <class Response>
apigen::Reply companyAnswer(frame::Frame& s, const Context& ctx, const std::string& id) {
  auto row_or = frame::getOrProblem(ctx, dbx::Bind<partyrecords::GetCompany>(*s.DB), id, kCompanyNotFound);
  if (!row_or.ok()) return frame::answer(std::move(row_or).problem());
  auto& row = *row_or;
  return frame::reply<Response>(companyToAPI(row));
}

// The answer of the nine photo reads: the picture, not modified, or a
// problem.
class photoResponse final : public apigen::Response {
 public:
  // Writing moves the body stream out of this member, so a response can deliver its picture once.
  blobrows::servedImage image;
  std::string cacheControl;
  problem::Problem problem;
  // Decides which members count: when true, problem is filled and image and cacheControl keep
  // their defaults; when false, it is the other way round.
  bool failed = false;

  Error Visit(http::ResponseWriter& w) override { return write(w); }
  // Compares the operation name with a fixed list. A further photo read that answers through
  // photoReply has to be added to that list, or this returns false for it.
  bool Serves(std::string_view operation) const override {
    static constexpr std::string_view kReads[] = {
        "GetContactPhoto",  "GetContactPhotoThumb",  "GetContactPhotoSource",
        "GetCompanyPhoto",  "GetCompanyPhotoThumb",  "GetCompanyPhotoSource",
        "GetEmployeePhoto", "GetEmployeePhotoThumb", "GetEmployeePhotoSource"};
    for (std::string_view op : kReads) {
      if (op == operation) return true;
    }
    return false;
  }
  std::string_view TypeName() const override { return "photoResponse"; }

 private:
  Error write(http::ResponseWriter& w) {
    // The order of the branches matters: after a failure the image is empty and must not be looked
    // at, and a not modified answer has to leave before the body is used.
    if (failed) return problem::WriteProblem(w, problem);
    if (image.notModified) {
      // The not modified answer carries the same cache rule and ETag as the full one, so the
      // client can go on revalidating the copy it holds.
      http::WriteNotModified(w, cacheControl, image.etag);
      return {};
    }
    // Every rendition is declared as JPEG, the source included. The nosniff header tells browsers
    // to keep to that declared type instead of guessing one from the bytes.
    http::FileResponse f{.content_type = "image/jpeg",
                         .body = std::move(image.body),
                         .headers = {{"Cache-Control", cacheControl},
                                     {"ETag", image.etag},
                                     {"X-Content-Type-Options", "nosniff"}},
                         .content_length = image.size};
    // A null body is replaced by an empty stream, so WriteFile is handed a stream in every case.
    // The content length still comes from image.size.
    if (!f.body) f.body = std::make_unique<http::StringStream>("");
    return http::WriteFile(w, f);
  }
};

}  // namespace

// Turns the outcome of servePartyPhoto into one response object for success and failure alike.
// Nothing is written here: the problem or the picture is held until Visit is called with the
// writer.
apigen::Reply photoReply(problem::OrProblem<partyphoto::ServedPhoto> served) {
  photoResponse r;
  // The failure branch returns early because served may be dereferenced just when it holds a
  // photo. The lines after it move the image and cache rule out, which is fine since served was
  // taken by value.
  if (!served.ok()) {
    r.problem = served.problem();
    r.failed = true;
    return r;
  }
  r.image = std::move(served->Image);
  r.cacheControl = std::move(served->CacheControl);
  return r;
}

// ---------------------------------------------------------------------------
// Contacts

apigen::Reply API::UpdateContactPhoto(const Context& ctx, apigen::UpdateContactPhotoRequestObject& request) {
  // The body is passed as a callback, so storePartyPhoto decides when the image part is read. The
  // lambda borrows request and must therefore be called before this method returns. A refusal that
  // tests true holds the problem, and then no record is read.
  if (problem::Refusal r = storePartyPhoto(photoServices(srv_), ctx, contactPhoto(request.Id),
                                           [&] { return frame::readImagePart(request.Body); })) {
    return frame::answer(*r);
  }
  return contactAnswer<apigen::UpdateContactPhoto200JSONResponse>(srv_, ctx, request.Id);
}

apigen::Reply API::UpdateContactPhotoCrop(const Context& ctx, apigen::UpdateContactPhotoCropRequestObject& request) {
  // The square is passed on as the client sent it, because photoCropOf copies the three numbers
  // without checking them. Any limits on them have to be enforced behind reframePartyPhoto.
  if (problem::Refusal r =
          reframePartyPhoto(photoServices(srv_), ctx, contactPhoto(request.Id), photoCropOf(request.Body))) {
    return frame::answer(*r);
  }
  return contactAnswer<apigen::UpdateContactPhotoCrop200JSONResponse>(srv_, ctx, request.Id);
}

apigen::Reply API::DeleteContactPhoto(const Context& ctx, apigen::DeleteContactPhotoRequestObject& request) {
  // No record is read again here: the outcome of clearPartyPhoto is combined directly with the
  // bodiless 204 response.
  return frame::emptyOr(clearPartyPhoto(photoServices(srv_), ctx, contactPhoto(request.Id)),
                           apigen::DeleteContactPhoto204Response{});
}

apigen::Reply API::GetContactPhoto(const Context& ctx, apigen::GetContactPhotoRequestObject& request) {
  // The If-None-Match value travels into servePartyPhoto, and the result of the comparison comes
  // back as image.notModified, which photoResponse turns into the short answer.
  return photoReply(servePartyPhoto(photoServices(srv_), ctx, contactPhoto(request.Id), photoRendition::photo,
                         request.Params.IfNoneMatch));
}

apigen::Reply API::GetContactPhotoThumb(const Context& ctx, apigen::GetContactPhotoThumbRequestObject& request) {
  // Differs from GetContactPhoto in the rendition alone, so the cache and error handling stay the
  // same for both.
  return photoReply(servePartyPhoto(photoServices(srv_), ctx, contactPhoto(request.Id), photoRendition::thumbnail,
                         request.Params.IfNoneMatch));
}

apigen::Reply API::GetContactPhotoSource(const Context& ctx, apigen::GetContactPhotoSourceRequestObject& request) {
  return photoReply(servePartyPhoto(photoServices(srv_), ctx, contactPhoto(request.Id), photoRendition::source,
                         request.Params.IfNoneMatch));
}

// ---------------------------------------------------------------------------
// Companies

apigen::Reply API::UpdateCompanyPhoto(const Context& ctx, apigen::UpdateCompanyPhotoRequestObject& request) {
  // Same path as the contact upload. The target built by companyPhoto is what tells the shared
  // routine whose photo it stores.
  if (problem::Refusal r = storePartyPhoto(photoServices(srv_), ctx, companyPhoto(request.Id),
                                           [&] { return frame::readImagePart(request.Body); })) {
    return frame::answer(*r);
  }
  return companyAnswer<apigen::UpdateCompanyPhoto200JSONResponse>(srv_, ctx, request.Id);
}

apigen::Reply API::UpdateCompanyPhotoCrop(const Context& ctx, apigen::UpdateCompanyPhotoCropRequestObject& request) {
  // A refusal ends the request before companyAnswer, so the record is answered just for a reframe
  // that was accepted.
  if (problem::Refusal r =
          reframePartyPhoto(photoServices(srv_), ctx, companyPhoto(request.Id), photoCropOf(request.Body))) {
    return frame::answer(*r);
  }
  return companyAnswer<apigen::UpdateCompanyPhotoCrop200JSONResponse>(srv_, ctx, request.Id);
}

apigen::Reply API::DeleteCompanyPhoto(const Context& ctx, apigen::DeleteCompanyPhotoRequestObject& request) {
  return frame::emptyOr(clearPartyPhoto(photoServices(srv_), ctx, companyPhoto(request.Id)),
                           apigen::DeleteCompanyPhoto204Response{});
}

apigen::Reply API::GetCompanyPhoto(const Context& ctx, apigen::GetCompanyPhotoRequestObject& request) {
  // A company photo takes the same route as a contact photo: target, rendition and the client's
  // ETag go in, and photoReply wraps what comes out.
  return photoReply(servePartyPhoto(photoServices(srv_), ctx, companyPhoto(request.Id), photoRendition::photo,
                         request.Params.IfNoneMatch));
}

apigen::Reply API::GetCompanyPhotoThumb(const Context& ctx, apigen::GetCompanyPhotoThumbRequestObject& request) {
  return photoReply(servePartyPhoto(photoServices(srv_), ctx, companyPhoto(request.Id), photoRendition::thumbnail,
                         request.Params.IfNoneMatch));
}

apigen::Reply API::GetCompanyPhotoSource(const Context& ctx, apigen::GetCompanyPhotoSourceRequestObject& request) {
  return photoReply(servePartyPhoto(photoServices(srv_), ctx, companyPhoto(request.Id), photoRendition::source,
                         request.Params.IfNoneMatch));
}

}  // namespace daze::parties
