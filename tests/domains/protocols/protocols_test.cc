// Protocols over HTTP on the real chain: the checks of a save in their
// order, sequence numbers (also after a delete and under a concurrent
// create), recipients and agenda rewritten or kept, items numbered by the
// real numbering scripts, closing sequence numbers and responsibles, the
// agenda as answered (entries across meetings, due dates, section
// headings, bodies), deletes, the form, and the agenda item operations.
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../../frame/logs.h"
#include "base/ids/ids.h"
#include "domains/documents/state.h"
#include "domains/protocols/protocols.h"
#include "domains/protocols/protocolstore/item_numbers.h"
#include "protocols_api.h"

namespace daze::frame::test {
namespace {

using namespace std::chrono_literals;

// Several bodies carry two faults at once, and the one answer they get shows which check runs
// first. With language and subject both blank, the language is named. With a blank subject and a
// blank recipient name, the subject is named. Keep the double faults when changing a case, since a
// body with a single fault says nothing about order.
TEST_F(ProtocolsAPI, SaveChecksRunInOrder) {
  struct Case {
    const char* extra;
    const char* detail;
  };
  const std::string unknown_series = ids::New();
  // The extra members replace the defaults of Input, so a case lists what is wrong and the rest of
  // the body stays valid. In the two-recipient case the first has a bad address and the second a
  // blank name, and the answer is about the recipient. So the names of the whole list are checked
  // before any address.
  const Case cases[] = {
      {R"({"language":"","subject":""})", "validation failed: language is required"},
      // The document's language is one the documents admit.
      {R"({"language":"fr"})", R"(request body has an error: language: string does not match the pattern "^(de|en)?$")"},
      {R"({"subject":"   ","recipients":[{"name":" ","sortOrder":0}]})", "validation failed: subject is required for Protocol"},
      {R"({"recipients":[{"name":"A","sortOrder":0,"email":"nope"},{"name":"  ","sortOrder":1}]})",
       "validation failed: invalid Protocol recipient"},
      {R"({"recipients":[{"name":"A","sortOrder":0,"email":"nope"}]})", "validation failed: invalid email address"},
      {R"({"sequenceNo":0})", "validation failed: sequenceNo must be positive"},
  };
  for (const Case& c : cases) {
    // Input gives no sequenceNo of its own, so the last case is the one that sends a number, and
    // its 0 is refused as not positive.
    Answer a = Create(Input(series, c.extra));
    EXPECT_EQ(a.status, 400) << c.extra;
    EXPECT_EQ(a.detail(), c.detail) << c.extra;
  }
  // The series is a well-formed id that names no row, so the refusal comes from looking the
  // reference up and not from the shape of the id.
  Answer a = Create(Input(unknown_series));
  EXPECT_EQ(a.brief(), "400 validation failed: Protocol series reference does not exist");
  // Nothing of the refused saves was stored.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol"), "0");
  // A protocol has a document row beside its own, so both tables are counted. A save that stopped
  // between the two inserts and kept the first would show here.
  EXPECT_EQ(Scalar("SELECT count(*) FROM document"), "0");
  // The other language is taken.
  Created(Input(series, R"({"language":"en"})"));
  // The aggregate is exactly "en" when there is one document. A leftover from a refused save would
  // add a second language to the string, such as "de,en".
  EXPECT_EQ(Scalar("SELECT string_agg(language, ',') FROM document"), "en");
}

// Free texts have a length of their own: one past it is refused naming the
// member and the length, and nothing is stored; the length itself is taken.
TEST_F(ProtocolsAPI, FreeTextsPastTheirLengthAreRefusedByName) {
  // Gives the JSON text of a string of n letters, quotes included, so it can be pasted straight
  // into the object text below as a member's value.
  auto text = [](size_t n) { return Text(json::Value(std::string(n, 'x'))); };
  struct Case {
    std::string member;
    size_t most;
  } cases[] = {{"notes", 20000},   {"subject", 500},     {"subjectExtra", 500},
               {"location", 500},  {"nextSubject", 500}, {"nextLocation", 500}};
  // Counts the saves that were taken, so the row count at the end is compared with what really
  // succeeded. If one accepted save breaks, its own check fails and the count still tells whether
  // a refused save left a row.
  int created = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // One past the limit: for subject, 501 letters are sent and the message has to name subject
    // and 500. The taken save below sends exactly 500, which pins the limit from both sides.
    Answer refused = Create(Input(series, "{\"" + c.member + "\":" + text(c.most + 1) + "}"));
    EXPECT_EQ(refused.brief(),
              "400 request body has an error: " + c.member + ": maximum string length is " + std::to_string(c.most));
    Answer a = Create(Input(series, "{\"" + c.member + "\":" + text(c.most) + "}"));
    EXPECT_EQ(a.status, 201) << a.detail();
    created += a.status == 201;
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol"), std::to_string(created));
}

// Numbers are counted per series, and a number left out of the body is chosen by the save. The
// steps build on each other: 1 and 2 are given out, 2 is deleted, 3 is given out, then the first
// protocol is updated and moved away.
TEST_F(ProtocolsAPI, SequenceNumbersFollowTheSeries) {
  const std::string first = Created(Input(series));
  const std::string second = Created(Input(series));
  EXPECT_EQ(Get(first).body.Get("sequenceNo").as_int64(), 1);
  EXPECT_EQ(Get(second).body.Get("sequenceNo").as_int64(), 2);

  // The newest deleted, its number stays taken: the next one goes above.
  ASSERT_EQ(Call("DELETE", "/v1/protocols/" + second).status, 204);
  // With the second protocol deleted, the highest live number is 1. Getting 3 and not 2 shows that
  // deleted protocols still count when the next number is found.
  const std::string third = Created(Input(series));
  EXPECT_EQ(Get(third).body.Get("sequenceNo").as_int64(), 3);

  // An update in the same series without a number keeps the stored one; a
  // move to another series takes that series' next number.
  Answer kept = Update(first, Input(series, R"({"subject":"Neu"})"));
  ASSERT_EQ(kept.status, 200) << kept.detail();
  EXPECT_EQ(kept.body.Get("sequenceNo").as_int64(), 1);
  EXPECT_EQ(Str(kept.body.Get("subject")), "Neu");
  const std::string other = NewSeries(project);
  // The target series is empty, so its next number is 1. The body names no number, which leaves
  // the choice to the save, just as in a create.
  Answer moved = Update(first, Input(other));
  ASSERT_EQ(moved.status, 200) << moved.detail();
  EXPECT_EQ(moved.body.Get("sequenceNo").as_int64(), 1);
  EXPECT_EQ(Str(moved.body.Get("seriesId")), other);

  // A number taken in the series: 409.
  Answer taken = Create(Input(series, R"({"sequenceNo":3})"));
  // Number 3 belongs to the third protocol, which is still in the series. A number given in the
  // body is not moved on to the next free one but is left to the unique index to refuse.
  EXPECT_EQ(taken.brief(), "409 unique constraint violated");
}

TEST_F(ProtocolsAPI, ConcurrentCreateInOneSeriesFailsOnTheTakenNumber) {
  // Another writer holds number 1 uncommitted; the create computes the same
  // number, waits on the unique index and fails once the writer commits.
  auto tx = pool_->Begin(Context::Background());
  // This transaction plays the other writer. It goes to the database directly, because a save
  // through the API would commit by itself and could not be held open at the point the test needs.
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  const std::string doc = ids::New();
  // The document goes in first, since the protocol row that follows names it by id.
  ASSERT_TRUE((*tx)->Exec(Context::Background(),
                          "INSERT INTO document (id, doc_type, subject_extra_enabled, language, revision, created_at, "
                          "updated_at) VALUES ('" + doc + "', 'protocol', false, 'de', 0, now(), now())")
                  .ok());
  ASSERT_TRUE((*tx)->Exec(Context::Background(),
                          "INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) "
                          "VALUES ('" + ids::New() + "', '" + doc + "', '" + series + "', 1, now(), now())")
                  .ok());
  // The create needs a thread of its own: it blocks until the transaction commits, and that commit
  // is made further down on this thread. std::launch::async forces the thread, while a deferred
  // call would not start before get.
  auto pending = std::async(std::launch::async, [&] { return Create(Input(series)); });
  // Wait (generously) until the create is blocked on the other writer's row.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Polling the database for a session that waits on a lock proves that the create has reached the
  // insert before the commit. Committing sooner could let the create see number 1 and simply take
  // 2, and the conflict would never be exercised. The deadline keeps the loop from running
  // forever.
  while (Scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = "
                "'Lock'") == "0" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // Commit answers an error value that is false on success. It has to come before pending.get(),
  // since the create cannot finish while this transaction holds the row, and waiting for it first
  // would hang the test.
  ASSERT_FALSE((*tx)->Commit(Context::Background()));
  Answer a = pending.get();
  EXPECT_EQ(a.brief(), "409 unique constraint violated");
}

TEST_F(ProtocolsAPI, SavesRewriteRecipientsAndKeepOrReplaceTheAgenda) {
  // Items with an empty id are new ones. One of the two has a responsible, so the later steps can
  // tell a kept entry, with its responsible, from one that was written anew without it.
  const std::string id = Created(Input(series, R"({
      "startTime":"08:30","recipients":[{"name":"Anna Bau","sortOrder":0,"isAttendee":true}],
      "items":[{"id":"","title":"Fenster","status":"open","responsibles":[
                 {"name":"Anna","allPartners":false,"dueDate":null,"sortOrder":5}]},
               {"id":"","title":"Dach","status":"open","responsibles":[]}]})"));
  Answer first = Get(id);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(Str(first.body.Get("startTime")), "08:30");
  // The API takes and answers hours and minutes, while the column is a time with seconds. "08:30"
  // is stored as 08:30:00 and has to be cut back when read.
  EXPECT_EQ(Scalar("SELECT start_time::text FROM protocol WHERE id = '" + id + "'"), "08:30:00");
  EXPECT_EQ(first.body.Get("itemCount").as_int64(), 2);
  EXPECT_TRUE(first.body.Get("sent").is_null());
  // Kept to compare with the id after the next save. The same name is sent again there, so a
  // changed id can only come from the rows being written anew.
  const std::string recipient = Str(first.body.Get("recipients").At(0).Get("id"));

  // Without items the agenda stays as it was; the recipients get new ids.
  Answer kept = Update(id, Input(series, R"({"recipients":[{"name":"Anna Bau","sortOrder":0,"isAttendee":true}]})"));
  // Completed hands a body without items on unchanged, so the member is really absent from the
  // request. Absent means leave the agenda alone, and an empty list means clear it. Filling in an
  // empty list by default would wipe the agenda here.
  ASSERT_EQ(kept.status, 200) << kept.detail();
  EXPECT_EQ(kept.body.Get("itemCount").as_int64(), 2);
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_entry_responsible"), "1");
  const std::string again = Str(kept.body.Get("recipients").At(0).Get("id"));
  EXPECT_NE(again, recipient);
  EXPECT_EQ(Str(kept.body.Get("recipients").At(0).Get("name")), "Anna Bau");

  // An empty list removes every entry; the items and their search entries stay.
  Answer emptied = Update(id, Input(series, R"({"items":[]})"));
  ASSERT_EQ(emptied.status, 200) << emptied.detail();
  EXPECT_EQ(emptied.body.Get("itemCount").as_int64(), 0);
  EXPECT_EQ(emptied.body.Get("items").size(), 0u);
  // An emptied agenda is answered as an empty array and not as null, so a client can walk it
  // without a special case.
  EXPECT_TRUE(emptied.body.Get("items").is_array());
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_entry"), "0");
  // An item belongs to the project and can come up in many meetings, while an entry ties it to one
  // protocol. Clearing a protocol's agenda therefore takes the entries and leaves both items to be
  // raised again.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_item"), "2");
  EXPECT_EQ(Scalar("SELECT count(*) FROM search_document WHERE entity_type = 'protocol_item'"), "2");
}

// A reader while a protocol is saved again and again sees each answer wholly
// one saved version: its start time and its recipients.
TEST_F(ProtocolsAPI, AReaderDuringSavesSeesOneVersionWhole) {
  // Version v starts at 08:0v and has v+1 recipients, all named after it.
  auto version = [&](int v) {
    // Version 2, for example, starts at 08:02 and has the three recipients v2, v2, v2. The number
    // can be read from the start time, from the count and from each name, so a mix of two versions
    // contradicts itself. The time has room for one digit, so v must stay below 10.
    std::string recipients;
    for (int i = 0; i <= v; i++) {
      recipients += std::string(i ? "," : "") + R"({"name":"v)" + std::to_string(v) + R"(","sortOrder":)" +
                    std::to_string(i) + R"(,"isAttendee":true})";
    }
    return Input(series, R"({"startTime":"08:0)" + std::to_string(v) + R"(","recipients":[)" + recipients + "]}");
  };
  const std::string id = Created(version(0));
  // The saves alternate between versions 1 and 2, so each one changes the start time as well as
  // the number of recipients. Repeating one version would leave nothing for a torn read to show.
  const std::string mixed = MixedReads(
      "/v1/protocols/" + id, 150, [&](int i) { return Update(id, version(1 + i % 2)); },
      [](const json::Value& b) -> std::string {
        // The expected version comes from the last digit of the start time: "08:01" gives 1, which
        // calls for two recipients, both named v1. The callback answers an empty string for a
        // consistent body and a description of the mix otherwise.
        const std::string start = Str(b.Get("startTime"));
        const int v = start.size() == 5 ? start[4] - '0' : -1;
        const json::Value& recipients = b.Get("recipients");
        bool same = recipients.size() == static_cast<size_t>(v + 1);
        for (size_t i = 0; same && i < recipients.size(); i++) {
          same = Str(recipients.At(i).Get("name")) == "v" + std::to_string(v);
        }
        return same ? "" : "start " + start + " with recipients " + Text(recipients);
      });
  // Empty means that no read was reported as mixed. Otherwise the text shows the start time next
  // to the recipients that did not fit it.
  EXPECT_EQ(mixed, "");
}

// Follows one item through two meetings and checks which of its values belong to the item and
// which can change with a save. The calls depend on each other, since p1 is number 1 of the
// series, p2 is number 2, and the closing number has to tell them apart.
TEST_F(ProtocolsAPI, AgendaItemsKeepNumbersAudiencesAndClosingMeetings) {
  const std::string audience = NewAudience(project, "bauherr");
  const std::string item = ids::New();
  // Saves the protocol with an agenda of just this one item. The fields go through Completed in
  // Update, so a member the test leaves out is sent as null, or as an empty value where null does
  // not fit.
  auto saveItem = [&](const std::string& protocol, const std::string& fields) {
    json::Value items = Obj("[" + fields + "]");
    json::Value body = Input(series);
    body.Set("items", items);
    Answer a = Update(protocol, body);
    EXPECT_EQ(a.status, 200) << fields << " " << a.detail();
    return a;
  };
  const std::string p1 = Created(Input(series));
  // An unknown id creates the item under it.
  Answer a = saveItem(p1, R"({"id":")" + item + R"(","title":"Fenster","status":"done","audienceId":")" + audience +
                              R"(","sectionRoleId":"trade:201","responsibles":[]})");
  json::Value first = ItemOf(a, item);
  // Number and rank are given when the item is first stored. They are kept here to show that a
  // later change of section does not number the item again.
  const std::string number = Str(first.Get("itemNo")), rank = Str(first.Get("rank"));
  EXPECT_EQ(number, "1");
  // Closing an item stores the sequence number of the meeting that closed it, here 1 for p1.
  EXPECT_EQ(Scalar("SELECT closed_sequence_no FROM protocol_item WHERE id = '" + item + "'"), "1");

