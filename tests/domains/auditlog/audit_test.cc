// The audit log over HTTP on the real chain: entries written by the real
// triggers (API writes in request transactions with an acting employee,
// plain SQL without one), and a few stored entries the triggers never
// write, for the rendering of odd values.
#include <algorithm>
#include <string>
#include <vector>

#include "../protocols/protocols_api.h"
#include "api/apigen/parts/audit.h"

namespace daze::frame::test {
namespace {

// Sends GET /v1/audit to the server and compares the answered entries with rows that triggers or
// direct inserts put into audit_log. The tests follow an entry by its seq: Newest reads it right
// after a write, Stored returns it from its own insert, and EntryOf looks it up on the page
// answered. Change and Segments flatten one change into a string, so that a whole change is
// checked by one comparison. As Newest takes the highest seq of a table, it has to run before
// anything else writes an entry for that table.
class AuditAPI : public IssueAPI {
 protected:
  Answer Audit(const std::string& query = "") { return Call("GET", "/v1/audit" + query); }
  // A stored entry; its seq.
  std::string Stored(const std::string& table, const std::string& changes) {
    // Both arguments are pasted into SQL literals as they are, so the changes must be valid JSON
    // without a single quote.
    return Scalar("INSERT INTO audit_log (table_name, row_id, op, changes) VALUES ('" + table + "', '" + ids::New() +
                  "', 'update', '" + changes + "') RETURNING seq");
  }
  // The entry of the answer with the seq.
  static json::Value EntryOf(const Answer& a, const std::string& seq) {
    const json::Value& items = a.body.Get("items");
    for (size_t i = 0; i < items.size(); i++) {
      // The answer carries seq as a number and the database helper gives text, so they are
      // compared as text. Only the page at hand is searched: an entry pushed past its limit counts
      // as missing.
      if (std::to_string(items.At(i).Get("seq").as_int64().value_or(0)) == seq) return items.At(i);
    }
    // This failure does not stop the test; the caller goes on with a default value, and its own
    // expectations fail after this message.
    ADD_FAILURE() << "no entry " << seq << " in " << Text(a.body);
    return {};
  }
  // The change of the field as "before>after" ("-" for null).
  static std::string Change(const json::Value& entry, const std::string& field) {
    const json::Value& changes = entry.Get("changes");
    for (size_t i = 0; i < changes.size(); i++) {
      const json::Value& c = changes.At(i);
      if (Str(c.Get("field")) != field) continue;
      // The sides are read as strings, since the answer renders even a number as text: a change
      // from null to 42 comes out as "->42".
      return std::string(c.Get("before").string_or("-")) + ">" + std::string(c.Get("after").string_or("-"));
    }
    // Cannot equal an expected "before>after" pair, so a missing field fails the comparison and is
    // named in its message.
    return "no " + field;
  }
  // Joins the segments of a word diff as kind:text with bars between them, as in
  // "removed:alt|added:neu".
  static std::string Segments(const json::Value& change) {
    std::string out;
    const json::Value& segs = change.Get("text");
    for (size_t j = 0; j < segs.size(); j++) {
      out += (j ? "|" : "") + Str(segs.At(j).Get("kind")) + ":" + Str(segs.At(j).Get("text"));
    }
    return out;
  }
  std::string Newest(const std::string& table) {
    return Scalar("SELECT max(seq) FROM audit_log WHERE table_name = '" + table + "'");
  }
};

TEST_F(AuditAPI, EntriesRenderValuesActorsAndOperations) {
  // The acting employee's person: a first name with blanks, no last name.
  Exec("UPDATE contact SET first_name = ' Anna ', last_name = '' WHERE id = (SELECT contact_id FROM employee WHERE "
       "id = '" + staff + "')");
  Answer made = Call("POST", "/v1/companies", R"({"addressee":{"name":"Nordbau"}})");
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string company = Str(made.body.Get("id"));
  // Read before the stored company entries below, which get higher numbers.
  const std::string inserted = Newest("company");

  // Outside a request: no actor.
  const std::string person = ids::New();
  Exec("INSERT INTO contact (id, last_name, created_at, updated_at) VALUES ('" + person +
       "', 'Baustelle', now(), now())");
  Exec("UPDATE contact SET photo_width = 42 WHERE id = '" + person + "'");
  // Has to stand between the update and the delete; afterwards the highest contact entry would be
  // the delete's.
  const std::string updated = Newest("contact");
  Exec("DELETE FROM contact WHERE id = '" + person + "'");
  const std::string deleted = Newest("contact");
  // An object before and an array after, to show that nested JSON is answered as its text.
  const std::string json_value = Stored("company", R"({"meta": [{"a": 1}, [1, 2]]})");
  const std::string odd = Stored("company", R"({"name": "not a pair"})");

  // One request after all the writes: the entries looked up below must fit the default page of 50.
  Answer a = Audit();
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body.Get("limit").as_int64(), 50);
  EXPECT_EQ(a.body.Get("offset").as_int64(), 0);

