// The organisation settings: the firm's profile and its two switches, and
// the profile as the API answers it.
#include "config/orgsettings/orgsettings.h"
#include "domains/organisation/organisation.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::organisation {

namespace {

// Texts as sent (a null clears, "" stays ""); the two flags copied.
orgsettings::OrganizationSettingsUpdate orgSettingsUpdateFromAPI(const apigen::OrgSettingsUpdate& in) {
  // A member left out of this initialiser would take its default without a compile error. A new
  // setting therefore has to be added here, and in orgSettingsToAPI to be answered.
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

}  // namespace

// The settings operations and both logo updates answer through this one mapping, so a client gets
// the same record whichever of them it called.
apigen::OrgSettings orgSettingsToAPI(const orgsettings::OrganizationSettings& s, std::string_view mcp_url) {
  apigen::OrgSettings out{.ContactsSharingEnabled = s.ContactsSharingEnabled,
                          .McpEnabled = s.McpEnabled,
                          .OrgAddressId = s.OrgAddressID,
                          .OrgAddresseeId = s.OrgAddresseeID,
                          .OrgBic = s.OrgBic,
                          .OrgCity = s.OrgCity,
                          .OrgCountry = s.OrgCountry,
                          .OrgEmail = s.OrgEmail,
                          .OrgEndpointId = s.OrgEndpointID,
                          .OrgEndpointScheme = s.OrgEndpointScheme,
                          .OrgIban = s.OrgIban,
                          .OrgName = s.OrgName,
                          .OrgPhone = s.OrgPhone,
                          .OrgPostalCode = s.OrgPostalCode,
                          .OrgStreet = s.OrgStreet,
                          .OrgVatId = s.OrgVatID,
                          .OrgWeb = s.OrgWeb};
  // Left unset for an empty address, so that the API answers null and not an empty text.
  if (!mcp_url.empty()) out.McpUrl = std::string(mcp_url);
  // An empty hash counts as no logo, just as an absent one does. The hash itself is not answered;
  // a client learns from the presence of OrgLogo that there is one to fetch. A missing dimension
  // becomes 0: a stored width of 320 without a height is answered as 320 by 0.
  if (s.OrgLogoSha && !s.OrgLogoSha->empty()) {
    out.OrgLogo = apigen::OrgLogo{.Background = s.OrgLogoBackground,
                                  .Height = s.OrgLogoHeight.value_or(0),
                                  .Width = s.OrgLogoWidth.value_or(0)};
  }
  return out;
}

apigen::Reply API::GetOrgSettings(const Context& ctx, apigen::GetOrgSettingsRequestObject&) {
  auto settings = orgsettings::GetOrganizationSettings(ctx, srv_.Q);
  // Every failure of this read is an internal problem; it takes no input that could be at fault.
  if (!settings.ok()) return frame::answer(problem::Internal(settings.error()));
  return frame::reply<apigen::GetOrgSettings200JSONResponse>(orgSettingsToAPI(*settings, srv_.MCPPublicURL));
}

apigen::Reply API::UpdateOrgSettings(const Context& ctx, apigen::UpdateOrgSettingsRequestObject& request) {
  // Built before the transaction and captured by reference in the callback below, so it must
  // outlive that call.
  const orgsettings::OrganizationSettingsUpdate update = orgSettingsUpdateFromAPI(request.Body);
  // One transaction: the addressee, address and settings rows change together
  // or not at all.
  auto stored = frame::withTxRow<orgsettings::OrganizationSettings>(
      srv_, ctx, [&](const dbx::Handle& q) { return orgsettings::ReplaceOrganizationSettings(ctx, q, update); });
  // Goes through FromTagged and not straight to Internal as in the read, so that a kind carried by
  // the error can shape the answer.
  if (!stored.ok()) return frame::answer(problem::FromTagged(stored.error()));
  // Answers the row that the transaction returned, not the request, so the client sees what was
  // stored.
  return frame::reply<apigen::UpdateOrgSettings200JSONResponse>(orgSettingsToAPI(*stored, srv_.MCPPublicURL));
}

}  // namespace daze::organisation