  // Later meeting: another section keeps number and rank; no audience keeps
  // the item's, no title clears it; "done" again keeps the first meeting.
  const std::string p2 = Created(Input(series));
  // Title and audience are both left out and so both arrive as null, yet they are treated
  // differently: the title is cleared and the audience is kept. The section is sent and replaces
  // the old one.
  a = saveItem(p2, R"({"id":")" + item + R"(","status":"done","sectionRoleId":"trade:210","responsibles":[]})");
  json::Value second = ItemOf(a, item);
  EXPECT_EQ(Str(second.Get("itemNo")), number);
  EXPECT_EQ(Str(second.Get("rank")), rank);
  EXPECT_EQ(Str(second.Get("audienceId")), audience);
  EXPECT_TRUE(second.Get("title").is_null());
  EXPECT_EQ(Str(second.Get("sectionRoleId")), "trade:210");
  // The second "done" comes from meeting 2. The stored number stays 1, so it tells when the item
  // was first closed and not when it was last saved.
  EXPECT_EQ(Scalar("SELECT closed_sequence_no FROM protocol_item WHERE id = '" + item + "'"), "1");

  // "open" clears it.
  saveItem(p2, R"({"id":")" + item + R"(","status":"open","responsibles":[]})");
  // The coalesce turns the cleared column into a word, so a null can be compared as text like any
  // other answer.
  EXPECT_EQ(Scalar("SELECT coalesce(closed_sequence_no::text, 'none') FROM protocol_item WHERE id = '" + item + "'"),
            "none");

