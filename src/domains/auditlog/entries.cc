// The audit log as administrators read it: the entries the database's
// triggers wrote, newest first, each change rendered for people (values as
// text, a block body as plain text with a word diff).
#include <map>

#include "base/core/unicode.h"
#include "base/json/json.h"
#include "base/json/raw.h"
#include "base/textdiff/textdiff.h"
#include "domains/auditlog/auditlog.h"
#include "domains/auditlog/auditstore/auditstore.h"
#include "frame/helpers.h"
#include "frame/answers.h"
#include "print/block/block.h"

namespace daze::auditlog {

namespace {

// The tables whose entries are listed; every other table's are not.
const std::vector<std::string>& auditTables() {
  // Built on the first call and then shared read-only by later ones. The count and the page both
  // take this list, so a request that names a table outside it matches nothing.
  static const std::vector<std::string> kTables = {
      "employee",      "employment_period", "contact",      "company",
      "project",       "contractor",        "document",     "protocol_document",
      "protocol_item", "protocol_entry",    "protocol_entry_responsible",
      "protocol_recipient", "document_block"};
  return kTables;
}

// A blank filter field reaches the store just as an omitted one does: " 42 " gives "42", while "
// " gives null instead of a search for an empty id.
std::optional<std::string> nullTrimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = TrimUnicodeSpace(*s);
  if (t.empty()) return std::nullopt;
  // t only views the caller's string, so the result is a copy of its own.
  return std::string(t);
}

// Column name to the raw texts of its [before, after] list; none when the
// text is no object whose members are lists.
std::optional<std::map<std::string, std::vector<std::string>>> rawChanges(std::string_view text) {
  auto members = json::RawMembers(text);
  if (!members.ok()) return std::nullopt;
  // The map sorts by column name, so an entry's changes come out in name order, not in the order
  // they were stored.
  std::map<std::string, std::vector<std::string>> out;
  for (const json::RawMember& m : *members) {
    auto elements = json::RawElements(m.raw);
    // One member that is no list discards the whole result, including the columns already read.
    if (!elements.ok()) return std::nullopt;
    std::vector<std::string>& values = out[m.key];
    // Elements are appended, not assigned: should a column name occur twice, the first pair stays
    // in front and is the one auditChanges reads.
    values.insert(values.end(), elements->begin(), elements->end());
  }
  return out;
}

// Null for an absent, empty or null value; a string's text; any other
// value as written.
std::optional<std::string> auditValue(const std::optional<std::string>& raw) {
  // The tests are on raw JSON text, so the bare word null is no value, but the quoted string
  // "null" is kept as text. Likewise a quoted empty string comes back as empty text, not as null.
  if (!raw || raw->empty() || *raw == "null") return std::nullopt;
  if ((*raw)[0] == '"') {
    auto v = json::Parse(*raw);
    // "Anna" in quotes becomes Anna, and 12.50 stays 12.50 with its digits untouched. Quoted text
    // that does not parse falls through and is shown raw.
    if (v.ok() && v->is_string()) return *v->as_string();
  }
  return raw;
}

// The plain text of a stored block body; empty for none.
Result<std::string> auditBlockText(const std::optional<std::string>& raw) {
  // No body counts as empty text and not as an error, so a block just created or deleted is still
  // diffed, against nothing.
  if (!raw || raw->empty() || *raw == "null") return std::string();
  block::Block b;
  if (Error err = block::Unmarshal(*raw, &b)) return err;
  return block::PlainText(b);
}

// Both sides must decode for a diff. If either fails, both are shown as raw values and Text stays
// unset, so a change never mixes plain text with raw JSON. A side whose plain text is empty is
// given as null.
apigen::AuditChange auditBlockChange(const std::string& name, const std::optional<std::string>& before,
                                     const std::optional<std::string>& after) {
  auto from = auditBlockText(before);
  auto to = auditBlockText(after);
  if (!from.ok() || !to.ok()) return {.After = auditValue(after), .Before = auditValue(before), .Field = name};
  // Designated initializers have to follow the declaration order of the struct, hence After ahead
  // of Before. Text starts as an empty list because the loop below pushes through the optional,
  // which must hold a value by then.
  apigen::AuditChange c{.After = to->empty() ? std::nullopt : std::optional<std::string>(*to),
                        .Before = from->empty() ? std::nullopt : std::optional<std::string>(*from),
                        .Field = name,
                        .Text = std::vector<apigen::TextSegment>{}};
  for (const textdiff::Segment& s : textdiff::Words(*from, *to)) c.Text->push_back({.Kind = s.Kind, .Text = s.Text});
  return c;
}

// Text that rawChanges cannot read gives an empty list, so the entry itself is still shown, only
// without its changes.
std::vector<apigen::AuditChange> auditChanges(std::string_view table, std::string_view changes) {
  std::vector<apigen::AuditChange> out;
  auto members = rawChanges(changes);
  if (!members) return out;
  for (const auto& [name, values] : *members) {
    // Short lists are allowed: a missing element is null, and elements past the second are
    // ignored. A column stored as [null, "B"] gives no Before and After B.
    const std::optional<std::string> before = values.size() > 0 ? std::optional(values[0]) : std::nullopt;
    const std::optional<std::string> after = values.size() > 1 ? std::optional(values[1]) : std::nullopt;
    // Both names have to match: a column called block in another table is rendered as an ordinary
    // value.
    if (table == "document_block" && name == "block") {
      out.push_back(auditBlockChange(name, before, after));
    } else {
      out.push_back({.After = auditValue(after), .Before = auditValue(before), .Field = name});
    }
  }
  return out;
}

// The last trim removes the joining space when one part is missing: "Anna" with no last name gives
// "Anna", and two missing or blank parts give null.
std::optional<std::string> auditActorName(const std::optional<std::string>& first,
                                          const std::optional<std::string>& last) {
  // value_or returns a temporary string that dies at the end of the statement, so the trimmed view
  // is copied into name at once. Held in a variable, the view would dangle.
  std::string name(TrimUnicodeSpace(first.value_or("")));
  name += ' ';
  name += TrimUnicodeSpace(last.value_or(""));
  std::string_view t = TrimUnicodeSpace(name);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

apigen::AuditEntry auditEntryToAPI(const auditstore::sql::ListAuditLogRow& r) {
  return apigen::AuditEntry{.ActorId = r.ActorID,
                            .ActorName = auditActorName(r.ActorFirstName, r.ActorLastName),
                            .At = frame::instantFrom(r.At),
                            .Changes = auditChanges(r.TableName, r.Changes),
                            .Op = r.Op,
                            .RowId = r.RowID,
                            .Seq = r.Seq,
                            .Table = r.TableName};
}

// The instant of a bound; 400 "<name> must be an RFC 3339 instant".
problem::OrProblem<std::optional<SysTime>> auditBound(const std::optional<std::string>& text, std::string_view name) {
  // An absent bound is no error and is passed on as unset. Only text that does not parse is
  // refused.
  if (!text) return std::optional<SysTime>();
  auto t = frame::instantToTime(*text);
  if (!t.ok()) return problem::Validation(std::string(name) + " must be an RFC 3339 instant");
  return std::optional<SysTime>(*t);
}

}  // namespace

// Both bounds are checked before any statement runs, and since comes first, so a request with two
// bad bounds is answered for since alone. Page and total are then fetched with one filter, and
// auditEntryToAPI turns each row into its answer form.
apigen::Reply API::ListAuditEntries(const Context& ctx, apigen::ListAuditEntriesRequestObject& request) {
  const apigen::ListAuditEntriesParams& p = request.Params;
  auto since = auditBound(p.Since, "since");
  if (!since.ok()) return frame::answer(since.problem());
  auto until = auditBound(p.Until, "until");
  if (!until.ok()) return frame::answer(until.problem());
  const frame::listWindow w = frame::windowOf(p.Limit, p.Offset);
  dbx::DBTX& db = *srv_.DB;
  // The page below copies its conditions from this filter, so the total counts the rows being
  // paged through. A new condition belongs in both parameter sets, or the two would disagree.
  const auditstore::sql::CountAuditLogParams filter{.Q = frame::likeParam(p.Q),
                                        .Tables = auditTables(),
                                        .TableName = p.Table,
                                        .RowID = nullTrimmed(p.RowId),
                                        .ActorID = nullTrimmed(p.ActorId),
                                        .Op = p.Op,
                                        .Since = *since,
                                        .Until = *until};
  const auditstore::sql::ListAuditLogParams page{.Limit = static_cast<int32_t>(w.Limit),
                                    .Offset = static_cast<int32_t>(w.Offset),
                                    .Q = filter.Q,
                                    .Tables = filter.Tables,
                                    .TableName = filter.TableName,
                                    .RowID = filter.RowID,
                                    .ActorID = filter.ActorID,
                                    .Op = filter.Op,
                                    .Since = filter.Since,
                                    .Until = filter.Until};
  return frame::pageReply<apigen::ListAuditEntries200JSONResponse>(
      frame::listAndCount(
          ctx,
          [&db](const Context& c, const auditstore::sql::ListAuditLogParams& a) {
            return auditstore::ListAuditLog(c, db, a);
          },
          page,
          [&db](const Context& c, const auditstore::sql::CountAuditLogParams& a) {
            return auditstore::CountAuditLog(c, db, a);
          },
          filter, auditEntryToAPI),
      w);
}

}  // namespace daze::auditlog
