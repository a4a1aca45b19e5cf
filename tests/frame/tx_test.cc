// Transactions, row reads and writes, the reference guard and paged lists on
// the real database.
#include "data/dbx/tx.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/core/errors.h"
#include "data/dbx/handle.h"
#include "directory/partyrecords/addressees.h"
#include "directory/searchindex/searchindex.h"
#include "domains/numbering/numbers/sql/queries.h"
#include "domains/parties/partystore/sql/queries.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "fixture.h"
#include "frame/chain.h"
#include "frame/helpers.h"
#include "logs.h"

namespace daze::frame::test {
namespace {

using std::monostate;
using CompanyView = partyrecords::sql::CompanyView;
using ListCompaniesParams = partyrecords::sql::ListCompaniesParams;

// Fixture for tests that must tell committed rows from rolled-back ones. The helper that stores a
// company works through whichever handle it is given, so the same call writes inside a transaction
// or directly. The helper that reads back goes through the pool instead, outside the transaction
// under test, and so sees only what was committed.
class TxTest : public HandlersTest {
 protected:
  // A stored company named `name`, with its row only (no search entry).
  CompanyView NewCompany(const dbx::Handle& q, const std::string& name) {
    // One timestamp serves the addressee and the company, so created and updated agree. This
    // function returns a value, so it cannot use ASSERT: each failure is recorded with EXPECT and
    // the code goes on with an empty id or view.
    const SysTime at = Now();
    auto addressee = partyrecords::createAddresseeValue(ctx_, q.db(), at, {.Name = name});
    EXPECT_TRUE(addressee.ok()) << addressee.error().message();
    auto row = partystore::sql::Queries(q.db()).UpsertCompany(
        ctx_, {.ID = ids::New(), .AddresseeID = addressee.value_or(""), .CreatedAt = at, .UpdatedAt = at});
    EXPECT_TRUE(row.ok()) << row.error().message();
    // Read back through the same handle, because inside an open transaction the new row is visible
    // only there.
    auto view = partyrecords::GetCompany(ctx_, q.db(), row.ok() ? row->ID : "");
    EXPECT_TRUE(view.ok()) << view.error().message();
    return view.value_or(CompanyView{});
  }

