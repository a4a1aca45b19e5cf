// The trial run: polling the control plane within limits, a copy reset or backed up
// and booted, its record kept, the program run on it, and promotion or discard.
#include <chrono>
#include <string>
#include <utility>

#include "base/core/text.h"
#include "domains/imports/importtrial/importtrial.h"

namespace daze::importtrial {
namespace {

// Zero and negative both count as unset: orDefault(0s, 3s) gives 3 s, while orDefault(10ms, 3s)
// stays at 10 ms.
Clock::duration orDefault(Clock::duration d, Clock::duration def) { return d > Clock::duration::zero() ? d : def; }

// Waits for the poll timer, the wait's own deadline or the caller's end.
// Nothing when polling goes on; the caller's error when it ended; else a
// new error with `timeout_text`.
Error pause(const Context& caller, const Context& wait, Clock::duration poll, const std::string& timeout_text) {
  // A false answer means the poll interval passed with the wait still open, so the caller may list
  // again.
  if (!wait.WaitFor(poll)) return {};
  // The wait is derived from the caller's context, so a cancelled caller ends both. Asking the
  // caller first keeps its own error from being reported as a timeout.
  if (Error e = caller.Err()) return e;
  return Error::New(timeout_text);
}

// A failing poll counts as the control plane's own failure only while
// neither context has ended.
bool contextEnded(const Context& caller, const Context& wait) { return caller.Done() || wait.Done(); }

// Polls the control plane's listing every `poll` until `decide` ends the
// wait with a value or an error, within `limit` of the caller's context. A
// failing listing ends it at once (with `stopped` before its text) unless
// one of the two contexts ended: the next pause reports that.
template <class T, class List, class Decide>
Result<T> awaitUntil(const Context& ctx, Clock::duration limit, Clock::duration poll, const std::string& timeout_text,
                     std::string_view stopped, List&& list, Decide&& decide) {
  // The limit is set on a child of ctx, so a caller whose own deadline comes sooner still ends the
  // wait early.
  auto [wait, cancel] = WithTimeout(ctx, limit);
  // The loop returns from several places; the guard calls cancel on each of them, so the timeout
  // context is released whichever way the wait ends.
  struct Cancel {
    CancelFunc& f;
    ~Cancel() { f(); }
  } release{cancel};
  for (;;) {
    // The first listing comes before the first pause, so a backup or copy that is already done is
    // returned without waiting one interval.
    auto got = list(wait);
    if (!got.ok()) {
      // The limit can also cut off a listing in flight, and that call then fails. Its error would
      // hide the timeout, so it is dropped here and pause names the real reason.
      if (!contextEnded(ctx, wait)) return Wrap(got.error(), stopped);
    } else {
      // There are three outcomes: an error ends the wait, a filled optional ends it with that
      // value, and an empty optional means keep polling.
      Result<std::optional<T>> decided = decide(*got);
      if (!decided.ok()) return decided.error();
      if (*decided) return std::move(**decided);
    }
    if (Error e = pause(ctx, wait, poll, timeout_text)) return e;
  }
}

// Applied to the answer of a reset or a boot, not to the polled listing: Run takes the token from
// that first answer alone and falls back on its address.
Error checkInstance(const controlplane::Instance& inst) {
  if (inst.token.empty()) return Error::New("the control plane booted a trial copy but handed over no token for it");
  if (inst.url.empty()) return Error::New("the control plane named no address for the trial copy");
  return {};
}

}  // namespace

// The timing is stored as given; zero fields are replaced by the defaults at each wait, not here.
Runner::Runner(std::shared_ptr<const ControlPlane> control, std::shared_ptr<const Store> store,
               std::shared_ptr<const httpclient::Client> http, Timing timing)
    : control_(std::move(control)), store_(std::move(store)), http_(std::move(http)), timing_(timing) {}

std::pair<importrun::Result, Error> Runner::Run(const Context& ctx, std::string_view import_id,
                                                std::string_view script) const {
  if (!control_ || !control_->Enabled()) return {{}, Error::New(std::string(kNoControlPlane))};
  auto recorded = store_->Trial(ctx, import_id);
  if (!recorded.ok()) return {{}, Wrap(recorded.error(), "the import could not be read")};
  auto prepared = prepare(ctx, *recorded);
  if (!prepared.ok()) return {{}, prepared.error()};
  // Saved before the wait for readiness: if the copy never gets ready, the session still names it,
  // so the next run can reset it and Discard can delete it.
  if (Error e = remember(ctx, import_id, *prepared)) return {{}, e};

  auto ready = awaitTrial(ctx, prepared->id);
  if (!ready.ok()) return {{}, ready.error()};
  controlplane::Instance inst = std::move(*ready);
  // The listing's token is never used: the boot or reset answer's is.
  inst.token = prepared->token;
  // The listing may leave the address out; the one from the boot or reset answer was already
  // checked to be non-empty.
  if (inst.url.empty()) inst.url = prepared->url;
  // Saved a second time because the listing may give another address or expiry than the first
  // answer; the session then holds the values the program runs with.
  if (Error e = remember(ctx, import_id, inst)) return {{}, e};

  auto files = store_->Files(ctx, import_id);
  if (!files.ok()) return {{}, Wrap(files.error(), "the uploaded files could not be listed")};

  std::shared_ptr<const httpclient::Client> http = http_;
  // A client made here lives in the local shared pointer, which must outlast the importrun::Run
  // call below because the input carries only a raw pointer to it.
  if (!http) {
    httpclient::Options o;
    o.timeout = kHTTPLimit;
    o.max_body = importrun::kMaxBodyBytes;
    http = std::make_shared<const httpclient::Client>(o);
  }
  importrun::Input in;
  in.script = std::string(script);
  in.files = std::make_shared<const FileSource>(store_, std::move(*files));
  in.base_url = inst.url;
  in.token = inst.token;
  in.http = http.get();
  in.timeout = kRunLimit;
  in.max_requests = kRunRequests;
  auto [res, err] = importrun::Run(ctx, std::move(in));
  // Only the message changes for a busy importer; the original error stays attached as the cause,
  // and the result is passed on in both cases.
  if (err && Is(err, importrun::ErrBusy)) return {std::move(res), Error::Wrapping(std::string(kBusy), {err})};
  return {std::move(res), std::move(err)};
}

Result<controlplane::Instance> Runner::prepare(const Context& ctx, const importtrial::Trial& recorded) const {
  if (!recorded.TenantID.empty()) {
    auto reset = control_->ResetInstance(ctx, recorded.TenantID, "");
    if (reset.ok()) {
      if (Error e = checkInstance(*reset)) return e;
      return reset;
    }
    // Only a 404 leads on to a fresh boot. After any other failure the copy may still exist, and
    // booting another would overwrite the one record that names it.
    if (controlplane::StatusOf(reset.error()) != 404) {
      return Wrap(reset.error(), "the trial copy of this import could not be reset");
    }
    // The control plane no longer knows the copy: boot a new one.
  }
  return boot(ctx);
}

Result<controlplane::Instance> Runner::boot(const Context& ctx) const {
  auto backup = control_->TakeBackup(ctx, "");
  if (!backup.ok()) return Wrap(backup.error(), "the backup an import starts from could not be taken");
  // A copy can be created only from a bootable backup, and TakeBackup's answer does not show that
  // yet, so the boot waits for the listing to say so.
  if (Error e = awaitBackup(ctx, backup->id)) return e;
  auto inst = control_->CreateInstanceFor(ctx, backup->id, "import", "");
  if (!inst.ok()) return Wrap(inst.error(), "the trial copy of this import could not be booted");
  if (Error e = checkInstance(*inst)) return e;
  return inst;
}

Error Runner::remember(const Context& ctx, std::string_view import_id, const controlplane::Instance& inst) const {
  // The expiry is parsed before anything is stored, so an unusable one fails the run and leaves
  // the earlier record as it was. An expiry of "soon" is reported as not an RFC 3339 instant, an
  // empty one as not given.
  std::optional<SysTime> at = ParseRFC3339(inst.expiresAt);
  if (!at) {
    Error why = inst.expiresAt.empty() ? Error::New("no expiry given")
                                       : Error::New("not an RFC 3339 instant: " + Quote(inst.expiresAt));
    return Wrap(why, "the trial copy of this import reports no usable expiry");
  }
  importtrial::Trial t{.TenantID = inst.id, .URL = inst.url, .ExpiresAt = *at};
  if (Error e = store_->SaveTrial(ctx, import_id, t)) {
    return Wrap(e, "the trial copy of this import could not be stored");
  }
  return {};
}

Error Runner::awaitBackup(const Context& ctx, const std::string& backup_id) const {
  const Clock::duration limit = orDefault(timing_.backup_limit, kBackupLimit);
  // The bool is only a marker that the wait succeeded; false is never produced, and "not yet" is
  // the empty optional.
  auto done = awaitUntil<bool>(
      ctx, limit, orDefault(timing_.poll, kPoll),
      "the backup an import starts from was not finished within " + FormatDuration(limit),
      "the control plane stopped answering while the backup ran",
      [&](const Context& wait) { return control_->Backups(wait); },
      [&](const std::vector<controlplane::Backup>& list) -> Result<std::optional<bool>> {
        for (const controlplane::Backup& b : list) {
          if (b.id != backup_id) continue;
          // Bootable is tested before the status, so a backup marked bootable ends the wait
          // whatever its status says.
          if (b.bootable) return std::optional<bool>(true);
          if (b.status == "failed") {
            return Errorf("the backup an import starts from failed: {}", b.error.empty() ? b.status : b.error);
          }
          break;
        }
        // Reached both when the backup is still running and when the listing does not contain it
        // yet; either way polling goes on until the limit.
        return std::optional<bool>();
      });
  return done.ok() ? Error() : done.error();
}

Result<controlplane::Instance> Runner::awaitTrial(const Context& ctx, const std::string& instance_id) const {
  const Clock::duration limit = orDefault(timing_.trial_limit, kTrialLimit);
  return awaitUntil<controlplane::Instance>(
      ctx, limit, orDefault(timing_.poll, kPoll),
      "the trial copy of this import was not ready within " + FormatDuration(limit),
      "the control plane stopped answering while the trial copy started",
      [&](const Context& wait) { return control_->Instances(wait); },
      [&](const std::vector<controlplane::Instance>& list) -> Result<std::optional<controlplane::Instance>> {
        for (const controlplane::Instance& in : list) {
          if (in.id != instance_id) continue;
          if (in.state == "ready") return std::optional<controlplane::Instance>(in);
          // A copy already expiring is refused like a failed one, since the program would lose it
          // while running. With state "failed" and no error text the message ends in "came up
          // failed: the control plane gave no reason".
          if (in.state == "failed" || in.state == "expiring") {
            return Errorf("the trial copy of this import came up {}: {}", in.state,
                          in.error.empty() ? "the control plane gave no reason" : in.error);
          }
          break;
        }
        // Any other state, or a copy not listed yet, is treated as still starting.
        return std::optional<controlplane::Instance>();
      });
}

Error Runner::Promote(const Context& ctx, std::string_view import_id) const {
  if (!control_ || !control_->Enabled()) return Error::New(std::string(kNoControlPlane));
  auto t = store_->Trial(ctx, import_id);
  if (!t.ok()) return Wrap(t.error(), "the import could not be read");
  if (t->TenantID.empty()) return Error::New(std::string(kNoTrial));
  // The record is cleared only after the promotion succeeded, so a failed promotion can be tried
  // again with the same copy.
  if (Error e = control_->PromoteInstance(ctx, t->TenantID, "")) {
    // The record is kept on a 404 too; the next Run then gets the same answer from its reset and
    // boots a new copy.
    if (controlplane::StatusOf(e) == 404) return Error::Wrapping(std::string(kTrialGone), {e});
    return Wrap(e, "the workspace could not be reloaded from the trial copy");
  }
  return forget(ctx, import_id);
}

Error Runner::Discard(const Context& ctx, std::string_view import_id) const {
  auto t = store_->Trial(ctx, import_id);
  if (!t.ok()) return Wrap(t.error(), "the import could not be read");
  if (!t->TenantID.empty()) {
    // The control plane is required only when a copy is recorded, so a session without one can be
    // discarded even where none is configured.
    if (!control_ || !control_->Enabled()) return Error::New(std::string(kNoControlPlane));
    if (Error e = control_->DeleteInstance(ctx, t->TenantID, "")) {
      // A 404 means the copy is already gone, which is the wanted outcome, so the record is
      // cleared as after a real deletion.
      if (controlplane::StatusOf(e) != 404) return Wrap(e, "the trial copy of this import could not be deleted");
    }
  }
  return forget(ctx, import_id);
}

Error Runner::forget(const Context& ctx, std::string_view import_id) const {
  // A default Trial has an empty tenant id, which Run, Promote and Discard all read as no copy
  // recorded.
  if (Error e = store_->SaveTrial(ctx, import_id, {})) {
    return Wrap(e, "the trial copy of this import could not be forgotten");
  }
  return {};
}

}  // namespace daze::importtrial
