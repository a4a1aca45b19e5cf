// Running a transaction's body, pipelined or not, ending it by commit, rollback or
// discard, and the report to the pool's observer.
#include "data/dbx/tx.h"

#include <string>

#include "data/dbx/conn.h"
#include "data/dbx/pipeline.h"

namespace daze::dbx {

void Pool::ObserveTransactions(std::function<void(const TxReport&)> observer) {
  std::shared_ptr<const std::function<void(const TxReport&)>> keep;
  if (observer) keep = std::make_shared<const std::function<void(const TxReport&)>>(std::move(observer));
  tx_observer_.store(std::move(keep));
}

namespace {

// The actor stamp of a write transaction that begins in its pipeline: sent
// behind the begin without waiting, as Pool::Begin runs it.
constexpr Named kStampActor{
    .name = "dbx_stamp_actor",
    .sql = "-- name: dbx_stamp_actor :exec\nSELECT set_config('nuv.actor_id', $1, true)",
};

// The body's run: fn on the transaction or on a pipeline over it, whose
// failure no call was given comes back in preference to fn's outcome.
// `begin`, unless empty, is the transaction's begin, sent first on the
// pipeline, followed by the actor stamp of a write.
Error RunBodyOn(const Context& ctx, Tx& tx, const TxSpec& spec, std::string_view begin,
                const std::function<Error(Tx&, DBTX&)>& fn) {
  if (!spec.pipelined) return fn(tx, tx);
  Result<std::unique_ptr<Pipeline>> p = Pipeline::Start(ctx, tx, begin);
  if (!p.ok()) return p.error();
  if (!begin.empty() && !spec.read_only) {
    if (std::optional<std::string> actor = Actor(ctx)) {
      const Param stamp{*actor};
      if (Result<int64_t> r = (*p)->Exec(ctx, kStampActor, std::span<const Param>(&stamp, 1)); !r.ok()) {
        (void)(*p)->End(ctx);
        return r.error();
      }
    }
  }
  Error err = fn(tx, **p);
  // A body that succeeded commits in its pipeline: its last statements and
  // the commit take one wait.
  if (!err && !spec.discard && !tx.Ended()) return (*p)->Commit(ctx, tx);
  if (Error unseen = (*p)->End(ctx)) return unseen;
  return err;
}

// Runs the body on `tx`, begun already or (`begin` not empty) by the first
// statement of its pipeline, and ends it.
Error RunAndEnd(const Context& ctx, std::unique_ptr<Tx> tx, const TxSpec& spec, std::string_view begin,
                const std::function<Error(Tx&, DBTX&)>& fn) {
  if (Error e = RunBodyOn(ctx, *tx, spec, begin, fn)) {
    (void)tx->Rollback(ctx);
    return e;
  }
  if (tx->Ended()) return Error();  // the body ended it itself
  if (spec.discard) {
    (void)tx->Rollback(ctx);
    return Error();
  }
  return tx->Commit(ctx);
}

}  // namespace

Error RunTx(const Context& ctx, Pool& pool, const TxSpec& spec, const std::function<Error(Tx&, DBTX&)>& fn) {
  const auto start = std::chrono::steady_clock::now();
  const TxOptions opts{.isolation = spec.isolation, .read_only = spec.read_only};
  // A pipelined transaction's begin (and a write's actor stamp) goes with
  // its first statements, at no wait of its own.
  const bool begin_later = spec.pipelined;
  Result<std::unique_ptr<Tx>> tx = begin_later ? pool.BeginLater(ctx) : pool.Begin(ctx, opts);
  Error err = tx.ok() ? RunAndEnd(ctx, std::move(*tx), spec, begin_later ? BeginStatement(opts) : std::string(), fn)
                      : tx.error();
  if (auto observer = pool.tx_observer_.load()) {
    (*observer)(TxReport{.name = spec.name.empty() ? std::string_view("other") : spec.name,
                         .duration = std::chrono::steady_clock::now() - start,
                         .ok = !err});
  }
  return err;
}

}  // namespace daze::dbx
