// The JSON form of a statement: members in field order; the members the
// statement operations may leave out are omitted when empty, zero, false or
// absent, and read back as such.
#include "core/text.h"
#include "timekeeping/worktimedoc/statement.h"

namespace daze::worktimedoc {

namespace {

using json::Array;
using json::Object;
using json::Value;

// --- Writing ---

class Obj {
 public:
  // Appends without looking for the key, so the order of calls is the order of members in the
  // output, and using a key twice would add it twice.
  Obj& add(const char* key, Value v) {
    o_.emplace_back(key, std::move(v));
    return *this;
  }
  // With omitEmpty an empty string gives no member, without it the member is written as "". Both
  // read back as an empty string, since the reader leaves a missing member at its default.
  Obj& text(const char* key, const std::string& v, bool omitEmpty = false) {
    if (!omitEmpty || !v.empty()) add(key, v);
    return *this;
  }
  // int64_t is long on some platforms and long long on others; the cast hands the JSON value the
  // same integer type on both.
  Obj& num(const char* key, int64_t v, bool omitZero = false) {
    if (!omitZero || v != 0) add(key, static_cast<long long>(v));
    return *this;
  }
  // Only an absent figure is left out. A stated zero is written as 0, so "no target" and "a target
  // of 0 minutes" stay distinct after a round trip.
  Obj& opt(const char* key, const std::optional<int64_t>& v) {
    if (v) add(key, static_cast<long long>(*v));
    return *this;
  }
  Obj& flag(const char* key, bool v, bool omitFalse = false) {
    if (!omitFalse || v) add(key, v);
    return *this;
  }
  // Moves the members out, so it has to be the last call on the builder.
  Value done() { return Value(std::move(o_)); }