  // Responsibles: blank names are left out, positions are not reused.
  a = saveItem(p2, R"({"id":")" + item + R"(","status":"open","responsibles":[
      {"name":"A","allPartners":false,"dueDate":null,"sortOrder":9},
      {"name":"  ","allPartners":false,"dueDate":null,"sortOrder":9},
      {"name":" B ","allPartners":true,"dueDate":"2025-06-01","sortOrder":9}]})");
  // The sortOrder of 9 sent with each one is ignored and the position in the list is stored. A has
  // 0, the blank name at 1 is dropped, and B keeps 2, with the blanks around its name trimmed.
  EXPECT_EQ(Scalar("SELECT string_agg(name || ':' || sort_order, ',' ORDER BY sort_order) FROM "
                   "protocol_entry_responsible"),
            "A:0,B:2");

  // A responsible naming an employee and a company: refused, nothing stored.
  const std::string company = NewCompany("Nordbau");
  // The employee and the company both exist, so each would be accepted alone. It is the pair on
  // one responsible that the stored record refuses, which answers 409 and not 400.
  a = Update(p2, [&] {
    json::Value body = Input(series);
    body.Set("items", Obj(R"([{"id":")" + item + R"(","status":"open","responsibles":[{"name":"X","allPartners":false,)"
                          R"("dueDate":null,"sortOrder":0,"employeeId":")" + staff + R"(","companyId":")" + company +
                          R"("}]}])"));
    return body;
  }());
  EXPECT_EQ(a.brief(), "409 the stored record does not admit these values");
  // The two responsibles are those of the save before. A save replaces an entry's responsibles, so
  // finding them still there shows that the removal was undone together with the refused insert.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_entry_responsible"), "2");
}

TEST_F(ProtocolsAPI, ItemsOfAnotherProjectAndTheirAudiencesAreRefused) {
  const std::string elsewhere = NewProject("Bad");
  const std::string foreign_series = NewSeries(elsewhere);
  const std::string foreign_item = ids::New();
  json::Value body = Input(foreign_series);
  body.Set("items", Obj(R"([{"id":")" + foreign_item + R"(","title":"Fremd","status":"open","responsibles":[]}])"));
  // This save creates the item under the given id in the other project. Without it the id would be
  // unknown, and the first case below would create a new item instead of being refused.
  ASSERT_EQ(Create(body).status, 201);

  const std::string p = Created(Input(series));
  const std::string foreign_audience = NewAudience(elsewhere, "fremd");
  struct Case {
    std::string items;
    const char* detail;
  };
  // The three cases are the three ways an agenda can point into another project: the item itself,
  // the audience of the item and the audience of the entry. Ids are unique across projects, so
  // each one would be found by a plain lookup and has to be checked against the project.
  const Case cases[] = {
      {R"([{"id":")" + foreign_item + R"(","status":"open","responsibles":[]}])",
       "validation failed: item belongs to another project"},
      {R"([{"id":"","status":"open","audienceId":")" + foreign_audience + R"(","responsibles":[]}])",
       "validation failed: audience belongs to another project"},
      {R"([{"id":"","status":"open","entryAudienceId":")" + foreign_audience + R"(","responsibles":[]}])",
       "validation failed: audience belongs to another project"},
  };
  for (const Case& c : cases) {
    json::Value update = Input(series);
    update.Set("items", Obj(c.items));
    EXPECT_EQ(Update(p, update).brief(), std::string("400 ") + c.detail) << c.items;
  }
  // The agenda item operations refuse the same.
  EXPECT_EQ(Call("POST", "/v1/protocols/" + p + "/items", R"({"id":")" + foreign_item + R"("})").brief(),
            "400 validation failed: item belongs to another project");
  EXPECT_EQ(Call("POST", "/v1/protocols/" + p + "/items", R"({"entryAudienceId":")" + foreign_audience + R"("})").brief(),
            "400 validation failed: audience belongs to another project");
  // None of the refused requests left an entry behind, neither the saves of the whole protocol nor
  // the single item operations.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_entry WHERE protocol_id = '" + p + "'"), "0");
}

