// The session operations: whether the assistant can run, opening a session
// with the core, reading and stopping it, its transcript and its recording.
#include <memory>
#include <string>
#include <utility>

#include "data/blob/blob.h"
#include "data/blob/blobrows/blobrows.h"
#include "domains/voice/voice.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::voice {

using frame::answer;
using frame::reply;

namespace {

// The stored recording as the answer's body; closed by the writer.
class blobStream final : public http::ByteStream {
 public:
  // Takes over the reader, so the recording stays open for as long as the answer is being written
  // and is not tied to the handler's own scope.
  explicit blobStream(blob::Reader r) : r_(std::move(r)) {}
  Result<size_t> Read(char* buf, size_t n) override { return r_.Read(buf, n); }
  void Close() override { r_.Close(); }

 private:
  blob::Reader r_;
};

// The stored session; 404 when it is gone.
problem::OrProblem<voicestore::sql::VoiceSession> storedSession(frame::Frame& srv, const Context& ctx,
                                                                const std::string& id) {
  auto s = voicestore::SessionByID(ctx, *srv.DB, id);
  if (s) return std::move(*s);
  // NoRows gives a problem only when the error means a missing row. Any other database error falls
  // through to the internal answer and is not passed off as a 404.
  if (auto missing = problem::NoRows(s.error(), std::string(kSessionNotFound))) return *missing;
  return problem::Internal(s.error());
}

}  // namespace

apigen::Reply API::GetVoiceCapability(const Context&, apigen::GetVoiceCapabilityRequestObject&) {
  // A null core_ is how this API knows that the assistant cannot run. Creating and stopping test
  // the same pointer, while the stored session, transcript and audio can be read without it.
  return reply<apigen::GetVoiceCapability200JSONResponse>(apigen::VoiceCapability{.Available = core_ != nullptr});
}

apigen::Reply API::CreateVoiceSession(const Context& ctx, apigen::CreateVoiceSessionRequestObject& request) {
  const apigen::VoiceSessionInput& in = request.Body;
  // A request without a scope is treated as a protocol sitting. A missing sample rate is handed on
  // as 0.
  const std::string scope = in.Scope.value_or("protocol");
  const std::string employee = frame::currentEmployeeID(ctx);
  voiceagent::CreateInput create{.Scope = scope, .SampleRate = in.SampleRate.value_or(0)};
  if (scope == "time") {
    // Working hours belong to a person, so this scope insists on an employee. A protocol sitting
    // goes ahead without one and merely leaves ActorID unset.
    if (employee.empty()) return answer(problem::Forbidden("dictating working hours needs a signed-in employee"));
    if (in.WeekStart) {
      auto day = ParseDate(*in.WeekStart);
      // A text that does not parse and a parsed value that is not ok get the same answer, so
      // neither reaches the core as WeekStart.
      if (!day || !day->ok()) return answer(problem::Validation("weekStart must be a date (YYYY-MM-DD)"));
      create.WeekStart = *in.WeekStart;
    }
    create.ActorID = employee;
  } else if (scope == "protocol") {
    if (!in.ProjectId || !in.DocumentId) {
      return answer(problem::Validation("projectId and documentId are required for a protocol sitting"));
    }
    // Yields a problem when the sitting is refused and nothing when it may go on. It runs before
    // the core is called, so a refused document leaves no session behind.
    if (auto refused = requireOpenProtocolDocument(srv_, ctx, *in.DocumentId, *in.ProjectId)) {
      return answer(std::move(*refused));
    }
    create.ProjectID = *in.ProjectId;
    create.DocumentID = *in.DocumentId;
    if (!employee.empty()) create.ActorID = employee;
  } else {
    return answer(problem::Validation("scope must be protocol or time"));
  }
  // Tested after the input, so a faulty request gets its own validation answer even when the
  // assistant cannot run.
  if (!core_) return answer(unavailableProblem());

  auto handle = core_->Create(ctx, create);
  if (!handle) {
    // The core can exist and still be unable to take a session; the caller then gets the same
    // answer as when there is no core.
    if (Is(handle.error(), voiceagent::ErrUnavailable)) return answer(unavailableProblem());
    return answer(problem::Internal(handle.error()));
  }
  // The handle carries token, path and expiry, while the session in the answer comes from its
  // stored row, as in the other operations. A row missing right after creation is an internal
  // error here and not a 404.
  auto stored = voicestore::SessionByID(ctx, *srv_.DB, handle->Session.ID);
  if (!stored) return answer(problem::Internal(stored.error()));
  return reply<apigen::CreateVoiceSession201JSONResponse>(apigen::VoiceSessionHandle{
      .ExpiresAt = frame::instantFrom(handle->ExpiresAt),
      .Session = voiceSessionToAPI(*stored),
      .Token = handle->Token,
      .WsPath = handle->WSPath,
  });
}