 private:
  Object o_;
};

// Both parts are written even when zero, so a fraction without a value goes out as num 0 and den 0
// and comes back with the zero denominator that marks it.
Value rationalJSON(const Rational& r) { return Obj().num("num", r.Num).num("den", r.Den).done(); }

// Zeros are written too: the position in the array is the weekday, Monday first, so leaving one
// out would shift the days after it.
Value weekJSON(const std::array<int64_t, 7>& w) {
  Array a;
  for (int64_t m : w) a.emplace_back(static_cast<long long>(m));
  return a;
}

// Keeps the order of the items. An empty vector gives an empty array, so a caller that wants the
// member omitted has to test for that first, as dayJSON does for spans and violations.
template <class T, class F>
Value list(const std::vector<T>& items, F f) {
  Array a;
  for (const T& t : items) a.push_back(f(t));
  return a;
}

// The Date field travels under the key "day". Target and absence minutes appear whenever they are
// stated, while break and excluded minutes appear only when they are not zero.
Value dayJSON(const Day& d) {
  Obj o;
  o.text("day", d.Date).text("kind", d.Kind).opt("targetMinutes", d.TargetMinutes);
  o.num("recordedMinutes", d.RecordedMinutes).opt("absenceMinutes", d.AbsenceMinutes);
  if (!d.Spans.empty()) {
    o.add("spans", list(d.Spans, [](const Span& s) { return Obj().text("start", s.Start).text("end", s.End).done(); }));
  }
  o.num("breakMinutes", d.BreakMinutes, true).flag("isHoliday", d.IsHoliday).text("note", d.Note, true);
  o.num("excludedMinutes", d.ExcludedMinutes, true);
  if (!d.Violations.empty()) o.add("violations", list(d.Violations, [](const std::string& v) { return Value(v); }));
  return o.done();
}

Value contractJSON(const Contract& c) {
  Obj o;
  o.text("startsOn", c.StartsOn).text("endsOn", c.EndsOn).add("weekdayMinutes", weekJSON(c.WeekdayMinutes));
  o.num("referenceMinutesPerWeek", c.ReferenceMinutesPerWeek).num("workloadPercent", c.WorkloadPercent);
  if (c.AgreedWeeks) o.add("agreedWeeks", rationalJSON(*c.AgreedWeeks));
  o.flag("hoursDeductionAgreed", c.HoursDeductionAgreed).opt("weeklyWageCents", c.WeeklyWageCents);
  // A present supplement writes both flags even when they are false; that keeps "supplement with
  // neither statement made" apart from "no supplement", which has no member at all.
  if (c.Supplement) {
    o.add("supplement", Obj()
                            .flag("statedInContract", c.Supplement->StatedInContract)
                            .flag("statedOnEveryPayslip", c.Supplement->StatedOnEveryPayslip)
                            .done());
  }
  return o.text("reduction", c.Reduction, true).done();
}

Value agreementJSON(const Agreement& a) {
  return Obj()
      .text("startsOn", a.StartsOn)
      .text("endsOn", a.EndsOn)
      .num("periodMonths", a.PeriodMonths)
      .num("creditCapMinutes", a.CreditCapMinutes)
      .num("debitCapMinutes", a.DebitCapMinutes)
      .add("fictitiousNormalMinutes", weekJSON(a.FictitiousNormalMinutes))
      .num("frameStartsMinutes", a.FrameStartsMinutes)
      .num("frameEndsMinutes", a.FrameEndsMinutes)
      .flag("wholeDayConsumption", a.WholeDayConsumption)
      .done();
}

// Balances and caps are written even at zero, because a zero is a figure here. Only the settlement
// date, the findings, the not-stated flag and the converted minutes disappear when empty, zero or
// false.
Value flextimeJSON(const Flextime& f) {
  Obj o;
  o.text("periodStartsOn", f.PeriodStartsOn).text("periodEndsOn", f.PeriodEndsOn).num("periodMonths", f.PeriodMonths);
  o.num("creditCapMinutes", f.CreditCapMinutes).num("debitCapMinutes", f.DebitCapMinutes);
  o.text("settledOn", f.SettledOn, true).num("closingBalanceMinutes", f.ClosingBalanceMinutes);
  o.num("carriedMinutes", f.CarriedMinutes).num("excessMinutes", f.ExcessMinutes);
  o.num("overDebitMinutes", f.OverDebitMinutes).num("monthExcludedMinutes", f.MonthExcludedMinutes);
  if (!f.MonthFindings.empty()) {
    o.add("monthFindings", list(f.MonthFindings, [](const std::string& v) { return Value(v); }));
  }
  return o.flag("balanceNotStated", f.BalanceNotStated, true).num("convertedMinutes", f.ConvertedMinutes, true).done();
}

// --- Reading ---

class Reader {
 public:
  // The path names the value being read and grows with each nested reader, for example
  // "statement", then "statement.days[2]", then "statement.days[2].spans[0]". It is used only for
  // error texts.
  explicit Reader(std::string path) : path_(std::move(path)) {}

