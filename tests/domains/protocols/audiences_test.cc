// Protocol audiences over HTTP: the list order, creation and renaming with
// their refusals, deletes guarded by items, and the members of derived and
// custom audiences.
#include <algorithm>
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"

namespace daze::frame::test {
namespace {

std::string AudStr(const json::Value& v) { return std::string(v.string_or("<none>")); }

// SetUp leaves one employee, one project and one company. The helpers below then write rows by SQL
// where a test needs a state directly, and go over HTTP where the answer itself matters.
class AudiencesAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // A fatal failure inside the base SetUp only returns from that function, so it has to be asked
    // for here before the fixture goes on.
    if (HasFatalFailure()) return;
    staff = NewEmployee("Huber");
    // The calls below are made as this employee; CreateChecksAndWhatIsStored expects the same id
    // back as updatedById.
    actor = staff;
    Answer on = Call("PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"protocol":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    Answer p = Call("POST", "/v1/projects", R"({"name":"Schule","number":"P-1"})");
    ASSERT_EQ(p.status, 201) << p.detail();
    project = AudStr(p.body.Get("id"));
    Answer c = Call("POST", "/v1/companies", R"({"addressee":{"name":"Nordbau"}})");
    ASSERT_EQ(c.status, 201) << c.detail();
    company = AudStr(c.body.Get("id"));
  }

  // A participant of the project: an employee, or else the company.
  std::string NewParticipant(const std::optional<std::string>& employee, const std::string& role = "trade:000") {
    // The row is written by SQL, so no endpoint checks it. Exactly one of employee_id and
    // company_id is set, and the quotes belong to the conditional parts so that the other one
    // becomes an SQL null and not the text 'null'.
    const std::string id = ids::New();
    Exec(
        "INSERT INTO project_participant (id, project_id, role_id, employee_id, company_id, created_at, updated_at) "
        "VALUES ('" +
        id + "', '" + project + "', '" + role + "', " + (employee ? "'" + *employee + "'" : "null") + ", " +
        (employee ? "null" : "'" + company + "'") + ", now(), now())");
    return id;
  }
  // Meant for "all" and "internal", which each project has once without any test creating them.
  // With "custom" several rows could match.
  std::string AudienceOfKind(const std::string& kind) {
    return Scalar("SELECT id FROM protocol_audience WHERE project_id = '" + project + "' AND kind = '" + kind + "'");
  }
  std::string NewAudience(const std::string& body) {
    Answer a = Call("POST", "/v1/projects/" + project + "/audiences", body);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failure the test goes on with whatever id the body gave.
    EXPECT_EQ(a.status, 201) << body << " " << a.detail();
    return AudStr(a.body.Get("id"));
  }
  // The member ids of an audience joined by blanks, or the refusal.
  std::string Members(const std::string& audience) {
    // Folding list and refusal into one string lets a single comparison check either: ids on 200,
    // "" for an audience without members, otherwise something like "404 audience not found".
    Answer a = Call("GET", "/v1/protocol-audiences/" + audience + "/members");
    return a.status == 200 ? Joined(a.body.Get("participantIds")) : a.brief();
  }
  // Keeps the order of the answer, so comparing the result also checks the order in which the
  // server lists the ids. A value that is no array gives "" just as an empty array does.
  static std::string Joined(const json::Value& list) {
    std::string out;
    if (const json::Array* ids = list.as_array()) {
      for (const json::Value& v : *ids) out += (out.empty() ? "" : " ") + AudStr(v);
    }
    return out;
  }
  // Builds the expected side in the same blank-separated form as Joined, in ascending id order. A
  // match therefore also requires the server to answer ascending by id, however the test happened
  // to create the participants. The vector is taken by value, so sorting leaves the caller's list
  // alone.
  static std::string Sorted(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : " ") + id;
    return out;
  }
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }

  std::string staff, project, company;
};

