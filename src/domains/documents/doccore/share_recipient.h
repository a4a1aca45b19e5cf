// The name under which a share link's recipient is shown: the contact's or
// company's current name while it has one, else the name kept with the link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/context.h"
#include "data/dbx/handle.h"

namespace daze::doccore {

// For a "contact" link with a contact, the contact's current name; for a
// "company" link with a company, the company's current name; trimmed when
// it is not blank, else `fallback` as stored. A failed read counts as blank.
std::string ShareRecipientName(const Context& ctx, const dbx::Handle& q, std::string_view recipient_type,
                               const std::optional<std::string>& contact_id,
                               const std::optional<std::string>& company_id, const std::string& fallback);

}  // namespace daze::doccore
