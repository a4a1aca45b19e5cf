// The issued snapshot: everything that will ever be printed, exported or
// mailed for one issued revision of a document, frozen into one JSON object
// (schema version 1) in the snapshot row's snapshot_json. Readers decode it
// and read nothing live.
//
// Members are written in the order of the structs below; members noted
// "omitted when empty" are left out when their text is empty, their number
// 0 or their list empty. Money in cents, rates in basis points, dates
// "YYYY-MM-DD", instants RFC 3339 with up to nine fraction digits. The
// column is jsonb, so readers find members by name only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appsettings/appsettings.h"
#include "block/block.h"
#include "core/context.h"
#include "core/error.h"
#include "core/text.h"
#include "db/queries.h"
#include "service/records.h"
#include "service/totals.h"

namespace daze::service {

struct ProtocolRecord;  // service/protocol_read.h

inline constexpr int64_t kIssuedSnapshotSchemaVersion = 1;

struct issuedSnapshotDocument {
  std::string ID;  // the document id
  std::string Type;
  std::string Number;  // may be empty
  std::string Status;  // "issued"
  std::string ProjectID;      // always written
  std::string ProjectNumber;  // omitted when empty
  std::string ProjectName;    // omitted when empty
  std::string IssueDate;
  std::string ServiceStartsOn;  // omitted when empty
  std::string ServiceEndsOn;    // omitted when empty
  std::string Language;
  std::string BillingKind;
  std::optional<std::string> PredecessorDocumentID;  // written only when present
  SysTime CreatedAt{};
  SysTime UpdatedAt{};
  bool operator==(const issuedSnapshotDocument&) const = default;
};

// The sender and the addressee; every member omitted when empty.
struct issuedSnapshotParty {
  std::string CompanyID;
  std::string ContactID;
  std::string Name;
  std::string LegalName;
  std::string Salutation;
  std::string Attention;
  std::string Department;
  std::string PropertyRef;
  std::string VatID;
  std::string EndpointScheme;
  std::string EndpointID;
  std::string Line1;
  std::string Line2;
  std::string Street;
  std::string PostalCode;
  std::string City;
  std::string Country;
  std::string CountryCode;
  std::string Phone;
  std::string Email;
  std::string Web;
  std::string Iban;
  std::string Bic;
  std::string LogoSha;
  int64_t LogoWidth = 0;
  int64_t LogoHeight = 0;
  bool operator==(const issuedSnapshotParty&) const = default;
};

struct issuedSnapshotContent {
  std::string BuyerReference;  // omitted when empty
  std::string Subject;         // omitted when empty
  std::string SubjectExtra;    // omitted when empty
  bool SubjectExtraEnabled = false;
  std::string Notes;  // omitted when empty
  bool operator==(const issuedSnapshotContent&) const = default;
};

struct issuedSnapshotTerms {
  std::string DueDate;  // omitted when empty
  int64_t DiscountBp = 0;
  int64_t SkontoBp = 0;
  int64_t SkontoDays = 0;
  std::string SkontoDate;   // omitted when empty
  std::string PaymentIban;  // omitted when empty
  std::string PaymentBic;   // omitted when empty
  std::string PaymentMeans;
  std::string Currency;
  bool operator==(const issuedSnapshotTerms&) const = default;
};

struct issuedSnapshotAmounts {
  int64_t LineExtensionCents = 0;
  int64_t AllowanceTotalCents = 0;
  int64_t TaxExclusiveCents = 0;
  int64_t VatCents = 0;
  int64_t TaxInclusiveCents = 0;
  int64_t SkontoCents = 0;
  int64_t PriorNetCents = 0;
  int64_t PriorVatCents = 0;
  int64_t PriorGrossCents = 0;
  int64_t PayableCents = 0;
  bool operator==(const issuedSnapshotAmounts&) const = default;
};

struct issuedSnapshotLine {
  std::string ID;
  std::string Type;  // "subtotal", "item" (has an amount) or "text"
  int64_t SortOrder = 0;
  std::string Position;  // omitted when empty
  std::string Body;      // omitted when empty
  std::optional<int64_t> AmountCents;  // omitted when absent; a stored 0 is written
  int64_t VatBp = 0;
  std::string TaxCategory;
  std::string Formula;  // omitted when empty
  bool IsSubtotal = false;
  bool operator==(const issuedSnapshotLine&) const = default;
};

struct issuedSnapshotAdjustment {
  int64_t SortOrder = 0;
  std::string Kind;
  std::string Label;  // omitted when empty
  std::string Mode;   // omitted when empty
  int64_t RateBp = 0;       // omitted when 0
  int64_t AmountCents = 0;  // omitted when 0
  std::string BaseRef;      // omitted when empty
  bool operator==(const issuedSnapshotAdjustment&) const = default;
};

// The protocol view; members omitted when empty unless noted.
struct protocolResponsibleView {
  std::string Name;
  std::string Mode;
  std::string DueDate;
  bool AllPartners = false;
  bool operator==(const protocolResponsibleView&) const = default;
};

struct protocolEntryView {
  std::string EntryID;
  std::string EntryNo;  // "001", "002", ...
  std::string AudienceID;
  std::string Date;
  bool IsCurrent = false;
  std::vector<protocolResponsibleView> Responsibles;
  bool operator==(const protocolEntryView&) const = default;
};

struct protocolItemView {
  std::string ItemID;
  std::string ItemNo;
  std::string Title;
  std::string SectionRoleID;
  std::string SectionCode;
  std::string SectionName;
  std::string SectionParty;
  std::string AudienceID;
  std::string Status;
  std::string CompletedOn;
  std::string Rank;
  std::vector<block::Block> Blocks;  // the body as a one-element list
  std::vector<protocolEntryView> Entries;
};

struct protocolRecipientView {
  std::string Name;
  std::string RoleCode;
  std::string RoleName;
  std::string Email;
  bool IsAttendee = false;     // always written
  bool IsDistributor = false;  // always written
  bool operator==(const protocolRecipientView&) const = default;
};

struct protocolView {
  std::string SeriesID;
  std::string SeriesTitle;
  int64_t SequenceNo = 0;  // always written
  std::string CategoryID;
  std::string Category;
  std::string CategoryCode;
  std::string Location;
  std::string StartTime;
  std::string EndTime;
  std::string Employee;
  int64_t NextSequenceNo = 0;
  std::string NextSubject;
  std::string NextLocation;
  std::string NextDate;
  std::string NextStartTime;
  std::string NextEndTime;
  std::vector<protocolRecipientView> Recipients;
  std::vector<protocolItemView> Items;
};

struct issuedSnapshot {
  int64_t SchemaVersion = 0;
  issuedSnapshotDocument Document;
  issuedSnapshotParty Sender;
  issuedSnapshotParty BillTo;  // {} for protocols
  issuedSnapshotContent Content;
  issuedSnapshotTerms Terms;
  issuedSnapshotAmounts Amounts;
  std::vector<issuedSnapshotLine> Lines;        // [] when none
  std::vector<VatGroup> Taxes;                  // null when none
  std::vector<VatGroup> PriorTaxes;             // omitted when empty
  std::vector<issuedSnapshotAdjustment> Adjustments;  // omitted when empty
  std::optional<protocolView> Protocol;         // protocols only
};

// The facts both kinds of snapshot share.
struct snapshotFacts {
  std::string ID;  // the document id
  std::string Type;
  std::string Number;
  std::string ProjectID;  // empty: none
  std::string IssueDate;  // "YYYY-MM-DD"
  std::optional<Date> ServiceStartsOn;
  std::optional<Date> ServiceEndsOn;
  std::string BillingKind;
  std::optional<std::string> PredecessorDocumentID;
  SysTime CreatedAt{};
  SysTime UpdatedAt{};
};

// What an invoice is issued with. The record carries the due date after
// the issue default.
struct invoiceIssueInput {
  InvoiceRecord Record;
  DocumentTotals Totals;
  resolvedRecipient Recipient;
  std::string Number;
  std::string IssueDate;  // "YYYY-MM-DD"
};

// The country code of a country text: two letters upper-cased; the names of
// Austria, Germany, Switzerland and Italy in German, English, French or
// Italian (case and umlauts folded) their code; anything else "AT".
std::string countryCodeFor(std::string_view country);

// A decimal integer with an optional sign ("120", "+5", "-3"); anything
// else, and a number beyond 64 bits, is 0.
int64_t atoiOrZero(std::string_view s);

// Fills the members both kinds share: version, document facts (the project
// read when given; a missing one is "not found"), the sender from the
// organisation settings, the subject lines. Returns the settings.
Result<appsettings::SettingsMap> baseSnapshot(const Context& ctx, const db::Queries& q, const db::Document& doc,
                                              const snapshotFacts& facts, issuedSnapshot* out);

// The snapshot of an invoice being issued. `prior` are the VAT groups
// already billed in its chain, `predecessor_document_id` the document of
// its predecessor invoice.
Result<issuedSnapshot> buildInvoiceSnapshot(const Context& ctx, const db::Queries& q,
                                            const std::vector<VatGroup>& prior,
                                            const std::optional<std::string>& predecessor_document_id,
                                            const invoiceIssueInput& in);

// The snapshot of a protocol being issued on `issue_date` ("YYYY-MM-DD"),
// from its full record: no recipient, lines [], taxes null, amounts 0, and
// the protocol view as member "protocol". An item body that no longer
// decodes fails the build.
Result<issuedSnapshot> buildProtocolSnapshot(const Context& ctx, const db::Queries& q, std::string_view issue_date,
                                             const ProtocolRecord& rec);

// Compact JSON in member order, <, > and & escaped.
Result<std::string> marshalIssuedSnapshot(const issuedSnapshot& s);

// Reads a stored snapshot: unknown members are ignored, missing ones stay
// zero. Malformed JSON fails with "decode issued snapshot: ..."; a schema
// version other than 1 with the conflict "unsupported issued snapshot schema
// version N".
Result<issuedSnapshot> decodeIssuedSnapshot(std::string_view data);

}  // namespace daze::service