  // The member at key of an object, nullptr when missing or null.
  const Value* at(const Value& obj, std::string_view key) {
    const Value* v = obj.Find(key);
    return v && !v->is_null() ? v : nullptr;
  }
  // A missing or null member leaves *out untouched, so the default of the struct stands. A wrong
  // kind also leaves it untouched but records a failure, and the caller goes on to the next
  // member; num and flag work the same way.
  void text(const Value& obj, const char* key, std::string* out) {
    if (const Value* v = at(obj, key)) {
      if (const std::string* s = v->as_string()) {
        *out = *s;
      } else {
        fail(key, "string", *v);
      }
    }
  }
  void num(const Value& obj, const char* key, int64_t* out) {
    if (const Value* v = at(obj, key)) {
      if (std::optional<int64_t> n = v->as_int64()) {
        *out = *n;
      } else {
        fail(key, "64-bit integer", *v);
      }
    }
  }
  // The optional is filled only when the member is there, so absent and null both stay "not
  // stated". After a wrong kind it holds 0, which goes no further because FromJSON then returns
  // the error in place of the statement.
  void opt(const Value& obj, const char* key, std::optional<int64_t>* out) {
    if (at(obj, key)) num(obj, key, &out->emplace());
  }
  void flag(const Value& obj, const char* key, bool* out) {
    if (const Value* v = at(obj, key)) {
      if (std::optional<bool> b = v->as_bool()) {
        *out = *b;
      } else {
        fail(key, "boolean", *v);
      }
    }
  }
  // The parts are read by a nested reader so that an error names "days.num" and not just "num". A
  // missing den keeps its default of 0 in a fresh Rational, which means no value.
  void rational(const Value& obj, const char* key, Rational* out) {
    if (const Value* v = object(obj, key)) {
      Reader r = in(key);
      r.num(*v, "num", &out->Num);
      r.num(*v, "den", &out->Den);
      take(r);
    }
  }
  // The check comes before emplace: a missing member must leave the optional empty, whereas an
  // empty object makes it present with a zero denominator. A wrong kind is recorded by this check
  // and the inner call is not made.
  void rational(const Value& obj, const char* key, std::optional<Rational>* out) {
    if (object(obj, key)) rational(obj, key, &out->emplace());
  }
  void week(const Value& obj, const char* key, std::array<int64_t, 7>* out) {
    const Array* a = array(obj, key);
    if (!a) return;
    // This bound keeps the index below inside the seven slots. Too long a list fails as a whole
    // and copies nothing; a shorter one is accepted, so [480, 480] sets Monday and Tuesday and
    // leaves the other days as they were.
    if (a->size() > out->size()) {
      failText(fmt::format("{}.{}: want at most 7 values, got {}", path_, key, a->size()));
      return;
    }
    // Elements go straight to value and not through at, so a null element is not skipped the way a
    // null member is.
    for (size_t i = 0; i < a->size(); ++i) {
      Reader r = in(fmt::format("{}[{}]", key, i));
      r.value((*a)[i], &(*out)[i]);
      take(r);
    }
  }
  void texts(const Value& obj, const char* key, std::vector<std::string>* out) {
    // The nested reader's path already ends in the index, so the failure passes an empty key and
    // reports that path alone.
    each(obj, key, out, [](Reader& r, const Value& v, std::string* s) {
      if (const std::string* t = v.as_string()) {
        *s = *t;
      } else {
        r.fail("", "string", v);
      }
    });
  }
  // Each element of the array at key read by f into a new element of out.
  template <class T, class F>
  void each(const Value& obj, const char* key, std::vector<T>* out, F f) {
    const Array* a = array(obj, key);
    if (!a) return;
    // Stops at the first failure, and does not start when this reader failed on an earlier member.
    // The new element is added before f fills it, so after a failure the last one may be half
    // read. f must not grow the same vector, as its pointer into it would dangle.
    for (size_t i = 0; i < a->size() && !err_; ++i) {
      Reader r = in(fmt::format("{}[{}]", key, i));
      f(r, (*a)[i], &out->emplace_back());
      take(r);
    }
  }
  const Value* object(const Value& obj, const char* key) {
    // Missing and wrong kind both give nullptr, so callers simply skip the block; the difference
    // is that a wrong kind has left an error behind.
    const Value* v = at(obj, key);
    if (v && !v->is_object()) {
      fail(key, "object", *v);
      return nullptr;
    }
    return v;
  }
  // The nested reader collects its own error. Hand it back with take when done, otherwise a
  // failure inside the block is lost and FromJSON succeeds with incomplete data.
  Reader in(const std::string& key) const { return Reader(path_ + "." + key); }
  void take(const Reader& r) {
    // The error already held wins, so the one reported is the first in reading order, not the
    // last.
    if (!err_ && r.err_) err_ = r.err_;
  }
  // A whole value as an object; fails when it is none.
  bool whole(const Value& v) {
    // For values that have no key of their own, namely the root and array elements. Callers return
    // at once on false, as the member lookups expect an object.
    if (v.is_object()) return true;
    failText(fmt::format("{}: want object, got {}", path_, v.kind_name()));
    return false;
  }
  const Error& err() const { return err_; }
  void fail(std::string_view key, std::string_view want, const Value& got) {
    // A string at recordedMinutes of the first day is reported as "worktimedoc:
    // statement.days[0].recordedMinutes: want 64-bit integer, got ", followed by the name of the
    // kind found.
    const std::string where = key.empty() ? path_ : path_ + "." + std::string(key);
    failText(fmt::format("{}: want {}, got {}", where, want, got.kind_name()));
  }

