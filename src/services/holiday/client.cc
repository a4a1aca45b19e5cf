// The holiday service client: checks, the request, decoding and expanding
// the answer.
#include <fmt/format.h>

#include "base/core/errors.h"
#include "base/json/fields.h"
#include "base/json/json.h"
#include "base/logsafe/logsafe.h"
#include "net/httpclient/httpclient.h"
#include "services/holiday/errors.h"
#include "services/holiday/holiday.h"

namespace daze::holiday {

const Error ErrConfiguration = Error::New("holiday configuration");
const Error ErrProvider = Error::New("holiday provider");

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr const char* kProvider = "openholidays";
// Holiday days one answer may expand to (over all its records). A range of
// three years has fewer than 1,100 days; this only stops an answer whose
// records claim centuries.
constexpr int64_t kMaxExpandedDays = 10000;
// Nesting of an answer: array, record, name list, localized value, plus
// room for members we do not read.
constexpr int kMaxAnswerDepth = 32;

struct localizedValue {
  std::string language;
  std::string text;
};

struct openHoliday {
  std::string startDate;
  std::string endDate;
  std::vector<localizedValue> name;
  std::string type;  // read, not used
};

sys_days dayOf(SysTime t) { return std::chrono::floor<days>(t); }

// The calendar date of the instant (UTC).
std::string formatDate(SysTime t) { return FormatDate(year_month_day(dayOf(t))); }

std::optional<year_month_day> parseDate(std::string_view s) { return ParseDate(s); }

// The same time of day `n` calendar years later; 29 February becomes 1 March
// in a year without it.
SysTime addYears(SysTime t, int n) {
  sys_days day = dayOf(t);
  year_month_day ymd = year_month_day(day) + std::chrono::years(n);
  sys_days moved = sys_days(ymd.year() / ymd.month() / 1) + days(static_cast<unsigned>(ymd.day()) - 1);
  return moved + (t - day);
}

// A member read as text: absent or null leaves it empty, another kind fails.
Error readText(const json::Value& obj, const char* key, std::string* out, const std::string& where) {
  const json::Value* v = obj.Find(key);
  if (!v || v->is_null()) return {};
  if (const std::string* s = v->as_string()) {
    *out = *s;
    return {};
  }
  return Wrap(json::FieldKindError(key, *v, "a string"), where);
}

// The answer as records; members we do not read are ignored.
Result<std::vector<openHoliday>> decode(std::string_view body) {
  auto doc = json::Parse(body, {.max_depth = kMaxAnswerDepth});
  if (!doc) return doc.error();
  const json::Array* list = doc->as_array();
  if (!list) return Error::New("answer is not a JSON array");
  std::vector<openHoliday> out;
  out.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    const json::Value& rec = (*list)[i];
    std::string where = fmt::format("record {}", i);
    openHoliday h;
    if (!rec.is_null()) {
      if (!rec.is_object()) return Errorf("{} is not an object", where);
      DAZE_RETURN_IF_ERROR(readText(rec, "startDate", &h.startDate, where));
      DAZE_RETURN_IF_ERROR(readText(rec, "endDate", &h.endDate, where));
      DAZE_RETURN_IF_ERROR(readText(rec, "type", &h.type, where));
      if (const json::Value* names = rec.Find("name"); names && !names->is_null()) {
        const json::Array* arr = names->as_array();
        if (!arr) return Errorf("{}: name is not an array", where);
        for (size_t j = 0; j < arr->size(); ++j) {
          const json::Value& n = (*arr)[j];
          std::string at = fmt::format("{} name {}", where, j);
          localizedValue lv;
          if (!n.is_null()) {
            if (!n.is_object()) return Errorf("{} is not an object", at);
            DAZE_RETURN_IF_ERROR(readText(n, "language", &lv.language, at));
            DAZE_RETURN_IF_ERROR(readText(n, "text", &lv.text, at));
          }
          h.name.push_back(std::move(lv));
        }
      }
    }
    out.push_back(std::move(h));
  }
  return out;
}

