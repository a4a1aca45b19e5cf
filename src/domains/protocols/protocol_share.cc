// Share links of protocol item bodies: create, list and revoke the links
// through which an outside recipient edits one item's body, and the closing
// of an item's editing rooms once its audience changed or it was finished.
//
// A link's token is a bearer credential that grants editing: only its
// SHA-256 is looked up, and the token itself is kept sealed with the
// credential key so that the list can show the URL again; without a key it
// is not kept at all (only the creation answer carries the URL).
#include "domains/protocols/protocols.h"

#include <openssl/rand.h>

#include "base/core/base64.h"
#include "base/core/errors.h"
#include "base/ids/ids.h"
#include "base/logging/logging.h"
#include "data/blob/blob.h"
#include "data/dbx/handle.h"
#include "data/secretbox/secretbox.h"
#include "directory/partyrecords/addressees.h"
#include "domains/collab/server.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/documents/doccore/share_recipient.h"
#include "domains/projects/projectstore/projectstore.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolstore/block_share.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "frame/validation.h"

namespace daze::protocols {

namespace {

// Given both for a malformed block id and for a block that belongs to no item, so the two cases
// look alike to the client.
constexpr std::string_view kNotAnItemBody = "only the body of an item can be shared";
constexpr std::string_view kShareNotFound = "share not found";

// The box of the credential key; unconfigured (every use fails) without a
// usable key.
secretbox::Box shareBox(const processconfig::Config& cfg) {
  auto box = secretbox::Box::FromString(cfg.security.secret_key);
  return box.ok() ? *box : secretbox::Box();
}

// Builds a path without scheme or host, id first and token second. Creation and list both use it,
// so a link shown again later has the same form as the one first handed out.
std::string shareURL(std::string_view id, std::string_view token) {
  return "/share/" + std::string(id) + "/" + std::string(token);
}

// Keeps an unset time as null in the answer. LastActivityAt and RevokedAt use it, where null means
// that it has not happened yet.
std::optional<std::string> instantOrNull(const std::optional<SysTime>& t) {
  if (!t) return std::nullopt;
  return FormatRFC3339Nano(*t);
}

// The checked recipient of a new link. At most one of the two ids is set, and neither for a custom
// recipient. Fallback holds the name as it was at creation and is stored with the link.
struct recipient {
  std::optional<std::string> ContactID, CompanyID;
  std::string Fallback;
};

}  // namespace

// Who may manage the links of a block: the item's project and whether the
// item is live, or the refusal.
problem::OrProblem<protocolstore::sql::GetSharedBlockItemRow> API::requireBlockShareAccess(
    const Context& ctx, const std::string& block_id) {
  // Checked before the query, so a malformed id is answered as not found, not as a database error.
  if (!frame::isUUID(block_id)) return problem::NotFound(std::string(kNotAnItemBody));
  auto item = protocolstore::SharedBlockItem(ctx, *srv_.DB, block_id);
  if (!item.ok()) {
    if (Is(item.error(), ErrNoRows)) return problem::NotFound(std::string(kNotAnItemBody));
    return problem::Internal(item.error());
  }
  // Write permission on projects is enough by itself and spares the manager lookup. Everyone else
  // has to be the manager of the item's project.
  if (frame::can(ctx, "projects", auth::kWrite)) return std::move(*item);
  auto manager = projectstore::ProjectManagerID(ctx, srv_.Q.db(), item->ProjectID);
  if (!manager.ok()) return problem::Internal(manager.error());
  const std::string employee = frame::currentEmployeeID(ctx);
  // Two absences are ruled out before the comparison: a caller without an employee id, and a
  // project without a manager. The outer dereference opens the query result, the inner one the
  // optional manager id.
  if (!employee.empty() && *manager && **manager == employee) return std::move(*item);
  return problem::Forbidden("only administrators and the project manager may manage block shares");
}

apigen::Reply API::CreateDocumentBlockShare(const Context& ctx,
                                               apigen::CreateDocumentBlockShareRequestObject& request) {
  // Access is settled before the body of the request is looked at, so a caller without the right
  // learns nothing about companies or contacts from the validation answers below.
  auto access = requireBlockShareAccess(ctx, request.BlockId);
  if (!access.ok()) return frame::answer(access.problem());
  // Checked for creation alone. Listing and revoking go through the same access check but ignore
  // Live, so the links of a finished item can still be seen and withdrawn.
  if (!access->Live) return frame::answer(problem::Conflict("reopen the item before sharing it"));

  const apigen::DocumentBlockShareInput& in = request.Body;
  const std::string& type = in.RecipientType;
  recipient to;
  if (type == "custom") {
    // Kept in a named local because TrimSpace returns a view into it; trimming a temporary would
    // leave the view dangling.
    const std::string given = in.DisplayName.value_or("");
    const std::string_view name = TrimSpace(given);
    // A name of nothing but spaces trims to empty and is refused, and so is a custom share that
    // also names a company or contact. "  Site office " is accepted and stored as "Site office".
    if (in.CompanyId || in.ContactId || name.empty()) {
      return frame::answer(problem::Validation("displayName is required for a custom share"));
    }
    to.Fallback = std::string(name);
  } else if (type == "company") {
    // The id must match the type, and the other id must be absent; a request with both is refused,
    // not resolved in favour of one.
    if (!in.CompanyId || in.ContactId)
      return frame::answer(problem::Validation("companyId is required for a company share"));
    // An id that is no UUID names no company.
    auto name = frame::isUUID(*in.CompanyId) ? partyrecords::companyDisplayName(ctx, srv_.Q.db(), *in.CompanyId)
                                                : Result<frame::nullText>(ErrNoRows);
    // The lookup gives ErrNoRows both for an id that is no UUID and for an unknown company, and
    // the client gets a validation answer for either. Other errors are internal.
    if (!name.ok()) {
      if (Is(name.error(), ErrNoRows)) return frame::answer(problem::Validation("company not found"));
      return frame::answer(problem::Internal(name.error()));
    }
    to.CompanyID = in.CompanyId;
    // A company can exist without a display name; the stored fallback is then empty.
    to.Fallback = name->value_or("");
  } else if (type == "contact") {
    if (!in.ContactId || in.CompanyId)
      return frame::answer(problem::Validation("contactId is required for a contact share"));
    // Same pattern as for a company, but the contact lookup yields a plain string, so there is no
    // missing name to replace.
    auto name = frame::isUUID(*in.ContactId) ? partyrecords::contactDisplayName(ctx, srv_.Q.db(), *in.ContactId)
                                                : Result<std::string>(ErrNoRows);
    if (!name.ok()) {
      if (Is(name.error(), ErrNoRows)) return frame::answer(problem::Validation("contact not found"));
      return frame::answer(problem::Internal(name.error()));
    }
    to.ContactID = in.ContactId;
    to.Fallback = std::move(*name);
  } else {
    return frame::answer(problem::Validation("invalid recipientType"));
  }

  // 32 random bytes are 256 bits. In unpadded URL base64 at 6 bits a character they make a token
  // of 43 characters, which fits into a path without escaping.
  std::string random(32, '\0');
  // RAND_bytes returns 1 on success. Any other result ends the request here, before a row exists,
  // so the zero-filled buffer cannot become a token.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(random.size())) != 1) {
    return frame::answer(problem::Internal(Error::New("share: random source failed")));
  }
  const std::string token = base64::EncodeRawURL(random);
  // Stays empty without a usable key. The link is still created and works by its hash, but the
  // list has no URL to show for it.
  std::optional<std::string> sealed;
  if (secretbox::Box box = shareBox(srv_.cfg()); box.configured()) {
    auto s = box.Encrypt(token);
    // With a key configured, a failed encryption refuses the request; going on would create a link
    // whose URL is silently missing from the list.
    if (!s.ok()) return frame::answer(problem::Internal(s.error()));
    sealed = std::move(*s);
  }
  // The hash is taken over the encoded 43-character token, not over the 32 raw bytes, so a lookup
  // has to hash the text exactly as it stands in the URL. The row is built before the transaction
  // so that the answer can reuse its id and time.
  const protocolstore::sql::InsertDocumentBlockShareParams row{.ID = ids::New(),
                                                               .BlockID = request.BlockId,
                                                               .SecretHash = blob::Sha256Hex(token),
                                                               .Secret = sealed,
                                                               .RecipientType = type,
                                                               .ContactID = to.ContactID,
                                                               .CompanyID = to.CompanyID,
                                                               .DisplayNameFallback = to.Fallback,
                                                               .CreatedByID = frame::nullCurrentEmployee(ctx),
                                                               .CreatedAt = Now()};
  Error err = srv_.withTx(ctx, [&](const dbx::Handle& q, searchindex::Indexer&) {
    return protocolstore::InsertBlockShare(ctx, q.db(), row);
  });
  if (err) return frame::answer(problem::Internal(err));
  // Answered from the row just written and the token still in memory, with no second read. The
  // display name goes through the same helper as in the list, so both resolve it alike.
  return frame::reply<apigen::CreateDocumentBlockShare201JSONResponse>(apigen::DocumentBlockShare{
      .BlockId = row.BlockID,
      .CreatedAt = FormatRFC3339Nano(row.CreatedAt),
      .DisplayName =
          doccore::ShareRecipientName(ctx, srv_.Q, type, row.ContactID, row.CompanyID, row.DisplayNameFallback),
      .Id = row.ID,
      .LastActivityAt = std::nullopt,
      .RecipientType = type,
      .RevokedAt = std::nullopt,
      .ShareUrl = shareURL(row.ID, token)});
}

