// The print records of the built-in kinds: Invoice ("invoice"), Protocol
// ("protocol"), Worktime ("worktime") and Card ("card") with their parts.
// Plain values whose leaves are the template engine's value types; the member
// tables (print_records.cc) give every field its record name and German label, so
// schema::Of and schema::ToRecord derive the kind's schema and record from
// them. The names are the paths templates bind: changing one breaks stored
// templates.
#pragma once

#include <optional>
#include <vector>

#include "print/render/value.h"
#include "print/schema/schema.h"

namespace daze::builtins {

using render::Bool;
using render::Content;
using render::Date;
using render::Duration;
using render::Email;
using render::Image;
using render::Money;
using render::Number;
using render::Percent;
using render::Phrase;
using render::Text;
using render::Time;
using render::URL;

// --- Shared parts ---

struct Org {
  Text Name;
  Text Street;
  Text PostalCode;
  Text City;
  Text Country;
  // Written with render:: because Phone is already a function in this namespace, and because the
  // member takes the type's name.
  render::Phone Phone;
  render::Email Email;
  URL Web;
  Text VatID;
  Text IBAN;
  Text BIC;
  Image Logo;
};

struct Doc {
  Text Title;
  Text Number;
  Text Replaces;
  // The qualifier is needed: inside the struct the member Date would otherwise clash with the type
  // of the same name.
  render::Date Date;
  Text Subject;
  Text SubjectExtra;
  Text ProjectNumber;
  Text ProjectName;
};

struct Recipient {
  Text Name;
  Text Attention;
  Text Street;
  Text PostalCode;
  Text City;
  Text Country;
  Text VatID;
  // Two flags in place of one, so that neither may be set.
  Bool IsFemale;
  Bool IsMale;
  Text Title;
  Text LastName;
};

// --- Invoice ---

struct Item {
  Text Position;
  Text Body;
  // Absent means the row has no amount, which is not the same as an amount of zero.
  std::optional<Money> Amount;
  Bool IsSubtotal;
};

struct TotalLine {
  Phrase Label;
  Money Amount;
};

struct TotalStep {
  std::vector<TotalLine> Lines;
  // A step may do without a sum line of its own.
  std::optional<TotalLine> Sum;
};

struct Totals {
  std::vector<TotalStep> Steps;
  Bool Cascade;
};

struct Invoice {
  // Qualified with builtins:: so that the member can carry the name of its type; the same holds
  // for the next two and for Totals.
  builtins::Org Org;
  builtins::Recipient Recipient;
  builtins::Doc Doc;
  // Wording for the period, held beside the dates so that a template can use either.
  Phrase ServicePeriod;
  Date ServiceStartsOn;
  Date ServiceEndsOn;
  Date DueDate;
  render::Content Content;
  std::vector<Item> Items;
  builtins::Totals Totals;
  std::vector<Text> VatNotes;
};

// --- Protocol ---

struct ProtocolRecipient {
  Text Name;
  Text Role;
  render::Email Email;
  Bool IsAttendee;
  Bool IsDistributor;
};

struct ProtocolResponsible {
  Text Name;
  Bool IsAction;
  Date DueDate;
  Bool IsOverdue;
  Bool AllPartners;
};

struct ProtocolEntry {
  // Text, not Number, so a numbering with leading zeros or dots such as "03.2" keeps its form.
  // ItemNo below is the same.
  Text EntryNo;
  Date MeetingDate;
  Bool IsCurrent;
  std::vector<ProtocolResponsible> Responsibles;
};

struct ProtocolItem {
  Text ItemNo;
  Text Title;
  Text Status;
  Bool IsDone;
  Date CompletedOn;
  Text Responsible;
  Date DueDate;
  Bool IsOverdue;
  // Rich content here, while the Body of an invoice Item is plain Text.
  render::Content Body;
  std::vector<ProtocolEntry> Entries;
};

struct ProtocolSection {
  Text Code;
  Text RoleName;
  Text Party;
  std::vector<ProtocolItem> Items;
};

struct ProtocolNext {
  Number SequenceNo;
  Text Subject;
  render::Date Date;
  // Times of day are optional throughout these records, so midnight stays distinct from no time
  // given.
  std::optional<Time> StartTime;
  std::optional<Time> EndTime;
  Text Location;
};

struct Protocol {
  builtins::Org Org;
  builtins::Doc Doc;
  Text Series;
  Number SequenceNo;
  Text Category;
  Text CategoryCode;
  Text Location;
  std::optional<Time> StartTime;
  std::optional<Time> EndTime;
  Text Employee;
  std::vector<ProtocolRecipient> Recipients;
  std::vector<ProtocolSection> Sections;
  // Absent as a whole when no further meeting is set, so one condition covers the entire block.
  std::optional<ProtocolNext> Next;
};

// --- Work-time statement ---

struct WorktimeDay {
  render::Date Date;
  Text Mark;
  // Each of the four is optional by itself, so an empty second pair, or a start without an end,
  // can be expressed.
  std::optional<Time> From1;
  std::optional<Time> To1;
  std::optional<Time> From2;
  std::optional<Time> To2;
  // Plain durations: a zero here cannot be told from nothing recorded. Where that difference
  // matters, as with Correction in WorktimeOvertime, the field is optional.
  Duration Break;
  Duration Recorded;
  Duration Excluded;
  Duration Target;
  Duration Absence;
  Text AbsenceKind;
  Bool IsContinuation;
  Bool IsSubdued;
};

struct WorktimeSums {
  Duration Break;
  Duration Recorded;
  Duration Excluded;
  Duration Target;
  Duration Absence;
};

struct WorktimeAbsence {
  Text Kind;
  Duration Minutes;
  // Optional, as not every absence has to be counted in days.
  std::optional<Number> Days;
};

struct WorktimeOvertime {
  Text Source;
  Duration Opening;
  Duration Earned;
  Duration Difference;
  std::optional<Duration> Correction;
  Text CorrectionNote;
  Duration Payout;
  Duration Lieu;
  Duration Closing;
};

struct WorktimeFinding {
  Duration Limit;
  Duration Minutes;
};

struct WorktimeFlextime {
  Date PeriodStartsOn;
  Date PeriodEndsOn;
  std::optional<Duration> MonthExcluded;
  std::vector<WorktimeFinding> Findings;
  Date SettledOn;
  Bool BalanceNotStated;
  Duration Closing;
  // These three are absent, not zero, when there is nothing to report, so a template can leave out
  // the line by testing presence.
  std::optional<Duration> Excess;
  std::optional<Duration> OverDebit;
  std::optional<Duration> Converted;
};

struct WorktimeBalance {
  // Numbers, not durations: the balance in hours is a plain figure here.
  std::optional<Number> Hours;
  std::optional<Number> Days;
};

struct WorktimeContract {
  Date StartsOn;
  Date EndsOn;
  Duration WeekHours;
  std::optional<Percent> Workload;
  // Optional, so a statement can omit the wage without showing it as zero.
  std::optional<Money> WeeklyWage;
  Text Supplement;
  Text Reduction;
  Text Deduction;
  Phrase Terms;
};

struct WorktimeAgreement {
  Date StartsOn;
  Date EndsOn;
  Phrase Period;
  Duration CreditCap;
  Duration DebitCap;
  Phrase Pattern;
  std::optional<Time> FrameStart;
  std::optional<Time> FrameEnd;
  Duration DailyMax;
};

struct Worktime {
  builtins::Org Org;
  Text Employee;
  Date Month;
  Date StartsOn;
  Date EndsOn;
  std::vector<WorktimeDay> Days;
  WorktimeSums Sums;
  Bool HasExcluded;
  Bool HasAbsence;
  Duration Target;
  Duration Recorded;
  Duration Difference;
  std::vector<WorktimeAbsence> Absences;
  WorktimeOvertime Overtime;
  // Absent for a statement without flextime; its fields can then be tested together through this
  // one member.
  std::optional<WorktimeFlextime> Flextime;
  std::optional<Duration> VacationTaken;
  std::optional<WorktimeBalance> VacationBalance;
  std::vector<WorktimeContract> Contracts;
  Bool ContractWorkload;
  Bool ContractTerms;
  std::vector<WorktimeAgreement> Agreements;
  Bool AgreementsUnknown;
  Text Note;
  Bool Draft;
  Date ReleasedOn;
  Bool HolidaysUnknown;
  Bool HasGap;
  // A phrase and not a count: the wording comes ready made, and a template cannot calculate with
  // it. The next field is alike.
  Phrase AzgViolationDays;
  Phrase FlextimeFlaggedDays;
  Text Error;
  Bool ReleaseChanged;
};

// --- Share card ---

struct Card {
  Text Name;
  Text Tagline;
  Bool Branded;
  // Meant to be set from the length of Name; the struct itself does not keep the three from being
  // set together.
  Bool ShortName;
  Bool MediumName;
  Bool LongName;
};

// Member tables (found by schema::TypeOf).
const schema::Type& SchemaType(const Org*);
// The overloads stand in the namespace of the records, where argument-dependent lookup on a const
// Doc* finds them. A new record type needs its struct, a declaration here and its table in
// print_records.cc; leaving out the table shows up when linking.
const schema::Type& SchemaType(const Doc*);
const schema::Type& SchemaType(const Recipient*);
const schema::Type& SchemaType(const Item*);
const schema::Type& SchemaType(const TotalLine*);
const schema::Type& SchemaType(const TotalStep*);
const schema::Type& SchemaType(const Totals*);
const schema::Type& SchemaType(const Invoice*);
const schema::Type& SchemaType(const ProtocolRecipient*);
const schema::Type& SchemaType(const ProtocolResponsible*);
const schema::Type& SchemaType(const ProtocolEntry*);
const schema::Type& SchemaType(const ProtocolItem*);
const schema::Type& SchemaType(const ProtocolSection*);
const schema::Type& SchemaType(const ProtocolNext*);
const schema::Type& SchemaType(const Protocol*);
const schema::Type& SchemaType(const WorktimeDay*);
const schema::Type& SchemaType(const WorktimeSums*);
const schema::Type& SchemaType(const WorktimeAbsence*);
const schema::Type& SchemaType(const WorktimeOvertime*);
const schema::Type& SchemaType(const WorktimeFinding*);
const schema::Type& SchemaType(const WorktimeFlextime*);
const schema::Type& SchemaType(const WorktimeBalance*);
const schema::Type& SchemaType(const WorktimeContract*);
const schema::Type& SchemaType(const WorktimeAgreement*);
const schema::Type& SchemaType(const Worktime*);
const schema::Type& SchemaType(const Card*);

}  // namespace daze::builtins
