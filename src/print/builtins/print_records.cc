// The member tables of the print records: every field of the invoice, protocol,
// work-time and card records and their parts with its record name and German label.
#include "print/builtins/print_records.h"

namespace daze::builtins {

// One member: its code name and its annotation.
#define DAZE_M(T, F, A) schema::Member<&T::F>(#F, A)

// The pointer is unnamed and never read; its type alone picks the overload. The table is built on
// the first call and lives until the program ends, so the reference can be kept. An annotation
// starting with a comma leaves the record name to be derived from the member: PostalCode is bound
// as "org.postalCode". VatID, IBAN and BIC spell theirs out. Renaming a member therefore changes
// its path unless the annotation names it. The compiler doesn't ask for a row per member, so a new
// field needs one added by hand.
const schema::Type& SchemaType(const Org*) {
  static const schema::Type t = schema::RecordType("producer.Org", {
      DAZE_M(Org, Name, ",label=Name"),
      DAZE_M(Org, Street, ",label=Straße"),
      DAZE_M(Org, PostalCode, ",label=PLZ"),
      DAZE_M(Org, City, ",label=Ort"),
      DAZE_M(Org, Country, ",label=Land"),
      DAZE_M(Org, Phone, ",label=Telefon"),
      DAZE_M(Org, Email, ",label=E-Mail"),
      DAZE_M(Org, Web, ",label=Web"),
      DAZE_M(Org, VatID, "vatId,label=UID-Nummer"),
      DAZE_M(Org, IBAN, "iban,label=IBAN"),
      DAZE_M(Org, BIC, "bic,label=BIC"),
      DAZE_M(Org, Logo, ",label=Logo"),
  });
  return t;
}

// letterTemplate() joins title and number for the document's metadata, while subjectLines() and
// projectLine() bind the subject and project fields, so these names must match the paths there. By
// its label, Title holds the kind of document; what the letter is about is in Subject.
const schema::Type& SchemaType(const Doc*) {
  static const schema::Type t = schema::RecordType("producer.Doc", {
      DAZE_M(Doc, Title, ",label=Dokumentart"),
      DAZE_M(Doc, Number, ",label=Nummer"),
      DAZE_M(Doc, Replaces, ",label=Ersetzt"),
      DAZE_M(Doc, Date, ",label=Datum"),
      DAZE_M(Doc, Subject, ",label=Betreff"),
      DAZE_M(Doc, SubjectExtra, ",label=Zusatzzeile"),
      DAZE_M(Doc, ProjectNumber, ",label=Projektnummer"),
      DAZE_M(Doc, ProjectName, ",label=Projekt"),
  });
  return t;
}

// addressSpans("recipient") builds its paths from these names: name, attention, street,
// postalCode, city and country. Frau and Herr are two separate flags, so a recipient can have
// neither, and a template's salutation needs a wording for that case.
const schema::Type& SchemaType(const Recipient*) {
  static const schema::Type t = schema::RecordType("producer.Recipient", {
      DAZE_M(Recipient, Name, ",label=Name"),
      DAZE_M(Recipient, Attention, ",label=z. Hd."),
      DAZE_M(Recipient, Street, ",label=Straße"),
      DAZE_M(Recipient, PostalCode, ",label=PLZ"),
      DAZE_M(Recipient, City, ",label=Ort"),
      DAZE_M(Recipient, Country, ",label=Land"),
      DAZE_M(Recipient, VatID, "vatId,label=UID-Nummer"),
      DAZE_M(Recipient, IsFemale, ",label=Frau"),
      DAZE_M(Recipient, IsMale, ",label=Herr"),
      DAZE_M(Recipient, Title, ",label=Titel"),
      DAZE_M(Recipient, LastName, ",label=Nachname"),
  });
  return t;
}

// Ordinary positions and subtotals share this one type and one list; IsSubtotal is what tells a
// template which kind of row it has. The order of the list therefore decides what stands above a
// subtotal.
const schema::Type& SchemaType(const Item*) {
  static const schema::Type t = schema::RecordType("producer.Item", {
      DAZE_M(Item, Position, ",label=Pos."),
      DAZE_M(Item, Body, ",label=Leistung"),
      DAZE_M(Item, Amount, ",label=Betrag"),
      DAZE_M(Item, IsSubtotal, ",label=Zwischensumme"),
  });
  return t;
}

// Serves both as a line within a step and as the step's sum, so a change to its fields shows in
// both places.
const schema::Type& SchemaType(const TotalLine*) {
  static const schema::Type t = schema::RecordType("producer.TotalLine", {
      DAZE_M(TotalLine, Label, ",label=Bezeichnung"),
      DAZE_M(TotalLine, Amount, ",label=Betrag"),
  });
  return t;
}

// Lines is marked as a table, being a list of flat rows. Sum is a single line and carries no mark.
const schema::Type& SchemaType(const TotalStep*) {
  static const schema::Type t = schema::RecordType("producer.TotalStep", {
      DAZE_M(TotalStep, Lines, ",table,label=Zeilen"),
      DAZE_M(TotalStep, Sum, ",label=Summe"),
  });
  return t;
}

// Steps is a list too, but without the table mark: each step holds its own list of lines, so it is
// no flat row. A path to a line thus runs through two levels, steps and then lines.
const schema::Type& SchemaType(const Totals*) {
  static const schema::Type t = schema::RecordType("producer.Totals", {
      DAZE_M(Totals, Steps, ",label=Stufen"),
      DAZE_M(Totals, Cascade, ",label=Kaskade"),
  });
  return t;
}

// The names of the parts are the first step of the paths the letter frame binds: "org",
// "recipient", "doc", and "content" for contentSlot(). Items is a table; VatNotes is a list of
// bare texts and has no columns to mark. ServicePeriod holds the period as wording, next to the
// two dates it has as separate values.
const schema::Type& SchemaType(const Invoice*) {
  static const schema::Type t = schema::RecordType("producer.Invoice", {
      DAZE_M(Invoice, Org, ",label=Büro"),
      DAZE_M(Invoice, Recipient, ",label=Empfänger"),
      DAZE_M(Invoice, Doc, ",label=Dokument"),
      DAZE_M(Invoice, ServicePeriod, ",label=Leistungszeitraum"),
      DAZE_M(Invoice, ServiceStartsOn, ",label=Leistungsbeginn"),
      DAZE_M(Invoice, ServiceEndsOn, ",label=Leistungsende"),
      DAZE_M(Invoice, DueDate, ",label=Zahlbar bis"),
      DAZE_M(Invoice, Content, ",label=Text"),
      DAZE_M(Invoice, Items, ",table,label=Positionen"),
      DAZE_M(Invoice, Totals, ",label=Summen"),
      DAZE_M(Invoice, VatNotes, ",label=Steuerhinweise"),
  });
  return t;
}

// Attendance and distribution are two flags, not one kind, so one person can be both present and
// on the distribution list. Both groups come from the same list, and a template picks its rows by
// flag.
const schema::Type& SchemaType(const ProtocolRecipient*) {
  static const schema::Type t = schema::RecordType("producer.ProtocolRecipient", {
      DAZE_M(ProtocolRecipient, Name, ",label=Name"),
      DAZE_M(ProtocolRecipient, Role, ",label=Funktion"),
      DAZE_M(ProtocolRecipient, Email, ",label=E-Mail"),
      DAZE_M(ProtocolRecipient, IsAttendee, ",label=Anwesend"),
      DAZE_M(ProtocolRecipient, IsDistributor, ",label=Verteiler"),
  });
  return t;
}

// Overdue arrives as a ready flag, so a template need not compare the due date with today.
// AllPartners is a flag beside Name, labelled as meaning all project partners; a template that
// prints only Name doesn't show it.
const schema::Type& SchemaType(const ProtocolResponsible*) {
  static const schema::Type t = schema::RecordType("producer.ProtocolResponsible", {
      DAZE_M(ProtocolResponsible, Name, ",label=Name"),
      DAZE_M(ProtocolResponsible, IsAction, ",label=Handlungsbedarf"),
      DAZE_M(ProtocolResponsible, DueDate, ",label=Fällig"),
      DAZE_M(ProtocolResponsible, IsOverdue, ",label=Überfällig"),
      DAZE_M(ProtocolResponsible, AllPartners, ",label=Alle Projektpartner"),
  });
  return t;
}

// The meeting date sits on the entry, so one item can collect entries from several meetings, with
// IsCurrent singling out the current ones. Responsibles is a plain list without the table mark.
const schema::Type& SchemaType(const ProtocolEntry*) {
  static const schema::Type t = schema::RecordType("producer.ProtocolEntry", {
      DAZE_M(ProtocolEntry, EntryNo, ",label=Eintrag"),
      DAZE_M(ProtocolEntry, MeetingDate, ",label=Besprechungsdatum"),
      DAZE_M(ProtocolEntry, IsCurrent, ",label=Aktuell"),
      DAZE_M(ProtocolEntry, Responsibles, ",label=Verantwortliche"),
  });
  return t;
}

// Responsible, DueDate and IsOverdue belong to the item itself. Each entry has its own list of
// responsibles with due dates of their own, so "dueDate" on the item and the one below entries and
// responsibles are different values. Take care with the names: Responsible is one text,
// Responsibles in ProtocolEntry a list.
const schema::Type& SchemaType(const ProtocolItem*) {
  static const schema::Type t = schema::RecordType("producer.ProtocolItem", {
      DAZE_M(ProtocolItem, ItemNo, ",label=Punkt"),
      DAZE_M(ProtocolItem, Title, ",label=Stichwort"),
      DAZE_M(ProtocolItem, Status, ",label=Status"),
      DAZE_M(ProtocolItem, IsDone, ",label=Erledigt"),
      DAZE_M(ProtocolItem, CompletedOn, ",label=Erledigt am"),
      DAZE_M(ProtocolItem, Responsible, ",label=Verantwortlich"),
      DAZE_M(ProtocolItem, DueDate, ",label=Fällig"),
      DAZE_M(ProtocolItem, IsOverdue, ",label=Überfällig"),
      DAZE_M(ProtocolItem, Body, ",label=Text"),
      DAZE_M(ProtocolItem, Entries, ",label=Einträge"),
  });
  return t;
}

// The middle level of the protocol: sections hold items, items hold entries, entries hold
// responsibles. By the labels, RoleName is the trade and Party the participant who fills it.
const schema::Type& SchemaType(const ProtocolSection*) {
  static const schema::Type t = schema::RecordType("producer.ProtocolSection", {
      DAZE_M(ProtocolSection, Code, ",label=Gewerkcode"),
      DAZE_M(ProtocolSection, RoleName, ",label=Gewerk"),
      DAZE_M(ProtocolSection, Party, ",label=Beteiligter"),
      DAZE_M(ProtocolSection, Items, ",label=Punkte"),
  });
  return t;
}

// Labels are chosen per record: Subject reads "Thema" here but "Betreff" in Doc, though both have
// the same record name. Date and the two times are separate fields, so a template joins them
// itself.
const schema::Type& SchemaType(const ProtocolNext*) {
  static const schema::Type t = schema::RecordType("producer.ProtocolNext", {
      DAZE_M(ProtocolNext, SequenceNo, ",label=Nummer"),
      DAZE_M(ProtocolNext, Subject, ",label=Thema"),
      DAZE_M(ProtocolNext, Date, ",label=Datum"),
      DAZE_M(ProtocolNext, StartTime, ",label=Beginn"),
      DAZE_M(ProtocolNext, EndTime, ",label=Ende"),
      DAZE_M(ProtocolNext, Location, ",label=Ort"),
  });
  return t;
}

// Shares org and doc with Invoice, so the letterhead, footer and subject lines work for both.
// There is no single recipient and no content here: the paths of recipientBlock() and
// contentSlot() have no field to bind to. Recipients, in the plural, is the table of attendees and
// distribution.
const schema::Type& SchemaType(const Protocol*) {
  static const schema::Type t = schema::RecordType("producer.Protocol", {
      DAZE_M(Protocol, Org, ",label=Büro"),
      DAZE_M(Protocol, Doc, ",label=Dokument"),
      DAZE_M(Protocol, Series, ",label=Besprechungsreihe"),
      DAZE_M(Protocol, SequenceNo, ",label=Nummer"),
      DAZE_M(Protocol, Category, ",label=Besprechungsart"),
      DAZE_M(Protocol, CategoryCode, ",label=Besprechungsartkürzel"),
      DAZE_M(Protocol, Location, ",label=Ort"),
      DAZE_M(Protocol, StartTime, ",label=Beginn"),
      DAZE_M(Protocol, EndTime, ",label=Ende"),
      DAZE_M(Protocol, Employee, ",label=Protokollführung"),
      DAZE_M(Protocol, Recipients, ",table,label=Teilnehmer und Verteiler"),
      DAZE_M(Protocol, Sections, ",label=Gewerke"),
      DAZE_M(Protocol, Next, ",label=Nächste Besprechung"),
  });
  return t;
}

// A row has room for two from-to pairs. IsContinuation, labelled "Fortsetzung", marks a row that
// carries on a day, so rows and calendar days need not match in number. For IsSubdued the name
// tells the look and the label the reason: no working day.
const schema::Type& SchemaType(const WorktimeDay*) {
  static const schema::Type t = schema::RecordType("producer.WorktimeDay", {
      DAZE_M(WorktimeDay, Date, ",label=Datum"),
      DAZE_M(WorktimeDay, Mark, ",label=Kennzeichen"),
      DAZE_M(WorktimeDay, From1, ",label=von 1"),
      DAZE_M(WorktimeDay, To1, ",label=bis 1"),
      DAZE_M(WorktimeDay, From2, ",label=von 2"),
      DAZE_M(WorktimeDay, To2, ",label=bis 2"),
      DAZE_M(WorktimeDay, Break, ",label=Pause"),
      DAZE_M(WorktimeDay, Recorded, ",label=Erfasst"),
      DAZE_M(WorktimeDay, Excluded, ",label=keine NAZ"),
      DAZE_M(WorktimeDay, Target, ",label=Soll"),
      DAZE_M(WorktimeDay, Absence, ",label=Fehlzeit"),
      DAZE_M(WorktimeDay, AbsenceKind, ",label=Fehlzeitart"),
      DAZE_M(WorktimeDay, IsContinuation, ",label=Fortsetzung"),
      DAZE_M(WorktimeDay, IsSubdued, ",label=Kein Arbeitstag"),
  });
  return t;
}

// Repeats the five duration columns of WorktimeDay under the same names and labels, so a total can
// stand below its column. Rename or relabel them in both tables together.
const schema::Type& SchemaType(const WorktimeSums*) {
  static const schema::Type t = schema::RecordType("producer.WorktimeSums", {
      DAZE_M(WorktimeSums, Break, ",label=Pause"),
      DAZE_M(WorktimeSums, Recorded, ",label=Erfasst"),
      DAZE_M(WorktimeSums, Excluded, ",label=keine NAZ"),
      DAZE_M(WorktimeSums, Target, ",label=Soll"),
      DAZE_M(WorktimeSums, Absence, ",label=Fehlzeit"),
  });
  return t;
}

// Minutes is labelled "Stunden": the label tells what the reader sees as a heading, the name is
// what a path binds. Days is a separate value, not one to be worked out from Minutes.
const schema::Type& SchemaType(const WorktimeAbsence*) {
  static const schema::Type t = schema::RecordType("producer.WorktimeAbsence", {
      DAZE_M(WorktimeAbsence, Kind, ",label=Art"),
      DAZE_M(WorktimeAbsence, Minutes, ",label=Stunden"),
      DAZE_M(WorktimeAbsence, Days, ",label=Tage"),
  });
  return t;
}

// By its label, Earned already contains Difference and Correction. With a difference of 120
// minutes and a correction of -30, Earned stands for 90, so a template that adds up the rows must
// use either Earned or the other two, not all three.
const schema::Type& SchemaType(const WorktimeOvertime*) {
  static const schema::Type t = schema::RecordType("producer.WorktimeOvertime", {
      DAZE_M(WorktimeOvertime, Source, ",label=Grundlage"),
      DAZE_M(WorktimeOvertime, Opening, ",label=Übertrag"),
      DAZE_M(WorktimeOvertime, Earned, ",label=Differenz und Korrektur"),
      DAZE_M(WorktimeOvertime, Difference, ",label=Differenz"),
      DAZE_M(WorktimeOvertime, Correction, ",label=Korrektur"),
      DAZE_M(WorktimeOvertime, CorrectionNote, ",label=Korrekturnotiz"),
      DAZE_M(WorktimeOvertime, Payout, ",label=Auszahlung"),
      DAZE_M(WorktimeOvertime, Lieu, ",label=Zeitausgleich"),
      DAZE_M(WorktimeOvertime, Closing, ",label=Zeitkonto"),
  });
  return t;
}

// One row of the weekly working time table in WorktimeFlextime: the limit and the time set against
// it. As in WorktimeAbsence, Minutes carries the label for hours.
const schema::Type& SchemaType(const WorktimeFinding*) {
  static const schema::Type t = schema::RecordType("producer.WorktimeFinding", {
      DAZE_M(WorktimeFinding, Limit, ",label=Grenze"),
      DAZE_M(WorktimeFinding, Minutes, ",label=Stunden"),
  });
  return t;
}

// Closing has a value even when BalanceNotStated is set, so a template must test the flag before
// it prints the balance. Converted is labelled as a proposal for payout; the payout itself is in
// WorktimeOvertime. Findings is the one table here.
const schema::Type& SchemaType(const WorktimeFlextime*) {
  static const schema::Type t = schema::RecordType("producer.WorktimeFlextime", {
      DAZE_M(WorktimeFlextime, PeriodStartsOn, ",label=Durchrechnung von"),
      DAZE_M(WorktimeFlextime, PeriodEndsOn, ",label=Durchrechnung bis"),
      DAZE_M(WorktimeFlextime, MonthExcluded, ",label=Keine Normalarbeitszeit"),
      DAZE_M(WorktimeFlextime, Findings, ",table,label=Wochenarbeitszeit"),
      DAZE_M(WorktimeFlextime, SettledOn, ",label=Periodenende"),
      DAZE_M(WorktimeFlextime, BalanceNotStated, ",label=Saldo nicht ausgewiesen"),
      DAZE_M(WorktimeFlextime, Closing, ",label=Saldo am Periodenende"),
      DAZE_M(WorktimeFlextime, Excess, ",label=Über der Übertragsgrenze"),
      DAZE_M(WorktimeFlextime, OverDebit, ",label=Zeitschuld über Grenze"),
      DAZE_M(WorktimeFlextime, Converted, ",label=Auszahlungsvorschlag"),
  });
  return t;
}

// Used for the remaining vacation, which may be kept in hours, in days or both; a template has to
// handle each of the two being absent.
const schema::Type& SchemaType(const WorktimeBalance*) {
  static const schema::Type t = schema::RecordType("producer.WorktimeBalance", {
      DAZE_M(WorktimeBalance, Hours, ",label=Stunden"),
      DAZE_M(WorktimeBalance, Days, ",label=Tage"),
  });
  return t;
}

// Go by the label for Deduction: "Urlaub in" says what vacation is counted in, and has nothing to
// do with the wage. Workload is the share of employment, WeekHours the hours agreed per week.
const schema::Type& SchemaType(const WorktimeContract*) {
  static const schema::Type t = schema::RecordType("producer.WorktimeContract", {
      DAZE_M(WorktimeContract, StartsOn, ",label=Von"),
      DAZE_M(WorktimeContract, EndsOn, ",label=Bis"),
      DAZE_M(WorktimeContract, WeekHours, ",label=Std./Woche"),
      DAZE_M(WorktimeContract, Workload, ",label=Beschäftigung"),
      DAZE_M(WorktimeContract, WeeklyWage, ",label=Wochenlohn"),
      DAZE_M(WorktimeContract, Supplement, ",label=Zuschlag"),
      DAZE_M(WorktimeContract, Reduction, ",label=Reduktion"),
      DAZE_M(WorktimeContract, Deduction, ",label=Urlaub in"),
      DAZE_M(WorktimeContract, Terms, ",label=Vereinbart"),
  });
  return t;
}

// Credit and debit have separate caps, since the carry-over of time owed to the employee and by
// the employee can differ. The frame is given by two times of day, the daily maximum as a length
// of time.
const schema::Type& SchemaType(const WorktimeAgreement*) {
  static const schema::Type t = schema::RecordType("producer.WorktimeAgreement", {
      DAZE_M(WorktimeAgreement, StartsOn, ",label=Von"),
      DAZE_M(WorktimeAgreement, EndsOn, ",label=Bis"),
      DAZE_M(WorktimeAgreement, Period, ",label=Durchrechnung"),
      DAZE_M(WorktimeAgreement, CreditCap, ",label=Übertrag Guthaben"),
      DAZE_M(WorktimeAgreement, DebitCap, ",label=Übertrag Schuld"),
      DAZE_M(WorktimeAgreement, Pattern, ",label=Fiktive Normalarbeitszeit"),
      DAZE_M(WorktimeAgreement, FrameStart, ",label=Rahmen von"),
      DAZE_M(WorktimeAgreement, FrameEnd, ",label=Rahmen bis"),
      DAZE_M(WorktimeAgreement, DailyMax, ",label=Täglich höchstens"),
  });
  return t;
}

// Several flags describe the lists beside them: ContractWorkload and ContractTerms tell whether
// the contracts state such values, HasExcluded and HasAbsence whether the month has such times, so
// a template can drop a whole column without looking through the rows. Nothing in the table ties a
// flag to its list; whoever fills the record must set both. Target and Recorded exist here and in
// Sums, so "target" and "sums.target" are two paths with one label. Draft and ReleaseChanged
// concern the state of the statement, not its figures.
const schema::Type& SchemaType(const Worktime*) {
  static const schema::Type t = schema::RecordType("producer.Worktime", {
      DAZE_M(Worktime, Org, ",label=Arbeitgeber"),
      DAZE_M(Worktime, Employee, ",label=Arbeitnehmer"),
      DAZE_M(Worktime, Month, ",label=Monat"),
      DAZE_M(Worktime, StartsOn, ",label=Abrechnung von"),
      DAZE_M(Worktime, EndsOn, ",label=Abrechnung bis"),
      DAZE_M(Worktime, Days, ",table,label=Tage"),
      DAZE_M(Worktime, Sums, ",label=Summen"),
      DAZE_M(Worktime, HasExcluded, ",label=Zeiten ohne Normalarbeitszeit"),
      DAZE_M(Worktime, HasAbsence, ",label=Fehlzeiten im Monat"),
      DAZE_M(Worktime, Target, ",label=Soll"),
      DAZE_M(Worktime, Recorded, ",label=Erfasst"),
      DAZE_M(Worktime, Difference, ",label=Differenz"),
      DAZE_M(Worktime, Absences, ",table,label=Fehlzeiten"),
      DAZE_M(Worktime, Overtime, ",label=Überstunden"),
      DAZE_M(Worktime, Flextime, ",label=Gleitzeit"),
      DAZE_M(Worktime, VacationTaken, ",label=Urlaub im Monat"),
      DAZE_M(Worktime, VacationBalance, ",label=Resturlaub"),
      DAZE_M(Worktime, Contracts, ",table,label=Verträge"),
      DAZE_M(Worktime, ContractWorkload, ",label=Beschäftigungsausmaß angegeben"),
      DAZE_M(Worktime, ContractTerms, ",label=Vertragsvereinbarungen angegeben"),
      DAZE_M(Worktime, Agreements, ",table,label=Gleitzeitvereinbarungen"),
      DAZE_M(Worktime, AgreementsUnknown, ",label=Gleitzeit nicht ausgewiesen"),
      DAZE_M(Worktime, Note, ",label=Anmerkung"),
      DAZE_M(Worktime, Draft, ",label=Entwurf"),
      DAZE_M(Worktime, ReleasedOn, ",label=Freigegeben am"),
      DAZE_M(Worktime, HolidaysUnknown, ",label=Feiertage fehlen"),
      DAZE_M(Worktime, HasGap, ",label=Vertragslücke"),
      DAZE_M(Worktime, AzgViolationDays, ",label=Tage mit AZG-Hinweis"),
      DAZE_M(Worktime, FlextimeFlaggedDays, ",label=Tage ohne Normalarbeitszeit"),
      DAZE_M(Worktime, Error, ",label=Berechnungsfehler"),
      DAZE_M(Worktime, ReleaseChanged, ",label=Seit Freigabe geändert"),
  });
  return t;
}

// ShortName, MediumName and LongName are flags, not texts: they sort the name by length so that a
// template can choose a layout by condition. The text itself is in Name in each case.
const schema::Type& SchemaType(const Card*) {
  static const schema::Type t = schema::RecordType("producer.Card", {
      DAZE_M(Card, Name, ",label=Name"),
      DAZE_M(Card, Tagline, ",label=Zeile"),
      DAZE_M(Card, Branded, ",label=Eigener Name"),
      DAZE_M(Card, ShortName, ",label=Kurzer Name"),
      DAZE_M(Card, MediumName, ",label=Mittlerer Name"),
      DAZE_M(Card, LongName, ",label=Langer Name"),
  });
  return t;
}

#undef DAZE_M

}  // namespace daze::builtins