  const json::Value in = EntryOf(a, inserted);
  EXPECT_EQ(Str(in.Get("op")), "insert");
  EXPECT_EQ(Str(in.Get("table")), "company");
  EXPECT_EQ(Str(in.Get("rowId")), company);
  EXPECT_EQ(Str(in.Get("actorId")), staff);
  // The blanks around the first name are gone, and the empty last name adds none.
  EXPECT_EQ(Str(in.Get("actorName")), "Anna");
  const json::Value& changes = in.Get("changes");
  // At least two changes are needed for the order check in the loop to compare anything.
  ASSERT_GT(changes.size(), 1u);
  for (size_t i = 0; i < changes.size(); i++) {
    EXPECT_TRUE(changes.At(i).Get("before").is_null()) << Text(changes.At(i));
    EXPECT_FALSE(changes.At(i).Contains("text"));
    if (i > 0) {
      // Strictly ascending, so the fields are sorted and none appears twice.
      EXPECT_LT(Str(changes.At(i - 1).Get("field")), Str(changes.At(i).Get("field")));
    }
  }

  const json::Value up = EntryOf(a, updated);
  EXPECT_TRUE(up.Get("actorId").is_null());
  EXPECT_TRUE(up.Get("actorName").is_null());
  EXPECT_EQ(Change(up, "photo_width"), "->42");
  const json::Value del = EntryOf(a, deleted);
  EXPECT_EQ(Str(del.Get("op")), "delete");
  EXPECT_EQ(Change(del, "last_name"), "Baustelle>-");
  // The value set by the update before, so the delete's entry holds the row as it last was.
  EXPECT_EQ(Change(del, "photo_width"), "42>-");
  EXPECT_EQ(Change(EntryOf(a, json_value), "meta"), R"({"a": 1}>[1, 2])");
  // A change that is not a before and after pair is dropped, while its entry is still listed.
  EXPECT_EQ(Text(EntryOf(a, odd).Get("changes")), "[]");
}

TEST_F(AuditAPI, FiltersSelectTablesTextBoundsAndPages) {
  const std::string protocol_row = Stored("protocol", R"({"status": ["open", "issued"]})");
  const std::string document_row = Stored("protocol_document", R"({"status": ["open", "issued"]})");
  const std::string site = Stored("company", R"({"note": [null, "Baustelle Nord"]})");
  // Sixty rows in one statement overflow the default page of 50, and their text matches none of
  // the words searched below.
  Exec("INSERT INTO audit_log (table_name, row_id, op, changes) SELECT 'contact', g::text, 'insert', "
       "'{\"n\": [null, 1]}' FROM generate_series(1, 60) g");

  Answer all = Audit();
  ASSERT_EQ(all.status, 200) << all.detail();
  const json::Value& items = all.body.Get("items");
  ASSERT_EQ(items.size(), 50u);
  const int64_t total = all.body.Get("total").as_int64().value_or(0);
  // The expected tables are spelled out here apart from the server's own choice. The stored
  // protocol entry is outside them, so it must be missing from both the total and the items.
  const std::string listed =
      "FROM audit_log WHERE table_name IN ('employee', 'employment_period', 'contact', 'company', 'project', "
      "'contractor', 'document', 'protocol_document', 'protocol_item', 'protocol_entry', "
      "'protocol_entry_responsible', 'protocol_recipient', 'document_block')";
  EXPECT_EQ(std::to_string(total), Scalar("SELECT count(*) " + listed));
  // The first item has the highest seq: the newest entry leads.
  EXPECT_EQ(std::to_string(items.At(0).Get("seq").as_int64().value_or(0)), Scalar("SELECT max(seq) " + listed));
  for (size_t i = 0; i < items.size(); i++) EXPECT_NE(Str(items.At(i).Get("table")), "protocol");

  // Table and text filters.
  Answer only = Audit("?table=protocol_document");
  ASSERT_EQ(only.status, 200) << only.detail();
  ASSERT_EQ(only.body.Get("items").size(), 1u);
  EXPECT_EQ(std::to_string(only.body.Get("items").At(0).Get("seq").as_int64().value_or(0)), document_row);
  (void)protocol_row;
  // Decoded, these are a lone percent sign and two blanks; either must leave the total as it is
  // without a filter.
  for (const std::string& q : {std::string("%25"), std::string("%20%20")}) {
    Answer any = Audit("?q=" + q);
    ASSERT_EQ(any.status, 200) << any.detail();
    EXPECT_EQ(any.body.Get("total").as_int64(), total) << q;
  }
  // Case does not matter: this finds "Baustelle Nord" inside the stored changes.
  Answer text = Audit("?q=BAUstelle");
  ASSERT_EQ(text.body.Get("total").as_int64(), 1);
  EXPECT_EQ(std::to_string(text.body.Get("items").At(0).Get("seq").as_int64().value_or(0)), site);

  // Bounds: malformed ones refused, both at a row's instant include it.
  EXPECT_EQ(Audit("?since=2025-13-01T00:00:00Z").brief(), "400 since must be an RFC 3339 instant");
  EXPECT_EQ(Audit("?until=2025-13-01T00:00:00Z").brief(), "400 until must be an RFC 3339 instant");
  Exec("UPDATE audit_log SET at = '2025-03-04 05:06:07.123456+00' WHERE seq = " + site);
  // The second bound is the same instant in another zone: 06:06:07.123456+01:00 is
  // 05:06:07.123456Z. Its plus sign is written %2B because a bare plus in a query can decode to a
  // blank. The row is found only if both bounds are inclusive and keep their microseconds.
  Answer bounded = Audit("?since=2025-03-04T05:06:07.123456Z&until=2025-03-04T06:06:07.123456%2B01:00");
  ASSERT_EQ(bounded.status, 200) << bounded.detail();
  ASSERT_EQ(bounded.body.Get("total").as_int64(), 1);
  EXPECT_EQ(Str(bounded.body.Get("items").At(0).Get("at")), "2025-03-04T05:06:07Z");

  // Inside the operation a page above 500 is cut to 500.
  apigen::ListAuditEntriesRequestObject big;
  big.Params.Limit = 1000;
  apigen::Reply r = server_->Operations.Audit->ListAuditEntries(Context::Background(), big);
  auto* page = dynamic_cast<apigen::ListAuditEntries200JSONResponse*>(r.response());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Body.Limit, 500);
  // Holds while the log has no more than 500 listed entries; then the cut page still carries all
  // of them.
  EXPECT_EQ(static_cast<int64_t>(page->Body.Items->size()), total);

