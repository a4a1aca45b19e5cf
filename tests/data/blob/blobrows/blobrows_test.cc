// The `blob` rows of stored digests on the real database.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../../../domains/login/fixture.h"
#include "data/blob/blob.h"
#include "data/blob/blobrows/blobrows.h"

namespace daze::blobrows {
namespace {

using querytest::At;

class BlobRows : public querytest::QueriesTest {};

TEST_F(BlobRows, EnsuredOncePerDigest) {
  const std::string sha = blob::Sha256Hex("picture");
  auto first = EnsureRowInTx(Context::Background(), *pool_, sha, 7, "image/png", At(0));
  ASSERT_TRUE(first.ok()) << first.error().message();
  // A stored digest answers its row and writes nothing.
  auto again = EnsureRowInTx(Context::Background(), *pool_, sha, 99, "image/jpeg", At(1));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(Scalar("SELECT size_bytes || ' ' || content_type FROM blob WHERE sha256 = '" + sha + "'"), "7 image/png");

  // Concurrent first stores of one digest end with one row.
  const std::string shared = blob::Sha256Hex("shared");
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); i++) {
    threads.emplace_back([&, i] {
      auto id = EnsureRowInTx(Context::Background(), *pool_, shared, 6, "image/png", At(0));
      got[i] = id.ok() ? *id : "failed: " + id.error().message();
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& id : got) EXPECT_EQ(id, got[0]);
  EXPECT_EQ(Scalar("SELECT count(*) FROM blob WHERE sha256 = '" + shared + "'"), "1");
}

}  // namespace
}  // namespace daze::blobrows