TEST_F(AudiencesAPI, ListOrderAndTotal) {
  // Created in the order z, b, a so that creation order cannot pass for the right one. Sort order
  // 0 puts z first, and the tie at 5 is settled by code, a before b.
  NewAudience(R"({"code":"z","name":"Z","sortOrder":0})");
  NewAudience(R"({"code":"b","name":"B","sortOrder":5})");
  NewAudience(R"({"code":"a","name":"A","sortOrder":5})");
  // The standard ones come first whatever their sort orders.
  Exec("UPDATE protocol_audience SET sort_order = 9 WHERE project_id = '" + project + "' AND kind <> 'custom'");
  // Gives the codes of the page, then "/total limit offset", or the refusal if the call failed.
  // The three numbers are those the server reports back, not those sent in the query.
  auto codes = [&](const std::string& query) {
    Answer a = Call("GET", "/v1/projects/" + project + "/audiences" + query);
    if (a.status != 200) return a.brief();
    std::string out;
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& v : *items) out += AudStr(v.Get("code")) + " ";
    }
    return out + "/" + std::string(a.body.Get("total").number_text()) + " " +
           std::string(a.body.Get("limit").number_text()) + " " + std::string(a.body.Get("offset").number_text());
  };
  // Two standard audiences plus three custom ones make the total of 5; without a query the page is
  // 50 rows from offset 0.
  EXPECT_EQ(codes(""), "alle intern z a b /5 50 0");
  // The total counts the whole list and not the page: two rows from offset 1 are intern and z,
  // still out of 5. The next call starts at the last row and gets only b.
  EXPECT_EQ(codes("?limit=2&offset=1"), "intern z /5 2 1");
  EXPECT_EQ(codes("?limit=2&offset=4"), "b /5 2 4");
  EXPECT_EQ(Call("GET", "/v1/projects/" + ids::New() + "/audiences").brief(), "404 project not found");
}

TEST_F(AudiencesAPI, CreateChecksAndWhatIsStored) {
  const std::string p1 = NewParticipant(staff);
  const std::string audiences = "SELECT count(*) FROM protocol_audience";
  const std::string members = "SELECT count(*) FROM protocol_audience_member";
  // The cases share one project and run in order. The duplicate "bh" near the end is refused only
  // because the first case stored " bh " trimmed to "bh", while "alle" collides with a standard
  // audience.
  struct Case {
    // The wanted texts also fix the order of the checks. Kind "internal" with a blank code and
    // name gets the 409 and not a 400, so the kind is judged first; with both fields blank the
    // code is reported before the name. A tab counts as blank too.
    std::string body, want;
    // Naming p1 twice adds one member row, not two. The case with an unknown participant adds no
    // audience either, so the audience and its members are stored together or not at all.
    int audiences, members;  // rows added
  } cases[] = {
      {R"({"code":" bh ","name":" Bauherr "})", "201", 1, 0},
      {R"({"code":"leer","name":"Leer","participantIds":[]})", "201", 1, 0},
      {R"({"code":"eins","name":"Eins","participantIds":[")" + p1 + R"(",")" + p1 + R"("]})", "201", 1, 1},
      {R"({"kind":"internal","code":" ","name":" "})", "409 operation conflicts with current state", 0, 0},
      {R"({"kind":"all","code":"x","name":"X"})", "409 operation conflicts with current state", 0, 0},
      {R"({"code":"  ","name":"  "})", "400 validation failed: code is required", 0, 0},
      {R"({"code":"x","name":"\t"})", "400 validation failed: name is required", 0, 0},
      {R"({"code":"bh","name":"Doppelt"})", "409 unique constraint violated", 0, 0},
      {R"({"code":"alle","name":"Doppelt"})", "409 unique constraint violated", 0, 0},
      {R"({"code":"neu","name":"Neu","participantIds":[")" + ids::New() + R"("]})",
       "400 a referenced record does not exist", 0, 0},
  };
  for (const Case& c : cases) {
    // Both counts run over the whole table, so only the difference to the state just before the
    // call says anything about this case.
    const int a0 = Count(audiences), m0 = Count(members);
    EXPECT_EQ(Call("POST", "/v1/projects/" + project + "/audiences", c.body).brief(), c.want) << c.body;
    EXPECT_EQ(Count(audiences) - a0, c.audiences) << c.body;
    EXPECT_EQ(Count(members) - m0, c.members) << c.body;
  }
  Answer bh = Call("GET", "/v1/protocol-audiences/" + Scalar("SELECT id FROM protocol_audience WHERE code = 'bh'"));
  ASSERT_EQ(bh.status, 200) << bh.detail();
  EXPECT_EQ(AudStr(bh.body.Get("kind")), "custom");
  EXPECT_EQ(AudStr(bh.body.Get("name")), "Bauherr");
  // The body named neither a kind nor a sort order; the kind defaults to custom and the sort order
  // to 0.
  EXPECT_EQ(bh.body.Get("sortOrder").number_text(), "0");
  EXPECT_EQ(AudStr(bh.body.Get("projectId")), project);
  EXPECT_EQ(AudStr(bh.body.Get("audit").Get("updatedById")), staff);
  // A kind outside the three is refused before anything is read.
  EXPECT_EQ(Call("POST", "/v1/projects/" + project + "/audiences", R"({"kind":"team","code":"t","name":"T"})").status,
            400);
  EXPECT_EQ(Call("POST", "/v1/projects/" + ids::New() + "/audiences", R"({"code":"x","name":"X"})").brief(),
            "404 project not found");
  EXPECT_EQ(Call("GET", "/v1/protocol-audiences/" + ids::New()).brief(), "404 audience not found");
}