  Answer second = Audit("?limit=20&offset=50");
  // The 60 contacts and two other listed entries make the total at least 62, so the difference is
  // at least 12: a total of 62 leaves 12 items, one of 70 or more fills the page of 20.
  EXPECT_EQ(second.body.Get("items").size(), static_cast<size_t>(std::min<int64_t>(20, total - 50)));
}

TEST_F(AuditAPI, BlockBodiesAnswerPlainTextAndWordDiff) {
  // An item's body once its meeting is issued: the real trigger writes.
  const std::string item = ids::New();
  json::Value body = Input(series);
  body.Set("items", Obj(R"([{"id":")" + item + R"(","title":"Fenster","status":"open","responsibles":[]}])"));
  const std::string protocol = Created(body);
  auto setBody = [&](const std::string& word) {
    Answer a = Call("PUT", "/v1/items/" + item + "/block",
                    R"({"block":{"kind":"text","text":[{"text":")" + word + R"("}]}})");
    // Inside the lambda a failed assertion leaves only the lambda; the test itself runs on.
    ASSERT_EQ(a.status, 200) << a.detail();
  };
  setBody("alt");
  ASSERT_EQ(Call("POST", "/v1/protocols/" + protocol + "/issue").status, 200);
  setBody("neu");
  // Taken before the stored entries below, which would be newer for the same table.
  const std::string changed = Newest("document_block");
  ASSERT_FALSE(changed.empty());

  // The text block moves into a box but keeps its word. The diff compares plain text, so the
  // changed structure gives a single "same" segment.
  const std::string same = Stored("document_block", R"({"block": [{"kind": "text", "text": [{"text": "neu"}]}, )"
                                                    R"({"kind": "box", "children": [{"kind": "text", )"
                                                    R"("text": [{"text": "neu"}]}]}]})");
  const std::string broken = Stored("document_block", R"({"block": [{"kind": "text", "text": "x"}, {"kind": "text"}]})");

  Answer a = Audit("?table=document_block");
  ASSERT_EQ(a.status, 200) << a.detail();
  auto blockChange = [&](const std::string& seq) {
    const json::Value entry = EntryOf(a, seq);
    const json::Value& changes = entry.Get("changes");
    for (size_t i = 0; i < changes.size(); i++) {
      // The lambda returns a copy, which outlives the local entry that the reference points into.
      if (Str(changes.At(i).Get("field")) == "block") return changes.At(i);
    }
    ADD_FAILURE() << "no block change in " << seq;
    return json::Value();
  };
  const json::Value c = blockChange(changed);
  EXPECT_EQ(Str(c.Get("before")), "alt");
  EXPECT_EQ(Str(c.Get("after")), "neu");
  EXPECT_EQ(Segments(c), "removed:alt|added:neu");
  EXPECT_EQ(Str(EntryOf(a, changed).Get("actorId")), staff);
  EXPECT_EQ(Segments(blockChange(same)), "same:neu");
  // A side that is no block: plain values, no diff.
  const json::Value b = blockChange(broken);
  EXPECT_EQ(Str(b.Get("before")), R"({"kind": "text", "text": "x"})");
  EXPECT_FALSE(b.Contains("text"));
}

}  // namespace
}  // namespace daze::frame::test
