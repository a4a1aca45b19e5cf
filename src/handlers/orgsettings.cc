// The organisation settings: the firm's profile and its two switches.
#include "appsettings/appsettings.h"
#include "handlers/helpers.h"
#include "handlers/records.h"
#include "handlers/server.h"

namespace daze::handlers {

namespace {

// Texts as sent (a null clears, "" stays ""); the two flags copied.
appsettings::OrganizationSettingsUpdate orgSettingsUpdateFromAPI(const apigen::OrgSettingsUpdate& in) {
  // Designated initialisers must keep the declaration order of OrganizationSettingsUpdate, and a
  // field left out here compiles quietly with its default, so a new setting has to be added here
  // as well.
  return {.OrgName = in.OrgName,
          .OrgStreet = in.OrgStreet,
          .OrgPostalCode = in.OrgPostalCode,
          .OrgCity = in.OrgCity,
          .OrgCountry = in.OrgCountry,
          .OrgVatID = in.OrgVatId,
          .OrgEndpointScheme = in.OrgEndpointScheme,
          .OrgEndpointID = in.OrgEndpointId,
          .OrgPhone = in.OrgPhone,
          .OrgEmail = in.OrgEmail,
          .OrgWeb = in.OrgWeb,
          .OrgIban = in.OrgIban,
          .OrgBic = in.OrgBic,
          .McpEnabled = in.McpEnabled,
          .ContactsSharingEnabled = in.ContactsSharingEnabled};
}

// Only a ValidationError has its Detail sent to the client as a validation problem; whatever else
// the write or its transaction returns becomes the internal problem.
problem::Problem orgSettingsProblem(const Error& err) {
  if (const auto* v = As<appsettings::ValidationError>(err)) return problem::Validation(v->Detail);
  return problem::Internal(err);
}

}  // namespace

apigen::Reply Server::GetOrgSettings(const Context& ctx, apigen::GetOrgSettingsRequestObject&) {
  auto settings = appsettings::GetOrganizationSettings(ctx, Q);
  if (!settings.ok()) return answer(problem::Internal(settings.error()));
  // The connector address comes from the configuration, not from the stored row, so it is passed
  // in separately, here and after an update alike.
  return reply<apigen::GetOrgSettings200JSONResponse>(orgSettingsToAPI(*settings, MCPPublicURL));
}

apigen::Reply Server::UpdateOrgSettings(const Context& ctx, apigen::UpdateOrgSettingsRequestObject& request) {
  // Built before the transaction starts; the lambda below captures it by reference and has to
  // write through the q it is handed, since work done on Q would fall outside that transaction.
  const appsettings::OrganizationSettingsUpdate update = orgSettingsUpdateFromAPI(request.Body);
  // One transaction: the addressee, address and settings rows change together
  // or not at all.
  auto stored = withTxRow<appsettings::OrganizationSettings>(
      *this, ctx, [&](const db::Queries& q) { return appsettings::ReplaceOrganizationSettings(ctx, q, update); });
  if (!stored.ok()) return answer(orgSettingsProblem(stored.error()));
  return reply<apigen::UpdateOrgSettings200JSONResponse>(orgSettingsToAPI(*stored, MCPPublicURL));
}

}  // namespace daze::handlers
