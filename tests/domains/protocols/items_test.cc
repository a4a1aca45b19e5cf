// The protocol item register over HTTP on the real chain: list, create,
// read, update and delete items, an item's entries and its history across
// issued and open meetings.
#include <string>
#include <vector>

#include "base/core/errors.h"
#include "domains/protocols/protocols.h"
#include "domains/protocols/protocolstore/item.h"
#include "protocols_api.h"

namespace daze::frame::test {
namespace {

// Lays out the life of an item: NewItem and ItemID create it, SetBody gives it a text, Meeting
// puts it on the agenda of a dated protocol and Issue closes that protocol. Changes flattens a
// history step into lines a test can compare.
class ItemsAPI : public IssueAPI {
 protected:
  // The project is set after parsing, so a case writes only the fields it is about. The whole
  // answer is returned because some callers want the refusal.
  Answer NewItem(std::string_view extra) {
    json::Value body = Obj(extra);
    body.Set("projectId", project);
    return Call("POST", "/v1/items", Text(body));
  }
  // For tests that need an item to exist; a failed creation is reported but does not stop the
  // test, as a function with a return value cannot assert fatally.
  std::string ItemID(std::string_view extra) {
    Answer a = NewItem(extra);
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }
  // A protocol of the series on the date with the agenda given.
  std::string Meeting(const std::string& date, const std::string& items) {
    // Starts from the standard input of the series and replaces only the date and the agenda;
    // items has to be the text of a JSON array.
    json::Value body = Input(series);
    body.Set("issueDate", date);
    body.Set("items", Obj(items));
    return Created(body);
  }
  void Issue(const std::string& protocol) {
    Answer a = Call("POST", "/v1/protocols/" + protocol + "/issue");
    // A fatal assertion returns from this helper only, so the test is marked as failed but carries
    // on after the call.
    ASSERT_EQ(a.status, 200) << a.detail();
  }
  void SetBody(const std::string& item, const std::string& text) {
    // The text is pasted into the JSON as it is, so callers pass plain words without quotes or
    // backslashes. It becomes a single segment.
    Answer a = Call("PUT", "/v1/items/" + item + "/block",
                    R"({"block":{"kind":"text","text":[{"text":")" + text + R"("}]}})");
    ASSERT_EQ(a.status, 200) << a.detail();
  }
  // The changes of a history step as "field name before>after" lines; a
  // body as its segments "kind:text|...".
  static std::vector<std::string> Changes(const json::Value& step) {
    std::vector<std::string> out;
    const json::Value& changes = step.Get("changes");
    for (size_t i = 0; i < changes.size(); i++) {
      const json::Value& c = changes.At(i);
      std::string line = Str(c.Get("field"));
      // Only changes about a named responsible carry a name; a title or status line has just the
      // field and its values.
      if (c.Contains("name")) line += " " + Str(c.Get("name"));
      // A change with text holds a comparison of the body. Replacing "alt Text" by "neu Text"
      // reads "removed:alt|added:neu|same: Text", the blank belonging to the unchanged segment.
      if (c.Contains("text")) {
        line += " ";
        const json::Value& segs = c.Get("text");
        for (size_t j = 0; j < segs.size(); j++) {
          line += (j ? "|" : "") + Str(segs.At(j).Get("kind")) + ":" + Str(segs.At(j).Get("text"));
        }
      } else {
        // A missing side is written "-", so the "->" in the expected lines is that dash followed
        // by the separator: "title ->Fenster" means no title before, and "action>-" means nothing
        // after.
        line += " " + std::string(c.Get("before").string_or("-")) + ">" + std::string(c.Get("after").string_or("-"));
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(ItemsAPI, RegisterListsCreatesAndRefuses) {
  // Values the chain lets through, as the operation sees them: the project
  // first, then the meeting date.
  auto refusal = [&](std::optional<std::string> project_id, std::optional<std::string> date) {
    // The operation is called directly on the server object, without an HTTP request, so that it
    // has to refuse these values itself.
    apigen::ListItemsRequestObject req;
    req.Params.ProjectId = std::move(project_id);
    req.Params.MeetingDate = std::move(date);
    apigen::Reply r = server_->Operations.Items->ListItems(Context::Background(), req);
    // The cast yields null when the reply is not a problem, which is what "answered" stands for.
    auto* refused = dynamic_cast<apigen::ProblemResponse*>(r.response());
    return refused ? std::to_string(refused->problem.status) + " " + refused->problem.detail : "answered";
  };
  // Both values are wrong here and the project is the one reported. With a good project the same
  // date is refused for its leading blank.
  EXPECT_EQ(refusal("P-17", " 2025-05-02"), "400 projectId must be a valid UUID");
  EXPECT_EQ(refusal(project, " 2025-05-02"), "400 meetingDate must be a local date in YYYY-MM-DD form");
  EXPECT_EQ(refusal(project, "2025-05-02"), "answered");

  // An audience without members excludes every guest; the register still
  // lists and reads the item.
  const std::string closed = NewAudience(project, "gesperrt");
  Answer made = NewItem(R"({"title":"Fenster","audienceId":")" + closed + R"("})");
  ASSERT_EQ(made.status, 201) << made.detail();
  const json::Value& item = made.body;
  const std::string id = Str(item.Get("id"));
  // Numbering starts at "1" with the first item of the project.
  EXPECT_EQ(Str(item.Get("itemNo")), "1");
  EXPECT_FALSE(item.Get("rank").is_null());
  EXPECT_EQ(Str(item.Get("status")), "open");
  EXPECT_EQ(item.Get("entryCount").as_int64(), 0);
  EXPECT_EQ(Text(item.Get("responsibles")), "[]");
  for (const char* k : {"lastProtocolId", "lastMeetingDate", "lastSequenceNo", "dueDate", "dueMeetingDate",
                        "dueProtocolId", "entryProtocolId", "entryMeetingDate", "entrySequenceNo", "entryAudienceId",
                        "responsible", "block"}) {
    // The key has to be present and null; leaving it out of the answer would fail the check as
    // well.
    EXPECT_TRUE(item.Contains(k) && item.Get(k).is_null()) << k;
  }
  EXPECT_TRUE(item.Get("audit").Get("updatedById").is_null());

  Answer list = Call("GET", "/v1/items?projectId=" + project);
  ASSERT_EQ(list.status, 200) << list.detail();
  EXPECT_EQ(list.body.Get("limit").as_int64(), 50);
  EXPECT_EQ(list.body.Get("offset").as_int64(), 0);
  EXPECT_EQ(list.body.Get("total").as_int64(), 1);
  EXPECT_EQ(Str(list.body.Get("items").At(0).Get("id")), id);
  EXPECT_EQ(Call("GET", "/v1/items/" + id).status, 200);

  // Unknown references, including an origin series that names nothing.
  for (const std::string& extra :
       {R"({"audienceId":")" + ids::New() + R"("})", std::string(R"({"sectionRoleId":"trade:nope"})"),
        R"({"originSeriesId":")" + ids::New() + R"("})"}) {
    // Each body has one unknown reference and all three get the same text. The middle literal is
    // wrapped in std::string because the braces of the loop need elements of one type.
    EXPECT_EQ(NewItem(extra).brief(), "400 a referenced record does not exist") << extra;
  }

  // A missing item, and one deleted twice.
  const std::string missing = ids::New();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v1/items/" + missing},
           {"PATCH", "/v1/items/" + missing},
           {"DELETE", "/v1/items/" + missing},
           {"GET", "/v1/items/" + missing + "/entries"},
           {"GET", "/v1/items/" + missing + "/history"}}) {
    // PATCH is the only call here that sends a body, with a project and a title, so its 404 is
    // about the item.
    Answer a = Call(method, path, method == "PATCH" ? R"({"projectId":")" + project + R"(","title":"x"})" : "");
    EXPECT_EQ(a.brief(), "404 item not found") << method << " " << path;
    EXPECT_EQ(a.code(), "not_found");
  }
  // The first delete takes the item out of reach, so the second answers like an id that never
  // existed.
  EXPECT_EQ(Call("DELETE", "/v1/items/" + id).status, 204);
  EXPECT_EQ(Call("DELETE", "/v1/items/" + id).brief(), "404 item not found");
}

TEST_F(ItemsAPI, BodyThatNoLongerDecodesIsLeftOut) {
  const std::string id = ItemID(R"({"title":"Dach"})");
  SetBody(id, "Notiz");
  // The outer block is the item's body record, the inner one the content with its kind.
  EXPECT_EQ(Str(Call("GET", "/v1/items/" + id).body.Get("block").Get("block").Get("kind")), "text");
  // Still valid JSON, but text is now a string where SetBody sent a list of segments. The item
  // must stay readable with a null block, and the request must not fail over it.
  Exec("UPDATE document_block SET block = '{\"kind\":\"text\",\"text\":\"x\"}' WHERE item_id = '" + id + "'");
  Answer a = Call("GET", "/v1/items/" + id);
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_TRUE(a.body.Get("block").is_null());
}

TEST_F(ItemsAPI, UpdateSeesTheAudienceBeforeTheWrite) {
  const std::string a = NewAudience(project, "A"), b = NewAudience(project, "B");
  const std::string id = ItemID(R"({"title":"Fenster","audienceId":")" + a + R"("})");
  // Each call of the room hook: the audience before the write and the one
  // stored when the hook runs.
  std::vector<std::string> calls;
  // The hook is a member of the concrete API and not reachable through the operations interface,
  // hence the cast and the null check before it is used.
  auto* items = dynamic_cast<::daze::protocols::API*>(server_->Operations.Items);
  ASSERT_NE(items, nullptr);
  items->closeItemRoomsIfAudienceChanged = [&](const Context& ctx, const std::string& item,
                                               const ::daze::protocols::itemRoomState& before) {
    // The second half is read from the store while the hook runs. It shows the new audience only
    // if the write is already visible by then, while before must have been taken ahead of it.
    calls.push_back(before.AudienceID.value_or("-") + ">" + items->itemAudience(ctx, item).AudienceID.value_or("-"));
  };
  auto update = [&](const std::string& body) {
    // The caller passes the remaining fields without braces; the project is put in front of them.
    Answer r = Call("PATCH", "/v1/items/" + id, R"({"projectId":")" + project + R"(",)" + body + "}");
    EXPECT_EQ(r.status, 200) << r.detail();
    return r;
  };
  Answer moved = update(R"("title":"Fenster","audienceId":")" + b + R"(")");
  EXPECT_EQ(Str(moved.body.Get("audienceId")), b);
  // Only the title changes here, yet the hook is expected to run, with the same audience on both
  // sides. Whether anything changed is thus for the hook to decide.
  update(R"("title":"Fenster Nord","audienceId":")" + b + R"(")");
  EXPECT_EQ(calls, (std::vector<std::string>{a + ">" + b, b + ">" + b}));
  // A failed update reaches no hook.
  EXPECT_EQ(Call("PATCH", "/v1/items/" + id, R"({"projectId":")" + project + R"(","status":"bogus"})").status, 400);
  // Still the two calls from before: the unknown status is refused before the hook is reached.
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ItemsAPI, EntriesAreNumberedFromTheOldestMeeting) {
  // The test picks the id itself and creates no item beforehand; the agendas bring it in, and
  // sending it each time makes four entries of one item.
  const std::string id = ids::New();
  const std::string employee = staff;
  // The photo belongs to the employee's contact, so the entries have to find it through the
  // responsible's employeeId.
  Exec("UPDATE contact SET photo_sha = 'abc', photo_width = 10, photo_height = 12 WHERE id = "
       "(SELECT contact_id FROM employee WHERE id = '" + employee + "')");
  for (int day = 1; day <= 4; day++) {
    Meeting("2025-05-0" + std::to_string(day),
            R"([{"id":")" + id + R"(","title":"Fenster","status":"open","responsibles":[{"name":"Huber",)"
            R"("allPartners":false,"sortOrder":0,"employeeId":")" + employee + R"("}]}])");
  }
  Answer a = Call("GET", "/v1/items/" + id + "/entries");
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body.Get("total").as_int64(), 4);
  const json::Value& items = a.body.Get("items");
  ASSERT_EQ(items.size(), 4u);
  // Oldest first: the meeting of 2025-05-01 has "001" and that of 2025-05-04 has "004".
  EXPECT_EQ(Str(items.At(0).Get("entryNo")), "001");
  EXPECT_EQ(Str(items.At(3).Get("entryNo")), "004");
  EXPECT_EQ(Str(items.At(3).Get("meetingDate")), "2025-05-04");
  const json::Value& r = items.At(0).Get("responsibles").At(0);
  EXPECT_EQ(Str(r.Get("employeePhoto").Get("sha")), "abc");
  EXPECT_EQ(r.Get("employeePhoto").Get("width").as_int64(), 10);
  EXPECT_EQ(r.Get("employeePhoto").Get("height").as_int64(), 12);
  // The responsible names an employee and no company, so there is no company photo to show.
  EXPECT_TRUE(r.Get("companyPhoto").is_null());

  // A photo missing its height is none.
  Exec("UPDATE contact SET photo_height = NULL WHERE id = (SELECT contact_id FROM employee WHERE id = '" + employee +
       "')");
  // Hash and width are still stored, but without the height the whole photo is left out. The
  // entries were not written again, so the photo is looked up at reading time.
  a = Call("GET", "/v1/items/" + id + "/entries");
  EXPECT_TRUE(a.body.Get("items").At(0).Get("responsibles").At(0).Get("employeePhoto").is_null());
}

TEST_F(ItemsAPI, HistoryComparesFrozenAndLiveMeetingsNewestFirst) {
  const std::string bh = NewAudience(project, "BH");
  Exec("UPDATE protocol_audience SET name = 'Bauherr' WHERE id = '" + bh + "'");
  // Builds the expected label by the rule the history is held to: code, dash and name, or the name
  // alone when there is no code.
  const std::string trade = Scalar(
      "SELECT CASE WHEN coalesce(code, '') = '' THEN name ELSE code || ' \u2014 ' || name END FROM lookup_value "
      "WHERE id = 'trade:201'");

  // No meeting yet: no steps.
  const std::string id = ItemID(R"({"title":"Fenster","sectionRoleId":"trade:201","audienceId":")" + bh + R"("})");
  Answer none = Call("GET", "/v1/items/" + id + "/history");
  ASSERT_EQ(none.status, 200) << none.detail();
  EXPECT_EQ(Text(none.body.Get("steps")), "[]");

  // Fixes section, status and audience, so that the meetings differ only in the title and the
  // responsibles passed in.
  auto agenda = [&](const std::string& title, const std::string& responsibles) {
    return R"([{"id":")" + id + R"(","title":")" + title +
           R"(","status":"open","sectionRoleId":"trade:201","audienceId":")" + bh + R"(","responsibles":)" +
           responsibles + "}]";
  };
  // The body must be set before the first meeting is issued, as that is the text the issued
  // protocol keeps.
  SetBody(id, "alt Text");
  const std::string p1 =
      Meeting("2025-05-01", agenda("Fenster", R"([{"name":"Anna","allPartners":false,"sortOrder":0,"dueDate":"2025-06-01"}])"));
  Issue(p1);
  // Live from here on: a new title and body.
  const std::string p2 = Meeting("2025-05-08", agenda("Fenster", R"([{"name":"Anna Maier","allPartners":false,"sortOrder":0}])"));
  // Changes the item itself after the second meeting was held with the old title. Section and
  // audience are sent again with their old values, so only the title differs.
  Answer renamed = Call("PATCH", "/v1/items/" + id,
                        R"({"projectId":")" + project + R"(","title":"Fenster Nord","sectionRoleId":"trade:201",)"
                        R"("audienceId":")" + bh + R"("})");
  ASSERT_EQ(renamed.status, 200) << renamed.detail();
  SetBody(id, "neu Text");
  const std::string p3 = Meeting(
      "2025-05-15", agenda("Fenster Nord", R"([{"name":"Anna Maier","allPartners":false,"sortOrder":0,"dueDate":"2025-07-01"}])"));

