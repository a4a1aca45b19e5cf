// Tests of room persistence on a real database with real updates: the seed, the
// fold on the 128th update, rollback of a failed fold, empty rooms, queued stores.
#include "domains/collab/collabdoc/persistence.h"

#include <gtest/gtest.h>

#include <thread>

#include "domains/collab/collabdoc/seed.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/login/fixture.h"
#include "engines/yjs/yjs.h"

namespace daze::collabdoc {
namespace {

const std::string kBody =
    R"({"kind":"box","children":[{"kind":"text","style":"title","text":[{"text":"Mängel"}]}]})";

// A valid update of its own client: one paragraph at the start of "content".
std::string edit(uint64_t client) {
  yjs::Writer w(client);
  w.Element({"content", std::nullopt}, std::nullopt, "paragraph");
  return w.Encode();
}

// Lower-case hex, as the database's encode(..., 'hex') writes it.
std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

class PersistenceTest : public querytest::QueriesTest {
 protected:
  std::string NewDocument() {
    std::string id = ids::New();
    Exec("INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
         "updated_at) VALUES ('" + id + "', 'protocol', 'S', false, 'de', 0, now(), now())");
    return id;
  }
  std::string NewBlock(const std::string& json) {
    std::string id = ids::New();
    Exec("INSERT INTO document_block (id, document_id, anchor, sort_order, block, created_at, updated_at) VALUES ('" +
         id + "', '" + NewDocument() + "', 'body', 0, '" + json + "'::jsonb, now(), now())");
    return id;
  }
  int64_t LogSize(const std::string& block) {
    return std::stoll(Scalar("SELECT count(*) FROM document_block_update WHERE block_id = '" + block + "'"));
  }
  std::string State(const std::string& block) {
    return Scalar("SELECT coalesce(encode(yjs_state, 'hex'), '') FROM document_block WHERE id = '" + block + "'");
  }
  // Rooms that lock documents and keep a block's state in its row; `blocks`
  // none: an owner that handed over no block store.
  Persistence p(collabdoc::BlockStore blocks = doccore::CollabBlockStore()) { return Persistence(*pool_, blocks); }
};

TEST_F(PersistenceTest, BlockRoomSeedsOnceAndFoldsOnThe128thUpdate) {
  std::string block = NewBlock(kBody);
  auto seed = seedUpdateFromBlock(kBody);
  ASSERT_TRUE(seed.ok());
  auto first = p().LoadDoc(block);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, *seed);
  // The seed is stored: the projection rewriting the JSON changes no base.
  EXPECT_EQ(State(block), Hex(*seed));
  Exec("UPDATE document_block SET block = '{\"kind\":\"divider\"}' WHERE id = '" + block + "'");

  std::vector<std::string> updates;
  for (uint64_t i = 0; i < FoldAt - 1; ++i) {
    updates.push_back(edit(100 + i));
    ASSERT_FALSE(p().StoreUpdate(block, updates.back())) << i;
  }
  EXPECT_EQ(LogSize(block), FoldAt - 1);
  EXPECT_EQ(State(block), Hex(*seed));
  std::vector<std::string_view> all{*seed};
  all.insert(all.end(), updates.begin(), updates.end());
  auto loaded = p().LoadDoc(block);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(**loaded, *yjs::Merge(all));

