// The frame's document services: the template service and the document
// block service over its pool, printer and editing server, and the grant of
// an editing room to a block that takes edits (the documents' and the
// protocols' item operations hand these out).
#include "handlers/handlers.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "service/templates.h"

namespace daze::handlers {

namespace {

constexpr std::string_view kDefaultCollaborator = "Editor";

}  // namespace

service::TemplateService Frame::templates() { return service::TemplateService(*DB, Printer.get(), Blobs); }

service::DocumentBlockService Frame::documentBlocks() {
  return service::DocumentBlockService(*DB, [this](const std::string& block_id) {
    if (Collab) Collab->CloseRoom({.BlockID = block_id});
  });
}

std::string Frame::collaboratorName(const Context& ctx) {
  const std::string employee = currentEmployeeID(ctx);
  if (employee.empty()) return std::string(kDefaultCollaborator);
  auto name = Q.GetEmployeeDisplayName(ctx, employee);
  if (!name.ok() || TrimSpace(*name).empty()) return std::string(kDefaultCollaborator);
  return std::move(*name);
}

Result<std::optional<apigen::DocumentBlockCollaboration>> Frame::grantCollaboration(const Context& ctx,
                                                                                     const std::string& block_id,
                                                                                     const std::string& display_name) {
  using Out = std::optional<apigen::DocumentBlockCollaboration>;
  if (!Collab || !Collab->BlockTakesWrites(ctx, block_id)) return Out();
  DAZE_ASSIGN_OR_RETURN(collab::Minted minted, Collab->Mint(ctx, {.room = {.BlockID = block_id},
                                                                   .DisplayName = display_name,
                                                                   .ShareID = std::nullopt,
                                                                   .EmployeeID = currentEmployeeID(ctx)}));
  return Out(apigen::DocumentBlockCollaboration{
      .ExpiresAt = instantFrom(minted.ExpiresAt), .Room = block_id, .Token = std::move(minted.Token)});
}

}  // namespace daze::handlers