TEST_F(AudiencesAPI, UpdateRenamesAndKeepsTheKind) {
  // A standard audience may change its code and name; here "alle" becomes "jeder" and the kind
  // stays "all".
  const std::string all = AudienceOfKind("all");
  Answer renamed = Call("PUT", "/v1/protocol-audiences/" + all, R"({"code":"jeder","name":" Alle "})");
  ASSERT_EQ(renamed.status, 200) << renamed.detail();
  EXPECT_EQ(AudStr(renamed.body.Get("name")), "Alle");
  EXPECT_EQ(AudStr(renamed.body.Get("kind")), "all");

  // Members of a derived audience are refused and the rename with them.
  for (const char* list : {"[]", "null"}) {
    // An empty list still counts as giving members and is refused, while null counts as giving
    // none. The order matters: "[]" runs first and must leave the name at "Alle", after which the
    // "null" round really renames it to "Neu".
    Answer a = Call("PUT", "/v1/protocol-audiences/" + all,
                    std::string(R"({"code":"jeder","name":"Neu","participantIds":)") + list + "}");
    if (std::string(list) == "null") {
      EXPECT_EQ(a.brief(), "200");
    } else {
      EXPECT_EQ(a.brief(),
                R"(400 validation failed: the "all" audience derives its members from the project's participants)");
      EXPECT_EQ(Scalar("SELECT name FROM protocol_audience WHERE id = '" + all + "'"), "Alle");
    }
  }

  const std::string p1 = NewParticipant(staff);
  const std::string custom = NewAudience(R"({"code":"c","name":"C","sortOrder":4,"participantIds":[")" + p1 + R"("]})");
  // Leaves out sortOrder and sends another kind: the stored 4 survives, and the kind in the body
  // is ignored without a refusal.
  Answer kept = Call("PUT", "/v1/protocol-audiences/" + custom, R"({"kind":"internal","code":"c2","name":"C2"})");
  ASSERT_EQ(kept.status, 200) << kept.detail();
  EXPECT_EQ(kept.body.Get("sortOrder").number_text(), "4");
  EXPECT_EQ(AudStr(kept.body.Get("kind")), "custom");
  EXPECT_EQ(Members(custom), p1);  // no list: the members stay
  // Unlike the missing list above, an empty one is a replacement and removes p1.
  Answer emptied = Call("PUT", "/v1/protocol-audiences/" + custom, R"({"code":"c2","name":"C2","participantIds":[]})");
  EXPECT_EQ(emptied.status, 200);
  EXPECT_EQ(Members(custom), "");
  // "intern" is the code of the project's internal audience, so renaming meets the same unique
  // constraint as creating.
  EXPECT_EQ(Call("PUT", "/v1/protocol-audiences/" + custom, R"({"code":"intern","name":"X"})").brief(),
            "409 unique constraint violated");
  EXPECT_EQ(Call("PUT", "/v1/protocol-audiences/" + custom, R"({"code":" ","name":"X"})").brief(),
            "400 validation failed: code is required");
  EXPECT_EQ(Call("PUT", "/v1/protocol-audiences/" + ids::New(), R"({"code":"x","name":"X"})").brief(),
            "404 audience not found");
}

