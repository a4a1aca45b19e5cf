// Resolving a share link by id and secret hash to a visible item, the share
// pages with their public headers, and the preview card's limited, cached renders.
#include "domains/share/handler.h"

#include <chrono>
#include <mutex>

#include "api/web/web.h"
#include "base/core/errors.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "base/json/writer.h"
#include "base/logging/logging.h"
#include "config/orgsettings/orgsettings.h"
#include "data/blob/blob.h"
#include "data/dbx/handle.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/doccore/share_recipient.h"
#include "domains/protocols/protocolpeople/viewer.h"
#include "domains/protocols/protocolstore/block_share.h"
#include "domains/share/card.h"
#include "domains/share/sql/queries.h"

namespace daze::share {

namespace {

// The deadline renderCard puts on the context of one print. A card found in the cache never comes
// this far.
constexpr std::chrono::seconds kRenderTimeout{20};
constexpr std::chrono::seconds kRenderInterval{10};
constexpr int kRenderBurst = 5;

// Sends a short text answer with a closing newline. The content type is set first because headers
// leave with the status. The result of the write is dropped, since the status is already out and
// nothing else can be told to the client.
void plain(http::ResponseWriter& w, int status, std::string_view text) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

void notFound(http::ResponseWriter& w) { plain(w, 404, "404 page not found"); }

// The headers of every answer under "/share/".
void publicHeaders(http::ResponseWriter& w) {
  // The share paths carry the link's secret and the api answer a token, so no cache may keep them.
  // For the same reason no referrer is sent: the page's own URL could otherwise travel with a
  // request the page makes. The card image does not use these headers, because it is meant to be
  // cached.
  w.header().Set("Cache-Control", "no-store");
  w.header().Set("Referrer-Policy", "no-referrer");
  w.header().Set("X-Content-Type-Options", "nosniff");
}

// Hands an answer on with the public headers in force: a handler behind it
// (the web application's index page) cannot loosen them.
class publicWriter final : public http::ResponseWriter {
 public:
  explicit publicWriter(http::ResponseWriter& w) : w_(w) {}
  // Hands out the real headers, so the handler behind can still set others, such as its content
  // type. What it sets for the three public headers is overwritten by Seal.
  http::Headers& header() override { return w_.header(); }
  void WriteHeader(int status) override {
    // Sealing has to happen at the last moment before the status goes out: earlier, the inner
    // handler could still replace the values, and later they would no longer be sent.
    Seal();
    w_.WriteHeader(status);
  }
  Error Write(std::string_view data) override {
    // A handler may write a body without calling WriteHeader first; the headers then leave with
    // the first bytes, so this path seals too.
    Seal();
    return w_.Write(data);
  }
  Error Flush() override { return w_.Flush(); }
  void Abort() override { w_.Abort(); }

 private:
  void Seal() {
    if (sealed_) return;
    // After the first status or body byte the headers are gone, so setting them again for later
    // writes would do nothing.
    sealed_ = true;
    publicHeaders(w_);
  }
  http::ResponseWriter& w_;
  bool sealed_ = false;
};

// Accepts the 36-character text form with hex digits in either case; version and variant digits
// are not checked. lookupShare uses it to turn away a malformed id before any query runs.
bool isUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); i++) {
    const char c = s[i];
    // The dashes of the 8-4-4-4-12 form: the first follows 8 digits, the next stand at 8+1+4 = 13,
    // 18 and 23, which leaves 12 digits at 24 to 35.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      // The cast in the test above is needed because isxdigit is undefined for negative values,
      // which a plain char can hold for bytes above 127.
      return false;
    }
  }
  return true;
}

// A resolved link.
struct resolvedShare {
  // LinkID is the link's own row, BlockID names both the collaboration room and the block a
  // projection is stored in, and ItemID is what the item's context is read by.
  std::string LinkID, BlockID, ItemID;
  std::string DisplayName, FirmName, Heading;
  // Kept so that shareContext judges the entry for the same viewer the item was checked for.
  protocolvis::Viewer Viewer;
};

// Treats an empty text like a missing one, so that shareContext handles both the same way when it
// writes optional members.
std::optional<std::string> nonEmpty(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return s;
}

}  // namespace

cardRenderer PrinterRenderer(const printer::Printer& p) {
  return [&p](const Context& ctx, const printer::Job& job) -> Result<std::string> {
    DAZE_ASSIGN_OR_RETURN(printer::Print out, p.Print(ctx, job));
    return std::move(out.Bytes);
  };
}

