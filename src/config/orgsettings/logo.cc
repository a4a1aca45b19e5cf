// The office logo as the settings row records it: digests and sizes of the
// derived logo and of its source image, and the backdrop colour. The image
// bytes live in the blob store.
#include "config/orgsettings/catalog.h"

namespace daze::orgsettings {

namespace {

// The digest columns can be unset or hold an empty string, and both mean that there is no image.
bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

}  // namespace

Result<OrganizationSettings> SetOrgLogo(const Context& ctx, const dbx::Handle& q, const std::string& logo_sha,
                                        int64_t logo_width, int64_t logo_height, const std::string& source_sha,
                                        int64_t source_width, int64_t source_height) {
  // Digest and sizes of both images go into one query, so the row does not pair a new digest with
  // old sizes. The backdrop is not among the parameters.
  DAZE_ASSIGN_OR_RETURN(sql::Setting row,
                        sql::Queries(q.db()).SetOrgLogo(ctx, {.OrgLogoSha = logo_sha,
                                                              .OrgLogoWidth = logo_width,
                                                              .OrgLogoHeight = logo_height,
                                                              .OrgLogoSourceSha = source_sha,
                                                              .OrgLogoSourceWidth = source_width,
                                                              .OrgLogoSourceHeight = source_height}));
  // The reply is built from the row the query returned, without reading the settings again.
  // Loading the name and address can still fail after the write, so a caller that wants all or
  // nothing passes its transaction.
  return organizationSettingsFromRow(ctx, q, row);
}

Result<OrganizationSettings> SetOrgLogoBackground(const Context& ctx, const dbx::Handle& q,
                                                  const std::string& logo_sha, int64_t logo_width,
                                                  int64_t logo_height, const std::string& background) {
  // An empty backdrop is stored as unset and not as an empty string. The source digest and sizes
  // are not passed, because the new logo comes from the same source image.
  std::optional<std::string> bg;
  if (!background.empty()) bg = background;
  DAZE_ASSIGN_OR_RETURN(sql::Setting row,
                        sql::Queries(q.db()).SetOrgLogoBackground(ctx, {.OrgLogoSha = logo_sha,
                                                                        .OrgLogoWidth = logo_width,
                                                                        .OrgLogoHeight = logo_height,
                                                                        .OrgLogoBackground = bg}));
  return organizationSettingsFromRow(ctx, q, row);
}

Error ClearOrgLogo(const Context& ctx, const dbx::Handle& q) { return sql::Queries(q.db()).ClearOrgLogo(ctx); }

Result<std::optional<std::string>> OrgLogoSHA(const Context& ctx, const dbx::Handle& q) {
  DAZE_ASSIGN_OR_RETURN(std::optional<sql::Setting> row, readSettingsRow(ctx, q));
  // A missing row and an empty digest give the same answer, an unset value, and neither is an
  // error.
  if (!row || !nonEmpty(row->OrgLogoSha)) return std::optional<std::string>();
  return row->OrgLogoSha;
}

Result<LogoDerivation> OrgLogoDerivation(const Context& ctx, const dbx::Handle& q) {
  DAZE_ASSIGN_OR_RETURN(std::optional<sql::Setting> row, readSettingsRow(ctx, q));
  // The source digest decides here, not the derived one. A row with a logo digest but no source
  // digest gives a result with Set false.
  if (!row || !nonEmpty(row->OrgLogoSourceSha)) return LogoDerivation{};
  return LogoDerivation{.SourceSha = *row->OrgLogoSourceSha,
                        .Background = row->OrgLogoBackground.value_or(""),
                        .Set = true};
}

}  // namespace daze::orgsettings