TEST_F(ProtocolsAPI, ItemNumbersComeFromTheCategoryRule) {
  // The code is stored with blanks around it, and the numbers below read "A1" and not " A 1", so
  // it is trimmed before it becomes part of a number.
  const std::string a_series = NewSeries(project, NewCategory(" A "));
  const std::string b_series = NewSeries(project, NewCategory("B"));
  // Saves a new protocol with one new item and gives its number and rank as one text, such as
  // "A1/1000001". Each call therefore uses up one number, and the order of the calls below is part
  // of what is tested.
  auto numberOne = [&](const std::string& of_series) {
    json::Value body = Input(of_series);
    body.Set("items", Obj(R"([{"id":"","title":"Punkt","status":"open","responsibles":[]}])"));
    Answer a = Create(body);
    EXPECT_EQ(a.status, 201) << a.detail();
    const json::Value& item = a.body.Get("items").At(0);
    return Str(item.Get("itemNo")) + "/" + Str(item.Get("rank"));
  };
  // A failed save consumes no number.
  json::Value refused = Input(a_series);
  // The first item is valid and the second names an employee as well as all partners, which the
  // stored record refuses. The save thus fails after it had an item to number, and the next one in
  // this series still gets A1.
  refused.Set("items", Obj(R"([{"id":"","title":"Punkt","status":"open","responsibles":[]},
                               {"id":"","title":"Punkt","status":"open","responsibles":[
                                 {"name":"X","allPartners":true,"dueDate":null,"sortOrder":0,"employeeId":")" +
                           staff + R"("}]}])"));
  EXPECT_EQ(Create(refused).status, 409);

  EXPECT_EQ(numberOne(a_series), "A1/1000001");
  // The counter runs per code: B starts at 1 although A1 is taken, and the next A is A2. The rank
  // does the same inside a block for each code, with A at 1000001 and 1000002 and B at 2000001, so
  // the items of one code stay together when sorted.
  EXPECT_EQ(numberOne(b_series), "B1/2000001");
  EXPECT_EQ(numberOne(a_series), "A2/1000002");
  // Each project counts on its own; a series without category has no code.
  const std::string other = NewProject("Halle");
  EXPECT_EQ(numberOne(NewSeries(other, NewCategory("A"))), "A1/1000001");
  const std::string plain = NewSeries(other);
  // Without a category the number has no prefix, but the series still counts as a code of its own.
  // It follows A in this project, so its ranks start in the second block.
  EXPECT_EQ(numberOne(plain), "1/2000001");
  EXPECT_EQ(numberOne(plain), "2/2000002");
}

TEST_F(ProtocolsAPI, ScriptsSeeTheSectionFields) {
  // An office rule that shows whether the section reached the script.
  Exec("INSERT INTO number_range (id, kind, script, created_at, updated_at) VALUES ('" + ids::New() +
       "', 'protocol_item', 'var n = bump(\"x\"); return {name: (context.section_role_id === undefined ? \"none\" : "
       "context.section_code + \"-\") + n, rank: n};', now(), now())");
  // The item without a section leaves section_role_id undefined in the script and gets "none1".
  // The one with trade:201 gets "201-2", since both draw on the same counter in the order they
  // were sent.
  json::Value body = Input(series);
  body.Set("items", Obj(R"([{"status":"open"},{"status":"open","sectionRoleId":"trade:201"}])"));
  Answer a = Create(body);
  ASSERT_EQ(a.status, 201) << a.detail();
  std::vector<std::string> numbers;
  for (size_t i = 0; i < a.body.Get("items").size(); i++) numbers.push_back(Str(a.body.Get("items").At(i).Get("itemNo")));
  // Sorted so that the comparison does not rest on the order of the agenda. Digits sort before
  // letters, which puts "201-2" ahead of "none1" in the expected list.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::string>{"201-2", "none1"}));

  // The section fields themselves: none for a blank id, only the id for one
  // that names no lookup value.
  struct Case {
    const char* section;
    const char* keys;
  };
  const Case cases[] = {{"   ", ""},
                        {"trade:nothing", "section_role_id"},
                        {"trade:201", "section_role_id,section_code,section_name,section_sort_order"}};
  for (const Case& c : cases) {
    json::Object fields;
    // Called directly, because the answers of the API do not show which keys a script receives.
    // The result is an error value, so false means the call went through, also for a blank id and
    // for one that names nothing.
    ASSERT_FALSE(protocolstore::addSectionFields(Context::Background(), dbx::Handle(*pool_), fields, c.section));
    std::string keys;
    // The keys are joined in the order they were added, so the comparison covers their order as
    // well as their presence.
    for (const json::Member& m : fields) keys += (keys.empty() ? "" : ",") + m.key;
    EXPECT_EQ(keys, c.keys) << c.section;
  }
}

TEST_F(ProtocolsAPI, DeleteOnlyWhileOpenAndNeverIssued) {
  const std::string issued = Created(Input(series));
  // The status is set in the table, which gives an issued protocol without running the whole issue
  // with its rendering.
  Exec("UPDATE protocol SET status = 'issued' WHERE id = '" + issued + "'");
  const std::string corrected = Created(Input(series));
  // This protocol is still open, but its document has a revision above 0, as after an issue and a
  // correction. The status alone would let it be deleted, so the revision has to be checked as
  // well.
  Exec("UPDATE document SET revision = 1 WHERE id = (SELECT document_id FROM protocol WHERE id = '" + corrected + "')");
  const std::string open = Created(Input(series, R"({"subject":"Rohbau Abnahme"})"));

  EXPECT_EQ(Call("DELETE", "/v1/protocols/" + issued).brief(), "409 document is immutable");
  EXPECT_EQ(Call("DELETE", "/v1/protocols/" + issued).code(), "conflict_immutable");
  EXPECT_EQ(Call("DELETE", "/v1/protocols/" + corrected).code(), "conflict_immutable");
  EXPECT_EQ(Call("DELETE", "/v1/protocols/" + ids::New()).brief(), "404 resource not found");
  // An id that is not even well formed is answered like an unknown one and does not end in a
  // server error.
  EXPECT_EQ(Call("DELETE", "/v1/protocols/nonsense").status, 404);

  // The search entry is stored under the document's id and not the protocol's. The id is read now
  // because the protocol can no longer be fetched after the delete.
  const std::string doc = Str(Get(open).body.Get("documentId"));
  EXPECT_EQ(Scalar("SELECT count(*) FROM search_document WHERE entity_id = '" + doc + "'"), "1");
  ASSERT_EQ(Call("DELETE", "/v1/protocols/" + open).status, 204);
  EXPECT_EQ(Get(open).brief(), "404 resource not found");
  EXPECT_EQ(Update(open, Input(series)).status, 404);
  EXPECT_EQ(Call("GET", "/v1/protocols/" + open + "/form").brief(), "404 protocol not found");
  Answer list = Call("GET", "/v1/protocols?seriesId=" + series);
  // The issued and the corrected protocol remain, so the refused deletes changed nothing and the
  // deleted one no longer appears in the list.
  EXPECT_EQ(list.body.Get("total").as_int64(), 2);
  EXPECT_EQ(Scalar("SELECT count(*) FROM search_document WHERE entity_id = '" + doc + "'"), "0");
}

