// Tests of safe error descriptions: database errors with their class and
// operation but not their text, the PostgreSQL classes, the sentinels' order, cuts.
#include "base/logsafe/logsafe.h"

#include <gtest/gtest.h>

#include "base/core/context.h"
#include "base/core/errors.h"

namespace daze::logsafe {
namespace {

Error Unique(std::string schema = "public") {
  return NewPgError(PgError{.sqlstate = "23505",
                            .message = "duplicate key value violates unique constraint \"company_name_uq\"",
                            .schema = schema,
                            .table = "company",
                            .constraint = "company_name_uq"});
}

TEST(Logsafe, DatabaseErrors) {
  Error wrapped = Wrap(Unique(), "create company");
  Description d = Describe(wrapped);
  EXPECT_EQ(d.klass, "db_unique_violation");
  EXPECT_EQ(d.op, "create company");
  EXPECT_EQ(d.sqlstate, "23505");
  EXPECT_EQ(d.text, "");
  EXPECT_EQ(PublicDetail(wrapped),
            "create company: db_unique_violation: sqlstate=23505: constraint=company_name_uq: table=company");
  EXPECT_EQ(Detail(wrapped), PublicDetail(wrapped));  // a database error's text is never shown
  EXPECT_EQ(PublicDetail(Unique()).rfind("db_unique_violation: ", 0), 0u);
  EXPECT_EQ(Describe(Unique("billing")).table, "billing.company");
  EXPECT_EQ(Describe(Wrap(Wrap(Unique(), "load invoice:"), "issue")).op, "issue: load invoice");
}

TEST(Logsafe, PgClasses) {
  struct Case {
    const char *code, *klass;
  } cases[] = {
      {"23503", "db_foreign_key_violation"}, {"40P01", "db_deadlock"},       {"57014", "db_query_canceled"},
      {"08006", "db_connection_exception"},  {"22P02", "db_data_exception"}, {"23000", "db_integrity_violation"},
      {"XX000", "db_internal_error"},        {"P0001", "db_sqlstate_class_P0"}, {"4", "db_error"},
  };
  for (const auto& c : cases) EXPECT_EQ(PgClass(c.code), c.klass) << c.code;
}

TEST(Logsafe, SentinelRulesInOrder) {
  struct Case {
    Error err;
    std::string klass, op, text;
  } cases[] = {
      {Wrap(ErrNoRows, "load invoice"), "db_no_rows", "load invoice", ""},
      {Wrap(ErrDbConnect, "open pool"), "db_connect", "open pool", ""},
      {Wrap(ErrTxClosed, "commit"), "db_tx", "commit", ""},
      {Wrap(ErrDeadlineExceeded, "render"), "timeout", "render", ""},
      // A timed-out dial inside a cancelled context: the context rule wins.
      {Error::Wrapping("dial: context canceled", {NewNetError("dial tcp: i/o timeout", true), ErrCanceled}),
       "canceled", "dial", ""},
      {NewNetError("dial tcp 10.0.0.1:443: i/o timeout", true), "timeout", "", "dial tcp 10.0.0.1:443: i/o timeout"},
      {NewNetError("connection reset by peer", false), "network", "", "connection reset by peer"},
      {Wrap(ErrUnexpectedEOF, "decode body"), "eof", "", "decode body: unexpected EOF"},
      {Error::New("  boom \n"), "error", "", "boom"},
  };
  for (const auto& c : cases) {
    Description d = Describe(c.err);
    EXPECT_EQ(d.klass, c.klass) << c.err.message();
    EXPECT_EQ(d.op, c.op) << c.err.message();
    EXPECT_EQ(d.text, c.text) << c.err.message();
  }
  EXPECT_EQ(PublicDetail(Wrap(ErrUnexpectedEOF, "decode body")), "eof");
  EXPECT_EQ(Detail(Error::New("boom")), "error: boom");
  EXPECT_EQ(PublicDetail(Error::New("boom")), "error");
}

TEST(Logsafe, NilAndCuts) {
  EXPECT_EQ(Detail(Error()), "");
  EXPECT_EQ(PublicDetail(Error()), "");
  EXPECT_TRUE(Fields(Error()).empty());
  std::string long_name(600, 'c');
  Error e = NewPgError(PgError{.sqlstate = "23514", .constraint = long_name});
  EXPECT_EQ(Describe(e).constraint, std::string(512, 'c') + "...(truncated)");
  auto fields = Fields(Wrap(Unique(), "create company"));
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0].first, "class");
  EXPECT_EQ(fields[1].first, "op");
  EXPECT_EQ(fields[4], (std::pair<std::string, std::string>{"table", "company"}));
  // Same inner and outer text: no op.
  EXPECT_EQ(WrapperPrefix(ErrNoRows, ErrNoRows), "");
}

}  // namespace
}  // namespace daze::logsafe
