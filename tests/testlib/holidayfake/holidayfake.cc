// The fake holiday service's rules by country and subdivision (fixed days, days from
// Easter, the movable Swiss and German ones) and its server: scripts, holds, answers.
#include "testlib/holidayfake/holidayfake.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "base/core/text.h"
#include "base/json/writer.h"
#include "net/httpserver/server.h"

namespace daze::holidayfake {

namespace {

using namespace std::chrono;

// Lower bound of the years Holidays walks through, and the default start of a Sub.
constexpr int kFirstYear = 2019;
// Ends the wait of a held request when no Release comes, so a test that forgets it does not hang
// for good.
constexpr auto kHoldCap = seconds(120);

using DateOf = std::function<sys_days(int year)>;

// Captures by value, because the returned function outlives this call and its parameters.
DateOf Fixed(unsigned m, unsigned d) {
  return [=](int y) { return sys_days(year(y) / month(m) / day(d)); };
}
// Counts days from Easter Sunday, negative for days before it. In 2024 Easter fell on 31 March, so
// Easter(-2) is 29 March, Easter(39) is 9 May and Easter(60) is 30 May.
DateOf Easter(int offset) {
  return [=](int y) { return sys_days(EasterSunday(y)) + days(offset); };
}
// Buß- und Bettag: the Wednesday before 23 November.
sys_days DayOfRepentance(int y) {
  sys_days nov22 = year(y) / November / 22;
  // Subtracting weekdays gives 0 to 6, never a negative number, so the result lies between 16 and
  // 22 November. In 2024 the 22nd was a Friday, two days after Wednesday, which gives the 20th; in
  // 2023 it was itself a Wednesday and stays.
  return nov22 - (weekday(nov22) - Wednesday);
}
// Jeûne genevois: the Thursday after the first Sunday of September.
sys_days GenevanFast(int y) { return sys_days(year(y) / September / Sunday[1]) + days(4); }

// A subdivision that keeps a rule, from the year `since` on.
struct Sub {
  const char* code;
  int since = kFirstYear;
};

// One holiday of a country. Its position in the country's list goes into the record's id, so a
// rule inserted in the middle changes the ids of those after it.
struct Rule {
  const char* name_de;
  const char* name_en;
  DateOf date;
  std::vector<Sub> subs;  // empty: every subdivision
};

struct Country {
  const char* code;
  std::vector<std::string> subdivisions;
  std::vector<Rule> rules;
};

// Built on the first call and constant from then on, so the pointers Find hands out stay valid and
// the server's threads can read the table without a lock.
const std::vector<Country>& Countries() {
  static const std::vector<Country> all = [] {
    std::vector<Country> c;
    // No Austrian rule names a state, so the records are nationwide and the same for each
    // subdivision asked for.
    c.push_back({"AT",
                 {"AT-BL", "AT-KÄ", "AT-NÖ", "AT-OÖ", "AT-SB", "AT-SM", "AT-TI", "AT-VA", "AT-WI"},
                 {
                     {"Neujahr", "New Year's Day", Fixed(1, 1), {}},
                     {"Heilige Drei Könige", "Epiphany", Fixed(1, 6), {}},
                     {"Ostermontag", "Easter Monday", Easter(1), {}},
                     {"Staatsfeiertag", "National Holiday", Fixed(5, 1), {}},
                     {"Christi Himmelfahrt", "Ascension Day", Easter(39), {}},
                     {"Pfingstmontag", "Whit Monday", Easter(50), {}},
                     {"Fronleichnam", "Corpus Christi", Easter(60), {}},
                     {"Mariä Himmelfahrt", "Assumption Day", Fixed(8, 15), {}},
                     {"Nationalfeiertag", "National Day", Fixed(10, 26), {}},
                     {"Allerheiligen", "All Saints' Day", Fixed(11, 1), {}},
                     {"Mariä Empfängnis", "Immaculate Conception", Fixed(12, 8), {}},
                     {"Christtag", "Christmas Day", Fixed(12, 25), {}},
                     {"Stefanitag", "St. Stephen's Day", Fixed(12, 26), {}},
                 }});
    // Women's Day shows the use of `since`: from 2019 to 2022 its record lists DE-BE alone, from
    // 2023 on DE-MV as well.
    c.push_back({"DE",
                 {"DE-BB", "DE-BE", "DE-BW", "DE-BY", "DE-HB", "DE-HE", "DE-HH", "DE-MV", "DE-NI", "DE-NW", "DE-RP",
                  "DE-SH", "DE-SL", "DE-SN", "DE-ST", "DE-TH"},
                 {
                     {"Neujahr", "New Year's Day", Fixed(1, 1), {}},
                     {"Heilige Drei Könige", "Epiphany", Fixed(1, 6), {{"DE-BW"}, {"DE-BY"}, {"DE-ST"}}},
                     {"Internationaler Frauentag", "International Women's Day", Fixed(3, 8),
                      {{"DE-BE"}, {"DE-MV", 2023}}},
                     {"Karfreitag", "Good Friday", Easter(-2), {}},
                     {"Ostermontag", "Easter Monday", Easter(1), {}},
                     {"Tag der Arbeit", "Labour Day", Fixed(5, 1), {}},
                     {"Christi Himmelfahrt", "Ascension Day", Easter(39), {}},
                     {"Pfingstmontag", "Whit Monday", Easter(50), {}},
                     {"Fronleichnam", "Corpus Christi", Easter(60),
                      {{"DE-BW"}, {"DE-BY"}, {"DE-HE"}, {"DE-NW"}, {"DE-RP"}, {"DE-SL"}}},
                     {"Mariä Himmelfahrt", "Assumption Day", Fixed(8, 15), {{"DE-SL"}}},
                     {"Weltkindertag", "World Children's Day", Fixed(9, 20), {{"DE-TH"}}},
                     {"Tag der Deutschen Einheit", "German Unity Day", Fixed(10, 3), {}},
                     {"Reformationstag", "Reformation Day", Fixed(10, 31),
                      {{"DE-BB"}, {"DE-HB"}, {"DE-HH"}, {"DE-MV"}, {"DE-NI"}, {"DE-SH"}, {"DE-SN"}, {"DE-ST"},
                       {"DE-TH"}}},
                     {"Allerheiligen", "All Saints' Day", Fixed(11, 1),
                      {{"DE-BW"}, {"DE-BY"}, {"DE-NW"}, {"DE-RP"}, {"DE-SL"}}},
                     {"Buß- und Bettag", "Day of Prayer and Repentance", DayOfRepentance, {{"DE-SN"}}},
                     {"1. Weihnachtstag", "Christmas Day", Fixed(12, 25), {}},
                     {"2. Weihnachtstag", "Boxing Day", Fixed(12, 26), {}},
                 }});
    // Four rules hold in every canton: Neujahr, Auffahrt, Bundesfeier and Weihnachten. The others
    // name CH-GE, CH-ZH or both, so a query for CH-BE yields just those four a year.
    c.push_back({"CH",
                 {"CH-AG", "CH-AI", "CH-AR", "CH-BE", "CH-BL", "CH-BS", "CH-FR", "CH-GE", "CH-GL",
                  "CH-GR", "CH-JU", "CH-LU", "CH-NE", "CH-NW", "CH-OW", "CH-SG", "CH-SH", "CH-SO",
                  "CH-SZ", "CH-TG", "CH-TI", "CH-UR", "CH-VD", "CH-VS", "CH-ZG", "CH-ZH"},
                 {
                     {"Neujahr", "New Year's Day", Fixed(1, 1), {}},
                     {"Berchtoldstag", "St. Berchtold's Day", Fixed(1, 2), {{"CH-ZH"}}},
                     {"Karfreitag", "Good Friday", Easter(-2), {{"CH-GE"}, {"CH-ZH"}}},
                     {"Ostermontag", "Easter Monday", Easter(1), {{"CH-GE"}, {"CH-ZH"}}},
                     {"Tag der Arbeit", "Labour Day", Fixed(5, 1), {{"CH-ZH"}}},
                     {"Auffahrt", "Ascension Day", Easter(39), {}},
                     {"Pfingstmontag", "Whit Monday", Easter(50), {{"CH-GE"}, {"CH-ZH"}}},
                     {"Bundesfeier", "Swiss National Day", Fixed(8, 1), {}},
                     {"Genfer Bettag", "Genevan Fast", GenevanFast, {{"CH-GE"}}},
                     {"Weihnachten", "Christmas Day", Fixed(12, 25), {}},
                     {"Stephanstag", "St. Stephen's Day", Fixed(12, 26), {{"CH-ZH"}}},
                     {"Wiederherstellung der Republik", "Restoration of the Republic", Fixed(12, 31), {{"CH-GE"}}},
                 }});
    return c;
  }();
  return all;
}

// Compares the code exactly, case included; null for a country the table does not have.
const Country* Find(std::string_view code) {
  for (const Country& c : Countries()) {
    if (code == c.code) return &c;
  }
  return nullptr;
}

std::string Problem(std::string_view detail) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject().Field("status", 400).Field("detail", detail).EndObject();
  return out;
}

void Answer(http::ResponseWriter& w, int status, std::string_view body) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(body);
}

}  // namespace