TEST_F(ProtocolsAPI, ListRowsAreSummaries) {
  const Context ctx = Context::Background();
  // Created before the one with two items. The differing item counts, 0 and 2, are what identifies
  // the rows below, where the later protocol has to come first.
  const std::string empty = Created(Input(series));
  json::Value body = Input(series);
  body.Set("items", Obj(R"([{"id":"","title":"A","status":"open","responsibles":[]},
                            {"id":"","title":"B","status":"open","responsibles":[]}])"));
  Created(body);

  Answer list = Call("GET", "/v1/protocols?projectId=" + project);
  ASSERT_EQ(list.status, 200) << list.detail();
  EXPECT_EQ(list.body.Get("limit").as_int64(), 50);
  EXPECT_EQ(list.body.Get("offset").as_int64(), 0);
  EXPECT_EQ(list.body.Get("total").as_int64(), 2);
  const json::Value& rows = list.body.Get("items");
  ASSERT_EQ(rows.size(), 2u);
  // Newest first.
  EXPECT_EQ(rows.At(0).Get("itemCount").as_int64(), 2);
  EXPECT_EQ(rows.At(1).Get("itemCount").as_int64(), 0);
  for (size_t i = 0; i < rows.size(); i++) {
    // The list leaves the recipients and the agenda out altogether and gives itemCount in their
    // place. The sent member is different: its key has to be there, with null for a protocol that
    // was never sent.
    EXPECT_FALSE(rows.At(i).Contains("recipients"));
    EXPECT_FALSE(rows.At(i).Contains("items"));
    EXPECT_TRUE(rows.At(i).Contains("sent"));
    EXPECT_TRUE(rows.At(i).Get("sent").is_null());
  }
  Answer one = Get(empty);
  EXPECT_EQ(one.body.Get("itemCount").as_int64(), 0);
  EXPECT_TRUE(one.body.Get("items").is_array());
  EXPECT_EQ(one.body.Get("items").size(), 0u);

  // Values the chain could not resolve to ids, as the operation sees them:
  // a project must be a UUID, a sub-project only filters.
  apigen::ListProtocolsRequestObject bad_project;
  // The operation is called without HTTP, because the chain in front of it would deal with such a
  // value first. This shows that the operation does its own check of the project id.
  bad_project.Params.ProjectId = "P-17";
  apigen::Reply r = server_->Operations.Protocols->ListProtocols(ctx, bad_project);
  // The reply holds one of several response types, and the cast gives a null pointer if it is
  // another one. The assertion after it has to stop the test before the pointer is used.
  auto* refused = dynamic_cast<apigen::ProblemResponse*>(r.response());
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->problem.status, 400);
  EXPECT_EQ(refused->problem.detail, "projectId must be a valid UUID");
  apigen::ListProtocolsRequestObject odd_sub;
  odd_sub.Params.SubProjectId = "not-a-uuid";
  // The same kind of malformed value is no error for the sub-project. It matches no row, so the
  // answer is an ordinary page with a total of 0 and an empty list that is present.
  r = server_->Operations.Protocols->ListProtocols(ctx, odd_sub);
  auto* page = dynamic_cast<apigen::ListProtocols200JSONResponse*>(r.response());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Body.Total, 0);
  EXPECT_TRUE(page->Body.Items && page->Body.Items->empty());
  EXPECT_EQ(Call("GET", "/v1/protocols?projectId=" + project + "&q=nothing-like-it").body.Get("total").as_int64(), 0);
}

TEST_F(ProtocolsAPI, AgendaShowsEveryMeetingOfAnItem) {
  const std::string item = ids::New();
  // Each call saves a new protocol of the series that names the same item id. The first call
  // creates the item and the later ones add an entry to it, which gives one item with three
  // meetings.
  auto meeting = [&](const std::string& responsibles) {
    json::Value body = Input(series);
    body.Set("items", Obj(R"([{"id":")" + item + R"(","title":"Fenster","status":"open","responsibles":)" +
                          responsibles + "}]"));
    return Created(body);
  };
  meeting(R"([{"name":"Alt","allPartners":false,"dueDate":"2025-01-01","sortOrder":0}])");
  meeting("[]");
  const std::string last = meeting(R"([{"name":"A","allPartners":false,"dueDate":"2025-05-10","sortOrder":0},
                                       {"name":"B","allPartners":false,"dueDate":null,"sortOrder":1},
                                       {"name":"C","allPartners":false,"dueDate":"2025-04-30","sortOrder":2}])");
  Answer a = Get(last);
  ASSERT_EQ(a.status, 200);
  // The item is read from the last meeting, so its list runs over all three, and the current entry
  // is the third one. Its own members, such as entryId and responsibles, are taken from that
  // entry.
  json::Value it = ItemOf(a, item);
  const json::Value& entries = it.Get("entries");
  ASSERT_EQ(entries.size(), 3u);
  std::vector<std::string> numbers;
  for (size_t i = 0; i < 3; i++) {
    numbers.push_back(Str(entries.At(i).Get("entryNo")));
    EXPECT_EQ(entries.At(i).Get("isCurrent").as_bool(), i == 2) << i;
    EXPECT_EQ(entries.At(i).Get("sequenceNo").as_int64(), static_cast<int64_t>(i + 1));
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"001", "002", "003"}));
  EXPECT_EQ(Str(it.Get("entryId")), Str(entries.At(2).Get("id")));
  EXPECT_EQ(it.Get("responsibles").size(), 3u);
  // The earliest date of the current entry's responsibles wins: of 2025-05-10, none and 2025-04-30
  // it is the last. The 2025-01-01 of the first meeting is earlier still but belongs to an old
  // entry and does not count.
  EXPECT_EQ(Str(it.Get("dueDate")), "2025-04-30");
  // The older entry keeps the one responsible it was saved with, so later meetings do not rewrite
  // what an earlier one recorded.
  EXPECT_EQ(entries.At(0).Get("responsibles").size(), 1u);
  // No company name: no key; no photo: null.
  const json::Value& r = it.Get("responsibles").At(0);
  EXPECT_FALSE(r.Contains("companyName"));
  EXPECT_TRUE(r.Get("employeePhoto").is_null());
  EXPECT_EQ(Str(r.Get("name")), "A");
}

TEST_F(ProtocolsAPI, SectionHeadingsNameTradeAndParty) {
  Exec("INSERT INTO lookup_value (id, group_code, code, name, sort_order) VALUES "
       "('trade:t03', 'trade', '03', 'Elektro', 903), ('trade:t04', 'trade', '04', 'Sanitär', 904), "
       "('trade:tbl', 'trade', ' ', ' ', 905)");
  const std::string builder = NewCompany("Baufirma A");
  // The company takes part for t03 and for the blank trade but not for t04. Together with the item
  // that has no section, this gives the four headings: trade with party, trade alone, party alone
  // and none.
  for (const char* role : {"trade:t03", "trade:tbl"}) {
    Exec("INSERT INTO project_participant (id, project_id, role_id, company_id, created_at, updated_at) VALUES ('" +
         ids::New() + "', '" + project + "', '" + role + "', '" + builder + "', now(), now())");
  }
  const std::string with_party = ids::New(), without_party = ids::New(), blank = ids::New(), none = ids::New();
  json::Value body = Input(series);
  body.Set("items", Obj(R"([{"id":")" + with_party + R"(","status":"open","sectionRoleId":"trade:t03","responsibles":[]},
                            {"id":")" + without_party + R"(","status":"open","sectionRoleId":"trade:t04","responsibles":[]},
                            {"id":")" + blank + R"(","status":"open","sectionRoleId":"trade:tbl","responsibles":[]},
                            {"id":")" + none + R"(","status":"open","responsibles":[]}])"));
  Answer a = Create(body);
  ASSERT_EQ(a.status, 201) << a.detail();
  // The heading is made of code, name and party, with a dash in front of the party. A part that is
  // missing or blank goes away along with its separator: t04 has no dash, and the blank trade
  // shows the bare company name.
  EXPECT_EQ(Str(ItemOf(a, with_party).Get("sectionHeading")), "03 Elektro – Baufirma A");
  EXPECT_EQ(Str(ItemOf(a, with_party).Get("sectionParty")), "Baufirma A");
  EXPECT_EQ(Str(ItemOf(a, without_party).Get("sectionHeading")), "04 Sanitär");
  EXPECT_TRUE(ItemOf(a, without_party).Get("sectionParty").is_null());
  EXPECT_EQ(Str(ItemOf(a, blank).Get("sectionHeading")), "Baufirma A");
  EXPECT_TRUE(ItemOf(a, none).Get("sectionHeading").is_null());
}

