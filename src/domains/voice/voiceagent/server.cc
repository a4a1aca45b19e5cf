// Sessions, undo and delete of actions.
#include <fmt/format.h>

#include "api/auth/auth.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "base/logging/logging.h"
#include "domains/voice/voiceagent/voiceagent.h"

namespace daze::voiceagent {

// Creates voice sessions, undoes and deletes their actions, and keeps the table through which an
// undone action reaches the session's browsers. Create stores a row with the status "recording"
// and returns the token for the socket in the handle. Undo marks the action, replays its inverse
// through a tool set built for that session, and takes the mark back if the replay fails; Delete
// goes through Undo when the action is undoable. The table sessions_ is guarded by mu_ and filled
// and emptied by attach and detach.
const Error ErrNotUndoable = Error::New("this action cannot be undone");
const Error ErrUnavailable = Error::New("the voice assistant is unavailable");

namespace {

// Putting an action back after a failed undo must not depend on the caller's
// context, which may be what ended the undo.
constexpr auto kRestoreLimit = std::chrono::seconds(30);

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

}  // namespace

bool Config::Configured() const { return !Trimmed(APIKey).empty() && Agent.has_value(); }

SessionRef RefOf(const sql::VoiceSession& s) {
  SessionRef r;
  r.ID = s.ID;
  r.Scope = s.Scope;
  // Absent ids become empty strings here, the reverse of what Create does when it stores them.
  r.ProjectID = s.ProjectID.value_or("");
  r.DocumentID = s.DocumentID.value_or("");
  if (s.WeekStart) r.WeekStart = FormatDate(*s.WeekStart);
  r.ActorID = s.CreatedByID;
  return r;
}

bool Undoable(const sql::VoiceAction& a) {
  if (a.Status != "applied" || !a.Inverse) return false;
  // The inverse is JSON text, so a missing one can also show as blank or as the literal null, with
  // or without white space around it.
  std::string inv = Trimmed(*a.Inverse);
  return !inv.empty() && inv != "null";
}

Server::Server(Config cfg, std::shared_ptr<Store> store, std::optional<blob::Store> blobs, ToolSetFactory factory)
    : cfg_(std::move(cfg)), store_(std::move(store)), blobs_(std::move(blobs)), factory_(std::move(factory)) {
  if (cfg_.TokenTTL <= std::chrono::nanoseconds::zero()) cfg_.TokenTTL = kDefaultTokenTTL;
}

std::unique_ptr<Server> New(Config cfg, std::shared_ptr<Store> store, std::optional<blob::Store> blobs,
                            ToolSetFactory factory) {
  return std::make_unique<Server>(std::move(cfg), std::move(store), std::move(blobs), std::move(factory));
}

Error Server::Allowed(const Context& ctx, std::string_view scope) const {
  if (!cfg_.Enabled) return {};
  return cfg_.Enabled(ctx, scope);
}

Result<Handle> Server::Create(const Context& ctx, const CreateInput& in) {
  if (!cfg_.Configured()) return ErrUnavailable;
  auto token = auth::randomToken(kTokenBytes);
  if (!token) return token.error();

  std::optional<Date> week;
  if (!in.WeekStart.empty()) {
    auto d = ParseDate(in.WeekStart);
    if (!d) return Errorf("invalid week start \"{}\"", in.WeekStart);
    week = Date(*d);
  }
  const SysTime now = Now();
  const SysTime expires = now + std::chrono::duration_cast<SysTime::duration>(cfg_.TokenTTL);
  std::string model = cfg_.AgentModel;
  // A blank setting falls back to the client's own model, so that the row names the one in use.
  if (Trimmed(model).empty() && cfg_.Agent) model = cfg_.Agent->config().Model;

  // Any scope but "time" is stored as "protocol", a sample rate of zero or less becomes 24000, and
  // empty ids become absent values.
  sql::InsertVoiceSessionParams p{
      .ID = ids::New(),
      .Scope = in.Scope == "time" ? "time" : "protocol",
      .ProjectID = in.ProjectID.empty() ? std::nullopt : std::optional(in.ProjectID),
      .DocumentID = in.DocumentID.empty() ? std::nullopt : std::optional(in.DocumentID),
      .WeekStart = week,
      .CreatedByID = in.ActorID && !in.ActorID->empty() ? in.ActorID : std::nullopt,
      .Status = "recording",
      .TokenHash = auth::hashToken(*token),
      .TokenExpiresAt = expires,
      .AudioSampleRate = in.SampleRate <= 0 ? kDefaultSampleRate : in.SampleRate,
      .TranscribeModel = std::string(kTranscribeModel),
      .AgentModel = model,
      .StartedAt = now,
      .CreatedAt = now,
  };
  auto row = store_->CreateSession(ctx, p);
  if (!row) return row.error();
  Handle h;
  // Must come before the next line, which moves the row away.
  h.Ref = RefOf(*row);
  h.Session = std::move(*row);
  // The row holds just the hash, so the handle is the caller's one chance to get the token.
  h.Token = std::move(*token);
  h.ExpiresAt = h.Session.TokenExpiresAt;
  h.WSPath = "/voice/" + h.Session.ID;
  return h;
}

Result<sql::VoiceAction> Server::Undo(const Context& ctx, const std::string& action_id, const std::string& by) {
  auto a = store_->Action(ctx, action_id);
  if (!a) return a.error();
  if (!Undoable(*a)) return ErrNotUndoable;

  // The tool set is made before the action is marked, so that nothing but
  // the replay itself can fail between marking and putting back.
  auto sess = store_->Session(ctx, a->SessionID);
  if (!sess) return sess.error();
  auto tools = factory_ ? factory_(ctx, RefOf(*sess)) : Result<std::shared_ptr<ToolSet>>(ErrNotUndoable);
  if (!tools) return tools.error();
  auto* undoer = dynamic_cast<Undoer*>(tools->get());
  if (!undoer) return ErrNotUndoable;

  // From here the action counts as undone. The store marks it once, so of two undos at the same
  // time the second fails here and the inverse is not replayed twice.
  auto marked = store_->MarkUndone(ctx, action_id, by);
  if (!marked) return marked.error();
  if (Error err = undoer->Undo(ctx, a->Tool, a->Request, *a->Inverse)) {
    auto [rctx, cancel] = WithTimeout(WithoutCancel(ctx), kRestoreLimit);
    Error rerr = store_->RestoreAction(rctx, action_id);
    cancel();
    if (rerr) {
      // Both errors are kept, since the action now stays marked as undone although its replay
      // failed.
      return Error::Wrapping(
          fmt::format("undo failed ({}) and the action could not be restored: {}", err.message(), rerr.message()),
          {err, rerr});
    }
    return err;
  }
  pushAction(*marked);
  return marked;
}

Error Server::Delete(const Context& ctx, const std::string& action_id) {
  auto a = store_->Action(ctx, action_id);
  if (!a) return a.error();
  if (Undoable(*a)) {
    auto undone = Undo(ctx, action_id, "user");
    // ErrNotUndoable does not stop the delete, for instance when another caller undid the action
    // after it was loaded. Any other failure keeps the row, and with it the inverse for another
    // try.
    if (!undone && !Is(undone.error(), ErrNotUndoable)) return undone.error();
  }
  return store_->DeleteAction(ctx, action_id);
}

void Server::attach(const std::shared_ptr<session>& s) {
  std::lock_guard lock(mu_);
  sessions_[s->ref().ID] = s;
}

void Server::detach(const std::string& id) {
  // Declared before the lock and so destroyed after it: if this is the last reference, the
  // session's destructor runs with mu_ released.
  std::shared_ptr<session> gone;
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  gone = std::move(it->second);
  sessions_.erase(it);
}

std::shared_ptr<session> Server::live(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void Server::pushAction(const sql::VoiceAction& a) const {
  // live returns its own reference, so push runs without mu_; for a session that is not live
  // nothing is sent.
  if (auto s = live(a.SessionID)) s->push(a);
}

}  // namespace daze::voiceagent
