// What every document, invoice and protocol write shares: the acting
// employee and calendar dates. Their transactions run through dbx::InTx
// (data/dbx/tx.h) with the query object and the search indexer:
//
//   auto rec = dbx::InTx(ctx, pool, {.name = "invoice.create"},
//                        [&](const dbx::Handle& q, searchindex::Indexer& ix) -> Result<InvoiceRecord> { ... });
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "directory/searchindex/searchindex.h"

namespace daze::docbase {

// The acting employee of the request: the principal's employee id as
// given, when it is a UUID other than the all-zero one. Nothing for a
// context without principal, an empty id or one that is no UUID; writers
// store a NULL author then.
std::optional<std::string> ActorFromContext(const Context& ctx);

// The UTC calendar date of the instant, "YYYY-MM-DD".
std::string FormatLocalDate(SysTime t);
// "YYYY-MM-DD" as that day, any year from 0001 to 9999; any other text
// fails with errors::ErrValidation naming `name`.
Result<Date> LocalDay(std::string_view date, std::string_view name);
// The same for an optional input: absent or empty is null.
Result<std::optional<Date>> NullLocalDay(const std::optional<std::string>& date, std::string_view name);

// Present and not empty: an empty reference counts as none.
bool given(const std::optional<std::string>& id);
// Whether two ids name the same row: equal as UUIDs in either letter case,
// or as texts when either is no UUID.
bool sameID(std::string_view a, std::string_view b);

// A missing row (ErrNoRows) as errors::ErrNotFound; other errors unchanged.
Error wrapNotFound(const Error& err);

// Whether the document type takes its number at issue / may be issued again.
bool numberedDocType(std::string_view doc_type);
bool revisedInPlaceDocType(std::string_view doc_type);

}  // namespace daze::docbase
