// List filtering by shell pattern: the matcher, the item test and the
// chain stage that rewrites a list answer.
#include "frame/list_filter.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "base/ids/ids.h"
#include "net/problem/problem.h"

namespace daze::frame {

namespace {

const Error ErrBadPattern = Error::New("syntax error in pattern");

// An ill-formed byte stands for itself, apart from every code point.
constexpr uint32_t kIllFormed = 0x110000;

// The character at s[i] and its length in bytes.
std::pair<uint32_t, size_t> charAt(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  uint32_t r = 0;
  if (size_t n = DecodeRune(s, i, &r)) return {r, n};
  return {kIllFormed + b, 1};
}

// A class member: one character, "\"-escaped or not; never a bare "-" or
// "]", never the class's last byte (the class would stay open).
Result<uint32_t> classChar(std::string_view p, size_t& i) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return ErrBadPattern;
  if (p[i] == '\\' && ++i >= p.size()) return ErrBadPattern;
  auto [c, n] = charAt(p, i);
  if (c >= kIllFormed) return ErrBadPattern;
  i += n;
  if (i >= p.size()) return ErrBadPattern;
  return c;
}



// The member name as the name tests see it: without "_", lower-cased.
std::string foldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c != '_') out.push_back(c);
  }
  return ToLowerSimple(out);
}

bool endsWithAny(std::string_view s, std::initializer_list<std::string_view> ends) {
  return std::any_of(ends.begin(), ends.end(), [&](std::string_view e) { return s.ends_with(e); });
}

constexpr std::array<std::string_view, 67> kTextNames = {
    "bic",          "day",          "fax",          "web",           "body",        "city",       "code",
    "date",         "iban",         "kind",         "make",          "name",        "note",       "role",
    "text",         "type",         "unit",         "docno",         "dueat",       "email",      "label",
    "model",        "notes",        "phone",        "title",         "anchor",      "endsat",     "format",
    "mobile",       "number",       "paidat",       "reason",        "remark",      "sentat",     "status",
    "street",       "country",      "kennung",      "purpose",       "remarks",     "subject",    "summary",
    "currency",     "filename",     "fullname",     "issuedat",      "lastname",    "location",   "startsat",
    "attention",    "direction",    "firstname",    "reference",     "versionno",   "department", "documentno",
    "middlename",   "positionno",   "postalcode",   "profession",    "salutation",  "description",
    "propertyref",  "licenseplate", "registration", "invoicenumber", "originalfilename"};

bool textField(const std::string& f) {
  if (f.empty() || f.ends_with("id")) return false;
  for (std::string_view part : {"uuid", "sha", "token", "url"}) {
    if (f.find(part) != std::string::npos) return false;
  }
  if (f == "createdat" || f == "updatedat" || f == "deletedat" || f == "archivedat") return false;
  if (std::find(kTextNames.begin(), kTextNames.end(), f) != kTextNames.end()) return true;
  return endsWithAny(f, {"name", "number", "code", "title", "description", "label", "note", "reference", "date"});
}

bool numberField(const std::string& f) {
  return endsWithAny(f, {"number", "no", "order", "year", "amount", "minutes", "quantity", "price", "rate", "percent"});
}

bool boolField(const std::string& f) {
  return f.starts_with("is") || f.starts_with("has") || f == "active" || f == "private" || f == "paid" ||
         f == "cancelled";
}

// Matches items, judging each member name once.
class itemMatcher {
 public:
  explicit itemMatcher(const shellPattern& p) : p_(p) {}

  bool match(const json::Value& v, std::string_view name) {
    switch (v.kind()) {
      case json::Kind::kNumber:
        return classOf(name).number && p_.Match(v.number_text());
      case json::Kind::kString: {
        const nameClass c = classOf(name);
        const std::string& s = *v.as_string();
        if (!c.text && !(c.idLike && !ids::ParseUuid(s).ok())) return false;
        return p_.MatchNormalised(s);
      }
      case json::Kind::kBool:
        return classOf(name).flag && p_.Match(*v.as_bool() ? "true" : "false");
      case json::Kind::kObject:
        return std::any_of(v.as_object()->begin(), v.as_object()->end(),
                           [&](const json::Member& m) { return match(m.value, m.key); });
      case json::Kind::kArray:
        return std::any_of(v.as_array()->begin(), v.as_array()->end(),
                           [&](const json::Value& e) { return match(e, name); });
      default:
        return false;
    }
  }

