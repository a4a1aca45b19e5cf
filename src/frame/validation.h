// Request validation: operations check their decoded bodies with small,
// ordered lists of checks before they write anything. The first failing
// check answers the request, nearly always 400 "validation_failed" with a
// detail that names the offending member by its path from the body's root
// ("entries[2].projectId", "leaveProfile.absences[0].startsOn"). The
// builders never add anything to a path: the code that builds a check
// passes the whole path.
//
//   checks list{
//       field(in.ProjectId, "projectId", {validateRequiredString, validateUUID}),
//       refExists("projectId", in.ProjectId, std::bind_front(&sql::Queries::ExistsProject, q)),
//   };
//   if (problem::Refusal r = run(list, ctx)) return std::move(*r);
//
// Form checks of a value come before the checks that look it up, and a rule
// comparing two members after the checks of both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/problem/orproblem.h"
#include "net/problem/problem.h"

namespace daze::frame {

// One validation step, run with the request's context (lookups use it) or a
// background one.
using check = std::function<problem::Refusal(const Context&)>;
// Steps in evaluation order.
using checks = std::vector<check>;

// A rule over one value (a text or an optional text) and its path.
template <class T>
using valueRule = std::function<problem::Refusal(const T& value, std::string_view path)>;

// The answer of a passing check.
inline problem::Refusal passed() { return std::nullopt; }
// 400 "validation_failed" with the detail, failed.
problem::Refusal invalid(std::string detail);
// The problem, failed.
inline problem::Refusal refusedWith(problem::Problem p) { return p; }

// Runs the checks in order; the first failure ends the run and is the
// answer. An empty list passes.
problem::Refusal run(const checks& list, const Context& ctx);

// The rules applied in order to the value (held as a copy) and its path; the
// first failing rule is the answer.
template <class T>
check field(T value, std::string path, std::type_identity_t<std::initializer_list<valueRule<T>>> rules) {
  return [value = std::move(value), path = std::move(path),
          rules = std::vector<valueRule<T>>(rules)](const Context&) -> problem::Refusal {
    for (const valueRule<T>& rule : rules) {
      problem::Refusal r = rule(value, path);
      if (r) return r;
    }
    return passed();
  };
}

// An optional nested record: absent passes without calling the builder;
// otherwise the list the builder makes (const T&) -> checks is built and run
// when the check runs.
template <class T, class Build>
check sub(std::optional<T> record, Build build) {
  return [record = std::move(record), build = std::move(build)](const Context& ctx) -> problem::Refusal {
    if (!record) return passed();
    return run(build(*record), ctx);
  };
}

// Every element in list order: the builder (size_t index, const T&) ->
// checks makes the element's list when the check runs; the first failing
// element ends the check. An empty list passes.
template <class T, class Build>
check each(std::vector<T> list, Build build) {
  return [list = std::move(list), build = std::move(build)](const Context& ctx) -> problem::Refusal {
    for (size_t i = 0; i < list.size(); ++i) {
      problem::Refusal r = run(build(i, list[i]), ctx);
      if (r) return r;
    }
    return passed();
  };
}

// An absent optional list walks as an empty one.
template <class T>
std::vector<T> listOrEmpty(const std::optional<std::vector<T>>& list) {
  return list ? *list : std::vector<T>{};
}

// A test of its own, without the context: its answer is the check's.
check custom(std::function<problem::Refusal()> test);

// A lookup (ctx, id) of a write's reference check that first holds the row
// for the write (`hold`, (ctx, id) -> Result<bool>, dbx::Hold: the key share
// lock of a live row until the transaction ends), then reads it through
// `get` (ctx, id) -> Result<T>. Run in the write's own transaction, the check
// finds the row as a deletion in flight leaves it, and the row stays live
// until the write ends.
//
//   refExists("projectId", in.ProjectId,
//             heldLookup(dbx::Bind<projectstore::HoldProject>(q.db()), dbx::Bind<projectstore::ExistsProject>(q.db())))
template <class Hold, class Get>
auto heldLookup(Hold hold, Get get) {
  return [hold = std::move(hold), get = std::move(get)](const Context& ctx, const std::string& id)
             -> std::decay_t<std::invoke_result_t<const Get&, const Context&, const std::string&>> {
    Result<bool> held = std::invoke(hold, ctx, id);
    if (!held.ok()) return held.error();
    return std::invoke(get, ctx, id);
  };
}

// The count of records with an id, as the existence queries answer it.
using existsQuery = std::function<Result<int64_t>(const Context&, const std::string&)>;

// The id must name a record: a count of 0 fails with "<path> reference does
// not exist"; a failing query answers the internal problem.
check refExists(std::string path, std::string id, existsQuery count);
// Absent passes; a present id as refExists.
check optRefExists(std::string path, std::optional<std::string> id, existsQuery count);

namespace detail {
template <class Get>
using rowOf = std::decay_t<decltype(*std::declval<std::invoke_result_t<Get&, const Context&, const std::string&>>())>;
problem::Refusal notExisting(std::string_view path);
problem::Refusal notBelonging(std::string_view path, std::string_view parent);
problem::Refusal rowLookupFailed(const Error& err, std::string_view path);
}  // namespace detail

// An optional reference read as a row with `get` (ctx, id) -> Result<Row>:
// absent passes without a query; no row fails with "<path> reference does
// not exist", any other failure answers the internal problem; a row the
// predicate refuses fails with "<path> reference does not belong to
// <parent>". Without a predicate (an empty function) the row only has to
// exist.
template <class Get>
check optRefBelongsTo(std::optional<std::string> id, Get get, std::string path,
                      std::function<bool(const detail::rowOf<Get>&)> belongs, std::string parent) {
  return [id = std::move(id), get = std::move(get), path = std::move(path), belongs = std::move(belongs),
          parent = std::move(parent)](const Context& ctx) -> problem::Refusal {
    if (!id) return passed();
    auto row = std::invoke(get, ctx, *id);
    if (!row.ok()) return detail::rowLookupFailed(row.error(), path);
    if (belongs && !belongs(*row)) return detail::notBelonging(path, parent);
    return passed();
  };
}

// optRefBelongsTo without a predicate: the referenced row must exist.
template <class Get>
check optRefRow(std::optional<std::string> id, Get get, std::string path) {
  return optRefBelongsTo(std::move(id), std::move(get), std::move(path), nullptr, "");
}

// ---------------------------------------------------------------------------
// Value rules, also called directly on single path, query or body values
// with the parameter's name as the path.

// A UUID text: not empty, no surrounding (Unicode) white space, and one of
// the forms 36 hyphenated, 32 hex digits, "urn:uuid:" (any case) before the
// 36, or 38 characters whose outer two are dropped around the 36 (braces).
// Digits in either case; version and variant are not checked.
bool isUUID(std::string_view text);

// The only layout of parseTimeString: a calendar date "YYYY-MM-DD".
inline constexpr std::string_view kLocalDateLayout = "YYYY-MM-DD";
// True when the text is not empty, has no surrounding white space and reads
// under the layout as a whole. An unknown layout reads nothing.
bool parseTimeString(std::string_view text, std::string_view layout);

// "<path> must be a valid UUID" unless isUUID.
problem::Refusal validateUUID(const std::string& text, std::string_view path);
// Absent passes; a present text (the empty one too) as validateUUID.
problem::Refusal validateOptionalUUID(const std::optional<std::string>& text, std::string_view path);
// "<path> is required" for a text that is blank once trimmed; the value
// itself is not trimmed.
problem::Refusal validateRequiredString(const std::string& text, std::string_view path);
// Absent passes; a present text as validateRequiredString.
problem::Refusal validateOptionalRequiredString(const std::optional<std::string>& text, std::string_view path);
// "<path> must be a local date in YYYY-MM-DD form" unless the text is a real
// calendar date in exactly that form.
problem::Refusal validateRequiredLocalDate(const std::string& text, std::string_view path);
// Absent passes; a present text as validateRequiredLocalDate.
problem::Refusal validateOptionalLocalDate(const std::optional<std::string>& text, std::string_view path);

// The days the work-time engine reckons with: it counts in nanosecond
// instants, which reach from the first to the last of these days.
inline constexpr std::string_view kFirstInstantDay = "1677-09-22";
inline constexpr std::string_view kLastInstantDay = "2262-04-11";
// "<path> must be a day from 1677-09-22 to 2262-04-11" for a date outside
// them; any other text passes (validateRequiredLocalDate judges its form).
problem::Refusal validateWorktimeDay(const std::string& text, std::string_view path);

}  // namespace daze::frame
