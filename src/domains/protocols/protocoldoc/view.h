// The print view of a protocol and its print record. A loaded protocol
// (ProtocolRecord) becomes a flat protocol view (protocolView, the member
// "protocol" of an issued snapshot, written and read beside the snapshot
// code); a projection names what one reader may see of the view's items and
// entries; the view and the projection become the Protocol print record.
//
//   auto bodies = protocoldoc::protocolItemBodies(rec);
//   protocolView view = protocoldoc::protocolViewFromRecord(ctx, q, rec, *bodies);
//   auto seen = protocoldoc::protocolViewProjection(viewer, all_audience, view);
//   builtins::Protocol p = protocoldoc::protocolFromView(seen, view, "2025-03-04");
//
// Building the view reads series, categories and the minute taker through
// the caller's query object; a failed read only leaves its members empty.
// Everything else here is pure.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "domains/protocols/protocoldoc/protocoldoc.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocolvis/protocolvis.h"
#include "print/block/block.h"
#include "print/builtins/print_records.h"

namespace daze::protocoldoc {

// Item id to its decoded body block; the first block that fails ends it.
Result<std::map<std::string, block::Block>> protocolItemBodies(const ProtocolRecord& rec);

// The view of a loaded protocol: head, next meeting, recipients and the
// items with their entries. Done and info items closed two or more meetings
// ago are left out.
protocolView protocolViewFromRecord(const Context& ctx, const dbx::Handle& q, const ProtocolRecord& rec,
                                    const std::map<std::string, block::Block>& bodies);

// What the viewer sees of the view's items and entries, the project's "all"
// audience standing in for items and entries without one.
protocolvis::Projection protocolViewProjection(const protocolvis::Viewer& viewer, std::string_view all_audience,
                                               const protocolView& view);

// The print record of the visible part of the view (org and doc left
// empty); `reference_date` ("YYYY-MM-DD") decides what is overdue.
builtins::Protocol protocolFromView(const protocolvis::Projection& seen, const protocolView& view,
                                    std::string_view reference_date);

// What ProtocolService::ProtocolForViewer answers: the print record of what
// the viewer sees (org and doc empty) and the projection behind it.
struct ViewerProtocol {
  builtins::Protocol Record;
  protocolvis::Projection Projection;
};

// The print record of a whole protocol as of `now`.
Result<builtins::Protocol> buildProtocol(const Context& ctx, const dbx::Handle& q, const ProtocolRecord& rec,
                                         SysTime now);

// The date against which due dates count as overdue: the protocol's issue
// date when it has one, else the UTC date of `now`.
std::string protocolReferenceDate(const sql::ProtocolView& p, SysTime now);

// First and last name of the employee, trimmed; empty without an id or when
// the employee cannot be read.
std::string employeeDisplayName(const Context& ctx, const dbx::Handle& q, const std::optional<std::string>& id);

// "HH:MM" to a time of day; nothing when empty or invalid.
std::optional<render::Time> clockOf(std::string_view s);

// The German text of a stored item status ("offen" for unknown ones).
std::string protocolStatusText(std::string_view status);
// Whether the due date is overdue against the reference date for an item of
// that status: both given, the item not closed, the due date a valid date
// before the reference date.
bool protocolOverdue(std::string_view due, std::string_view reference, std::string_view status);

}  // namespace daze::protocoldoc