// The state the route handlers share. Requests may run at the same time: the card cache is read
// and written under `mu`, while the pool, host and renderer are set up before the routes are
// registered and not replaced afterwards.
struct Handler::Impl {
  Impl(dbx::Pool& pool, cardRenderer r, std::string host, ratelimit::Clock clock)
      : db(&pool),
        q(pool),
        links(pool),
        renderer(std::move(r)),
        web(web::Handler()),
        publicHost(std::move(host)),
        renders(kRenderInterval, kRenderBurst, std::move(clock)) {}

  dbx::Pool* db;
  dbx::Handle q;
  sql::Queries links;  // the share page's own statements
  cardRenderer renderer;
  // Set when New was given no server, else null. It keeps the server that `collab` points to alive
  // as long as this object.
  std::unique_ptr<collab::Server> ownCollab;
  // Points at the caller's server, which must then outlive this object, or at ownCollab's. New
  // sets it before a route can run, so serveShareAPI uses it without a null check.
  collab::Server* collab = nullptr;
  http::Handler web;
  std::string publicHost;
  ratelimit::Limiter renders;
  std::shared_mutex mu;
  std::map<std::string, std::string> cache;  // guarded by mu

  std::string orgName(const Context& ctx) const { return orgsettings::FirmName(ctx, q); }

  // The configured public host, else the request's own host. A forwarded
  // host is never read: it would let any client choose the text of a card
  // that caches keep under the bare URL.
  std::string tagline(const http::Request& req) const {
    // With a configured host all requests share one tagline, so the card's cache key changes with
    // the firm name alone.
    if (!publicHost.empty()) return publicHost;
    return req.host;
  }

  // Passes a request through the link row, the recipient's view and the item's visibility, and
  // gives up at the first step that fails. A failed query ends in the same empty result as an
  // unknown link, so callers answer both with the same 404.
  std::optional<resolvedShare> lookupShare(const Context& ctx, const http::Request& req) {
    const std::string id(req.PathValue("id"));
    const std::string secret(req.PathValue("secret"));
    if (!isUUID(id) || secret.empty()) return std::nullopt;
    // The query gets the SHA-256 of the secret in hex, not the secret itself; id and hash must
    // belong to the same link.
    auto row = links.GetPublicBlockShare(ctx, {.ID = id, .SecretHash = blob::Sha256Hex(secret)});
    if (!row.ok()) return std::nullopt;
    auto viewer = protocolpeople::ShareViewer(ctx, q, row->ProjectID, row->CompanyID, row->ContactID);
    if (viewer.Err) return std::nullopt;
    // Asked anew on every request: once the item is no longer visible to the recipient, the link
    // stops resolving even though its row is still found.
    auto visible = protocolpeople::ItemVisibleTo(ctx, q, row->ItemID, viewer.Viewer);
    if (!visible.ok() || !*visible) return std::nullopt;
    return resolvedShare{
        .LinkID = row->ID,
        .BlockID = row->BlockID,
        .ItemID = row->ItemID,
        .DisplayName = doccore::ShareRecipientName(ctx, q, row->RecipientType, row->ContactID, row->CompanyID,
                                                   row->DisplayNameFallback),
        .FirmName = orgName(ctx),
        .Heading = row->Heading,
        .Viewer = std::move(viewer.Viewer)};
  }

  void serveEditor(http::ResponseWriter& w, http::Request& req) {
    publicHeaders(w);
    // Set before the lookup, so the 404 carries it as well. Scripts have no rule of their own and
    // fall back to default-src, which means own files and no inline code; connect-src also admits
    // the web sockets.
    w.header().Set("Content-Security-Policy",
                   "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; "
                   "style-src 'self' 'unsafe-inline'");
    // The resolved share is just a gate here. Nothing of it goes to the web application, and the
    // link's data is served by the api route.
    if (!lookupShare(req.ctx, req)) return notFound(w);
    publicWriter pw(w);
    web(pw, req);
  }

