// The schedule built from one jurisdiction's contracts and holidays, its scheduled
// and bridged days, and booked days joined into periods of leave taken.
#include "domains/leave/vacation/schedule.h"

#include <algorithm>
#include <functional>

#include "domains/leave/vacation/at.h"
#include "domains/leave/vacation/ch_calc.h"
#include "domains/leave/vacation/de_calc.h"

namespace daze::vacation {

// Answers whether a day is a working day under one jurisdiction's contracts, and joins single
// booked days into periods of leave. Schedule::New fills this shared data once, with contracts for
// just one country, and the day queries only read it. TakenFromBookings sorts each booking into
// scheduled, bridged or neither, then merges neighbours across bridged days such as weekends and
// holidays.
struct Schedule::Data {
  std::string country;
  // The German and Swiss contracts point into this copy.
  std::vector<Contract> contracts;
  std::vector<atContract> at;
  std::vector<de::deContract> de;
  std::vector<ch::chContract> ch;
  Date start{};
  Date end = kOpenEnd;
  std::vector<std::string> holidays;  // sorted, as written

  bool employed(Date d) const { return start <= d && d <= end; }
  template <class K>
  static const K* firstContaining(const std::vector<K>& ks, Date d) {
    for (const K& k : ks) {
      if (k.contains(d)) return &k;
    }
    return nullptr;
  }
};

Result<Schedule> Schedule::New(std::string_view country, const Employment& employment) {
  auto d = std::make_shared<Data>();
  d->country = std::string(country);
  d->holidays = employment.Holidays;
  std::sort(d->holidays.begin(), d->holidays.end());
  d->contracts = employment.Contracts;
  if (country == "at") {
    auto cs = atContractsOf(employment);
    if (!cs.ok()) return cs.error();
    d->at = std::move(*cs);
    d->start = d->at.front().start;
    d->end = d->at.back().end;
  } else if (country == "ch") {
    auto cs = ch::chContractsOf(employment);
    if (!cs.ok()) return cs.error();
    d->ch = std::move(*cs);
    // The contracts were built from the caller's employment, so their pointers are moved to the
    // copy held here. That copy must not be resized afterwards.
    for (auto& k : d->ch) k.in = &d->contracts[static_cast<size_t>(k.index)];
    d->start = d->ch.front().start;
    d->end = d->ch.back().end;
  } else if (country == "de") {
    auto cs = de::deContractsOf(employment);
    if (!cs.ok()) return cs.error();
    d->de = std::move(*cs);
    for (auto& k : d->de) k.in = &d->contracts[static_cast<size_t>(k.index)];
    d->start = d->de.front().start;
    d->end = d->de.back().end;
  } else {
    return ErrUnknownJurisdiction;
  }
  return Schedule(std::move(d));
}

Result<Schedule> NewSchedule(std::string_view country, const Employment& employment) {
  return Schedule::New(country, employment);
}

bool Schedule::scheduled(Date day) const {
  if (!d_ || !d_->employed(day)) return false;
  // Needs the list sorted, as New() leaves it, and entries in the same text form that stampDate
  // writes.
  if (std::binary_search(d_->holidays.begin(), d_->holidays.end(), stampDate(day))) return false;
  if (d_->country == "at") {
    const atContract* k = Data::firstContaining(d_->at, day);
    return k && k->scheduled(day);
  }
  if (d_->country == "de") {
    const de::deContract* k = Data::firstContaining(d_->de, day);
    return k && k->scheduled(day);
  }
  const ch::chContract* k = Data::firstContaining(d_->ch, day);
  return k && k->scheduled(day);
}

// A day off inside the employment, which leave may run across. A gap between two contracts is
// bridged for Germany and Switzerland, but not for Austria, where a contract must contain the day.
bool Schedule::bridged(Date day) const {
  if (!d_ || scheduled(day)) return false;
  if (d_->country == "at") return Data::firstContaining(d_->at, day) != nullptr;
  return d_->employed(day);
}

bool Schedule::Scheduled(std::string_view day) const {
  auto d = parseDate(day);
  return d && scheduled(*d);
}

bool Schedule::Bridged(std::string_view day) const {
  auto d = parseDate(day);
  return d && bridged(*d);
}

bool Schedule::HoursDeduction(std::string_view day) const {
  auto d = parseDate(day);
  if (!d || !d_) return false;
  // Only an Austrian schedule fills this list, so other countries get false.
  const atContract* k = Data::firstContaining(d_->at, *d);
  return k && k->HoursDeductionAgreed;
}

namespace {

struct bookedItem {
  Date on{};
  int64_t minutes = 0;
  bool kept = false;
};

using BridgeTest = std::function<bool(Date)>;

// The later day follows the earlier one, or every day between them is bridged.
bool joins(Date earlier, Date later, const BridgeTest& bridged) {
  // The same day booked twice does not join, so the second booking starts a new period.
  if (later <= earlier) return false;
  for (Date d = nextDay(earlier); d < later; d = nextDay(d)) {
    if (!bridged || !bridged(d)) return false;
  }
  return true;
}

Taken takenOf(Date first, Date last, int64_t minutes = 0) {
  Taken t;
  t.StartsOn = stampDate(first);
  t.EndsOn = stampDate(last);
  t.Minutes = minutes;
  return t;
}

// Builds the periods in date order. On a Monday-to-Friday pattern, bookings on Friday and the next
// Monday become one period, since Saturday and Sunday are bridged.
std::vector<Taken> takenOf(std::vector<bookedItem> items, const BridgeTest& bridged) {
  std::stable_sort(items.begin(), items.end(), [](const bookedItem& a, const bookedItem& b) { return a.on < b.on; });
  std::vector<Taken> out;
  std::optional<Date> run, last;
  auto close = [&] {
    if (run) out.push_back(takenOf(*run, *last));
    run.reset();
  };
  for (const bookedItem& it : items) {
    // Leave booked by the hour stands alone as a one-day entry. Clearing the last day keeps the
    // next booking from joining it.
    if (it.kept && it.minutes > 0) {
      close();
      out.push_back(takenOf(it.on, it.on, it.minutes));
      last.reset();
      continue;
    }
    if (last && !joins(*last, it.on, bridged)) close();
    last = it.on;
    // Only a scheduled day can open a period, but a booked bridged day can extend it: Friday and
    // Saturday booked gives an end on Saturday.
    if (!run && it.kept) run = it.on;
  }
  close();
  return out;
}

}  // namespace

std::vector<Taken> TakenFromBookings(std::string_view country, const std::vector<BookedDay>& booked,
                                     const Employment& employment) {
  if (booked.empty()) return {};
  auto s = NewSchedule(country, employment);
  // A schedule that can't be built gives an empty list, the same result as no bookings.
  if (!s.ok()) return {};
  const Schedule& sched = *s;
  std::vector<bookedItem> items;
  items.reserve(booked.size());
  for (const BookedDay& b : booked) {
    if (!parseDate(b.On)) continue;
    if (sched.Scheduled(b.On)) {
      // Zero minutes marks a whole day, so minutes count only where Austrian hourly deduction is
      // agreed. Bookings outside the employment match neither branch and are dropped.
      int64_t minutes = (country == "at" && sched.HoursDeduction(b.On)) ? b.Minutes : 0;
      items.push_back({*parseDate(b.On), minutes, true});
    } else if (sched.Bridged(b.On)) {
      items.push_back({*parseDate(b.On), b.Minutes, false});
    }
  }
  return takenOf(std::move(items), [&](Date d) { return sched.Bridged(stampDate(d)); });
}

}  // namespace daze::vacation