  // "<company rows> <search rows>" of the id.
  std::string Stored(const std::string& id) {
    // Yields "1 1" once the company and its search entry are committed and "0 0" after a rollback.
    // A mixed answer such as "1 0" would mean the two were not written as one unit. The id must be
    // a well-formed UUID, since the statement casts it.
    auto r = pool().QueryRow(ctx_,
                             "SELECT (SELECT count(*) FROM company WHERE id = $1::uuid) || ' ' || "
                             "(SELECT count(*) FROM search_document WHERE entity_id = $1::uuid)",
                             std::vector<dbx::Param>{{.value = id}});
    EXPECT_FALSE(r.Err()) << r.Err().message();
    return r.Err() ? "" : std::string(r.rows().Value(0));
  }
};

// The three wrappers over their outcomes: a problem or an error of the work,
// a begin that fails, a commit that fails, success.
TEST_F(TxTest, WrappersCommitAllOrNothing) {
  // kValue and kRow hand the work a handle only, so the test builds the indexer itself; kIndexed
  // receives one from the wrapper. kRow answers with a plain error instead of a problem.
  enum class Wrapper { kValue, kIndexed, kRow };
  enum class Way { kProblem, kCancelledBegin, kFailingCommit, kSuccess };
  // An empty `stored` belongs to the cancelled begin: no work runs there, so there is no id to
  // look up.
  struct Case {
    Wrapper wrapper;
    Way way;
    std::string want;  // "<status> <code> <detail>", an error's text, or "ok"
    std::string stored;
  } cases[] = {
      {Wrapper::kValue, Way::kProblem, "409 conflict taken", "0 0"},
      {Wrapper::kIndexed, Way::kProblem, "409 conflict taken", "0 0"},
      {Wrapper::kRow, Way::kProblem, "taken", "0 0"},
      {Wrapper::kValue, Way::kCancelledBegin, "500 internal_error", ""},
      {Wrapper::kIndexed, Way::kCancelledBegin, "500 internal_error", ""},
      {Wrapper::kRow, Way::kCancelledBegin, "context canceled", ""},
      {Wrapper::kValue, Way::kFailingCommit, "500 internal_error", "0 0"},
      {Wrapper::kIndexed, Way::kFailingCommit, "500 internal_error", "0 0"},
      {Wrapper::kRow, Way::kFailingCommit, "context canceled", "0 0"},
      {Wrapper::kValue, Way::kSuccess, "ok", "1 1"},
      {Wrapper::kIndexed, Way::kSuccess, "ok", "1 1"},
      {Wrapper::kRow, Way::kSuccess, "ok", "1 1"},
  };
  for (const Case& c : cases) {
    // The two enum values label the case: kIndexed with kFailingCommit gives "1/2", and its
    // company is called "Tx 1/2".
    const std::string name = std::to_string(int(c.wrapper)) + "/" + std::to_string(int(c.way));
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Cancelled before the wrapper is entered, so the begin itself fails and the work must not be
    // called.
    if (c.way == Way::kCancelledBegin) cancel();
    int calls = 0;
    std::string id;
    // Writes a company and its search entry, then ends as the case says.
    auto work = [&](const dbx::Handle& q, searchindex::Indexer& ix) -> problem::OrProblem<CompanyView> {
      // Counted before anything can fail, so the check below sees each attempt, including a
      // repeated one.
      ++calls;
      CompanyView v = NewCompany(q, "Tx " + name);
      // Kept outside the result, because a rolled-back run returns no value and the test still has
      // to look for its rows.
      id = v.ID;
      EXPECT_FALSE(ix.Upsert(ctx, searchindex::CompanyItem(v)));
      // Refuses only after both writes went through, so "0 0" proves a rollback and not merely
      // that nothing was written.
      if (c.way == Way::kProblem) return refused<CompanyView>(problem::Conflict("taken"));
      // The writes are done and the work still reports success, which leaves the commit as the
      // step that meets the cancelled context.
      if (c.way == Way::kFailingCommit) cancel();
      return problem::OrProblem<CompanyView>(v);
    };

    LoggedLines log;
    std::string got;
    CompanyView value;
    // This wrapper knows errors only, so a problem is reduced to its detail. That is why its
    // refused case expects "taken" without a status or code.
    if (c.wrapper == Wrapper::kRow) {
      Result<CompanyView> r = withTxRow<CompanyView>(
          server(), ctx, [&](const dbx::Handle& q) -> Result<CompanyView> {
            searchindex::Indexer ix(q);
            problem::OrProblem<CompanyView> o = work(q, ix);
            if (!o.ok()) return Error::New(o.problem().detail);
            return o.value();
          });
      got = r.ok() ? "ok" : r.error().message();
      if (r.ok()) value = *r;
    } else {
      // `work` already has the signature with an indexer and is passed as it is for kIndexed. For
      // kValue a lambda adapts it and makes an indexer on the transaction's handle, so the search
      // entry shares the fate of the row.
      problem::OrProblem<CompanyView> o = c.wrapper == Wrapper::kValue
                                              ? withTxValue<CompanyView>(server(), ctx,
                                                                         [&](const dbx::Handle& q) {
                                                                           searchindex::Indexer ix(q);
                                                                           return work(q, ix);
                                                                         })
                                              : withTxValue<CompanyView>(server(), ctx, work);
      got = !o.ok() ? std::to_string(o.problem().status) + " " + o.problem().code : "ok";
      // The detail is compared for refusals only; a 500 is pinned down by its status and code, as
      // in "500 internal_error".
      if (!o.ok() && o.problem().status != 500) got += " " + o.problem().detail;
      if (o.ok()) {
        value = *o;
        EXPECT_FALSE(o->ID.empty()) << name;
      }
    }
    // The wrapper has returned by now, so this cannot change the outcome of the success and
    // refusal cases. In the other two ways it is a second call.
    cancel();
    EXPECT_EQ(got, c.want) << name;
    // Exactly one call also shows that a failed commit does not run the work again.
    EXPECT_EQ(calls, c.way == Way::kCancelledBegin ? 0 : 1) << name;
    if (!id.empty()) {
      EXPECT_EQ(Stored(id), c.stored) << name;
    }
    // The value handed out must be the row that was stored, not just any successful answer.
    if (c.way == Way::kSuccess) {
      EXPECT_EQ(value.ID, id) << name;
    }
    // Only the wrappers that answer problems log, once, and only internal ones
    // (a cancelled context as a request given up, not as a server fault).
    const bool logged = got.starts_with("500");
    // A 409 is an ordinary answer and leaves no line, and kRow returns its error to the caller
    // without logging it.
    EXPECT_EQ(log.lines.size(), logged ? 1u : 0u) << name;
    for (const std::string& line : log.lines) {
      // Either line is accepted for a 500, since the failing cases here all come from a cancelled
      // context.
      EXPECT_TRUE(line.find("level=ERROR msg=\"internal error\"") != std::string::npos ||
                  line.find("level=INFO msg=\"request canceled\" error.class=canceled") != std::string::npos)
          << line;
      EXPECT_EQ(line.find("rolled back with a problem"), std::string::npos) << line;
    }
  }
}

// The transactions of an operation carry its route pattern for the
// metrics; those begun outside a request are the frame's ("api").
TEST_F(TxTest, TransactionsCarryTheOperationsRoute) {
  // Guards `names`, which the observer fills and the test reads. Both are declared before
  // `unobserve` and so outlive it: the observer is removed before the things it refers to are
  // destroyed.
  std::mutex mu;
  std::vector<std::string> names;
  pool().ObserveTransactions([&](const dbx::TxReport& r) {
    if (r.name != "POST /v1/companies" && r.name != "api") return;  // another test's work
    std::lock_guard lock(mu);
    names.emplace_back(r.name);
  });
  // Removes the observer on every way out of the test. The lock taken at the end is declared later
  // and therefore released first, so the mutex is free when this destructor runs.
  struct Unobserve {
    ~Unobserve() { pool().ObserveTransactions(nullptr); }
  } unobserve;
  // Work that does nothing and returns an empty error, which means success; only the name of the
  // transaction matters here.
  auto none = [](const dbx::Handle&, searchindex::Indexer&) { return Error(); };
  // The name travels in the request's context, so the transaction has to be begun with `req.ctx`;
  // another context would not carry the route.
  http::Handler h = nameTransactions([&](http::ResponseWriter&, http::Request& req) {
    EXPECT_FALSE(server().withTx(req.ctx, none));
  });
  auto req = http::Request::Make("POST", "/v1/companies");
  // Set by hand, because the handler is called directly and no router fills in the matched
  // pattern.
  req->pattern = "POST /v1/companies";
  http::Recorder rec;
  h(rec, *req);
  // `ctx_` never passed through the handler, so this transaction falls back to "api".
  EXPECT_FALSE(server().withTx(ctx_, none));
  std::lock_guard lock(mu);
  // The order is that of the two calls above: the one in the handler first, then the one outside a
  // request.
  EXPECT_EQ(names, (std::vector<std::string>{"POST /v1/companies", "api"}));
}

// An exception from the work leaves the same way: rolled back.
TEST_F(TxTest, ExceptionRollsBack) {
  std::string id;
  // The exception must reach the caller unchanged in type, and the company written before it must
  // be gone.
  EXPECT_THROW(withTxValue<monostate>(server(), ctx_,
                                      [&](const dbx::Handle& q) -> problem::OrProblem<monostate> {
                                        id = NewCompany(q, "Ausnahme").ID;
                                        throw std::runtime_error("work failed");
                                      }),
               std::runtime_error);
  // Proves that the work got as far as writing. Without an id the lookup below would say nothing
  // about a rollback.
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Stored(id), "0 0");
}

// The form of withTxRow with two functions: the first writes and returns the row, the second gets
// an indexer and that row, and both share one transaction. The factories below make a passing or a
// failing version of each step.
TEST_F(TxTest, RowWithIndexStep) {
  int indexed = 0;
  auto row = [&](bool fail) {
    return [this, fail](const dbx::Handle& q) -> Result<CompanyView> {
      CompanyView v = NewCompany(q, "Indexed");
      // Fails after the company is written, so there is something to roll back.
      if (fail) return Error::New("row failed");
      return v;
    };
  };
  auto index = [&](bool fail) {
    return [this, fail, &indexed](searchindex::Indexer& ix, const CompanyView& v) -> Error {
      // Counts the calls before any failure, so the test can tell a step that failed from one that
      // never ran.
      ++indexed;
      // The search entry is written first even when the step is told to fail, so the failure comes
      // with both writes pending.
      if (Error err = ix.Upsert(ctx_, searchindex::CompanyItem(v))) return err;
      return fail ? Error::New("index failed") : Error();
    };
  };

  // A failing index step rolls the row back and is the error.
  Result<CompanyView> r = withTxRow<CompanyView>(server(), ctx_, row(false), index(true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "index failed");
  EXPECT_EQ(indexed, 1);
  // Looked up by name, because the failed result carries no id.
  EXPECT_EQ(pool().QueryRow(ctx_, "SELECT count(*) FROM company c JOIN addressee a ON a.id = c.addressee_id "
                                  "WHERE a.name = 'Indexed'").rows().Value(0), "0");

  // A failing row function never reaches the index step.
  r = withTxRow<CompanyView>(server(), ctx_, row(true), index(false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "row failed");
  // Still 1 from the first run: the index step was skipped.
  EXPECT_EQ(indexed, 1);

  // With both steps passing, the same pair commits the row and its entry together.
  r = withTxRow<CompanyView>(server(), ctx_, row(false), index(false));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(Stored(r->ID), "1 1");
}

// getOrProblem turns the result of a reader into an answer: a missing row becomes a 404 with the
// caller's wording, any other error a logged 500.
TEST_F(TxTest, GetOrProblem) {
  CompanyView company = NewCompany(server().Q, "Lesbar");
  auto series = dbx::Bind<protocolrows::GetProtocolSeries>(*server().DB);
  // Adds text around the reader's error. The no-rows error has to be recognised through that
  // wrapping, or a missing row would answer 500 instead of 404.
  auto wrapped = [&](const Context& ctx, const std::string& id) -> Result<protocolrows::ProtocolSeries> {
    auto r = series(ctx, id);
    if (!r.ok()) return Wrap(r.error(), "load series");
    return r;
  };
  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();

  struct Case {
    std::string name;
    std::function<problem::OrProblem<protocolrows::ProtocolSeries>()> get;
    std::string want;
    size_t logged = 0;
  } cases[] = {
      {"missing", [&] { return getOrProblem(ctx_, series, ids::New(), "Protocol series not found"); },
       "404 not_found Not found Protocol series not found"},
      {"wrapped no rows", [&] { return getOrProblem(ctx_, wrapped, ids::New(), "Protocol series not found"); },
       "404 not_found Not found Protocol series not found"},
      {"failed read", [&] { return getOrProblem(cancelled, series, ids::New(), "Protocol series not found"); },
       "500 internal_error Internal server error", 1},
  };
  for (const Case& c : cases) {
    LoggedLines log;
    problem::OrProblem<protocolrows::ProtocolSeries> o = c.get();
    ASSERT_FALSE(o.ok()) << c.name;
    std::string got = std::to_string(o.problem().status) + " " + o.problem().code + " " + o.problem().title;
    // A 404 is compared down to its detail, for example "404 not_found Not found Protocol series
    // not found"; a 500 ends at its title.
    if (o.problem().status != 500) got += " " + o.problem().detail;
    EXPECT_EQ(got, c.want) << c.name;
    // Only the failed read logs; a missing row is a normal outcome, and its count stays at the
    // default 0.
    EXPECT_EQ(log.lines.size(), c.logged) << c.name;
  }

  // A reader of another row type goes through the same helper and hands back the row itself.
  auto found = getOrProblem(ctx_, dbx::Bind<partyrecords::GetCompany>(*server().DB), company.ID, "company not found");
  ASSERT_TRUE(found.ok()) << found.problem().detail;
  EXPECT_EQ(found.value().Name, "Lesbar");
}

TEST_F(TxTest, SingleStatementWrites) {
  // A statement that touches no row succeeds.
  EXPECT_FALSE(writeExec(server(), ctx_, &numbers::sql::Queries::DeleteNumberRange, ids::New()));

  // An upsert of a deleted company matches no row: the no-rows error, nothing stored.
  CompanyView company = NewCompany(server().Q, "Geloescht");
  // Deletion here only sets a timestamp. The row stays in the table, so the upsert meets an
  // existing id and not a free one.
  Exec("UPDATE company SET deleted_at = now() WHERE id = '" + company.ID + "'");
  // Used unchanged for both writes below. The profession is the marker that shows whether a write
  // took effect, as the company was created without one.
  const partystore::sql::UpsertCompanyParams change{.ID = company.ID,
                                                    .AddresseeID = company.AddresseeID,
                                                    .Profession = "Maler",
                                                    .CreatedAt = company.CreatedAt,
                                                    .UpdatedAt = Now()};
  auto r = writeRow(server(), ctx_, &partystore::sql::Queries::UpsertCompany, change);
  ASSERT_FALSE(r.ok());
  // Is looks for the no-rows error as such, so callers can tell a vanished row from a broken
  // statement.
  EXPECT_TRUE(Is(r.error(), ErrNoRows)) << r.error().message();
  // The column is still NULL, which coalesce shows as "-".
  EXPECT_EQ(pool().QueryRow(ctx_, "SELECT coalesce(profession, '-') FROM company WHERE id = '" + company.ID + "'")
                .rows().Value(0), "-");

  // With the mark cleared the identical change goes through, so the refusal above was due to the
  // deletion and not to the parameters.
  Exec("UPDATE company SET deleted_at = NULL WHERE id = '" + company.ID + "'");
  r = writeRow(server(), ctx_, &partystore::sql::Queries::UpsertCompany, change);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Profession, "Maler");
}

// The guard turns a count of references into pass, a conflict or an internal error; `exists` is
// run over the same counter and must agree with it.
TEST_F(TxTest, ReferenceGuard) {
  const std::string kDetail = "company is referenced by contacts, projects, documents, or other records";
  auto [cancelled, cancel] = WithCancel(Context::Background());
  cancel();
  struct Case {
    std::string name;
    Context ctx;
    int64_t count;
    std::string want;
    std::string found;  // what exists answers with the same count
  } cases[] = {
      {"none", ctx_, 0, "pass", "no"},
      {"one", ctx_, 1, "409 conflict Conflict " + kDetail, "yes"},
      {"failing count", cancelled, 1, "500 internal_error Internal server error", "context canceled"},
  };
  for (const Case& c : cases) {
    // The context's error is checked before the count is returned, so the "failing count" case
    // never gets to its 1.
    auto count = [&](const Context& ctx, const std::optional<std::string>&) -> Result<int32_t> {
      if (Error err = ctx.Err()) return err;
      return int32_t(c.count);
    };
    LoggedLines log;
    problem::Refusal p = referenceGuard(c.ctx, count, std::optional<std::string>(ids::New()), kDetail);
    // Only the failed count is logged; a conflict is an expected answer.
    EXPECT_EQ(log.lines.size(), p && p->status == 500 ? 1u : 0u) << c.name;
    std::string got = p ? std::to_string(p->status) + " " + p->code + " " + p->title : "pass";
    if (p && p->status != 500) got += " " + p->detail;
    EXPECT_EQ(got, c.want) << c.name;

    // Any count above zero would mean yes; the table tries 0 and 1. An error is passed on and not
    // read as "no".
    Result<bool> found = exists(c.ctx, count, std::optional<std::string>(ids::New()));
    EXPECT_EQ(found.ok() ? (*found ? "yes" : "no") : found.error().message(), c.found) << c.name;
  }
}

// A referencing insert still in flight: the delete that locked the company
// waits for it, then counts it.
TEST_F(TxTest, ReferenceGuardWaitsForAReferenceInFlight) {
  const CompanyView company = NewCompany(server().Q, "Referenziert");
  // This transaction stays open on purpose. Until it commits, the new contact holds a lock on its
  // company's row through the foreign key, and that lock conflicts with FOR UPDATE.
  auto insert = pool().Begin(ctx_);
  ASSERT_TRUE(insert.ok()) << insert.error().message();
  auto added = (*insert)->Exec(ctx_, "INSERT INTO contact (id, company_id, last_name, created_at, updated_at) "
                                     "VALUES ('" + ids::New() + "', '" + company.ID + "', 'Neu', now(), now())");
  ASSERT_TRUE(added.ok()) << added.error().message();

  const std::string kDetail = "company is referenced by contacts, projects, documents, or other records";
  // Atomic because the test thread polls it while the other runs. `answer` needs no such care: it
  // is read only after the join.
  std::atomic<bool> done{false};
  std::optional<problem::OrProblem<monostate>> answer;
  std::thread deleter([&] {
    answer.emplace(withTxValue<monostate>(server(), ctx_, [&](const dbx::Handle& q) -> problem::OrProblem<monostate> {
      // The lock has to come before the count. Counting first would miss the uncommitted contact,
      // and the company would be deleted under it. After the wait, the count is a later statement
      // and sees the contact.
      auto lock = q.db().Exec(ctx_, "SELECT 1 FROM company WHERE id = $1 FOR UPDATE",
                              std::vector<dbx::Param>{{.value = company.ID}});
      if (!lock.ok()) return refused<monostate>(problem::Internal(lock.error()));
      problem::Refusal p = referenceGuard(
          ctx_, std::bind_front(&partystore::sql::Queries::CountCompanyReferences, partystore::sql::Queries(q.db())),
          std::optional<std::string>(company.ID), kDetail);
      // Leaves before the update, and the refusal rolls the transaction back.
      if (p) return refused<monostate>(*p);
      auto gone = q.db().Exec(ctx_, "UPDATE company SET deleted_at = now() WHERE id = $1",
                              std::vector<dbx::Param>{{.value = company.ID}});
      if (!gone.ok()) return refused<monostate>(problem::Internal(gone.error()));
      return monostate{};
    }));
    done = true;
  });

  // Wait until the delete blocks on the company's row lock.
  bool waiting = false;
  // Up to 6000 polls with 10 ms between them, so at least a minute before giving up. `done` ends
  // the loop early when the delete finished without waiting.
  for (int i = 0; i < 6000 && !waiting && !done; ++i) {
    // This statement contains the text FOR UPDATE itself, but its own session is not waiting for a
    // lock, so it does not count itself.
    auto r = pool().QueryRow(ctx_, "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock' "
                                   "AND query LIKE '%FOR UPDATE%'");
    waiting = !r.Err() && r.rows().Value(0) != "0";
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
  // ends the program, and would skip the commit the deleter is waiting for.
  EXPECT_TRUE(waiting);
  EXPECT_FALSE(done);
  // Commits the contact and releases the lock, so the deleter goes on to its count. It must come
  // before the join, or both sides would wait forever.
  EXPECT_FALSE((*insert)->Commit(ctx_));
  deleter.join();

  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->problem().status, 409);
  EXPECT_EQ(answer->problem().detail, kDetail);
  // Postgres writes a true boolean as "t": the refused delete left the company alone.
  EXPECT_EQ(pool().QueryRow(ctx_, "SELECT deleted_at IS NULL FROM company WHERE id = '" + company.ID + "'")
                .rows().Value(0), "t");
}

TEST_F(TxTest, ListAndCount) {
  // Created out of order, so the pages below show the sorting: Anker, Bau, Ck, Dach. The odd
  // prefix keeps other companies out of the filter, and its lower-case form there shows that case
  // is ignored.
  for (const char* name : {"Zq7 Bau", "Zq7 Anker", "Zq7 Dach", "Zq7 Ck"}) NewCompany(server().Q, name);
  const std::optional<std::string> filter = likeParam("zq7");
  // Each query is bound to its own Queries object, leaving callables that take a context and
  // parameters. `page` gets the limit and offset, `count` only the filter.
  auto page = std::bind_front(&partyrecords::sql::Queries::ListCompanies, partyrecords::sql::Queries(*server().DB));
  auto count = std::bind_front(&partystore::sql::Queries::CountCompanies, partystore::sql::Queries(server().Q.db()));
  auto name = [](const CompanyView& v) { return v.Name.value_or(""); };

  // Limit 3 at offset 2 leaves two of the four names. Offsets 4 and 10 lie at and past the end:
  // the items are empty, but the total stays 4, since it does not depend on the page.
  struct Case {
    int32_t limit, offset;
    std::vector<std::string> items;
  } cases[] = {
      {2, 0, {"Zq7 Anker", "Zq7 Bau"}},
      {3, 2, {"Zq7 Ck", "Zq7 Dach"}},
      {50, 4, {}},
      {50, 10, {}},
  };
  for (const Case& c : cases) {
    auto got = listAndCount(ctx_, page, ListCompaniesParams{.Limit = c.limit, .Offset = c.offset, .Q = filter},
                            count, filter, name);
    ASSERT_TRUE(got.ok()) << got.problem().detail;
    EXPECT_EQ(got->Items, c.items) << c.offset;
    EXPECT_EQ(got->Total, 4) << c.offset;
  }

  // The page's failure wins and is the only one logged; then the count's.
  auto failingPage = [](const Context&, const ListCompaniesParams&) -> Result<std::vector<CompanyView>> {
    return Error::New("page statement broke");
  };
  auto failingCount = [](const Context&, const std::optional<std::string>&) -> Result<int64_t> {
    return Error::New("count statement broke");
  };
  const ListCompaniesParams params{.Limit = 10, .Q = filter};
  // "both" is the case that fixes the precedence: two statements fail, and a single line naming
  // the page's error is logged.
  struct Failure {
    std::string name;
    std::function<problem::OrProblem<Page<std::string>>()> list;
    std::string logged;
  } failures[] = {
      {"page", [&] { return listAndCount(ctx_, failingPage, params, count, filter, name); }, "page statement broke"},
      {"both", [&] { return listAndCount(ctx_, failingPage, params, failingCount, filter, name); },
       "page statement broke"},
      {"count", [&] { return listAndCount(ctx_, page, params, failingCount, filter, name); },
       "count statement broke"},
  };
  for (const Failure& f : failures) {
    LoggedLines log;
    problem::OrProblem<Page<std::string>> got = f.list();
    ASSERT_FALSE(got.ok()) << f.name;
    EXPECT_EQ(got.problem().status, 500) << f.name;
    EXPECT_EQ(got.problem().code, "internal_error") << f.name;
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(log.lines.size(), 1u) << f.name;
    EXPECT_NE(log.lines[0].find(f.logged), std::string::npos) << log.lines[0];
  }
}

// The side runs while the main part runs: each waits for the other to have
// started (a wait that a run one after the other would never end), and the
// results come back main's first; a side that throws yields an error.
TEST(Beside, RunsBothAtOnceAndHandsBackBoth) {
  // One promise per part. The side holds its own copy of the shared future, while the main part
  // uses `side_seen` by reference; everything outlives the call to `beside`.
  std::promise<void> main_started, side_started;
  std::shared_future<void> main_seen = main_started.get_future().share();
  std::future<void> side_seen = side_started.get_future();
  auto [first, second] = beside(
      [&]() -> Result<std::string> {
        // Each part announces itself before it waits. The other way round, both would wait for a
        // signal that neither has sent.
        main_started.set_value();
        // The time limit turns a run one after the other into a failed test with a message instead
        // of a hang.
        if (side_seen.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
          return Error::New("the side did not start");
        }
        return std::string("page");
      },
      [main_seen, &side_started]() -> Result<int64_t> {
        side_started.set_value();
        if (main_seen.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
          return Error::New("the main part did not start");
        }
        return int64_t{7};
      });
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(*first, "page");
  EXPECT_EQ(*second, 7);

  // The exception is caught and becomes the second result, and the main part's value is kept.
  auto [ok, thrown] = beside([] { return Result<int>(1); },
                             []() -> Result<int> { throw std::runtime_error("side broke"); });
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(thrown.ok());
}

}  // namespace
}  // namespace daze::frame::test