apigen::Reply API::ListDocumentBlockShares(const Context& ctx,
                                              apigen::ListDocumentBlockSharesRequestObject& request) {
  auto access = requireBlockShareAccess(ctx, request.BlockId);
  if (!access.ok()) return frame::answer(access.problem());
  auto rows = protocolstore::ListBlockShares(ctx, *srv_.DB, request.BlockId);
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));
  // Built once for all rows. Without a usable key each Decrypt fails, and the links are still
  // listed, just without a URL.
  const secretbox::Box box = shareBox(srv_.cfg());
  std::vector<apigen::DocumentBlockShare> items;
  items.reserve(rows->size());
  for (const protocolstore::sql::ListDocumentBlockSharesRow& r : *rows) {
    std::optional<std::string> url;
    // A revoked link stays in the list with its RevokedAt but without a URL, even if its token
    // could still be opened.
    if (r.Secret && !r.RevokedAt) {
      // A token sealed under another key, or kept before one was set, is
      // not shown.
      if (auto token = box.Decrypt(*r.Secret); token.ok()) url = shareURL(r.ID, *token);
    }
    items.push_back(apigen::DocumentBlockShare{
        .BlockId = r.BlockID,
        .CreatedAt = FormatRFC3339Nano(r.CreatedAt),
        .DisplayName = doccore::ShareRecipientName(ctx, srv_.Q, r.RecipientType, r.ContactID, r.CompanyID,
                                                                  r.DisplayNameFallback),
        .Id = r.ID,
        .LastActivityAt = instantOrNull(r.LastActivityAt),
        .RecipientType = r.RecipientType,
        .RevokedAt = instantOrNull(r.RevokedAt),
        .ShareUrl = std::move(url)});
  }
  return frame::reply<apigen::ListDocumentBlockShares200JSONResponse>(
      apigen::DocumentBlockShareList{.Items = std::move(items)});
}