 private:
  struct nameClass {
    bool text, idLike, number, flag;
  };
  nameClass classOf(std::string_view name) {
    auto it = seen_.find(name);
    if (it != seen_.end()) return it->second;
    const std::string f = foldName(name);
    const nameClass c{textField(f), f.ends_with("id"), numberField(f), boolField(f)};
    seen_.emplace(name, c);
    return c;
  }

  const shellPattern& p_;
  // Keyed by views of the names in the document being filtered.
  std::unordered_map<std::string_view, nameClass> seen_;
};

// Holds the answer of the stages inside until it is filtered.
class fnmatchResponseWriter final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return header_; }
  void WriteHeader(int status) override {
    if (!committed_) status_ = status;
  }
  Error Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    committed_ = true;
    body_.append(data);
    return {};
  }

  int status() const { return status_; }
  std::string& body() { return body_; }

  void writeTo(http::ResponseWriter& w) {
    for (const auto& [k, v] : header_.fields()) w.header().Add(k, v);
    w.WriteHeader(status_ == 0 ? 200 : status_);
    if (!body_.empty()) (void)w.Write(body_);
  }

 private:
  http::Headers header_;
  std::string body_;
  int status_ = 0;
  bool committed_ = false;
};

size_t characters(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Result<shellPattern> shellPattern::Compile(std::string_view p) {
  shellPattern out;
  for (size_t i = 0; i < p.size();) {
    token t{};
    switch (p[i]) {
      case '*':
        ++i;
        if (!out.tokens_.empty() && out.tokens_.back().kind == token::kStar) continue;
        t.kind = token::kStar;
        break;
      case '?':
        ++i;
        t.kind = token::kAny;
        break;
      case '[': {
        ++i;
        t.kind = token::kClass;
        if (i < p.size() && p[i] == '^') {
          t.negated = true;
          ++i;
        }
        t.first = static_cast<uint32_t>(out.ranges_.size());
        while (true) {
          if (i < p.size() && p[i] == ']' && t.n > 0) {
            ++i;
            break;
          }
          DAZE_ASSIGN_OR_RETURN(uint32_t lo, classChar(p, i));
          uint32_t hi = lo;
          if (p[i] == '-') {
            ++i;
            DAZE_ASSIGN_OR_RETURN(hi, classChar(p, i));
          }
          out.ranges_.push_back({lo, hi});
          ++t.n;
        }
        break;
      }
      case '\\':
        if (++i >= p.size()) return ErrBadPattern;
        [[fallthrough]];
      default: {
        auto [c, n] = charAt(p, i);
        i += n;
        t.kind = token::kLiteral;
        t.c = c;
      }
    }
    out.tokens_.push_back(t);
  }
  return out;
}

bool shellPattern::matches(const token& t, uint32_t c) const {
  switch (t.kind) {
    case token::kLiteral:
      return t.c == c;
    case token::kAny:
      return true;
    case token::kClass: {
      bool in = false;
      for (uint32_t k = t.first; k < t.first + t.n && !in; ++k) in = ranges_[k].lo <= c && c <= ranges_[k].hi;
      return in != t.negated;
    }
    default:
      return false;
  }
}

// Single-character tokens and stars: on a mismatch only the last star takes
// one more character, which is enough for this pattern language. `read`
// gives the character at a byte offset and its length.
template <class Reader>
bool shellPattern::run(std::string_view s, Reader read) const {
  const size_t n = tokens_.size();
  size_t ti = 0, pi = 0;
  size_t star = n, star_ti = 0;
  while (ti < s.size()) {
    if (pi < n && tokens_[pi].kind == token::kStar) {
      star = pi++;
      star_ti = ti;
      continue;
    }
    auto [c, len] = read(s, ti);
    if (pi < n && (tokens_[pi].kind == token::kLiteral ? tokens_[pi].c == c : matches(tokens_[pi], c))) {
      ++pi;
      ti += len;
      continue;
    }
    if (star == n) return false;
    // The star takes one more character: the one just read when the
    // mismatch came right after it.
    pi = star + 1;
    star_ti += ti == star_ti ? len : read(s, star_ti).second;
    ti = star_ti;
  }
  while (pi < n && tokens_[pi].kind == token::kStar) ++pi;
  return pi == n;
}

bool shellPattern::Match(std::string_view s) const { return run(s, charAt); }

bool shellPattern::MatchNormalised(std::string_view s) const {
  // normalizeFnmatch character by character: lower case, "/" as U+E000,
  // the "!" of "[!" as "^".
  return run(s, [](std::string_view t, size_t i) -> std::pair<uint32_t, size_t> {
    auto [c, n] = charAt(t, i);
    if (c == '/') return {0xE000, 1};
    if (c == '!' && i > 0 && t[i - 1] == '[') return {'^', 1};
    if (c < 0x80) return {c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c, 1};
    return {c < kIllFormed ? ToLowerSimpleRune(c) : c, n};
  });
}

std::string normalizeFnmatch(std::string_view s) {
  const std::string lower = ToLowerSimple(s);
  std::string out;
  out.reserve(lower.size());
  for (size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] == '/') {
      out += "\xEE\x80\x80";  // U+E000
    } else if (lower[i] == '[' && i + 1 < lower.size() && lower[i + 1] == '!') {
      out += "[^";
      ++i;
    } else {
      out.push_back(lower[i]);
    }
  }
  return out;
}

