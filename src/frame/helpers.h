// The routines the API operations share: the clock and the text forms of
// time, the acting employee, audit blocks, transactions, row reads and
// single-statement writes, paged lists and the merge-patch state. Included
// by operation files only.
//
// Routines that may refuse answer a problem::OrProblem: the value, or
// the problem that answers the request in its place:
//
//   auto series = getOrProblem(ctx, std::bind_front(&sql::Queries::GetProtocolSeries, q), id,
//                              "Protocol series not found");
//   if (!series.ok()) return series.problem();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/apigen/runtime.h"
#include "api/apigen/shared.h"
#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "data/dbx/tx.h"
#include "directory/searchindex/searchindex.h"
#include "frame/frame.h"
#include "net/problem/problem.h"

namespace daze::apigen {
// The merge-patch records of their parts (apigen/parts/companies.h,
// contacts.h, employees.h).
struct CompanyPatch;
struct ContactPatch;
struct EmployeePatch;
}  // namespace daze::apigen

namespace daze::frame {

// The problem as the answer of an operation of value type T (where the
// type is not deduced from the return statement).
template <class T>
problem::OrProblem<T> refused(problem::Problem p) {
  return problem::OrProblem<T>(std::move(p));
}

// ---------------------------------------------------------------------------
// Clock and time forms

// RFC 3339 in UTC with whole seconds; a fraction is cut off.
std::string instantFrom(SysTime t);
// The same, null for no instant.
std::optional<std::string> nullInstant(const std::optional<SysTime>& t);
// RFC 3339 with an optional fraction and any offset, as UTC; "parse instant:
// ..." on failure.
Result<SysTime> instantToTime(std::string_view text);
// The UTC date of the instant, "YYYY-MM-DD".
std::string localDateFrom(SysTime t);
// "YYYY-MM-DD" as midnight UTC; "parse local date: ..." on failure.
Result<SysTime> localDateToTime(std::string_view text);
// "YYYY-MM-DD" as that day, any year from 0001 to 9999 (a day count, never
// an instant); "parse local date: ..." on failure.
Result<Date> localDay(std::string_view text);
// The date, or null for an absent text; a present text that is no date
// fails as localDay does, wrapping errors::ErrValidation with `name`.
Result<std::optional<Date>> nullLocalDate(const std::optional<std::string>& text, std::string_view name);
// A day the work-time engine reckons with: midnight UTC of a "YYYY-MM-DD"
// text. Refused (400 naming `name`) for a text that is no date and for a day
// outside the instants (as validateWorktimeDay).
problem::OrProblem<SysTime> worktimeDay(std::string_view text, std::string_view name);

// The pattern of a text filter, "%" + trimmed text + "%"; null (no filter)
// for an absent or blank text. The text is not escaped: % and _ keep their
// meaning.
std::optional<std::string> likeParam(const std::optional<std::string>& text);

// The text, or null when it is empty.
inline std::optional<std::string> textOrNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// The acting employee as a column value: set only when the principal's
// employee id (currentEmployeeID) is a UUID.
std::optional<std::string> nullCurrentEmployee(const Context& ctx);

// ---------------------------------------------------------------------------
// Downloads

// The Content-Disposition of a download (RFC 6266): the disposition type,
// `filename` with an ASCII form of the name in double quotes for clients that
// read nothing else (curl -J, older libraries), then `filename*` with the
// name itself, its UTF-8 bytes percent-encoded (RFC 5987), which browsers
// prefer:
//
//   attachment; filename="Bjoern Weiss.pdf"; filename*=UTF-8''Bj%C3%B6rn%20Wei%C3%9F.pdf
//
// The ASCII form is TransliterateASCII of the name (base/core/unicode.h: German
// umlauts as "ae", "oe", "ue", "ß" as "ss", other letters without their
// marks, other scripts in Latin letters) with one "_" for each character
// left without one and for each control character, double quote and
// backslash.
std::string fileDisposition(std::string_view type, std::string_view filename);
// The same for a file the browser shows ("inline") or saves ("attachment").
inline std::string inlineDisposition(std::string_view filename) { return fileDisposition("inline", filename); }
inline std::string attachmentDisposition(std::string_view filename) {
  return fileDisposition("attachment", filename);
}

// A text made a file name: letters (with their marks) and digits of every
// script, "-" and "_" kept, every other character one "_", then "_" trimmed
// from both ends ("2026-03 Björn Weiß" gives "2026-03_Björn_Weiß"). The name
// of a PDF download; its mail attachment keeps A-Z alone
// (doccore::sanitizeFilename).
std::string fileNameOf(std::string_view text);

// ---------------------------------------------------------------------------
// Audit blocks

// Both instants in whole seconds.
apigen::Audit auditOf(SysTime created, SysTime updated, const std::optional<std::string>& updated_by);
// updatedAt as the version token (RFC 3339 with its fraction).
apigen::Audit versionedAudit(SysTime created, SysTime updated, const std::optional<std::string>& updated_by);

// A nullable text column.
using nullText = std::optional<std::string>;

// ---------------------------------------------------------------------------
// Existence of a referenced record

// Whether the counting query finds the id.
template <class Count, class Id>
Result<bool> exists(const Context& ctx, Count count, const Id& id) {
  auto n = count(ctx, id);
  if (!n.ok()) return n.error();
  return *n > 0;
}

// ---------------------------------------------------------------------------
// Transactions
//
// Every routine begins its transaction on the server's pool with the
// request's context and calls the caller's function at most once (not at
// all when the begin fails). Nothing survives a way out without a commit.

namespace detail {
// Carries a value function's problem through Frame::withTx so the
// transaction rolls back; never handed to a caller.
extern const Error errProblemRollback;
}  // namespace detail

// The query object a transaction's function takes first: the class of a
// Queries member, else the function's first parameter.
template <class F>
struct QueryParam {
  using type = std::remove_cvref_t<std::tuple_element_t<0, typename dbx::detail::Body<F>::params>>;
};
template <class C, class R, class... A>
struct QueryParam<R (C::*)(A...) const> {
  using type = C;
};
template <class F>
using QueryParamOf = typename QueryParam<std::remove_cvref_t<F>>::type;

// The row function (const Q&) -> Result<T> for any package's query object Q,
// then the index step (searchindex::Indexer&, const T&) -> Error unless it is
// nullptr. Errors come back unmapped; the row counts only without one.
template <class T, class RowFn, class IndexFn = std::nullptr_t>
Result<T> withTxRow(Frame& s, const Context& ctx, RowFn&& fn, IndexFn&& index = nullptr) {
  using Q = QueryParamOf<RowFn>;
  T row{};
  // Through a function object: inlining the whole chain into each caller buys
  // nothing for a transaction, and GCC 12 then misreads the query object as
  // possibly uninitialized.
  const std::function<Error(const Q&, searchindex::Indexer&)> body = [&](const Q& q, searchindex::Indexer& ix) -> Error {
    Result<T> r = std::invoke(fn, q);
    if (!r.ok()) return r.error();
    row = std::move(*r);
    if constexpr (std::is_null_pointer_v<std::decay_t<IndexFn>>) {
      return Error();
    } else {
      return std::invoke(index, ix, std::as_const(row));
    }
  };
  if (Error err = s.withTx(ctx, body)) return err;
  return row;
}

// The value function (const Q&) -> problem::OrProblem<T>, or with the indexer
// (const Q&, searchindex::Indexer&) -> problem::OrProblem<T>, for any package's query
// object Q: its problem rolls back; begin and commit failures answer the
// internal problem. `spec` as for Frame::withTx.
template <class T, class Fn>
problem::OrProblem<T> withTxValue(Frame& s, const Context& ctx, Fn&& fn, const dbx::TxSpec& spec = {}) {
  using Q = QueryParamOf<Fn>;
  std::optional<problem::OrProblem<T>> out;
  Error err = s.withTx(
      ctx,
      [&](const Q& q, searchindex::Indexer& ix) -> Error {
        if constexpr (std::is_invocable_v<Fn&, const Q&, searchindex::Indexer&>) {
          out.emplace(std::invoke(fn, q, ix));
        } else {
          out.emplace(std::invoke(fn, q));
        }
        return out->ok() ? Error() : detail::errProblemRollback;
      },
      spec);
  if (out && !out->ok()) return std::move(*out);
  if (err) return refused<T>(problem::Internal(err));
  return std::move(*out);
}

// ---------------------------------------------------------------------------
// Row reads and single-statement writes

// One row by id through the getter (ctx, id), bound to the pool's or a
// transaction's query object (std::bind_front(&sql::Queries::GetCompany, q)):
// 404 with `not_found` when it reports (or wraps) no rows, the internal
// problem for any other failure.
template <class Getter>
auto getOrProblem(const Context& ctx, Getter get, const std::string& id, std::string_view not_found) {
  auto r = std::invoke(get, ctx, id);
  using T = std::decay_t<decltype(*r)>;
  if (r.ok()) return problem::OrProblem<T>(std::move(*r));
  if (problem::Refusal p = problem::NoRows(r.error(), std::string(not_found))) return refused<T>(*p);
  return refused<T>(problem::Internal(r.error()));
}

// One writing query (a Queries member or a callable (q, ctx, params)) in a
// transaction of its own; its error, a begin or a commit failure come back
// unmapped.
template <class Query, class P>
auto writeRow(Frame& s, const Context& ctx, Query query, const P& params) {
  using Q = QueryParamOf<Query>;
  using T = std::decay_t<decltype(*std::invoke(query, std::declval<const Q&>(), ctx, params))>;
  return withTxRow<T>(s, ctx, [&](const Q& q) { return std::invoke(query, q, ctx, params); });
}

// One statement without a result (returning an Error) in a transaction of
// its own. A statement that touches no row succeeds.
template <class Stmt, class P>
Error writeExec(Frame& s, const Context& ctx, Stmt stmt, const P& params) {
  using Q = QueryParamOf<Stmt>;
  return withTxRow<std::monostate>(s, ctx, [&](const Q& q) -> Result<std::monostate> {
           if (Error err = std::invoke(stmt, q, ctx, params)) return err;
           return std::monostate{};
         })
      .error();
}

// Refuses a delete with 409 `conflict` while the count of referencing
// records is above zero; a failing count is the internal problem. Run it on
// the delete's transaction after the row to delete was locked (SELECT ...
// FOR UPDATE): a referencing insert still in flight then holds its key
// lock, so the delete waits for it and counts it.
template <class Count, class Arg>
problem::Refusal referenceGuard(const Context& ctx, Count count, const Arg& arg, std::string_view conflict) {
  auto n = std::invoke(count, ctx, arg);
  if (!n.ok()) return problem::Internal(n.error());
  if (*n <= 0) return std::nullopt;
  return problem::Conflict(std::string(conflict));
}

// ---------------------------------------------------------------------------
// Paged lists

namespace detail {
// Runs the task on a worker of the package's small executor.
void runOnWorker(std::function<void()> task);
}  // namespace detail

template <class Item>
struct Page {
  std::vector<Item> Items;
  int64_t Total = 0;
};

// Runs `side` on a worker of the executor while `main` runs here, and waits
// for both: their results, main's first. Two statements of one answer that
// do not depend on each other run on two connections of the pool side by
// side. `side` is copied to the worker; an exception of `side` becomes its
// error, one of `main` is thrown once `side` is done.
template <class MainFn, class SideFn>
auto beside(MainFn main, SideFn side) {
  using MainResult = std::decay_t<decltype(std::invoke(main))>;
  using SideResult = std::decay_t<decltype(std::invoke(side))>;
  struct slot_t {
    std::optional<SideResult> result;
    std::promise<void> done;
  };
  auto slot = std::make_shared<slot_t>();
  std::future<void> done = slot->done.get_future();
  detail::runOnWorker([slot, side] {
    try {
      slot->result.emplace(std::invoke(side));
    } catch (...) {
      slot->result.emplace(Error::New("side query failed"));
    }
    slot->done.set_value();
  });
  std::optional<MainResult> first;
  try {
    first.emplace(std::invoke(main));
  } catch (...) {
    done.wait();
    throw;
  }
  done.wait();
  return std::pair<MainResult, SideResult>(std::move(*first), std::move(*slot->result));
}

// One page and the number of all matching records: the count runs on a
// worker of the executor while the page runs here (`beside`), both on the
// pool under the request's context; the call waits for both. The page's
// failure wins (only it is logged), then the count's; else every row is
// mapped in page order. `page` and `count` are callables (ctx, params).
template <class PageFn, class PageParams, class CountFn, class CountParams, class MapFn>
auto listAndCount(const Context& ctx, PageFn page, const PageParams& page_params, CountFn count,
                  const CountParams& count_params, MapFn map) {
  using Rows = std::decay_t<decltype(*std::invoke(page, ctx, page_params))>;
  using Item = std::decay_t<decltype(std::invoke(map, std::declval<const typename Rows::value_type&>()))>;

  auto [rows, total] = beside([&]() -> Result<Rows> { return std::invoke(page, ctx, page_params); },
                              [ctx, count, count_params]() -> Result<int64_t> {
                                return std::invoke(count, ctx, count_params);
                              });
  if (!rows.ok()) return problem::OrProblem<Page<Item>>(problem::Internal(rows.error()));
  if (!total.ok()) return problem::OrProblem<Page<Item>>(problem::Internal(total.error()));
  Page<Item> out;
  out.Items.reserve(rows->size());
  for (const auto& row : *rows) out.Items.push_back(map(row));
  out.Total = *total;
  return problem::OrProblem<Page<Item>>(std::move(out));
}

// ---------------------------------------------------------------------------
// Merge-patch state

namespace detail {
// The merge of the captured patch into the encoded state and its strict
// decode into `out` (of type `type`); nullopt when it fits.
problem::Refusal mergePatchInto(const apigen::TypeOps& type, const void* current,
                                const std::map<std::string, std::string, std::less<>>* patch,
                                std::initializer_list<std::string_view> writable, void* out);
}  // namespace detail

// The record descriptors of the merge-patch records (mergepatch.cc, so that
// this header needs no part's types).
const apigen::TypeOps& patchType(const apigen::CompanyPatch*);
const apigen::TypeOps& patchType(const apigen::ContactPatch*);
const apigen::TypeOps& patchType(const apigen::EmployeePatch*);

// The new writable state: the captured patch (mergePatchMembers) applied to
// the current state. Refuses 400 an empty or missing patch, a top-level
// member outside `writable` (before any merge), a nested member the record
// does not know, and a value that does not fit the record.
template <class T>
problem::OrProblem<T> mergePatchState(const T& current, const std::map<std::string, std::string, std::less<>>* patch,
                                      std::initializer_list<std::string_view> writable) {
  T next{};
  if (problem::Refusal p =
          detail::mergePatchInto(patchType(static_cast<const T*>(nullptr)), &current, patch, writable, &next)) {
    return refused<T>(std::move(*p));
  }
  return problem::OrProblem<T>(std::move(next));
}

}  // namespace daze::frame