  updates.push_back(edit(999));
  all.push_back(updates.back());
  ASSERT_FALSE(p().StoreUpdate(block, updates.back()));
  EXPECT_EQ(LogSize(block), 0);
  EXPECT_EQ(State(block), Hex(*yjs::Merge(all)));
  loaded = p().LoadDoc(block);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(**loaded, *yjs::Merge(all));
}

// A fold reads a stored state larger than a part in parts (here three, the
// last one short): the state it writes holds all of it and the log.
TEST_F(PersistenceTest, AFoldReadsALargeStateWhole) {
  std::string block = NewBlock(kBody);
  auto seed = seedUpdateFromBlock(kBody);
  ASSERT_TRUE(seed.ok());
  ASSERT_TRUE(p().LoadDoc(block).ok());
  yjs::Writer w(7);
  const yjs::ID el = w.Element({"content", std::nullopt}, std::nullopt, "paragraph");
  const yjs::ID text = w.XmlText({"", el}, std::nullopt);
  w.String(text, std::nullopt, std::string((5 << 19) + 123, 'x'));
  std::vector<std::string> updates = {w.Encode()};
  for (uint64_t i = 1; i < 2 * FoldAt; ++i) updates.push_back(edit(100 + i));
  for (size_t i = 0; i < updates.size(); ++i) ASSERT_FALSE(p().StoreUpdate(block, updates[i])) << i;
  EXPECT_EQ(LogSize(block), 0);
  std::vector<std::string_view> all{*seed};
  all.insert(all.end(), updates.begin(), updates.end());
  auto want = yjs::Merge(all);
  ASSERT_TRUE(want.ok());
  ASSERT_GT(want->size(), size_t{2} << 20);
  EXPECT_EQ(State(block), Hex(*want));
}

TEST_F(PersistenceTest, FailingFoldRollsBackItsAppend) {
  std::string block = NewBlock(kBody);
  ASSERT_TRUE(p().LoadDoc(block).ok());
  for (uint64_t i = 0; i < FoldAt - 1; ++i) ASSERT_FALSE(p().StoreUpdate(block, edit(100 + i)));
  Exec("UPDATE document_block SET yjs_state = '\\x0102'::bytea WHERE id = '" + block + "'");
  EXPECT_TRUE(p().StoreUpdate(block, edit(999)));
  EXPECT_EQ(LogSize(block), FoldAt - 1);
  EXPECT_EQ(State(block), "0102");
}

// Rooms whose owner handed over no block store: one that must lock a
// document or store a block's state fails with a clear error and leaves the
// rows as they were.
TEST_F(PersistenceTest, RoomsWithoutTheBlockStoreFailAndStoreNothing) {
  const Persistence none(*pool_, {});
  std::string block = NewBlock(kBody);
  auto loaded = none.LoadDoc(block);
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(Is(loaded.error(), ErrNoBlockStore));
  EXPECT_EQ(loaded.error().message(), "the collaboration rooms have no block store");
  EXPECT_TRUE(Is(none.StoreUpdate(block, edit(7)), ErrNoBlockStore));
  EXPECT_EQ(State(block), "");
  EXPECT_EQ(LogSize(block), 0);

  const std::string document = NewDocument();
  EXPECT_TRUE(Is(none.StoreUpdate("doc:" + document, edit(8)), ErrNoBlockStore));
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_yjs_update WHERE document_id = '" + document + "'"), "0");
}

TEST_F(PersistenceTest, EmptyRooms) {
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {{"no content", "null"}, {"content that does not decode", R"({"kind": 3})"}};
  for (const Case& c : cases) {
    std::string block = NewBlock(c.json);
    auto loaded = p().LoadDoc(block);
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error().message();
    EXPECT_FALSE(loaded->has_value()) << c.name;
  }
  auto unknown = p().LoadDoc(ids::New());
  ASSERT_TRUE(unknown.ok()) << unknown.error().message();
  EXPECT_FALSE(unknown->has_value());

  for (const char* blank : {"", "  \t"}) {
    Error err = p().StoreUpdate(blank, edit(5));
    EXPECT_TRUE(Is(err, ErrEmptyRoom));
    EXPECT_EQ(err.message(), "empty collaboration room");
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_block_update"), "0");

  // A malformed update is refused before anything is logged.
  std::string block = NewBlock(kBody);
  EXPECT_TRUE(p().StoreUpdate(block, "\x01\x01"));
  EXPECT_EQ(LogSize(block), 0);
}

TEST_F(PersistenceTest, DocumentRoomStartsEmptyAndItsFirstFoldCreatesTheRow) {
  std::string doc = NewDocument();
  std::string room = "doc:" + doc;
  auto loaded = p().LoadDoc(room);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_FALSE(loaded->has_value());
  std::vector<std::string> updates;
  for (uint64_t i = 0; i < FoldAt; ++i) {
    updates.push_back(edit(10 + i));
    ASSERT_FALSE(p().StoreUpdate(room, updates.back()));
    if (i == FoldAt - 2) {
      EXPECT_EQ(Scalar("SELECT count(*) FROM document_yjs"), "0");
    }
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM document_yjs_update"), "0");
  std::vector<std::string_view> all(updates.begin(), updates.end());
  EXPECT_EQ(Scalar("SELECT encode(yjs_state, 'hex') FROM document_yjs WHERE document_id = '" + doc + "'"),
            Hex(*yjs::Merge(all)));

  // A seeder's state is stored at once.
  std::string other = NewDocument();
  Persistence seeded(*pool_, doccore::CollabBlockStore(), [&](const Context&, const std::string& id) -> Result<std::string> {
    EXPECT_EQ(id, other);
    return edit(7);
  });
  loaded = seeded.LoadDoc("doc:" + other);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(**loaded, edit(7));
  EXPECT_EQ(Scalar("SELECT encode(yjs_state, 'hex') FROM document_yjs WHERE document_id = '" + other + "'"),
            Hex(edit(7)));
}

TEST_F(PersistenceTest, ConcurrentStoresToOneRoomQueue) {
  for (bool document : {false, true}) {
    std::string room = document ? "doc:" + NewDocument() : NewBlock(kBody);
    constexpr int kEach = 20;
    std::vector<Error> errs(2 * kEach);
    auto writer = [&](int w) {
      for (int i = 0; i < kEach; ++i) errs[w * kEach + i] = p().StoreUpdate(room, edit(1000 * (w + 1) + i));
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    for (const Error& e : errs) EXPECT_FALSE(e) << e.message();
    std::string table = document ? "document_yjs_update WHERE document_id" : "document_block_update WHERE block_id";
    std::string id = document ? room.substr(4) : room;
    EXPECT_EQ(Scalar("SELECT count(*) || ' ' || max(sequence_no) FROM " + table + " = '" + id + "'"),
              std::to_string(2 * kEach) + " " + std::to_string(2 * kEach));
  }
}

}  // namespace
}  // namespace daze::collabdoc
