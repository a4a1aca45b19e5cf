// One migrated database shared by the suite, seeded once with the rows the
// checks look at; a fresh API server per test; callers as contexts.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth/auth.h"
#include "assembly/assembly.h"
#include "base/ids/ids.h"
#include "config/conf/binder.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "frame/frame.h"
#include "frame/server.h"
#include "frame/validation.h"
#include "testlib/dbtest.h"

namespace daze::frame::test {

// The rows of the seeded database.
struct Seed {
  std::string manager, clerk;  // employees; the manager manages the project
  std::string project;
  std::string invoice_doc, protocol_doc;
  std::string item_block, invoice_block;
  std::string invoice_share;  // a share of the invoice block
  std::string company, person;
  std::string protocol_session, week_session;  // the week was dictated by the clerk
  std::string week_action;                     // an action of the week session
};

class HandlersTest : public ::testing::Test {
 public:
  static void Exec(const std::string& sql);

 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  Server& server() { return *server_; }
  static const Seed& seed() { return seed_; }
  static dbx::Pool& pool() { return *pool_; }

  // Stores the office's capability overrides ("{}" for the defaults) and
  // drops the server's cached configuration.
  void Configure(const std::string& org_config);

  Context ctx_ = Context::Background();
  std::unique_ptr<assembly::Server> server_;

 private:
  static std::unique_ptr<pgtest::Database> db_;
  static std::unique_ptr<dbx::Pool> pool_;
  static Seed seed_;
};

// Rows of the seeded kinds, each with the rows it needs; ids returned.
std::string Quoted(const std::string& s);
// A person: a company's contact, or a staff person without company.
std::string NewContact(const std::string& last, const std::optional<std::string>& company = {},
                       const std::optional<std::string>& first = {});
std::string NewEmployee(const std::string& last);
std::string NewDocument(const std::string& type);
// A company whose addressee has the name.
std::string NewCompany(const std::string& name);

// A caller holding `claims` ("projects:read", ...) acting as `employee`.
Context As(std::initializer_list<std::string> claims, std::string employee = ids::New());

// The status and detail of a refusal, "pass" when there is none.
std::string Verdict(const problem::Refusal& r);
// The same of a refusing error as the error table answers it.
std::string Verdict(const Error& err);

}  // namespace daze::frame::test