// Integer arithmetic throughout; the divisions are meant to round down. For 2024: a = 10, b = 20,
// c = 24, g = 6, h = 4, l = 5, m = 0 and n = 123.
year_month_day EasterSunday(int y) {
  int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25, g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4;
  int l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
  int n = h + l - 7 * m + 114;
  // n holds the month times 31 plus the day less one: 123 / 31 is 3 and 123 % 31 is 30, hence 31
  // March.
  return year(y) / month(static_cast<unsigned>(n / 31)) / day(static_cast<unsigned>(n % 31 + 1));
}

std::vector<std::string> Subdivisions(std::string_view country) {
  const Country* c = Find(country);
  return c ? c->subdivisions : std::vector<std::string>{};
}

// Works out each rule for each year of the span and then filters by date and subdivision. Serve
// checks its parameters first; a direct caller gets an empty list for an unknown country and just
// the nationwide days for an unknown subdivision.
std::vector<Record> Holidays(std::string_view country, std::string_view subdivision, year_month_day from,
                             year_month_day to) {
  std::vector<Record> out;
  const Country* c = Find(country);
  if (!c) return out;
  // A span that starts in 2017 is walked from 2019. When `to` lies before 2019, or before `from`,
  // nothing is returned.
  int first = std::max(kFirstYear, static_cast<int>(from.year())), last = static_cast<int>(to.year());
  for (int y = first; y <= last; ++y) {
    for (size_t r = 0; r < c->rules.size(); ++r) {
      const Rule& rule = c->rules[r];
      sys_days on = rule.date(y);
      // The first and last year may be covered in part, so each date is held against both bounds,
      // which are themselves included.
      if (on < sys_days(from) || on > sys_days(to)) continue;
      // The id depends on nothing but year, rule index and the country code's first letter, so
      // repeated queries give a holiday the same id. Austria's first rule in 2024 gets
      // 000007e8-0000-4000-8000-000000000041. A new country whose code begins with A, C or D would
      // produce ids already in use.
      Record rec{.id = fmt::format("{:08x}-{:04x}-4000-8000-{:012x}", y, r, static_cast<unsigned char>(c->code[0])),
                 .date = FormatDate(year_month_day(on)),
                 .name_de = rule.name_de,
                 .name_en = rule.name_en,
                 .nationwide = rule.subs.empty()};
      for (const Sub& s : rule.subs) {
        if (y >= s.since) rec.subdivisions.push_back(s.code);
      }
      if (!rec.nationwide) {
        // A rule that no subdivision keeps yet in this year gives no record; otherwise one would
        // go out that is neither nationwide nor tied to a place.
        if (rec.subdivisions.empty()) continue;
        // The filter only decides whether the record is kept. A kept record still lists all its
        // subdivisions, not just the one asked for.
        if (!subdivision.empty() &&
            std::find(rec.subdivisions.begin(), rec.subdivisions.end(), subdivision) == rec.subdivisions.end()) {
          continue;
        }
      }
      out.push_back(std::move(rec));
    }
  }
  // Compares the dates as text, which relies on FormatDate writing year, month and day in that
  // order at fixed widths. Two holidays on one day stay in the order of the rules.
  std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.date < b.date; });
  return out;
}