  Answer h = Call("GET", "/v1/items/" + id + "/history");
  ASSERT_EQ(h.status, 200) << h.detail();
  const json::Value& steps = h.body.Get("steps");
  // Newest first, each step compared with the next older meeting. Steps 0 and 1 are both open and
  // read title and body from the live item, so between them only the deadline 2025-07-01 remains.
  // Step 1 against the issued step 2 shows the new title and body. Responsibles are matched by
  // name, which makes Anna becoming Anna Maier one arrival and one departure.
  ASSERT_EQ(steps.size(), 3u) << Text(h.body);
  EXPECT_EQ(Str(steps.At(0).Get("protocolId")), p3);
  EXPECT_EQ(Str(steps.At(1).Get("protocolId")), p2);
  EXPECT_EQ(Str(steps.At(2).Get("protocolId")), p1);
  EXPECT_EQ(steps.At(2).Get("issued").as_bool(), true);
  EXPECT_EQ(steps.At(1).Get("issued").as_bool(), false);
  EXPECT_EQ(Str(steps.At(2).Get("meetingDate")), "2025-05-01");
  EXPECT_EQ(Str(steps.At(2).Get("subject")), "Baubesprechung");

  // Two open meetings: only what the entries themselves hold differs.
  EXPECT_EQ(Changes(steps.At(0)), (std::vector<std::string>{"deadline Anna Maier ->2025-07-01"}));
  // Frozen against live; the renamed responsible leaves and arrives.
  EXPECT_EQ(Changes(steps.At(1)),
            (std::vector<std::string>{"title Fenster>Fenster Nord", "responsible Anna Maier ->action",
                                      "responsible Anna action>-", "body removed:alt|added:neu|same: Text"}));
  // The oldest against nothing.
  EXPECT_EQ(Changes(steps.At(2)),
            (std::vector<std::string>{"title ->Fenster", "status ->open", "trade ->" + trade,
                                      "audience ->BH \u2014 Bauherr", "responsible Anna ->action",
                                      "deadline Anna ->2025-06-01", "body added:alt Text"}));

  // A code without a name is the code alone.
  Exec("UPDATE protocol_audience SET name = '' WHERE id = '" + bh + "'");
  h = Call("GET", "/v1/items/" + id + "/history");
  // Index 3 is the audience line, after title, status and trade. It changes although this meeting
  // is issued, so the audience label follows the current name and is not frozen with the protocol.
  EXPECT_EQ(Changes(h.body.Get("steps").At(2))[3], "audience ->BH");

  // A viewer who sees none of the entries does not see the item.
  protocolstore::ItemService items(*pool_);
  // Asked of the service directly, with a viewer whose only audience is a new id that no entry
  // carries. The result is ErrNoRows, the same as for a missing row, and not an empty list of
  // steps.
  auto hidden = items.ItemHistory(Context::Background(), id, protocolvis::ViewerInAudiences({ids::New()}));
  ASSERT_FALSE(hidden.ok());
  EXPECT_TRUE(Is(hidden.error(), ErrNoRows)) << hidden.error().message();
}

}  // namespace
}  // namespace daze::frame::test