TEST_F(AudiencesAPI, DeleteOnlyCustomAudiencesNoItemNames) {
  // A standard audience is refused for its kind alone; no item names it at this point.
  EXPECT_EQ(Call("DELETE", "/v1/protocol-audiences/" + AudienceOfKind("internal")).brief(),
            "409 operation conflicts with current state");
  const std::string custom = NewAudience(R"({"code":"c","name":"C"})");
  const std::string item = ids::New();
  // Written by SQL with only the columns the guard needs: an item that names the custom audience.
  Exec("INSERT INTO protocol_item (id, project_id, audience_id, created_at, updated_at) VALUES ('" + item + "', '" +
       project + "', '" + custom + "', now(), now())");
  EXPECT_EQ(Call("DELETE", "/v1/protocol-audiences/" + custom).brief(),
            "409 audience is still used by an item or an entry");
  // Moving the item to another audience lifts the guard, so the same delete now answers 204 and a
  // repeat finds nothing.
  Exec("UPDATE protocol_item SET audience_id = '" + AudienceOfKind("all") + "' WHERE id = '" + item + "'");
  EXPECT_EQ(Call("DELETE", "/v1/protocol-audiences/" + custom).brief(), "204");
  EXPECT_EQ(Call("DELETE", "/v1/protocol-audiences/" + custom).brief(), "404 audience not found");
  // The two left are the standard audiences.
  EXPECT_EQ(Count("SELECT count(*) FROM protocol_audience WHERE project_id = '" + project + "'"), 2);
}

TEST_F(AudiencesAPI, MembersByKind) {
  const std::string colleague = NewEmployee("Berger");
  const std::string mine = NewParticipant(staff);
  const std::string theirs = NewParticipant(colleague);
  const std::string firm = NewParticipant(std::nullopt);
  // A second participation of the same colleague, under another role, that is deleted at once. It
  // must not appear in any list, while the colleague's first one still does.
  const std::string gone = NewParticipant(colleague, "trade:201");
  Exec("UPDATE project_participant SET deleted_at = now() WHERE id = '" + gone + "'");

  // "all" takes every participant that is not deleted, the company included; "internal" takes only
  // those that are employees.
  EXPECT_EQ(Members(AudienceOfKind("all")), Sorted({mine, theirs, firm}));
  EXPECT_EQ(Members(AudienceOfKind("internal")), Sorted({mine, theirs}));

  const std::string custom = NewAudience(R"({"code":"c","name":"C"})");
  const std::string path = "/v1/protocol-audiences/" + custom + "/members";
  // The deleted participant is accepted in the list, since its row still exists, but the answer
  // leaves it out: three ids sent, two returned. They are sent unsorted and come back ascending.
  Answer replaced = Call("PUT", path, R"({"participantIds":[")" + firm + R"(",")" + mine + R"(",")" + gone + R"("]})");
  ASSERT_EQ(replaced.status, 200) << replaced.detail();
  EXPECT_EQ(AudStr(replaced.body.Get("kind")), "custom");
  EXPECT_EQ(AudStr(replaced.body.Get("audienceId")), custom);
  EXPECT_EQ(Joined(replaced.body.Get("participantIds")), Sorted({firm, mine}));

  // A participant deleted later stays stored but is no longer listed.
  Exec("UPDATE project_participant SET deleted_at = now() WHERE id = '" + firm + "'");
  EXPECT_EQ(Members(custom), mine);
  // Three stored rows against one listed: deletion is filtered when the members are read and does
  // not touch the membership.
  EXPECT_EQ(Count("SELECT count(*) FROM protocol_audience_member WHERE audience_id = '" + custom + "'"), 3);

  // A refused replacement changes nothing.
  EXPECT_EQ(Call("PUT", path, R"({"participantIds":[")" + ids::New() + R"("]})").brief(),
            "400 a referenced record does not exist");
  // Still the three old rows, so a replacement that fails on an unknown id does not lose the
  // members it was to replace.
  EXPECT_EQ(Count("SELECT count(*) FROM protocol_audience_member WHERE audience_id = '" + custom + "'"), 3);
  // Even an empty list is refused for a derived audience, as in the update of the audience itself.
  EXPECT_EQ(Call("PUT", "/v1/protocol-audiences/" + AudienceOfKind("internal") + "/members", R"({"participantIds":[]})")
                .brief(),
            R"(400 validation failed: the "internal" audience derives its members from the project's participants)");
  EXPECT_EQ(Call("PUT", "/v1/protocol-audiences/" + ids::New() + "/members", R"({"participantIds":[]})").brief(),
            "404 audience not found");
  EXPECT_EQ(Members(ids::New()), "404 audience not found");
}

}  // namespace
}  // namespace daze::frame::test