std::string Encode(const std::vector<Record>& records) {
  std::string out;
  json::Writer w(&out);
  w.BeginArray();
  for (const Record& r : records) {
    w.BeginObject().Field("id", r.id).Field("startDate", r.date).Field("endDate", r.date).Field("type", "Public");
    w.Key("name").BeginArray();
    w.BeginObject().Field("language", "DE").Field("text", r.name_de).EndObject();
    w.BeginObject().Field("language", "EN").Field("text", r.name_en).EndObject();
    w.EndArray();
    w.Field("nationwide", r.nationwide);
    w.Key("subdivisions").BeginArray();
    for (const std::string& s : r.subdivisions) {
      // The short name is what follows the first hyphen: "AT-KÄ" gives "KÄ". A code without one is
      // kept whole, because npos + 1 wraps to 0.
      w.BeginObject().Field("code", s).Field("shortName", std::string_view(s).substr(s.find('-') + 1)).EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  return out;
}

Result<std::unique_ptr<Service>> Service::Start() {
  std::unique_ptr<Service> s(new Service());
  // The handler keeps this raw pointer. It stays right when the unique_ptr is moved to the caller,
  // since the object itself does not move.
  Service* self = s.get();
  auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}},
                                        [self](http::ResponseWriter& w, http::Request& req) { self->Serve(w, req); });
  if (!srv) return srv.error();
  s->server_ = std::move(*srv);
  // Port 0 lets the system choose a free port, so the address is known only after Listen. Both
  // server_ and url_ are set before Start lets requests in.
  s->url_ = "http://" + s->server_->Addresses().at(0);
  s->server_->Start();
  return s;
}