apigen::Reply API::RevokeDocumentBlockShare(const Context& ctx,
                                               apigen::RevokeDocumentBlockShareRequestObject& request) {
  if (!frame::isUUID(request.Id)) return frame::answer(problem::NotFound(std::string(kShareNotFound)));
  // The request names just the link, while the right to manage it hangs on the block's project, so
  // the block is found first and then checked. The id is needed again below to close the room.
  auto block = protocolstore::BlockShareBlockID(ctx, srv_.Q.db(), request.Id);
  if (!block.ok()) {
    if (Is(block.error(), ErrNoRows)) return frame::answer(problem::NotFound(std::string(kShareNotFound)));
    return frame::answer(problem::Internal(block.error()));
  }
  auto access = requireBlockShareAccess(ctx, *block);
  if (!access.ok()) return frame::answer(access.problem());
  // The revocation has to be committed before the room is closed. In the opposite order a guest
  // who was sent away could come back in with a token that is still valid.
  Error err = srv_.withTx(ctx, [&](const dbx::Handle& q, searchindex::Indexer&) {
    return protocolstore::RevokeBlockShare(ctx, q.db(), {.ID = request.Id, .RevokedAt = Now()});
  });
  if (err) return frame::answer(problem::Internal(err));
  // Guests of the link are sent away; admission refuses their tokens now.
  if (editing_) editing_->CloseRoom({.BlockID = *block});
  return apigen::RevokeDocumentBlockShare204Response{};
}

// Snapshot of what decides who may edit an item. An empty, malformed or unreadable id yields a
// default state instead of an error. An item counts as open unless its status is "done" or "info".
itemRoomState API::itemAudience(const Context& ctx, const std::string& item_id) {
  if (item_id.empty() || !frame::isUUID(item_id)) return {};
  auto item = protocolrows::GetProtocolItem(ctx, *srv_.DB, item_id);
  if (!item.ok()) return {};
  return {.AudienceID = item->AudienceID, .Open = item->Status != "done" && item->Status != "info"};
}

void API::bindItemRoomClosing() {
  // The hook compares two moments: the caller takes itemAudience before its change, and the hook
  // reads it again, so it must run after the change is committed. It captures this, so the API
  // object must stay at its address for as long as the hook can be called.
  closeItemRoomsIfAudienceChanged = [this](const Context& ctx, const std::string& item_id,
                                           const itemRoomState& before) {
    if (!editing_ || item_id.empty()) return;
    const itemRoomState now = itemAudience(ctx, item_id);
    // Finishing the item ends its editing at once, as a changed audience
    // does.
    const bool finished = before.Open && !now.Open;
    // A changed audience closes the rooms whatever the status. Other edits leave both values as
    // they were and end here, so people who are typing are not interrupted.
    if (now.AudienceID == before.AudienceID && !finished) return;
    auto blocks = doccore::itemBlockIDs(ctx, *srv_.DB, item_id);
    // The hook returns nothing and the item's change is already stored, so a failure here can just
    // be logged; the rooms then stay open.
    if (!blocks.ok()) {
      logging::Error("rooms of a narrowed item not closed", {{"item", item_id}, logging::Err(blocks.error())});
      return;
    }
    // An item can have several blocks, each with a room of its own, so all of them are closed.
    for (const std::string& block : *blocks) editing_->CloseRoom({.BlockID = block});
  };
}

}  // namespace daze::protocols
