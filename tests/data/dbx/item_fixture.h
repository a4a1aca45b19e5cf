// A fresh database with the tables `item` (a note of "bad" is refused) and
// `locked`, and a pool of two connections on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "data/dbx/dbx.h"
#include "testlib/pgtest.h"

namespace daze {

class ItemPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = pgtest::Fresh();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    auto p = dbx::Pool::OpenUnmigrated(ctx_, db_->Dsn(), {2, 2, {}, {}});
    ASSERT_TRUE(p.ok()) << p.error().message();
    pool_ = std::move(*p);
    for (const char* sql : {"CREATE TABLE item (id bigint PRIMARY KEY, note text NOT NULL CHECK (note <> 'bad'))",
                            "CREATE TABLE locked (id bigint PRIMARY KEY)"}) {
      auto r = pool_->Exec(ctx_, sql);
      ASSERT_TRUE(r.ok()) << r.error().message();
    }
  }
  void TearDown() override { pool_.reset(); }

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::Database> db_;
  std::unique_ptr<dbx::Pool> pool_;
};

}  // namespace daze
