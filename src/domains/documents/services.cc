// The document services over the frame: the template service and the
// document block service over its pool, printer and editing server, and the
// grant of an editing room to a block that takes edits (the documents' and
// the protocols' item operations hand these out).
#include <set>

#include "api/apigen/shared.h"
#include "domains/collab/server.h"
#include "domains/documents/services.h"
#include "domains/staff/staffstore/staffstore.h"
#include "frame/helpers.h"

namespace daze::documents {

namespace {

// Shown for a collaborator whose own name cannot be determined, see collaboratorName.
constexpr std::string_view kDefaultCollaborator = "Editor";

}  // namespace

// Builds a new service on each call. Printer.get() passes a bare pointer and the frame keeps
// ownership, so the frame must outlive the returned service.
doccore::TemplateService templates(frame::Frame& s) {
  return doccore::TemplateService(*s.DB, s.Printer.get(), s.Blobs);
}

// The callback closes the editing room of the block id it is given and does nothing without an
// editing server. It captures the bare pointer, so the server must outlive every copy of the
// callback.
doccore::DocumentBlockService documentBlocks(frame::Frame& s, collab::Server* editing) {
  return doccore::DocumentBlockService(*s.DB, [editing](const std::string& block_id) {
    if (editing) editing->CloseRoom({.BlockID = block_id});
  });
}

// Never reports an error: without an employee, after a failed lookup or with a blank stored name
// it falls back to the default, so a missing name cannot block editing.
std::string collaboratorName(frame::Frame& s, const Context& ctx) {
  const std::string employee = frame::currentEmployeeID(ctx);
  if (employee.empty()) return std::string(kDefaultCollaborator);
  auto name = staffstore::GetEmployeeDisplayName(ctx, s.Q.db(), employee);
  // Trimming serves the test only; a name with outer blanks is returned as stored.
  if (!name.ok() || TrimSpace(*name).empty()) return std::string(kDefaultCollaborator);
  return std::move(*name);
}

Result<std::optional<apigen::DocumentBlockCollaboration>> grantCollaboration(collab::Server* editing,
                                                                             const Context& ctx,
                                                                             const std::string& block_id,
                                                                             const std::string& display_name) {
  using Out = std::optional<apigen::DocumentBlockCollaboration>;
  // No editing server, or a block that takes no writes, gives a successful empty result, not an
  // error. The null test must stay first, since the second operand dereferences the pointer.
  if (!editing || !editing->BlockTakesWrites(ctx, block_id)) return Out();
  // A failed mint is returned as an error, which callers can thus tell apart from a block without
  // a grant.
  DAZE_ASSIGN_OR_RETURN(collab::Minted minted, editing->Mint(ctx, {.room = {.BlockID = block_id},
                                                                   .DisplayName = display_name,
                                                                   .ShareID = std::nullopt,
                                                                   .EmployeeID = frame::currentEmployeeID(ctx)}));
  return Out(apigen::DocumentBlockCollaboration{
      .ExpiresAt = frame::instantFrom(minted.ExpiresAt), .Room = block_id, .Token = std::move(minted.Token)});
}

// The result has one slot per entry of block_ids, in the same order; a slot stays empty when its
// block gets no grant.
Result<std::vector<std::optional<apigen::DocumentBlockCollaboration>>> grantCollaborations(
    collab::Server* editing, const Context& ctx, const std::vector<std::string>& block_ids,
    const std::string& display_name) {
  std::vector<std::optional<apigen::DocumentBlockCollaboration>> out(block_ids.size());
  if (!editing) return out;
  // Asks for the whole batch at once instead of block by block as grantCollaboration does.
  const std::set<std::string> writable = editing->BlocksTakingWrites(ctx, block_ids);
  std::vector<std::string> granted;
  std::vector<size_t> at;
  // Collects the writable ids and remembers their positions. With block_ids {a, b, c} and a and c
  // writable, granted becomes {a, c} and at becomes {0, 2}. A repeated id is kept once per
  // position.
  for (size_t i = 0; i < block_ids.size(); ++i) {
    if (!writable.count(block_ids[i])) continue;
    granted.push_back(block_ids[i]);
    at.push_back(i);
  }
  // One failed call fails the whole batch, and no partial list is returned.
  DAZE_ASSIGN_OR_RETURN(std::vector<collab::Minted> minted,
                        editing->MintBlocks(ctx, granted, display_name, frame::currentEmployeeID(ctx)));
  // Relies on MintBlocks answering in the order of granted and with no more entries than it. In
  // the example above minted[1] belongs to c and lands in out[2], while out[1] stays empty.
  for (size_t k = 0; k < minted.size(); ++k) {
    out[at[k]] = apigen::DocumentBlockCollaboration{.ExpiresAt = frame::instantFrom(minted[k].ExpiresAt),
                                                    .Room = granted[k],
                                                    .Token = std::move(minted[k].Token)};
  }
  return out;
}

}  // namespace daze::documents