bool isFnmatchListPath(std::string_view path) {
  static constexpr std::string_view kRoots[] = {
      "/v1/holidays",       "/v1/companies",      "/v1/contacts",
      "/v1/parties",        "/v1/projects",       "/v1/protocol-series",
      "/v1/contractors",    "/v1/employees",      "/v1/invoices",
      "/v1/protocols",      "/v1/time/days",      "/v1/lookups/trades",
      "/v1/lookups/activities", "/v1/lookups/project-statuses", "/v1/lookups/protocol-categories",
      "/v1/number-ranges",  "/v1/templates",      "/v1/template-assignments",
      "/v1/template-assignment-scopes"};
  static constexpr std::pair<std::string_view, std::string_view> kNested[] = {
      {"companies", "contacts"}, {"projects", "sub-projects"}, {"projects", "participants"},
      {"documents", "blocks"},   {"document-blocks", "shares"}};
  std::string_view trimmed = path;
  while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::vector<std::string_view> segs;
  for (size_t start = 0;;) {
    size_t slash = trimmed.find('/', start);
    segs.push_back(trimmed.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (segs.size() < 2 || segs[0] != "v1") return false;
  if (std::find(std::begin(kRoots), std::end(kRoots), path) != std::end(kRoots)) return true;
  if (segs.size() != 4) return false;
  return std::find(std::begin(kNested), std::end(kNested), std::pair{segs[1], segs[3]}) != std::end(kNested);
}

bool fnmatchItem(const json::Value& item, const shellPattern& pattern) { return itemMatcher(pattern).match(item, ""); }

void filterFnmatchItems(json::Array& items, const shellPattern& pattern) {
  itemMatcher m(pattern);
  auto kept = std::stable_partition(items.begin(), items.end(), [&](const json::Value& v) { return m.match(v, ""); });
  items.erase(kept, items.end());
}

Result<filteredBody> filterFnmatchJSON(std::string_view body, const shellPattern& pattern) {
  auto doc = json::Parse(body, {.first_value = true});
  if (!doc || doc->is_null()) return filteredBody{};
  if (json::Array* list = doc->as_array()) {
    filterFnmatchItems(*list, pattern);
  } else if (json::Value* items = doc->is_object() ? doc->Find("items") : nullptr; items && items->is_array()) {
    filterFnmatchItems(*items->as_array(), pattern);
    const auto kept = static_cast<long long>(items->as_array()->size());
    if (json::Value* total = doc->Find("total")) *total = json::Value(kept);
  } else {
    return filteredBody{};
  }
  std::string out;
  out.reserve(body.size());
  if (Error err = json::EncodeTo(*doc, &out, {.order = json::Order::kSorted})) return err;
  return filteredBody{std::move(out), true};
}

http::Handler fnmatchListMiddleware(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    if (req.method != "GET") {
      next(w, req);
      return;
    }
    const http::Query query = http::Query::Parse(req.raw_query, true);
    const std::string_view p = TrimUnicodeSpace(query.Get("fnmatch"));
    if (p.empty() || !isFnmatchListPath(req.Path())) {
      next(w, req);
      return;
    }
    if (characters(p) > kFnmatchMaxLength) {
      (void)problem::WriteProblem(w, problem::Validation("fnmatch must not exceed 300 characters"));
      return;
    }
    auto pattern = shellPattern::Compile(normalizeFnmatch(p));
    if (!pattern) {
      (void)problem::WriteProblem(
          w, problem::Validation("fnmatch is not a valid shell pattern: " + pattern.error().message()));
      return;
    }
    fnmatchResponseWriter buffered;
    next(buffered, req);
    if (buffered.status() != 0 && buffered.status() != 200) {
      buffered.writeTo(w);
      return;
    }
    auto filtered = filterFnmatchJSON(buffered.body(), *pattern);
    if (filtered.ok() && filtered->changed) {
      buffered.body() = std::move(filtered->body);
      buffered.header().Del("Content-Length");
    }
    buffered.writeTo(w);
  };
}

}  // namespace daze::frame
