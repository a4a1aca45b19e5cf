// The issued snapshot: everything that will ever be printed, exported or
// mailed for one issued revision of a document, frozen into one JSON object
// (schema version 1) in the snapshot row's snapshot_json. Readers decode it
// and read nothing live. This is the envelope every kind shares; what a kind
// adds (and how its snapshot is built) is the kind's own code, found through
// the registry of kinds (document_kinds.h).
//
// Members are written in the order of the structs below; members noted
// "omitted when empty" are left out when their text is empty, their number
// 0 or their list empty. Money in cents, rates in basis points, dates
// "YYYY-MM-DD", instants RFC 3339 with up to nine fraction digits. The
// column is jsonb, so readers find members by name only.
#pragma once

#include <cstdint>
#include <memory>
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
#include "print/block/block.h"

namespace daze::json {
class Writer;
}

namespace daze::doccore {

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

// One VAT group as frozen: a tax category at a rate with its base and VAT.
struct issuedSnapshotTax {
  std::string TaxCategory;
  int64_t VatBp = 0;
  int64_t BaseCents = 0;
  int64_t VatCents = 0;
  bool operator==(const issuedSnapshotTax&) const = default;
};

// The members one kind of document adds to its snapshots (the protocol view
// of a protocol). The kind writes them after the common members and reads
// them back through its entry in the registry of kinds (document_kinds.h).
class snapshotExtension {
 public:
  virtual ~snapshotExtension() = default;
  virtual void Encode(json::Writer& w) const = 0;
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
  std::vector<issuedSnapshotTax> Taxes;         // null when none
  std::vector<issuedSnapshotTax> PriorTaxes;    // omitted when empty
  std::vector<issuedSnapshotAdjustment> Adjustments;  // omitted when empty
  std::shared_ptr<const snapshotExtension> Extension;  // the kind's members; null when none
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

// The organisation setting `key`; empty when unset.
std::string setting(const orgsettings::SettingsMap& m, const std::string& key);

// The text of a nullable column; empty for null.
std::string nullableText(const std::optional<std::string>& s);

// The payment terms every kind freezes: the organisation's account, paid by
// credit transfer in euro.
issuedSnapshotTerms paymentTerms(const orgsettings::SettingsMap& settings);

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
Result<orgsettings::SettingsMap> baseSnapshot(const Context& ctx, const dbx::Handle& q,
                                              const docbase::sql::Document& doc, const snapshotFacts& facts,
                                              issuedSnapshot* out);

// Compact JSON in member order (the kind's extension last), <, > and & escaped.
Result<std::string> marshalIssuedSnapshot(const issuedSnapshot& s);

// Reads a stored snapshot: unknown members are ignored, missing ones stay
// zero; a member a registered kind reads becomes the extension. Malformed
// JSON fails with "decode issued snapshot: ..."; a schema version other
// than 1 with the conflict "unsupported issued snapshot schema version N".
Result<issuedSnapshot> decodeIssuedSnapshot(std::string_view data);

}  // namespace daze::doccore