TEST_F(ProtocolsAPI, ItemBodiesThatNoLongerDecodeAreDropped) {
  const std::string good = ids::New(), bad = ids::New();
  json::Value body = Input(series);
  body.Set("items", Obj(R"([{"id":")" + good + R"(","status":"open","responsibles":[]},
                            {"id":")" + bad + R"(","status":"open","responsibles":[]}])"));
  const std::string id = Created(body);
  // The id is kept because the warning has to name the block that was dropped, so that someone
  // reading the log can find the row.
  const std::string bad_block = ids::New();
  Exec("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES ('" + ids::New() +
       "', '" + good + R"(', 0, '{"kind":"box","children":[{"kind":"text","text":[]}]}', now(), now()))");
  // The text is valid JSON, so the column takes it, but children is a string where the other item
  // has a list. The failure therefore comes when the body is decoded on reading.
  Exec("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES ('" + bad_block +
       "', '" + bad + R"(', 0, '{"kind":"box","children":"many"}', now(), now()))");
  // The collector has to be in place before the request, since it gathers the lines logged while
  // it exists.
  LoggedLines logs;
  Answer a = Get(id);
  ASSERT_EQ(a.status, 200);
  // The outer block is the item's record of its body, and the content with its kind sits in the
  // block inside it. One unreadable body leaves the other item and the status of the answer
  // untouched.
  EXPECT_EQ(Str(ItemOf(a, good).Get("block").Get("block").Get("kind")), "box");
  EXPECT_TRUE(ItemOf(a, bad).Get("block").is_null());
  int warnings = 0;
  for (const std::string& line : logs.lines) {
    if (line.find("dropping a protocol item's body that no longer decodes") != std::string::npos) {
      warnings++;
      EXPECT_NE(line.find(bad_block), std::string::npos) << line;
    }
  }
  // Exactly one warning: the good item must not cause any, and the bad one must not be reported
  // twice.
  EXPECT_EQ(warnings, 1);
}

TEST_F(ProtocolsAPI, FormIsTheBuiltInProtocolForm) {
  const std::string id = Created(Input(series));
  Answer a = Call("GET", "/v1/protocols/" + id + "/form");
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(Str(a.body.Get("docType")), "protocol");
  ASSERT_GT(a.body.Get("fields").size(), 0u);
  bool list_with_members = false;
  for (size_t i = 0; i < a.body.Get("fields").size(); i++) {
    const json::Value& f = a.body.Get("fields").At(i);
    // The print settings of a field are not part of what the API answers.
    EXPECT_FALSE(f.Contains("print"));
    // A field with members of its own has to be of the type list. The flag starts as false, so a
    // form without any such field fails too.
    if (f.Contains("fields")) list_with_members = Str(f.Get("type")) == "list";
  }
  EXPECT_TRUE(list_with_members);
  EXPECT_EQ(Call("GET", "/v1/protocols/" + ids::New() + "/form").brief(), "404 protocol not found");
}

TEST_F(ProtocolsAPI, AgendaItemOperations) {
  const std::string audience = NewAudience(project, "bauleitung");
  const std::string earlier = ids::New();
  json::Value body = Input(series);
  // The earlier item has a status other than the default and an audience. If raising it again fell
  // back to defaults, either value would visibly change.
  body.Set("items",
           Obj(R"([{"id":")" + earlier + R"(","title":"Gerüst","status":"ongoing","audienceId":")" + audience +
               R"(","responsibles":[]}])"));
  Created(body);
  const std::string p = Created(Input(series));
  const std::string items = "/v1/protocols/" + p + "/items";

  // A new item: numbered, "open", no entry audience.
  Answer added = Call("POST", items, R"({"title":"Neu","responsibles":[
      {"name":"A","allPartners":false,"dueDate":null,"sortOrder":3},
      {"name":" ","allPartners":false,"dueDate":null,"sortOrder":3},
      {"name":"C","allPartners":false,"dueDate":"2025-07-01","sortOrder":3}]})");
  // These requests are sent as written and do not pass through Completed. A member left out is
  // really absent, which is how the defaults of the operation, such as the status "open", can be
  // seen.
  ASSERT_EQ(added.status, 201) << added.detail();
  EXPECT_EQ(Str(added.body.Get("status")), "open");
  EXPECT_EQ(Str(added.body.Get("title")), "Neu");
  EXPECT_FALSE(added.body.Get("itemNo").is_null());
  EXPECT_TRUE(added.body.Get("entryAudienceId").is_null());
  ASSERT_EQ(added.body.Get("responsibles").size(), 2u);
  // The blank name at position 1 is dropped and C keeps position 2, whatever sortOrder was sent,
  // as in a save of the whole protocol.
  EXPECT_EQ(added.body.Get("responsibles").At(1).Get("sortOrder").as_int64(), 2);
  EXPECT_EQ(Str(added.body.Get("dueDate")), "2025-07-01");
  const std::string fresh = Str(added.body.Get("id"));

  // The earlier item with only its id: the row stays as it was.
  const std::string stamp = "SELECT updated_at::text || title || status || audience_id FROM protocol_item WHERE id = '" +
                            earlier + "'";
  // Joins updated_at, title, status and audience into one text, so a write to the row shows even
  // if it stored the same values, because of the timestamp. In SQL one null would make the whole
  // text null, which is why the item has a value in all four columns.
  const std::string before = Scalar(stamp);
  Answer carried = Call("POST", items, R"({"id":")" + earlier + R"("})");
  ASSERT_EQ(carried.status, 201) << carried.detail();
  EXPECT_EQ(Scalar(stamp), before);
  // One entry is from the meeting that created the item and one from this protocol. Raising an
  // item adds an entry and takes the status from the item.
  EXPECT_EQ(carried.body.Get("entries").size(), 2u);
  EXPECT_EQ(Str(carried.body.Get("status")), "ongoing");
  EXPECT_EQ(Call("POST", items, R"({"id":")" + earlier + R"("})").brief(),
            "409 operation conflicts with current state");

  // The entry: its audience set, then cleared with the responsibles.
  const std::string entry = items + "/" + fresh + "/entry";
  // The request replaces the whole entry. Here the empty list removes both responsibles, and in
  // the next request the missing audienceId clears the audience, whereas a save of the protocol
  // keeps an item's audience that is not sent.
  Answer set = Call("PUT", entry, R"({"audienceId":")" + audience + R"(","responsibles":[]})");
  ASSERT_EQ(set.status, 200) << set.detail();
  EXPECT_EQ(Str(set.body.Get("entryAudienceId")), audience);
  EXPECT_EQ(set.body.Get("responsibles").size(), 0u);
  Answer cleared = Call("PUT", entry, R"({"responsibles":[{"name":"Z","allPartners":true,"dueDate":null,"sortOrder":0}]})");
  ASSERT_EQ(cleared.status, 200) << cleared.detail();
  EXPECT_TRUE(cleared.body.Get("entryAudienceId").is_null());
  EXPECT_EQ(cleared.body.Get("responsibles").size(), 1u);
  EXPECT_EQ(Call("PUT", items + "/" + ids::New() + "/entry", R"({"responsibles":[]})").brief(),
            "404 resource not found");

  // Removing takes the entry only.
  ASSERT_EQ(Call("DELETE", items + "/" + earlier).status, 204);
  // The entry is gone after the first request, so a second one finds nothing to remove, although
  // the item itself still exists.
  EXPECT_EQ(Call("DELETE", items + "/" + earlier).status, 404);
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_item WHERE id = '" + earlier + "'"), "1");
  EXPECT_EQ(Get(p).body.Get("itemCount").as_int64(), 1);

  // Issued: 409 for all three; deleted: 404.
  Exec("UPDATE protocol SET status = 'issued' WHERE id = '" + p + "'");
  // An empty body is a valid new item, so the refusal here can only be due to the status of the
  // protocol.
  EXPECT_EQ(Call("POST", items, "{}").code(), "conflict_immutable");
  EXPECT_EQ(Call("PUT", entry, R"({"responsibles":[]})").code(), "conflict_immutable");
  EXPECT_EQ(Call("DELETE", items + "/" + fresh).code(), "conflict_immutable");
  EXPECT_EQ(Update(p, Input(series)).code(), "conflict_immutable");
  const std::string gone = Created(Input(series));
  ASSERT_EQ(Call("DELETE", "/v1/protocols/" + gone).status, 204);
  EXPECT_EQ(Call("POST", "/v1/protocols/" + gone + "/items", "{}").brief(), "404 resource not found");
}

