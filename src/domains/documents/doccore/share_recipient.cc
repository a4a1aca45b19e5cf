// The shown name of a share link's recipient: the contact's or company's current
// name, trimmed, or the kept one.
#include "domains/documents/doccore/share_recipient.h"

#include "base/core/text.h"
#include "directory/partyrecords/addressees.h"

namespace daze::doccore {

std::string ShareRecipientName(const Context& ctx, const dbx::Handle& q, std::string_view recipient_type,
                               const std::optional<std::string>& contact_id,
                               const std::optional<std::string>& company_id, const std::string& fallback) {
  std::string current;
  if (recipient_type == "contact" && contact_id) {
    if (auto name = partyrecords::contactDisplayName(ctx, q.db(), *contact_id); name.ok()) current = std::move(*name);
  } else if (recipient_type == "company" && company_id) {
    if (auto name = partyrecords::companyDisplayName(ctx, q.db(), *company_id); name.ok() && *name)
      current = std::move(**name);
  }
  std::string_view trimmed = TrimSpace(current);
  if (!trimmed.empty()) return std::string(trimmed);
  return fallback;
}

}  // namespace daze::doccore
