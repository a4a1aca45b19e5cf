// The recipient list of an issued document, frozen after the issue so that
// later sends address the issued version even when contacts change.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"

namespace daze::dbx {
class Pool;
}

namespace daze::mail {

// Replaces the document's frozen list with its current recipients: the
// distributors of a protocol (source "protocol_recipient"), the recipient
// party of an invoice (source "contact" for the party's contact, else
// "company"). Names as stored, addresses trimmed and lower-cased. The list
// is replaced in one transaction; any failure is returned.
Error FreezeIssuedRecipients(const Context& ctx, dbx::Pool& pool, const std::string& document_id);

}  // namespace daze::mail
