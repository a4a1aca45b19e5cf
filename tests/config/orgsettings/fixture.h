// A migrated database, a pool on it and the query object.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/core/errors.h"
#include "config/orgsettings/orgsettings.h"
#include "data/dbx/dbx.h"
#include "data/dbx/handle.h"
#include "testlib/dbtest.h"

namespace daze::orgsettings {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // Starts over on a newly migrated database.
  void Fresh() {
    q_.reset();
    pool_.reset();
    db_.reset();
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto pool = dbtest::OpenPool(*db_);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    pool_ = std::move(*pool);
    q_ = std::make_unique<dbx::Handle>(dbx::Handle(*pool_));
  }

  const dbx::Handle& q() { return *q_; }

  void Exec(std::string_view sql) {
    auto n = pool_->Exec(ctx_, sql);
    ASSERT_TRUE(n.ok()) << n.error().message() << "\n" << sql;
  }

  // The first column of the first row as text ("<null>" for null).
  std::string Scalar(std::string_view sql) {
    dbx::Row row = pool_->QueryRow(ctx_, sql);
    if (row.Err()) return "error: " + row.Err().message();
    if (row.rows().IsNull(0)) return "<null>";
    return std::string(row.rows().Value(0));
  }

  // The settings row; fails the test when there is none.
  sql::Setting Row() {
    auto r = SettingsRow(ctx_, *pool_);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : sql::Setting{};
  }

  SettingsMap Map() {
    auto m = GetMap(ctx_, q());
    EXPECT_TRUE(m.ok()) << m.error().message();
    return m.ok() ? *m : SettingsMap{};
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
  std::unique_ptr<dbx::Handle> q_;
};

}  // namespace daze::orgsettings