  // The item's context as the link's recipient may see it; none without a
  // row.
  Result<std::optional<std::string>> shareContext(const Context& ctx, const resolvedShare& s) {
    auto row = links.GetShareItemContext(ctx, s.ItemID);
    if (!row.ok()) {
      // A missing row is no failure: serveShareAPI then leaves "item" out without a warning, while
      // other errors are logged there.
      if (Is(row.error(), ErrNoRows)) return std::optional<std::string>();
      return row.error();
    }
    // Whether the recipient may see the entry behind the item, which is a separate question from
    // seeing the item. It stays false without an entry and decides over the series title, the last
    // meeting and the responsibles.
    bool entry = false;
    std::vector<sql::ListShareEntryResponsiblesRow> responsibles;
    if (!row->EntryID.empty()) {
      DAZE_ASSIGN_OR_RETURN(entry, protocolpeople::EntryVisibleTo(ctx, q, row->EntryID, s.Viewer));
      if (entry) {
        // Read after the visibility check, so for a hidden entry the list stays empty and the
        // "responsibles" member is not written at all.
        DAZE_ASSIGN_OR_RETURN(responsibles, links.ListShareEntryResponsibles(ctx, row->EntryID));
      }
    }
    std::string out;
    json::Writer j(&out);
    j.BeginObject();
    j.OptionalField("projectNumber", nonEmpty(row->ProjectNumber));
    j.OptionalField("projectName", nonEmpty(row->ProjectName));
    if (entry) j.OptionalField("seriesTitle", nonEmpty(row->SeriesTitle));
    j.OptionalField("itemNo", nonEmpty(row->ItemNo));
    j.OptionalField("title", nonEmpty(row->Title));
    if (!row->Status.empty()) j.Field("status", row->Status);
    j.OptionalField("trade", nonEmpty(row->Trade));
    if (entry && row->LastMeeting) j.Field("lastMeeting", FormatDate(*row->LastMeeting));
    if (!responsibles.empty()) {
      j.Key("responsibles").BeginArray();
      for (const sql::ListShareEntryResponsiblesRow& r : responsibles) {
        j.BeginObject().Field("name", r.Name).Field("isAction", r.Mode == "action");
        if (r.DueDate) j.Field("dueDate", FormatDate(*r.DueDate));
        j.EndObject();
      }
      j.EndArray();
    }
    j.EndObject();
    return std::optional<std::string>(std::move(out));
  }

  void serveShareAPI(http::ResponseWriter& w, http::Request& req) {
    publicHeaders(w);
    auto s = lookupShare(req.ctx, req);
    if (!s) return notFound(w);
    // The token is bound to the block's room and to the link. EmployeeID stays empty because the
    // holder comes through a link and not as an employee. Without a token the page cannot
    // collaborate, so a failure here ends the request, unlike a failed item context below.
    auto minted = collab->Mint(req.ctx, {.room = {.BlockID = s->BlockID},
                                         .DisplayName = s->DisplayName,
                                         .ShareID = s->LinkID,
                                         .EmployeeID = ""});
    if (!minted.ok()) return plain(w, 500, "collaboration unavailable");
    w.header().Set("Content-Type", "application/json");
    auto item = shareContext(req.ctx, *s);
    if (!item.ok()) logging::Warn("share: item context unavailable", {logging::Err(item.error())});
    std::string out;
    json::Writer j(&out);
    j.BeginObject()
        .Field("displayName", s->DisplayName)
        .Field("expiresAt", FormatRFC3339Nano(minted->ExpiresAt))
        .Field("firmName", s->FirmName)
        .Field("heading", s->Heading);
    // The context is already encoded JSON and goes in as it is; written as a text field it would
    // arrive as a quoted string. A failed read and a missing row both skip the member.
    if (item.ok() && *item) j.Key("item").Raw(**item);
    j.Field("room", s->BlockID).Field("token", minted->Token).EndObject();
    out.push_back('\n');
    w.WriteHeader(200);
    (void)w.Write(out);
  }

  void updateProjection(http::ResponseWriter& w, http::Request& req) {
    publicHeaders(w);
    auto s = lookupShare(req.ctx, req);
    if (!s) return notFound(w);
    // Read after the link is resolved, so an unknown link is answered without taking in the body.
    auto body = req.body.ReadAll(kProjectionLimit);
    if (!body.ok()) return plain(w, 400, "invalid body");
    auto doc = json::Parse(*body);
    if (!doc.ok() || !doc->is_object()) return plain(w, 400, "invalid body");
    // Takes the "block" member alone and encodes it again; other members of the body have no
    // effect.
    auto block = json::Encode(doc->Get("block"));
    if (!block.ok()) return plain(w, 400, "invalid projection");
    const doccore::DocumentBlockService blocks(*db);
    // The block to update comes from the link and not from the body, so a request cannot name a
    // different one.
    if (Error err = blocks.UpdateProjection(req.ctx, s->BlockID, *block)) return plain(w, 400, "invalid projection");
    (void)protocolstore::touchBlockShare(req.ctx, *db, s->LinkID, Now());
    // The touch of the link does not change the answer if it fails, because the projection is
    // already stored by then.
    w.WriteHeader(204);
  }