Service::~Service() {
  // Held requests must be let go first, or Shutdown would wait for handlers that are themselves
  // waiting for a Release.
  Release();
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(10));
  (void)server_->Shutdown(ctx);
  cancel();
}

std::string Service::URL() const { return url_; }

// Locked, like the other getters, because Serve writes these fields on the server's threads while
// a test reads them.
int64_t Service::Hits() const {
  std::lock_guard<std::mutex> l(mu_);
  return hits_;
}

std::string Service::LastTarget() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_target_;
}

std::string Service::LastAccept() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_accept_;
}

// Answers are used up first in, first out, one a request, whatever its path or parameters. The
// body goes out as given, with the JSON content type.
void Service::Script(int status, std::string body) {
  std::lock_guard<std::mutex> l(mu_);
  script_.emplace_back(status, std::move(body));
}

void Service::Hold() {
  std::lock_guard<std::mutex> l(mu_);
  holding_ = true;
}

// The woken requests go on to be answered. Each lowers held_ only once it has the lock again, so a
// WaitHeld right after this may still count them.
void Service::Release() {
  std::lock_guard<std::mutex> l(mu_);
  holding_ = false;
  cv_.notify_all();
}

// Counts the requests waiting at this moment, not those held since the start; Serve notifies after
// each increase of held_.
bool Service::WaitHeld(int n, milliseconds limit) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, limit, [&] { return held_ >= n; });
}

// Records the request, waits while the service holds, then answers from the script or, when that
// is empty, from the rules. Recording comes first, so Hits and LastTarget already show a request
// that is still held.
void Service::Serve(http::ResponseWriter& w, http::Request& req) {
  // Registered before the lock: it runs at once when the request has ended.
  CancelRegistration reg = req.ctx.OnCancel([this](const Error&) {
    // Nothing is changed here, yet the lock is needed: without it the notification could fall
    // between the waiter's check of its condition and its sleep, and be lost.
    std::lock_guard<std::mutex> l(mu_);
    cv_.notify_all();
  });
  std::optional<std::pair<int, std::string>> scripted;
  {
    std::unique_lock<std::mutex> l(mu_);
    ++hits_;
    last_target_ = req.target;
    last_accept_ = std::string(req.headers.Get("Accept"));
    if (holding_) {
      ++held_;
      cv_.notify_all();
      // A request that is cancelled or reaches the cap goes on like a released one and takes a
      // scripted answer too, if there is one.
      cv_.wait_for(l, kHoldCap, [&] { return !holding_ || req.ctx.Done(); });
      --held_;
    }
    // Looked up after the wait, so a test can hold a request, script its answer and then release
    // it.
    if (!script_.empty()) {
      scripted = std::move(script_.front());
      script_.pop_front();
    }
  }
  // Written outside the lock, so a slow client does not block the getters or other requests.
  // Coming before the checks below, a script also answers unknown paths.
  if (scripted) return Answer(w, scripted->first, scripted->second);

  if (req.method != "GET" || req.raw_path != "/PublicHolidays") return Answer(w, 404, Problem("not found"));
  const Country* c = Find(req.query.Get("countryIsoCode"));
  if (!c) return Answer(w, 400, Problem("unknown countryIsoCode"));
  std::string_view sub = req.query.Get("subdivisionCode");
  // An empty code is allowed and means the holidays of all subdivisions.
  if (!sub.empty() && std::find(c->subdivisions.begin(), c->subdivisions.end(), sub) == c->subdivisions.end()) {
    return Answer(w, 400, Problem("unknown subdivisionCode"));
  }
  auto from = ParseDate(req.query.Get("validFrom"));
  auto to = ParseDate(req.query.Get("validTo"));
  if (!from || !to) return Answer(w, 400, Problem("validFrom and validTo must be dates"));
  // The public service answers at most three years at a time.
  if (sys_days(*to) < sys_days(*from) || sys_days(*to) > sys_days(*from + years(3)) + days(1)) {
    // One day of grace is allowed: from 1 January 2024 the last accepted validTo is 2 January
    // 2027. From 29 February 2024 it is 2 March 2027, because sys_days counts the missing 29
    // February 2027 as 1 March.
    return Answer(w, 400, Problem("validTo must lie within three years after validFrom"));
  }
  Answer(w, 200, Encode(Holidays(c->code, sub, *from, *to)));
}

}  // namespace daze::holidayfake
