// Describing an error safely: the class of a database error by SQLSTATE with its
// operation, constraint, table and column, fixed classes by sentinel, texts cut short.
#include "base/logsafe/logsafe.h"

#include "base/core/errors.h"
#include "base/core/text.h"

namespace daze::logsafe {

namespace {

// Turns an error tree into a Description by trying causes in a fixed order: a database payload,
// the sentinels, end of file, a network error, then a catch-all. Describe makes that choice;
// Fields and Line only lay out its result, so the log group and the one-line form agree. Find
// walks the tree for a match, and WrapperPrefix takes the text in front of the matched message as
// the operation. The whole message goes into `text` in the last three cases only.
constexpr size_t kMax = 512;

// Depth-first search for the first error in the tree that `match` accepts.
template <class Pred>
bool Find(const Error& err, Pred match, Error* found) {
  if (!err) return false;
  if (match(err)) {
    *found = err;
    return true;
  }
  // A node is tested before its causes, so the outermost match wins, and among siblings the first.
  // When nothing matches, *found keeps its old value.
  for (const Error& c : err.causes()) {
    if (Find(c, match, found)) return true;
  }
  return false;
}

bool FindSentinel(const Error& err, const Error& sentinel, Error* found) {
  return Find(err, [&](const Error& e) { return e == sentinel; }, found);
}

}  // namespace

std::string Cut(std::string_view s) {
  s = TrimSpace(s);
  if (s.size() <= kMax) return std::string(s);
  // The marker comes on top of the limit: 600 trimmed bytes become 512 plus 14, so 526.
  return std::string(s.substr(0, kMax)) + "...(truncated)";
}

std::string WrapperPrefix(const Error& outer, const Error& inner) {
  const std::string& o = outer.message();
  const std::string& i = inner.message();
  // An empty inner message would be found at the very end of the outer one and make the whole
  // outer text the prefix.
  if (i.empty() || i == o) return "";
  // The last occurrence counts: "load: timeout: timeout" around "timeout" gives "load: timeout".
  auto pos = o.rfind(i);
  if (pos == std::string::npos || pos == 0) return "";
  std::string_view p = TrimSpace(std::string_view(o).substr(0, pos));
  while (!p.empty() && p.back() == ':') p.remove_suffix(1);
  return Cut(p);
}

std::string PgClass(std::string_view code) {
  static const std::pair<const char*, const char*> whole[] = {
      {"23502", "db_not_null_violation"},   {"23503", "db_foreign_key_violation"},
      {"23505", "db_unique_violation"},     {"23514", "db_check_violation"},
      {"23P01", "db_exclusion_violation"},  {"40001", "db_serialization_failure"},
      {"40P01", "db_deadlock"},             {"53300", "db_too_many_connections"},
      {"55P03", "db_lock_not_available"},   {"57014", "db_query_canceled"},
  };
  // Full codes go before classes: 23505 becomes db_unique_violation, while 23001, not listed here,
  // falls through to db_integrity_violation.
  for (const auto& [c, name] : whole) {
    if (code == c) return name;
  }
  if (code.size() < 2) return "db_error";
  static const std::pair<const char*, const char*> classes[] = {
      {"08", "db_connection_exception"},   {"22", "db_data_exception"},
      {"23", "db_integrity_violation"},    {"25", "db_invalid_transaction_state"},
      {"28", "db_invalid_authorization"},  {"40", "db_transaction_rollback"},
      {"42", "db_syntax_or_access_rule"},  {"53", "db_insufficient_resources"},
      {"54", "db_program_limit_exceeded"}, {"57", "db_operator_intervention"},
      {"58", "db_system_error"},           {"XX", "db_internal_error"},
  };
  std::string_view cls = code.substr(0, 2);
  for (const auto& [c, name] : classes) {
    if (cls == c) return name;
  }
  // A class outside the table stays recognisable: 0A000 gives db_sqlstate_class_0A.
  return "db_sqlstate_class_" + std::string(cls);
}

Description Describe(const Error& err) {
  Description d;
  if (!err) return d;
  Error found;
  // The payload is looked for first, so a database error that also wraps a sentinel is still
  // classed by its SQLSTATE. `text` stays empty on this path.
  if (Find(err, [](const Error& e) { return e.payload<PgError>() != nullptr; }, &found)) {
    const PgError* pg = found.payload<PgError>();
    d.klass = PgClass(pg->sqlstate);
    d.op = WrapperPrefix(err, found);
    d.sqlstate = pg->sqlstate;
    d.constraint = Cut(pg->constraint);
    if (!pg->table.empty()) {
      // The schema is named only when it is set and not public: "sales.orders", but plain
      // "orders".
      d.table = Cut(pg->schema.empty() || pg->schema == "public" ? pg->table : pg->schema + "." + pg->table);
    }
    d.column = Cut(pg->column);
    return d;
  }
  struct Rule {
    const Error* sentinel;
    const char* klass;
  };
  // Order decides, because each rule searches the whole tree before the next is tried: an error
  // holding both ErrDbConnect and ErrDeadlineExceeded is "db_connect".
  const Rule rules[] = {
      {&ErrDbConnect, "db_connect"},       {&ErrCanceled, "canceled"},  {&ErrDeadlineExceeded, "timeout"},
      {&ErrNoRows, "db_no_rows"},          {&ErrTxClosed, "db_tx"},     {&ErrTxCommitRollback, "db_tx"},
  };
  // Rules 2 to 6, in order; the two transaction errors share rule 6.
  for (const Rule& r : rules) {
    if (FindSentinel(err, *r.sentinel, &found)) {
      d.klass = r.klass;
      d.op = WrapperPrefix(err, found);
      return d;
    }
  }
  if (FindSentinel(err, ErrEOF, &found) || FindSentinel(err, ErrUnexpectedEOF, &found)) {
    d.klass = "eof";
    d.text = Cut(err.message());
    return d;
  }
  if (const NetError* ne = As<NetError>(err)) {
    // This "timeout" shares its class with the deadline rule above but carries `text` instead of
    // `op`.
    d.klass = ne->timeout ? "timeout" : "network";
    d.text = Cut(err.message());
    return d;
  }
  d.klass = "error";
  d.text = Cut(err.message());
  return d;
}

std::vector<std::pair<std::string, std::string>> Fields(const Error& err) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!err) return out;
  Description d = Describe(err);
  out.emplace_back("class", d.klass);
  if (!d.op.empty()) out.emplace_back("op", d.op);
  if (!d.sqlstate.empty()) out.emplace_back("sqlstate", d.sqlstate);
  if (!d.constraint.empty()) out.emplace_back("constraint", d.constraint);
  if (!d.table.empty()) out.emplace_back("table", d.table);
  if (!d.column.empty()) out.emplace_back("column", d.column);
  if (!d.text.empty()) out.emplace_back("text", d.text);
  return out;
}

namespace {

std::string Line(const Error& err, bool with_text) {
  if (!err) return "";
  Description d = Describe(err);
  std::string out;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += ": ";
    out += part;
  };
  add(d.op);
  add(d.klass);
  // The value is tested before its key is put on, since add would take a bare "sqlstate=" for a
  // non-empty part.
  if (!d.sqlstate.empty()) add("sqlstate=" + d.sqlstate);
  if (!d.constraint.empty()) add("constraint=" + d.constraint);
  if (!d.table.empty()) add("table=" + d.table);
  if (!d.column.empty()) add("column=" + d.column);
  if (with_text) add(d.text);
  return out;
}

}  // namespace

std::string Detail(const Error& err) { return Line(err, true); }
std::string PublicDetail(const Error& err) { return Line(err, false); }

}  // namespace daze::logsafe