  void servePNG(http::ResponseWriter& w, http::Request& req, Handler& h) {
    auto png = h.renderCard(req.ctx, orgName(req.ctx), tagline(req));
    if (!png.ok()) {
      // The payload tells a spent budget from a failed print: the first is an expected 429 with a
      // time to retry, the second is logged and answered with 500.
      if (const budgetSpent* spent = As<budgetSpent>(png.error())) {
        // Retry-After takes whole seconds, so the wait is rounded up: 3.2 s becomes 4, where 3
        // would send the client back too early. A wait of zero is lifted to 1.
        const auto secs = std::chrono::ceil<std::chrono::seconds>(spent->Wait).count();
        w.header().Set("Retry-After", std::to_string(secs < 1 ? 1 : secs));
        return plain(w, 429, "preview unavailable");
      }
      logging::Error("share: render card", {logging::Err(png.error())});
      return plain(w, 500, "preview unavailable");
    }
    w.header().Set("Content-Type", "image/png");
    // Set on the success path alone, so refusals and errors do not get it. After a change of the
    // firm name a cache may show the old card for up to five minutes.
    w.header().Set("Cache-Control", "public, max-age=300");
    w.header().Set("Content-Length", std::to_string(png->size()));
    w.WriteHeader(200);
    (void)w.Write(*png);
  }
};

Handler::Handler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here and not in the header because unique_ptr needs the complete Impl to destroy it.
Handler::~Handler() = default;

std::unique_ptr<Handler> Handler::New(dbx::Pool& pool, cardRenderer renderer, std::string_view public_host,
                                      collab::Server* collab, ratelimit::Clock clock) {
  // The host is trimmed, so a setting of blanks counts as empty and the tagline falls back to the
  // request's host.
  auto impl = std::make_unique<Impl>(pool, std::move(renderer), std::string(TrimSpace(public_host)), std::move(clock));
  if (collab) {
    impl->collab = collab;
  } else {
    impl->ownCollab = collab::Server::New(pool);
    impl->collab = impl->ownCollab.get();
  }
  // make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<Handler>(new Handler(std::move(impl)));
}

void Handler::RegisterReadOnly(router::Router& r) {
  // The routes keep this raw pointer and `this`, so the handler must outlive the router's use of
  // them.
  Impl* i = impl_.get();
  r.MustHandle("GET /og-preview.png", [this, i](http::ResponseWriter& w, http::Request& req) { i->servePNG(w, req, *this); });
  r.MustHandle("GET /share/{id}/{secret}", [i](http::ResponseWriter& w, http::Request& req) { i->serveEditor(w, req); });
  r.MustHandle("GET /share/{id}/{secret}/api",
               [i](http::ResponseWriter& w, http::Request& req) { i->serveShareAPI(w, req); });
}

void Handler::Register(router::Router& r) {
  // Includes the read-only routes, so a router gets one of the two calls; both would register the
  // same patterns twice.
  RegisterReadOnly(r);
  Impl* i = impl_.get();
  r.MustHandle("PUT /share/{id}/{secret}/projection",
               [i](http::ResponseWriter& w, http::Request& req) { i->updateProjection(w, req); });
}

// Looks in the cache, then asks the render budget, prints without holding a lock and stores the
// result. Two requests that miss the same card at the same time both print it, and the later one
// replaces the earlier entry.
Result<std::string> Handler::renderCard(const Context& ctx, const std::string& name, const std::string& tagline) {
  std::string key = name;
  // The separator keeps different pairs apart: without it "ab" with "c" and "a" with "bc" would
  // share the key "abc" and one would get the other's card.
  key.push_back('\0');
  key += tagline;
  {
    // Many readers may look at once. The card is copied into the result while the lock is held,
    // and the block ends before the print, which would otherwise hold up every writer.
    std::shared_lock lock(impl_->mu);
    if (auto it = impl_->cache.find(key); it != impl_->cache.end()) return it->second;
  }
  // One fixed key makes all cards draw on the same budget. Cached cards have returned above and
  // cost nothing.
  auto [wait, allowed] = impl_->renders.Allow("-");
  if (!allowed) return Error::WithPayload("share: render budget spent", budgetSpent{wait});
  auto [bounded, cancel] = WithTimeout(ctx, kRenderTimeout);
  DAZE_ASSIGN_OR_RETURN(printer::Job job, cardJob(card(name, tagline)));
  auto png = impl_->renderer(bounded, job);
  cancel();
  // A failed print is not cached, so the next request tries again and needs a new allowance.
  if (!png.ok()) return png.error();
  std::unique_lock lock(impl_->mu);
  // Checked before the insert, so the map never grows past the limit: with 64 cards stored, the
  // next one clears them and is then the single entry.
  if (impl_->cache.size() >= kCardCacheSize) impl_->cache.clear();
  // Copied into the cache before the bytes are moved out to the caller; the other way round, an
  // emptied string could be cached.
  impl_->cache[key] = *png;
  return std::move(*png);
}

}  // namespace daze::share