// Every answer of an agenda item operation is the item as the whole agenda
// shows it right after: the items in rank order (unranked last), each item's
// meetings numbered from the oldest up to this one (deleted and later
// meetings left out), the current entry's responsibles and due date, the
// item's body and trade section. Operations at the start, in the middle
// and at the end of the agenda, and on items taken off and raised again.
TEST_F(ProtocolsAPI, AgendaItemAnswersAreTheWholeAgendasItems) {
  // The trade and its participant give item b a section heading with a party, so the comparison
  // below also covers values that come from other tables than the agenda's own.
  Exec("INSERT INTO lookup_value (id, group_code, code, name, sort_order) VALUES "
       "('trade:t07', 'trade', '07', 'Dach', 907)");
  const std::string roofer = NewCompany("Dachbau B");
  Exec("INSERT INTO project_participant (id, project_id, role_id, company_id, created_at, updated_at) VALUES ('" +
       ids::New() + "', '" + project + "', 'trade:t07', '" + roofer + "', now(), now())");
  const std::string audience = NewAudience(project, "bau");
  // Items of the first meeting, in rank order a, b, c, e; x is unranked.
  const std::string a = ids::New(), b = ids::New(), c = ids::New(), e = ids::New(), x = ids::New();
  // Builds the JSON of one item. The text in more is put in as it stands, so it has to begin with
  // a comma, as in the section given for b.
  auto item = [](const std::string& id, const std::string& title, const std::string& responsibles,
                 const std::string& more = "") {
    return R"({"id":")" + id + R"(","title":")" + title + R"(","status":"open")" + more +
           R"(,"responsibles":)" + responsibles + "}";
  };
  const std::string one = R"([{"name":"Alt","allPartners":false,"dueDate":"2025-02-01","sortOrder":0}])";
  json::Value first = Input(series, R"({"issueDate":"2025-04-01"})");
  first.Set("items", Obj("[" + item(a, "Gerüst", one) + "," + item(b, "Fenster", one, R"(,"sectionRoleId":"trade:t07")") +
                         "," + item(c, "Dach", "[]") + "," + item(e, "Keller", one) + "]"));
  const std::string m1 = Created(first);
  // A body for b, which is raised on the current meeting later on. The answer of that operation
  // then has to carry the body although the request names nothing but the id.
  Exec("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES ('" + ids::New() +
       "', '" + b + R"(', 0, '{"kind":"text","text":[{"text":"Fenster tauschen"}]}', now(), now()))");
  // The item goes in by SQL because one saved through the API would be given a rank. Its null rank
  // is what tests that unranked items come last.
  Exec("INSERT INTO protocol_item (id, project_id, item_no, rank, title, status, created_at, updated_at) VALUES ('" +
       x + "', '" + project + "', 'X', NULL, 'Ohne Rang', 'open', now(), now())");
  // The entry places x on the first meeting, so raising it later makes it an item with two
  // meetings.
  Exec("INSERT INTO protocol_entry (id, item_id, protocol_id, created_at) VALUES ('" + ids::New() + "', '" + x +
       "', '" + m1 + "', now())");
  // A deleted meeting and a later one carry a too: neither shows on this
  // meeting's agenda.
  json::Value carried = Input(series, R"({"issueDate":"2025-04-08"})");
  carried.Set("items", Obj("[" + item(a, "Gerüst", one) + "]"));
  // The numbers of the series are now 1 for the first meeting, 2 for this deleted one, 3 for the
  // current one and 4 for the later one. On the current agenda item a must therefore show meetings
  // 1 and 3.
  const std::string deleted = Created(carried);
  ASSERT_EQ(Call("DELETE", "/v1/protocols/" + deleted).status, 204);
  json::Value current = Input(series, R"({"issueDate":"2025-04-15"})");
  current.Set("items", Obj("[" + item(a, "Gerüst", one) + "," + item(c, "Dach", one) + "]"));
  const std::string p = Created(current);
  carried.Set("issueDate", "2025-04-22");
  Created(carried);

  const std::string items = "/v1/protocols/" + p + "/items";
  // Kept as text, since it is pasted into the query below as the upper limit for the meetings.
  const std::string sequence = Scalar("SELECT sequence_no FROM protocol WHERE id = '" + p + "'");
  const std::string two = R"([{"name":"Anna","allPartners":false,"dueDate":"2025-05-10","sortOrder":0},
                              {"name":"Bert","allPartners":false,"dueDate":"2025-04-30","sortOrder":1}])";
  const std::string fresh = ids::New();
  struct Case {
    std::string label, method, path, body, item;  // no item: no answer to compare
    int status;
  };
  // The cases are a sequence, not a set: each starts from the agenda the one before it left. It
  // begins with a and c, grows by fresh, b, e and x, and then items are taken off and raised
  // again. Moving or removing a case changes what the later ones meet.
  const std::vector<Case> cases = {
      {"a new item, at the end", "POST", items, R"({"id":")" + fresh + R"(","title":"Neu","responsibles":)" + two + "}",
       fresh, 201},
      {"an earlier item, in the middle, with its body and section", "POST", items, R"({"id":")" + b + R"("})", b, 201},
      {"an earlier item changed as it is raised", "POST", items,
       R"({"id":")" + e + R"(","title":"Keller neu","status":"done","entryAudienceId":")" + audience + R"("})", e, 201},
      {"an unranked item, last", "POST", items, R"({"id":")" + x + R"(","responsibles":)" + one + "}", x, 201},
      {"the first item's entry", "PUT", items + "/" + a + "/entry",
       R"({"audienceId":")" + audience + R"(","responsibles":)" + two + "}", a, 200},
      {"the middle item's entry emptied", "PUT", items + "/" + b + "/entry", R"({"responsibles":[]})", b, 200},
      {"the last ranked item's entry", "PUT", items + "/" + fresh + "/entry", R"({"responsibles":)" + one + "}", fresh,
       200},
      {"a middle item taken off", "DELETE", items + "/" + c, "", "", 204},
      {"the item after it changed", "PUT", items + "/" + e + "/entry", R"({"responsibles":)" + two + "}", e, 200},
      {"the middle item raised again", "POST", items, R"({"id":")" + c + R"(","responsibles":)" + two + "}", c, 201},
      {"the first item taken off", "DELETE", items + "/" + a, "", "", 204},
      {"the first item raised again", "POST", items, R"({"id":")" + a + R"("})", a, 201},
      {"the last item taken off", "DELETE", items + "/" + x, "", "", 204},
      {"the new last item's entry", "PUT", items + "/" + fresh + "/entry", R"({"responsibles":[]})", fresh, 200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    std::vector<std::pair<std::string, std::string>> headers;
    // The deletes have no body and so get no content type either.
    if (!k.body.empty()) headers.emplace_back("Content-Type", "application/json");
    http::Response r = Raw(k.method, k.path, k.body, headers);
    // Stops the test at the first wrong status, because the remaining cases would run on an agenda
    // they were not written for.
    ASSERT_EQ(r.status, k.status) << r.body;
    Answer whole = Get(p);
    ASSERT_EQ(whole.status, 200) << whole.detail();
    if (!k.item.empty()) {
      json::Value answered = Obj(r.body);
      // Both sides are compared as their full text, so an added, missing or differing member fails
      // without being listed here. The item must be read straight after the operation, before the
      // next case changes it.
      EXPECT_EQ(Text(answered), Text(ItemOf(whole, k.item)));
    }
    // The whole agenda itself, against the stored rows: the items in rank
    // order, unranked last, and each item's meetings numbered up to this
    // one.
    const std::string want_order = Scalar(
        "SELECT string_agg(i.id::text, ',' ORDER BY i.rank NULLS LAST, i.id) FROM protocol_entry e "
        "JOIN protocol_item i ON i.id = e.item_id WHERE e.protocol_id = '" + p + "'");
    std::string got_order;
    const json::Value& agenda = whole.body.Get("items");
    for (size_t i = 0; i < agenda.size(); i++) {
      const json::Value& it = agenda.At(i);
      // The order is collected as a list of ids in the same form as the query gives it, so one
      // comparison covers the order as well as which items are there.
      got_order += (i ? "," : "") + Str(it.Get("id"));
      const std::string meetings = Scalar(
          "SELECT string_agg(m.sequence_no::text, ',' ORDER BY m.sequence_no) FROM protocol_entry e "
          "JOIN protocol m ON m.id = e.protocol_id AND m.deleted_at IS NULL AND m.sequence_no <= " + sequence +
          " "
          "WHERE e.item_id = '" + Str(it.Get("id")) + "'");
      std::string got_meetings;
      const json::Value& entries = it.Get("entries");
      for (size_t n = 0; n < entries.size(); n++) {
        const json::Value& entry = entries.At(n);
        // A missing number becomes -1, which no stored meeting has, so it fails the comparison
        // instead of passing unnoticed.
        got_meetings += (n ? "," : "") + std::to_string(entry.Get("sequenceNo").as_int64().value_or(-1));
        // The entry number counts the entries shown and is not the meeting's own number. Item a
        // shows meetings 1 and 3 as entries 001 and 002.
        EXPECT_EQ(Str(entry.Get("entryNo")), fmt::format("{:03}", n + 1));
        EXPECT_EQ(entry.Get("isCurrent").as_bool(), n + 1 == entries.size());
      }
      EXPECT_EQ(got_meetings, meetings) << Str(it.Get("title"));
    }
    EXPECT_EQ(got_order, want_order);
  }
  // What the cases went through, as the last agenda shows it.
  Answer last = Get(p);
  // The final state checks that the cases did what their labels say. Without this, answers that
  // agreed with the agenda but ignored the request would pass.
  EXPECT_EQ(Str(ItemOf(last, b).Get("block").Get("block").Get("kind")), "text");
  EXPECT_EQ(Str(ItemOf(last, b).Get("sectionHeading")), "07 Dach – Dachbau B");
  EXPECT_EQ(Str(ItemOf(last, e).Get("status")), "done");
  EXPECT_EQ(Str(ItemOf(last, c).Get("dueDate")), "2025-04-30");
  // Taking a off and raising it again leaves one entry for this meeting, beside the one of the
  // first meeting.
  EXPECT_EQ(ItemOf(last, a).Get("entries").size(), 2u);
  // With x taken off there is no unranked item left, so the last place goes to fresh, which was
  // numbered after the others and has the highest rank.
  EXPECT_EQ(Str(last.body.Get("items").At(last.body.Get("items").size() - 1).Get("id")), fresh);
}

