// The one way to run a transaction: InTx begins it on the pool, runs the
// body once, commits when the body succeeds and rolls back otherwise (also
// when the body throws: the Tx rolls back when it goes), and reports the
// transaction under its name to the pool's observer (the metrics).
//
//   Error e = dbx::InTx(ctx, pool, {.name = "blob.attach"}, [&](dbx::Tx& tx) -> Error { ... });
//   Result<Row> r = dbx::InTx(ctx, pool, {.name = "invoice.issue", .pipelined = true},
//                             [&](const sql::Queries& q, searchindex::Indexer& ix) -> Result<Row> { ... });
//
// The body returns Error or Result<T> (InTx returns the same); its error
// comes back unchanged, so its sentinels stay recognisable; a begin or commit
// failure is the database's error. The body's parameters say what it is
// handed:
//   - dbx::Tx& : the transaction itself (Raw, ExecScript; never pipelined).
//     A body that ends it itself (Commit, and then fails: a change that must
//     stay even though the caller is refused) is not ended again;
//   - dbx::DBTX& : what its statements run on (the Tx, or its pipeline);
//   - a query object made from that DBTX (a package's sql::Queries, or a
//     dbx::Handle for a body that runs several packages'), optionally followed
//     by a writer made from the query object (searchindex::Indexer), so that both
//     commit or roll back with the transaction.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"

namespace daze::dbx {

// How InTx runs a transaction.
struct TxSpec {
  // What the metrics count it under: "<area>.<operation>", or an API
  // operation's route. Empty counts as "other".
  std::string_view name;
  Isolation isolation = Isolation::kDefault;
  bool read_only = false;
  // The body's statements go through a Pipeline on the transaction: those
  // that report nothing are sent without waiting for their answers. A
  // failure of one of them is returned in place of what the body made of it,
  // as when each statement was waited for. The begin (and for a write the
  // actor stamp) goes with the first statements, at no wait of its own.
  bool pipelined = false;
  // Rolled back even when the body succeeds: a snapshot that is only read,
  // or a trial whose writes must not stay.
  bool discard = false;
};

// The transaction of a record read in parts (a row and its lists, read by
// several statements): one read-only snapshot for all of them, so that the
// answer is wholly one saved version, never parts of two. It runs on a
// pipeline, whose begin goes with the first statements: it costs the wait
// of its end and nothing else.
//
//   Result<Record> r = dbx::InTx(ctx, pool, dbx::Snapshot("invoice.get"),
//                                [&](const sql::Queries& q) { return load(ctx, q, id); });
constexpr TxSpec Snapshot(std::string_view name) {
  return {.name = name, .isolation = Isolation::kRepeatableRead, .read_only = true, .pipelined = true};
}

// What InTx tells the pool's observer of each transaction.
struct TxReport {
  std::string_view name;  // never empty
  std::chrono::nanoseconds duration{0};  // from before the begin to after the end
  bool ok = false;  // InTx returned no error
};

// Runs fn(tx, on) in one transaction as spec says, where `on` is the
// transaction or its pipeline; fn's error or the begin/pipeline/commit
// failure. The core of InTx.
Error RunTx(const Context& ctx, Pool& pool, const TxSpec& spec, const std::function<Error(Tx&, DBTX&)>& fn);

namespace detail {

template <class F>
struct Body : Body<decltype(&std::remove_cvref_t<F>::operator())> {};
template <class C, class R, class... A>
struct Body<R (C::*)(A...) const> {
  using result = R;
  using params = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Body<R (C::*)(A...)> : Body<R (C::*)(A...) const> {};
template <class R, class... A>
struct Body<R (*)(A...)> {
  using result = R;
  using params = std::tuple<A...>;
};

template <class P>
using Plain = std::remove_cvref_t<P>;

// Calls fn with what its parameters ask for (see the top of this file).
template <class Fn>
auto Call(Fn& fn, Tx& tx, DBTX& on) {
  using Params = typename Body<Fn>::params;
  if constexpr (std::tuple_size_v<Params> == 1) {
    using P = Plain<std::tuple_element_t<0, Params>>;
    if constexpr (std::is_same_v<P, Tx>) {
      return fn(tx);
    } else if constexpr (std::is_same_v<P, DBTX>) {
      return fn(on);
    } else {
      P q(on);
      return fn(q);
    }
  } else {
    static_assert(std::tuple_size_v<Params> == 2, "a transaction body takes one or two parameters");
    using P = Plain<std::tuple_element_t<0, Params>>;
    using W = Plain<std::tuple_element_t<1, Params>>;
    P q(on);
    W w(q);
    return fn(q, w);
  }
}

// Whether fn takes the Tx itself.
template <class Fn>
constexpr bool TakesTx() {
  using Params = typename Body<Fn>::params;
  return std::tuple_size_v<Params> == 1 && std::is_same_v<Plain<std::tuple_element_t<0, Params>>, Tx>;
}

template <class R>
struct ValueOf;
template <class T>
struct ValueOf<Result<T>> {
  using type = T;
};

}  // namespace detail

// Runs fn in one transaction (see the top of this file): Error, or the
// body's Result<T>.
template <class Fn>
auto InTx(const Context& ctx, Pool& pool, const TxSpec& spec, Fn&& fn) -> typename detail::Body<Fn>::result {
  using R = typename detail::Body<Fn>::result;
  if constexpr (detail::TakesTx<Fn>()) {
    if (spec.pipelined) return Error::New("dbx: a pipelined transaction's body takes no Tx");
  }
  if constexpr (std::is_same_v<R, Error>) {
    return RunTx(ctx, pool, spec, [&](Tx& tx, DBTX& on) -> Error { return detail::Call(fn, tx, on); });
  } else {
    std::optional<typename detail::ValueOf<R>::type> out;
    Error err = RunTx(ctx, pool, spec, [&](Tx& tx, DBTX& on) -> Error {
      R r = detail::Call(fn, tx, on);
      if (!r.ok()) return r.error();
      out.emplace(std::move(*r));
      return Error();
    });
    if (err) return err;
    return std::move(*out);
  }
}

}  // namespace daze::dbx