apigen::Reply API::GetVoiceSession(const Context& ctx, apigen::GetVoiceSessionRequestObject& request) {
  auto s = storedSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  return reply<apigen::GetVoiceSession200JSONResponse>(voiceSessionToAPI(*s));
}

apigen::Reply API::StopVoiceSession(const Context& ctx, apigen::StopVoiceSessionRequestObject& request) {
  if (!core_) return answer(unavailableProblem());
  if (Error err = core_->Stop(ctx, request.Id)) return answer(problem::Internal(err));
  // Read after the stop, so the answer shows the session as the stop left it.
  auto stored = voicestore::SessionByID(ctx, *srv_.DB, request.Id);
  if (!stored) return answer(problem::Internal(stored.error()));
  return reply<apigen::StopVoiceSession200JSONResponse>(voiceSessionToAPI(*stored));
}

apigen::Reply API::GetVoiceTranscript(const Context& ctx, apigen::GetVoiceTranscriptRequestObject& request) {
  auto rows = voicestore::SessionSegments(ctx, *srv_.DB, request.Id);
  if (!rows) return answer(problem::Internal(rows.error()));
  std::vector<apigen::VoiceTranscriptSegment> items;
  items.reserve(rows->size());
  for (const voicestore::sql::VoiceTranscriptSegment& s : *rows) {
    items.push_back({.AudioEndMs = s.AudioEndMs,
                     .AudioStartMs = s.AudioStartMs,
                     .CreatedAt = frame::instantFrom(s.CreatedAt),
                     .Id = s.ID,
                     .Seq = s.Seq,
                     .Text = s.Text});
  }
  return reply<apigen::GetVoiceTranscript200JSONResponse>(apigen::VoiceTranscriptList{.Items = std::move(items)});
}

// Follows three steps, from the session to its blob row and from there to the stored object. Each
// can be missing by itself, and each miss is answered as not found, with a text that tells a
// recording not made yet from one no longer kept.
apigen::Reply API::GetVoiceSessionAudio(const Context& ctx, apigen::GetVoiceSessionAudioRequestObject& request) {
  auto s = storedSession(srv_, ctx, request.Id);
  if (!s.ok()) return answer(s.problem());
  if (!s->AudioBlobID) return answer(problem::NotFound("this session has no recording; it may still be running"));
  constexpr std::string_view kGone = "the recording is no longer stored";
  auto row = blobrows::RowByID(ctx, *srv_.DB, *s->AudioBlobID);
  if (!row) {
    if (auto missing = problem::NoRows(row.error(), std::string(kGone))) return answer(std::move(*missing));
    return answer(problem::Internal(row.error()));
  }
  // The object is opened by the content hash in the row, not by the blob id that the session
  // holds.
  auto object = srv_.Blobs.Open(ctx, row->Sha256);
  if (!object) {
    if (Is(object.error(), blob::ErrNotFound)) return answer(problem::NotFound(std::string(kGone)));
    return answer(problem::Internal(object.error()));
  }
  apigen::GetVoiceSessionAudio200AudiowavResponse r;
  // The open object moves into the response here and must not be used afterwards; the writer reads
  // and closes it once this method has returned.
  r.Body = std::make_unique<blobStream>(std::move(*object));
  // The length comes from the blob row, since the stream is not read here. It has to match the
  // bytes that the object delivers.
  r.ContentLength = row->SizeBytes;
  return r;
}

}  // namespace daze::voice