TEST(ProtocolSentState, DispatchStatesMapToSendingStates) {
  struct Case {
    const char* state;
    int64_t recipients, accepted;
    std::optional<std::string> first_error;
    const char* want_state;
    std::optional<std::string> want_detail;
    bool at;
  };
  // A dispatch that is still under way stays "queued", even with 1 of 2 accepted. For blocked and
  // failed the transport's own error is the detail, with a fixed sentence where there is none. For
  // partial the count goes before the error: "1 of 3 recipients accepted", not "mailbox full".
  const Case cases[] = {
      {"sent", 2, 2, std::nullopt, "sent", std::nullopt, true},
      {"queued", 2, 0, std::nullopt, "queued", std::nullopt, false},
      {"sending", 2, 1, std::nullopt, "queued", std::nullopt, false},
      {"blocked", 1, 0, std::nullopt, "failed", "Sending is blocked; check the mail configuration.", true},
      {"blocked", 1, 0, "no sender", "failed", "no sender", true},
      {"partial", 3, 1, "mailbox full", "failed", "1 of 3 recipients accepted", true},
      {"failed", 1, 0, std::nullopt, "failed", "The transport refused the message.", true},
      {"failed", 1, 0, "550 rejected", "failed", "550 rejected", true},
  };
  for (const Case& c : cases) {
    // The settled time is set in each row, also for queued and sending, where no time is expected.
    // So the state decides whether a time is shown, and not merely whether the column has a value.
    docservices::sql::ListLatestMailDispatchForDocumentsRow row{.SubjectID = ids::New(),
                                                                .ID = ids::New(),
                                                                .State = c.state,
                                                                .SettledAt = SysTime(std::chrono::seconds(1700000000)),
                                                                .RecipientCount = c.recipients,
                                                                .AcceptedCount = c.accepted,
                                                                .FirstError = c.first_error};
    apigen::DocumentSentState s = documents::sentState(row);
    EXPECT_EQ(s.State, c.want_state) << c.state;
    // The state of the dispatch is passed on unchanged next to the mapped one, which keeps
    // blocked, partial and failed apart although all three are shown as "failed".
    EXPECT_EQ(s.DispatchState, c.state);
    EXPECT_EQ(s.Detail, c.want_detail) << c.state;
    EXPECT_EQ(s.At.has_value(), c.at) << c.state;
    EXPECT_FALSE(s.ById.has_value());
  }
}

}  // namespace
}  // namespace daze::frame::test