 private:
  const Array* array(const Value& obj, const char* key) {
    const Value* v = at(obj, key);
    if (v && !v->is_array()) {
      fail(key, "array", *v);
      return nullptr;
    }
    return v ? v->as_array() : nullptr;
  }
  void value(const Value& v, int64_t* out) {
    if (std::optional<int64_t> n = v.as_int64()) {
      *out = *n;
    } else {
      fail("", "64-bit integer", v);
    }
  }
  void failText(std::string text) {
    // Later failures are dropped, since reading goes on after the first one and may meet more.
    if (!err_) err_ = Error::New("worktimedoc: " + text);
  }

  std::string path_;
  // Once set it is never cleared, which lets the read functions return nothing and leaves a single
  // check to the end.
  Error err_;
};

// Keys and optional members have to match dayJSON. A key changed on one side only would raise no
// error: the reader ignores unknown members and leaves the field at its default.
void readDay(Reader& r, const Value& v, Day* d) {
  if (!r.whole(v)) return;
  r.text(v, "day", &d->Date);
  r.text(v, "kind", &d->Kind);
  r.opt(v, "targetMinutes", &d->TargetMinutes);
  r.num(v, "recordedMinutes", &d->RecordedMinutes);
  r.opt(v, "absenceMinutes", &d->AbsenceMinutes);
  r.each(v, "spans", &d->Spans, [](Reader& s, const Value& e, Span* out) {
    if (!s.whole(e)) return;
    s.text(e, "start", &out->Start);
    s.text(e, "end", &out->End);
  });
  r.num(v, "breakMinutes", &d->BreakMinutes);
  r.flag(v, "isHoliday", &d->IsHoliday);
  r.text(v, "note", &d->Note);
  r.num(v, "excludedMinutes", &d->ExcludedMinutes);
  r.texts(v, "violations", &d->Violations);
}

void readContract(Reader& r, const Value& v, Contract* c) {
  if (!r.whole(v)) return;
  r.text(v, "startsOn", &c->StartsOn);
  r.text(v, "endsOn", &c->EndsOn);
  r.week(v, "weekdayMinutes", &c->WeekdayMinutes);
  r.num(v, "referenceMinutesPerWeek", &c->ReferenceMinutesPerWeek);
  r.num(v, "workloadPercent", &c->WorkloadPercent);
  r.rational(v, "agreedWeeks", &c->AgreedWeeks);
  r.flag(v, "hoursDeductionAgreed", &c->HoursDeductionAgreed);
  r.opt(v, "weeklyWageCents", &c->WeeklyWageCents);
  if (const Value* s = r.object(v, "supplement")) {
    Reader in = r.in("supplement");
    // Filled before the flags are read, so an empty supplement object still counts as present with
    // both flags false, the counterpart of what contractJSON writes.
    Supplement& out = c->Supplement.emplace();
    in.flag(*s, "statedInContract", &out.StatedInContract);
    in.flag(*s, "statedOnEveryPayslip", &out.StatedOnEveryPayslip);
    r.take(in);
  }
  r.text(v, "reduction", &c->Reduction);
}

void readAgreement(Reader& r, const Value& v, Agreement* a) {
  if (!r.whole(v)) return;
  r.text(v, "startsOn", &a->StartsOn);
  r.text(v, "endsOn", &a->EndsOn);
  r.num(v, "periodMonths", &a->PeriodMonths);
  r.num(v, "creditCapMinutes", &a->CreditCapMinutes);
  r.num(v, "debitCapMinutes", &a->DebitCapMinutes);
  r.week(v, "fictitiousNormalMinutes", &a->FictitiousNormalMinutes);
  r.num(v, "frameStartsMinutes", &a->FrameStartsMinutes);
  r.num(v, "frameEndsMinutes", &a->FrameEndsMinutes);
  r.flag(v, "wholeDayConsumption", &a->WholeDayConsumption);
}

// Does not check for an object itself, unlike the other three: FromJSON passes only what
// Reader::object has accepted.
void readFlextime(Reader& r, const Value& v, Flextime* f) {
  r.text(v, "periodStartsOn", &f->PeriodStartsOn);
  r.text(v, "periodEndsOn", &f->PeriodEndsOn);
  r.num(v, "periodMonths", &f->PeriodMonths);
  r.num(v, "creditCapMinutes", &f->CreditCapMinutes);
  r.num(v, "debitCapMinutes", &f->DebitCapMinutes);
  r.text(v, "settledOn", &f->SettledOn);
  r.num(v, "closingBalanceMinutes", &f->ClosingBalanceMinutes);
  r.num(v, "carriedMinutes", &f->CarriedMinutes);
  r.num(v, "excessMinutes", &f->ExcessMinutes);
  r.num(v, "overDebitMinutes", &f->OverDebitMinutes);
  r.num(v, "monthExcludedMinutes", &f->MonthExcludedMinutes);
  r.texts(v, "monthFindings", &f->MonthFindings);
  r.flag(v, "balanceNotStated", &f->BalanceNotStated);
  r.num(v, "convertedMinutes", &f->ConvertedMinutes);
}

}  // namespace

json::Value ToJSON(const Statement& s) {
  Obj o;
  o.add("employee", Obj().text("name", s.Employee.Name).done());
  // The block is written even if all four members are left out, giving an empty object.
  o.add("org", Obj()
                   .text("name", s.Org.Name, true)
                   .text("street", s.Org.Street, true)
                   .text("postalCode", s.Org.PostalCode, true)
                   .text("city", s.Org.City, true)
                   .done());
  o.text("month", s.Month).text("startsOn", s.StartsOn).text("endsOn", s.EndsOn);
  o.num("targetMinutes", s.TargetMinutes).num("recordedMinutes", s.RecordedMinutes);
  o.num("differenceMinutes", s.DifferenceMinutes);
  // The four lists of a statement are always written, as an empty array when there is nothing in
  // them, in contrast to the spans and violations within a day.
  o.add("days", list(s.Days, dayJSON));
  o.add("absences", list(s.Absences, [](const Absence& a) {
          return Obj()
              .text("kind", a.Kind)
              .text("treatment", a.Treatment)
              .num("minutes", a.Minutes)
              .add("days", rationalJSON(a.Days))
              .done();
        }));
  o.add("contracts", list(s.Contracts, contractJSON));
  o.add("agreements", list(s.Agreements, agreementJSON));
  o.flag("agreementsUnknown", s.AgreementsUnknown, true);
  const Overtime& ot = s.Overtime;
  o.add("overtime", Obj()
                        .num("openingMinutes", ot.OpeningMinutes)
                        .num("earnedMinutes", ot.EarnedMinutes)
                        .num("correctionMinutes", ot.CorrectionMinutes, true)
                        .text("correctionNote", ot.CorrectionNote, true)
                        .num("payoutMinutes", ot.PayoutMinutes)
                        .num("lieuMinutes", ot.LieuMinutes)
                        .num("closingMinutes", ot.ClosingMinutes)
                        .text("source", ot.Source)
                        .done());
  // Left out when there is no flextime block. A block with zeros only is still written, so the
  // reader can tell the two apart.
  if (s.Flextime) o.add("flextime", flextimeJSON(*s.Flextime));
  // Gathered step by step because each figure may be absent; with none stated the member is an
  // empty object.
  Obj vac;
  vac.opt("takenMinutes", s.Vacation.TakenMinutes);
  if (s.Vacation.BalanceDays) vac.add("balanceDays", rationalJSON(*s.Vacation.BalanceDays));
  if (s.Vacation.BalanceMinutes) vac.add("balanceMinutes", rationalJSON(*s.Vacation.BalanceMinutes));
  o.add("vacation", vac.done());
  o.text("note", s.Note, true).text("error", s.Error, true);
  o.flag("holidaysKnown", s.HolidaysKnown).flag("hasGap", s.HasGap);
  o.num("azgViolationDays", s.AzgViolationDays, true).flag("draft", s.Draft, true);
  o.text("releasedOn", s.ReleasedOn, true).flag("releaseChanged", s.ReleaseChanged);
  return o.done();
}

Result<Statement> FromJSON(const json::Value& v) {
  Statement s;
  Reader r("statement");
  // The one early return: all later failures are gathered in r and looked at once, after the last
  // member.
  if (!r.whole(v)) return r.err();
  if (const Value* e = r.object(v, "employee")) {
    Reader in = r.in("employee");
    in.text(*e, "name", &s.Employee.Name);
    r.take(in);
  }
  if (const Value* o = r.object(v, "org")) {
    Reader in = r.in("org");
    in.text(*o, "name", &s.Org.Name);
    in.text(*o, "street", &s.Org.Street);
    in.text(*o, "postalCode", &s.Org.PostalCode);
    in.text(*o, "city", &s.Org.City);
    r.take(in);
  }
  // No member is required. An empty object gives a default statement, and the text of the month is
  // not checked here; Record parses it and fails if it is no date.
  r.text(v, "month", &s.Month);
  r.text(v, "startsOn", &s.StartsOn);
  r.text(v, "endsOn", &s.EndsOn);
  r.num(v, "targetMinutes", &s.TargetMinutes);
  r.num(v, "recordedMinutes", &s.RecordedMinutes);
  r.num(v, "differenceMinutes", &s.DifferenceMinutes);
  // The lists are read in turn by the same reader, so a failure in the days means that absences,
  // contracts and agreements are not read any more; the error is returned anyway.
  r.each(v, "days", &s.Days, readDay);
  r.each(v, "absences", &s.Absences, [](Reader& a, const Value& e, Absence* out) {
    if (!a.whole(e)) return;
    a.text(e, "kind", &out->Kind);
    a.text(e, "treatment", &out->Treatment);
    a.num(e, "minutes", &out->Minutes);
    a.rational(e, "days", &out->Days);
  });
  r.each(v, "contracts", &s.Contracts, readContract);
  r.each(v, "agreements", &s.Agreements, readAgreement);
  r.flag(v, "agreementsUnknown", &s.AgreementsUnknown);
  if (const Value* o = r.object(v, "overtime")) {
    Reader in = r.in("overtime");
    Overtime& ot = s.Overtime;
    in.num(*o, "openingMinutes", &ot.OpeningMinutes);
    in.num(*o, "earnedMinutes", &ot.EarnedMinutes);
    in.num(*o, "correctionMinutes", &ot.CorrectionMinutes);
    in.text(*o, "correctionNote", &ot.CorrectionNote);
    in.num(*o, "payoutMinutes", &ot.PayoutMinutes);
    in.num(*o, "lieuMinutes", &ot.LieuMinutes);
    in.num(*o, "closingMinutes", &ot.ClosingMinutes);
    in.text(*o, "source", &ot.Source);
    r.take(in);
  }
  if (const Value* f = r.object(v, "flextime")) {
    Reader in = r.in("flextime");
    // An empty flextime object makes the block present with zeros, while a missing or null member
    // leaves the statement without one.
    readFlextime(in, *f, &s.Flextime.emplace());
    r.take(in);
  }
  if (const Value* o = r.object(v, "vacation")) {
    Reader in = r.in("vacation");
    in.opt(*o, "takenMinutes", &s.Vacation.TakenMinutes);
    in.rational(*o, "balanceDays", &s.Vacation.BalanceDays);
    in.rational(*o, "balanceMinutes", &s.Vacation.BalanceMinutes);
    r.take(in);
  }
  r.text(v, "note", &s.Note);
  r.text(v, "error", &s.Error);
  r.flag(v, "holidaysKnown", &s.HolidaysKnown);
  r.flag(v, "hasGap", &s.HasGap);
  r.num(v, "azgViolationDays", &s.AzgViolationDays);
  r.flag(v, "draft", &s.Draft);
  r.text(v, "releasedOn", &s.ReleasedOn);
  r.flag(v, "releaseChanged", &s.ReleaseChanged);
  // A failure anywhere discards the partly filled statement, so callers get either all of it or
  // the error.
  if (r.err()) return r.err();
  return s;
}

}  // namespace daze::worktimedoc