// The German name (first non-blank), else the first non-blank name.
std::string localizedName(const std::vector<localizedValue>& names) {
  for (const localizedValue& n : names) {
    std::string_view t = TrimSpace(n.text);
    if (EqualFoldASCII(n.language, "DE") && !t.empty()) return std::string(t);
  }
  for (const localizedValue& n : names) {
    std::string_view t = TrimSpace(n.text);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

// One Holiday per date of every record; a later record replaces an earlier
// one on the same date. The first bad record fails the whole answer.
Result<std::vector<Holiday>> expand(const std::vector<openHoliday>& records, const std::string& country,
                                    const std::string& subdivision) {
  std::map<std::string, Holiday> byDate;  // "YYYY-MM-DD" sorts as the dates do
  int64_t expanded = 0;
  for (const openHoliday& r : records) {
    auto start = parseDate(r.startDate);
    if (!start) return ProviderError({}, "invalid startDate {}", Quote(r.startDate));
    auto end = parseDate(r.endDate);
    if (!end) return ProviderError({}, "invalid endDate {}", Quote(r.endDate));
    if (*end < *start) return ProviderError({}, "endDate {} before startDate {}", Quote(r.endDate), Quote(r.startDate));
    std::string name = localizedName(r.name);
    if (name.empty()) return ProviderError({}, "holiday {} has no localized name", Quote(r.startDate));
    expanded += (sys_days(*end) - sys_days(*start)).count() + 1;
    if (expanded > kMaxExpandedDays) {
      return ProviderError({}, "OpenHolidays response holds more than {} holiday days", kMaxExpandedDays);
    }
    for (sys_days d = sys_days(*start); d <= sys_days(*end); d += days(1)) {
      std::string date = FormatDate(year_month_day(d));
      byDate.insert_or_assign(date, Holiday{.Date = date, .Name = name, .CountryCode = country,
                                            .SubdivisionCode = subdivision, .Provider = kProvider});
    }
  }
  std::vector<Holiday> out;
  out.reserve(byDate.size());
  for (auto& [date, h] : byDate) out.push_back(std::move(h));
  return out;
}

}  // namespace

std::string Client::baseURL() const {
  std::string_view b = BaseURL;
  while (b.ends_with('/')) b.remove_suffix(1);
  return std::string(b.empty() ? kDefaultBaseURL : b);
}

holiday::Cache& Client::cache() const {
  if (Cache) return *Cache;
  static holiday::Cache shared;
  return shared;
}

Result<std::vector<Holiday>> Client::List(const Context& ctx, const Region& region, SysTime from, SysTime to) const {
  if (region.CountryCode.empty() || region.SubdivisionCode.empty()) {
    return ConfigError("countryCode and subdivisionCode are required");
  }
  if (to < from) return ConfigError("to must be on or after from");
  if (to > addYears(from, 3)) return ConfigError("holiday date range must not exceed three years");

  holiday::Cache& c = cache();
  holiday::Cache::cacheKey key{.baseURL = baseURL(), .country = region.CountryCode,
                               .subdivision = region.SubdivisionCode, .from = formatDate(from), .to = formatDate(to)};
  if (auto hit = c.get(key)) return hit->result();

  // Not under the cache's lock: two misses of one key both ask, the later
  // answer stays.
  auto got = fetch(ctx, key.baseURL, region, key.from, key.to);
  if (!got) {
    // A call its caller gave up on, or one refused for the moment, says
    // nothing about the service.
    if (!ctx.Err() && !Is(got.error(), ErrBusy)) c.put(key, {.err = got.error(), .expires = c.failureExpiry()});
    return got.error();
  }
  c.put(key, {.holidays = *got, .expires = c.successExpiry(to)});
  return got;
}

Result<std::vector<Holiday>> Client::fetch(const Context& ctx, const std::string& base, const Region& region,
                                           const std::string& from, const std::string& to) const {
  // Asked while a request waits: a few at a time across the process.
  static httpclient::Gate gate("holiday provider calls", kCallsAtOnce);
  auto pass = gate.Enter();
  if (!pass.ok()) return ProviderError(pass.error(), "not asked now");
  httpclient::Options opts = HTTP ? HTTP->options() : httpclient::Options{.timeout = kRequestTimeout};
  opts.max_body = kMaxAnswerBytes;
  httpclient::Client http(std::move(opts));
  std::string url = base + "/PublicHolidays?" +
                    httpclient::EncodeForm({{"countryIsoCode", region.CountryCode},
                                            {"languageIsoCode", "DE"},
                                            {"subdivisionCode", region.SubdivisionCode},
                                            {"validFrom", from},
                                            {"validTo", to}});
  auto res = http.Get(ctx, std::move(url), {{"Accept", "text/json"}});
  if (!res) {
    if (Is(res.error(), httpclient::ErrBadRequest)) return ProviderError(res.error(), "build request");
    return ProviderError(res.error(), "request OpenHolidays");
  }
  if (res->status < 200 || res->status > 299) {
    // Cut: the text travels into problem details and stays in the cache.
    return ProviderError({}, "OpenHolidays status {}: {}", res->status, logsafe::Cut(res->body));
  }
  if (res->truncated) {
    return ProviderError({}, "decode OpenHolidays response: answer longer than {} bytes", kMaxAnswerBytes);
  }
  auto records = decode(res->body);
  if (!records) return ProviderError(records.error(), "decode OpenHolidays response");
  return expand(*records, region.CountryCode, region.SubdivisionCode);
}

}  // namespace daze::holiday
