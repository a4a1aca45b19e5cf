// The handler tests' shared database, migrated and seeded once with a project, an
// invoice, a protocol, blocks, a share, parties and voice sessions; callers and verdicts.
#include "fixture.h"

#include <chrono>

#include "assembly/assembly.h"
#include "domains/voice/voicestore/sql/queries.h"

namespace daze::frame::test {

// Builds the database, connection pool and seed rows that the tests of one suite share, and a new
// server for each test. SetUpTestSuite opens the database, then the pool, then inserts the rows
// from the referenced ones to the referring ones and keeps their ids in the seed. SetUp puts a
// server on the shared pool and resets the stored configuration, because rows written by one test
// are still there for the next. The row helpers send SQL through Exec, so they work only while the
// pool is open. As and Verdict need no database: one makes callers, the other turns refusals into
// comparable text.
std::unique_ptr<pgtest::Database> HandlersTest::db_;
std::unique_ptr<dbx::Pool> HandlersTest::pool_;
// Filled again at each suite setup, so ids read from it belong to the database that is open now.
Seed HandlersTest::seed_;

namespace {

// Reports a failed insert with EXPECT, because the ASSERT macros return without a value and cannot
// be used in a function that returns a row. On failure the caller gets an empty session, whose ID
// is not usable.
voicestore::sql::VoiceSession NewVoiceSession(const dbx::Handle& q, const std::string& scope,
                                              const std::string& creator) {
  // One fixed instant serves as expiry, start and creation time, so the rows do not depend on when
  // the tests run.
  auto at = SysTime(std::chrono::seconds(1767225600));
  auto s = voicestore::sql::Queries(q.db()).InsertVoiceSession(Context::Background(), {.ID = ids::New(),
                                                                                       .Scope = scope,
                                                                                       .CreatedByID = creator,
                                                                                       .Status = "recording",
                                                                                       .TokenHash = ids::New(),
                                                                                       .TokenExpiresAt = at,
                                                                                       .AudioSampleRate = 16000,
                                                                                       .TranscribeModel = "t",
                                                                                       .AgentModel = "a",
                                                                                       .StartedAt = at,
                                                                                       .CreatedAt = at});
  EXPECT_TRUE(s.ok()) << s.error().message();
  return s.ok() ? *s : voicestore::sql::VoiceSession{};
}

}  // namespace

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Writes the contact_details row first, so that the id stored in the contact already names a row.
// The returned id is the contact's, not that of its details.
std::string NewContact(const std::string& last, const std::optional<std::string>& company,
                       const std::optional<std::string>& first) {
  std::string details = ids::New(), id = ids::New();
  HandlersTest::Exec("INSERT INTO contact_details (id, created_at, updated_at) VALUES (" + Quoted(details) +
                     ", now(), now())");
  // An absent company or first name must become the bare word NULL; quoted, it would be the text
  // 'NULL'.
  HandlersTest::Exec("INSERT INTO contact (id, company_id, first_name, last_name, contact_details_id, created_at, "
                     "updated_at) VALUES (" + Quoted(id) + ", " + (company ? Quoted(*company) : "NULL") + ", " +
                     (first ? Quoted(*first) : "NULL") + ", " + Quoted(last) + ", " + Quoted(details) +
                     ", now(), now())");
  return id;
}

// The name is stored with the contact, not with the employee. NewContact runs while the statement
// text is being put together, so its rows are in place before the employee is inserted.
std::string NewEmployee(const std::string& last) {
  std::string id = ids::New();
  HandlersTest::Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES (" + Quoted(id) + ", " +
                     Quoted(NewContact(last)) + ", now(), now())");
  return id;
}

std::string NewDocument(const std::string& type) {
  std::string id = ids::New();
  HandlersTest::Exec("INSERT INTO document (id, doc_type, created_at, updated_at) VALUES (" + Quoted(id) + ", " +
                     Quoted(type) + ", now(), now())");
  return id;
}

// Inserts three rows, with the company last because it holds the ids of the other two. The name
// goes to the addressee row; the company row has no name in this insert.
std::string NewCompany(const std::string& name) {
  std::string addressee = ids::New(), details = ids::New(), id = ids::New();
  HandlersTest::Exec("INSERT INTO addressee (id, name, created_at, updated_at) VALUES (" + Quoted(addressee) + ", " +
                     Quoted(name) + ", now(), now())");
  HandlersTest::Exec("INSERT INTO contact_details (id, created_at, updated_at) VALUES (" + Quoted(details) +
                     ", now(), now())");
  HandlersTest::Exec("INSERT INTO company (id, addressee_id, contact_details_id, created_at, updated_at) VALUES (" +
                     Quoted(id) + ", " + Quoted(addressee) + ", " + Quoted(details) + ", now(), now())");
  return id;
}

void HandlersTest::Exec(const std::string& sql) {
  auto n = pool_->Exec(Context::Background(), sql);
  // A failed statement ends Exec only. The helper that called it goes on and still returns its new
  // id, so the first message, which prints the SQL, is the one to read.
  ASSERT_TRUE(n.ok()) << n.error().message() << "\n" << sql;
}

// A failed assertion here leaves the pool empty or the seed incomplete. SetUp catches the empty
// pool for each test.
void HandlersTest::SetUpTestSuite() {
  auto db = dbtest::Migrated();
  ASSERT_TRUE(db.ok()) << db.error().message();
  db_ = std::move(*db);
  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  pool_ = std::move(*pool);
  // Only the voice rows use this handle, through the generated queries; the other rows go through
  // Exec.
  dbx::Handle q(*pool_);

  Seed& s = seed_;
  // The employees come first because the project row names its manager. The clerk is tied to no
  // project and so serves as the outsider in the financial checks.
  s.manager = NewEmployee("Manager");
  s.clerk = NewEmployee("Clerk");
  s.project = ids::New();
  Exec("INSERT INTO project (id, number, name, manager_id, created_at, updated_at) VALUES (" + Quoted(s.project) +
       ", 'P-1', 'Site', " + Quoted(s.manager) + ", now(), now())");

  // The invoice row ties the document to the project, and through it to the manager.
  s.invoice_doc = NewDocument("invoice");
  Exec("INSERT INTO invoice (id, document_id, status, project_id, created_at, updated_at) VALUES (" +
       Quoted(ids::New()) + ", " + Quoted(s.invoice_doc) + ", 'open', " + Quoted(s.project) + ", now(), now())");
  // The protocol insert names no project; it reaches the project through this series.
  std::string series = ids::New();
  Exec("INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES (" + Quoted(series) + ", " +
       Quoted(s.project) + ", 'Jour fixe', now(), now())");
  s.protocol_doc = NewDocument("protocol");
  Exec("INSERT INTO protocol (id, document_id, series_id, sequence_no, status, created_at, updated_at) VALUES (" +
       Quoted(ids::New()) + ", " + Quoted(s.protocol_doc) + ", " + Quoted(series) + ", 1, 'open', now(), now())");

  std::string item = ids::New();
  Exec("INSERT INTO protocol_item (id, project_id, status, created_at, updated_at) VALUES (" + Quoted(item) + ", " +
       Quoted(s.project) + ", 'open', now(), now())");
  // This block belongs to a protocol item and has no document id, while the invoice block below
  // has a document and an anchor but no item. Tests thus have one block of each kind.
  s.item_block = ids::New();
  Exec("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES (" +
       Quoted(s.item_block) + ", " + Quoted(item) + ", 0, '{\"type\":\"doc\"}', now(), now())");
  s.invoice_block = ids::New();
  Exec("INSERT INTO document_block (id, document_id, anchor, sort_order, block, created_at, updated_at) VALUES (" +
       Quoted(s.invoice_block) + ", " + Quoted(s.invoice_doc) + ", 'body', 0, '{\"type\":\"doc\"}', now(), now())");
  s.invoice_share = ids::New();
  Exec("INSERT INTO document_block_share (id, block_id, secret_hash, recipient_type, display_name_fallback, "
       "created_at) VALUES (" + Quoted(s.invoice_share) + ", " + Quoted(s.invoice_block) +
       ", 'hash', 'custom', 'Reader', now())");

  s.company = NewCompany("Firm");
  s.person = NewContact("Person", s.company);

  s.protocol_session = NewVoiceSession(q, "protocol", s.manager).ID;
  s.week_session = NewVoiceSession(q, "time", s.clerk).ID;
  // The action needs the id of the week session, so it follows that insert.
  auto action = voicestore::sql::Queries(q.db()).InsertVoiceAction(Context::Background(), {.ID = ids::New(),
                                                                                            .SessionID = s.week_session,
                                                                                            .Seq = 0,
                                                                                            .Tool = "set_day",
                                                                                            .Request = "{}",
                                                                                            .Status = "applied",
                                                                                            .CreatedAt = SysTime(std::chrono::seconds(1767225600))});
  // Must stay ahead of the next line, which reads the row out of the result.
  ASSERT_TRUE(action.ok()) << action.error().message();
  s.week_action = action->ID;
}

void HandlersTest::TearDownTestSuite() {
  // The pool goes first, so its connections are closed before the database they belong to is given
  // up.
  pool_.reset();
  db_.reset();
}

void HandlersTest::SetUp() {
  // A fatal failure in SetUp keeps the test body from running, so no test calls server() on an
  // empty pointer.
  ASSERT_TRUE(pool_) << "no database";
  server_ = assembly::NewWithOptions(*pool_, "off", blob::Store("blobs"), conf::Defaults<processconfig::Config>());
  // The database outlives the test, so overrides stored by an earlier test are put back to the
  // defaults here.
  Configure("{}");
}

void HandlersTest::Configure(const std::string& org_config) {
  auto row = orgsettings::UpsertMap(ctx_, server_->Q, {{"org.config", org_config}});
  ASSERT_TRUE(row.ok()) << row.error().message();
  // Comes after the write: a configuration read between an earlier invalidation and the write
  // would cache the old row again.
  server_->InvalidateOrgConfig();
}

// The employee id becomes both subject and employee id, so checks on either see the same person.
// The subject is copied before the string is moved from; the other order could leave it empty.
Context As(std::initializer_list<std::string> claims, std::string employee) {
  auth::Principal p;
  p.Subject = employee;
  p.EmployeeID = std::move(employee);
  for (const std::string& c : claims) {
    auto claim = auth::ParseClaim(c);
    // A misspelt claim fails the test and is not granted, so it cannot pass unnoticed as a caller
    // with fewer rights.
    EXPECT_TRUE(claim.ok()) << c;
    if (claim.ok()) p.Claims.Grant(claim->Domain, claim->Level);
  }
  p.ActualClaims = auth::AdministratorClaims();  // never consulted
  return auth::ContextWithPrincipal(Context::Background(), std::move(p));
}

// Joins status, code and detail with single spaces, for example "404 not_found project not found".
// Tests compare the whole string, so a changed wording fails them too.
std::string Verdict(const problem::Refusal& r) {
  if (!r) return "pass";
  return std::to_string(r->status) + " " + r->code + " " + r->detail;
}

// The empty error is handled first; anything else is mapped to a problem and rendered by the
// overload above, so both kinds read alike.
std::string Verdict(const Error& err) {
  if (!err) return "pass";
  return Verdict(problem::Refusal(problem::FromTagged(err)));
}

}  // namespace daze::frame::test
