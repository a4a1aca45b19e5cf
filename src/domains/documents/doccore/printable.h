// What printing receives for one document: the kind, the typed print record
// (Invoice or Protocol), the document date and the facts template
// resolution chooses by. Each kind builds its part of the record through
// its entry in the registry of kinds (document_kinds.h). Built from the live rows (BuildPrintable) or from
// the snapshot of an issued revision (BuildIssuedPrintable, and one audience
// variant of an issued protocol with BuildIssuedPrintableVariant), both on
// DocumentService.
//
// Records are built by reads on the pool outside any transaction. A failed
// read of an optional fact (the salutation contact, the predecessor's
// number) leaves it empty instead of failing the print.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/handle.h"
#include "domains/documents/docbase/document.h"
#include "domains/documents/doccore/sql/queries.h"
#include "domains/documents/doccore/totals_block.h"
#include "print/block/block.h"
#include "print/builtins/builtin.h"
#include "print/builtins/print_records.h"

namespace daze::doccore {

// The typed record of a print.
using PrintRecord = builtins::SampleRecord;

struct Printable {
  std::string Kind;  // "invoice", "protocol", "worktime"
  PrintRecord Record;
  int64_t Epoch = 0;  // seconds since 1970 of the document date instant
  std::optional<std::string> ProjectID;
  std::optional<std::string> CompanyID;  // invoices: the stored recipient company
  std::string SeriesID;                  // protocols
  std::string CategoryID;                // issued protocols: the frozen series category
};

// The print record of an issued revision (the whole document) as
// BuildIssuedPrintable builds it, on the caller's statements: on a
// transaction's pipeline its independent reads go together.
Result<Printable> issuedPrintable(const Context& ctx, const dbx::Handle& q, const std::string& id, int64_t revision);

// The sender from the organisation settings; missing keys give empty values.
builtins::Org orgFromSettings(const orgsettings::SettingsMap& settings);

// The recipient with the salutation facts of the contact (gender exactly
// "female" or "male", title and last name trimmed); unchanged without a
// contact or when it cannot be read.
builtins::Recipient withSalutation(const Context& ctx, const dbx::Handle& q, builtins::Recipient r,
                                   const std::optional<std::string>& contact_id);

// Accepts the kinds with a built-in print record; any other is "validation
// failed: document type "<kind>" has no PDF template".
Error printableKind(std::string_view kind);

// The document's blocks by anchor (no anchor: ""), in stored order, each
// decoded and checked; the first failing block ends the load.
Result<std::map<std::string, std::vector<block::Block>>> loadAnchoredBlocks(const Context& ctx, const dbx::Handle& q,
                                                                            const std::string& document_id);

// The service period: nothing without dates, one date when only one is set
// or both are equal, else start, " – ", end.
render::Phrase servicePeriod(render::Date start, render::Date end);

// The print record's calendar date of an instant (UTC).
render::Date calendarDate(SysTime t);

// "YYYY-MM-DD" to a date; the zero date when empty or invalid.
render::Date dateOf(std::string_view s);

// The print record's date of a stored day; the zero date for none.
render::Date printDateOf(const std::optional<Date>& d);

// Seconds since 1970 of an instant, and of the start (UTC) of a day.
int64_t epochOf(SysTime t);
int64_t epochOf(Date d);

// The document head of a live print: title of the document type, number,
// date (`day`), subject lines and the project ("not found" when it is
// missing), with the organisation settings beside it.
struct printableHead {
  builtins::Doc Doc;
  orgsettings::SettingsMap Settings;
};
Result<printableHead> printableDoc(const Context& ctx, const dbx::Handle& q, const std::string& project_id,
                                   const std::string& number, const docbase::sql::Document& doc, Date day);

// The parts a print record is assembled from.
struct letterFacts {
  std::string Kind;
  builtins::Org Org;
  builtins::Recipient Recipient;
  builtins::Doc Doc;
  render::Phrase ServicePeriod;
  render::Date ServiceStartsOn;
  render::Date ServiceEndsOn;
  render::Date DueDate;
  render::Content Content;
  std::vector<builtins::Item> Items;
  totalsBlock Totals;
  builtins::Protocol Protocol;

  // The print record the registered kind of Kind builds of these parts
  // (documentKind::LetterRecord); nothing for other kinds.
  std::optional<PrintRecord> value() const;
};

}  // namespace daze::doccore
