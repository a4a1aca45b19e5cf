// The statements of one step sent in a row on a transaction's connection,
// without waiting for each answer (libpq's pipeline mode).
//
//   auto p = dbx::Pipeline::Start(ctx, *tx);
//   const dbx::Handle q = dbx::Handle(**p);
//   q.UpsertTotals(ctx, ...);      // a statement without answer: sent, not waited for
//   auto row = q.GetInvoice(ctx, id);  // waits for its answer and all before it
//   Error e = (*p)->End(ctx);      // before Commit: the first failure, if any
//
// A statement of the query layer whose kind is :exec (nothing but success
// or failure to report) is deferred: Exec returns 0 at once and its outcome
// is known at the next call that needs an answer, at Sync or at End. Every
// other call waits for its own answer and those of the statements before it.
//
// The first failure sticks: every later call returns it (nothing more is
// sent: the transaction is failed). A deferred statement's failure is
// returned by the call that learns of it, and a caller may map the error
// of its call: so End returns a failure no call was given as its own (a
// deferred statement's, or one met while End waited), and the caller of a
// step returns that in preference to the step's own outcome. The outcome
// is then the one of running the statements one by one.
//
// Reads that do not depend on one another can go together: ReadAhead sends
// the reads its `announce` makes without waiting (each call there answers
// ErrReadAhead), and the first of them asked for afterwards waits for all;
// each answer serves the one later call of the same statement with the same
// arguments. Any other statement ends the read-ahead first, dropping the
// answers nobody asked for, so that none is served after a write.
//
//   dbx::ReadAhead(ctx, q.db(), [&] { (void)q.GetInvoice(ctx, id); (void)q.ListInvoiceLines(ctx, id); });
//   auto inv = q.GetInvoice(ctx, id);         // one round trip for both
//   auto lines = q.ListInvoiceLines(ctx, id);  // no wait
//
// A context that ends while its call waits gives the connection up, with
// its transaction: it goes back to the pool broken and is closed, so no
// pooled connection is left in pipeline mode. The pipeline must end before
// its transaction is committed, rolled back or used directly.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"

namespace daze::dbx {

// What a statement called in a read-ahead's announcement answers.
extern const Error ErrReadAhead;

class Pipeline final : public DBTX {
 public:
  // Puts the transaction's connection in pipeline mode. `first`, unless
  // empty, is sent at once without waiting, ahead of every statement (the
  // begin of a transaction that begins in its pipeline); its failure is
  // that of a deferred statement.
  static Result<std::unique_ptr<Pipeline>> Start(const Context& ctx, Tx& tx, std::string_view first = {});
  // Ends the pipeline when the caller did not (bounded by 5 s); a
  // connection that cannot leave pipeline mode is given up.
  ~Pipeline() override;
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Prepare is not in pipeline mode: always an error.
  DAZE_DBX_DBTX_OVERRIDES

  // Waits for every statement sent; the first failure.
  Error Sync(const Context& ctx);
  // The first failure so far (none while all went well).
  const Error& Failure() const { return failure_; }
  // Waits for every statement sent and leaves pipeline mode (the
  // transaction is usable again); the first failure when no call was given
  // it as its own, else none.
  Error End(const Context& ctx);

  // Sends the commit of `tx` (the transaction the pipeline runs on) after
  // what was sent and waits once for all, then leaves pipeline mode; `tx`
  // has then ended, its connection back in the pool. A failure before the
  // commit is returned and leaves `tx` open (to be rolled back); a commit
  // that fails ends it and is returned.
  Error Commit(const Context& ctx, Tx& tx);

  // Sends the reads `announce` makes (Query and QueryRow; an Exec there
  // fails) for the calls that follow, as described above.
  void ReadAhead(const Context& ctx, const std::function<void()>& announce);

  // How many statements went without waiting for their answer (for the
  // benchmarks).
  int Deferred() const { return deferred_; }

 private:
  explicit Pipeline(PooledConn& conn) : conn_(&conn) {}
  // What each sent statement's results are for, in sending order.
  enum class Kind { kPrepare, kDeferred, kAnswer, kAhead };
  struct Sent {
    Kind kind;
    std::string name;       // a preparation's statement name
    bool deferred = false;  // a preparation's statement is deferred
    uint64_t ahead = 0;     // a read ahead's number
  };
  // A read sent ahead: what it was, and its answer once it arrived.
  struct Ahead {
    uint64_t number = 0;
    std::string statement;  // the name of a named statement, else its text
    std::vector<Param> args;
    std::shared_ptr<const ResultSet> answer;
    bool arrived = false;
  };
  // Sends a read of the announcement.
  Error SendAhead(const Context& ctx, const Named* st, std::string_view sql, std::span<const Param> args);
  // The answer read ahead for this statement, waiting for it when it is
  // under way; nullopt when there is none, which ends the read-ahead.
  std::optional<Result<std::shared_ptr<const ResultSet>>> TakeAhead(const Context& ctx, const Named* st,
                                                                    std::string_view sql,
                                                                    std::span<const Param> args);
  // The answer of a statement that needs one: read ahead, or sent now.
  Result<std::shared_ptr<const ResultSet>> Answer(const Context& ctx, const Named* st, std::string_view sql,
                                                  std::span<const Param> args);
  // Sends one statement (preparing a named one first on this session).
  Error Send(const Context& ctx, const Named* st, std::string_view sql, std::span<const Param> args, Kind kind);
  // Sends a sync and reads up to it; the answer of the last kAnswer
  // statement when all went well. `for_call`: a call waits for the answer
  // (a failure of the connection is that call's own).
  Result<std::shared_ptr<const ResultSet>> Drain(const Context& ctx, bool for_call);
  // Reads until libpq holds a whole result; false when the connection was
  // given up (failure_ says why).
  bool Await(const Context& ctx, bool for_call);
  // Keeps the first failure; `unseen` when no call returns it as its own.
  void Fail(Error e, bool unseen);

  PooledConn* conn_;
  bool active_ = true;
  std::deque<Sent> sent_;
  Error failure_;
  bool failure_unseen_ = false;
  int deferred_ = 0;
  bool announcing_ = false;
  std::deque<Ahead> ahead_;
  uint64_t ahead_numbers_ = 0;
};

// The pipeline's ReadAhead when `db` is a pipeline; else nothing (each read
// then runs when it is called).
void ReadAhead(const Context& ctx, DBTX& db, const std::function<void()>& announce);

}  // namespace daze::dbx
