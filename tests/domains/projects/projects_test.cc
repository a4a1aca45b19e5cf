// Projects and sub-projects over HTTP: numbers from the "project" range, the
// claims that guard single fields, full updates, client and owner snapshots,
// deletes with their reference guards, lists, and sub-project numbers.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../frame/api.h"
#include "api/apigen/parts/sub_projects.h"
#include "base/ids/ids.h"
#include "frame/helpers.h"

namespace daze::frame::test {
namespace {

std::string ProjectStr(const json::Value& v) { return std::string(v.string_or("<none>")); }

// Sorted keys make the text independent of the order in which the server writes members, so whole
// objects can be compared with a literal. A value that cannot be encoded gives an empty string,
// which matches none of the expected texts.
std::string ProjectEncoded(const json::Value& v) {
  auto s = json::Encode(v, {.order = json::Order::kSorted});
  return s.ok() ? *s : "";
}

using Headers = std::initializer_list<std::pair<std::string, std::string>>;

// 2026-03-15T10:00:00Z: the numbers of the year rule read "2026-…".
SysTime FixedNow() { return SysTime(std::chrono::seconds(1773568800)); }

class ProjectsAPI : public APITest {
 protected:
  // The order matters: the clock is fixed before a project can draw a number, and the actor is set
  // last because its employee row must exist first.
  void SetUp() override {
    APITest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so this one has to stop
    // by itself before it calls a server that may not be up.
    if (HasFatalFailure()) return;
    SetClock(FixedNow);
    // Sent before the actor is replaced by the new employee, so this call still runs under the
    // actor the base fixture left.
    Answer on = Call("PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"protocol":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    manager = NewEmployee("Ing.", "Maria", "Huber");
    actor = manager;
  }
  // GoogleTest runs this after a failed test or a failed SetUp too, so the fixed clock is taken
  // back in those cases as well.
  void TearDown() override { SetClock(nullptr); }

  // Returns the employee's id, not the contact's. The person's name lives in the contact row,
  // which is written first because the employee row points to it.
  std::string NewEmployee(const std::string& title, const std::string& first, const std::string& last) {
    const std::string person = ids::New(), employee = ids::New();
    Exec("INSERT INTO contact (id, title, first_name, last_name, created_at, updated_at) VALUES ('" + person + "', '" +
         title + "', '" + first + "', '" + last + "', now(), now())");
    Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + employee + "', '" + person +
         "', now(), now())");
    return employee;
  }
  // A project created by the administrator; its id.
  std::string NewProject(const std::string& body) {
    Answer a = Call("POST", "/v1/projects", body);
    EXPECT_EQ(a.status, 201) << body << " " << a.detail();
    return ProjectStr(a.body.Get("id"));
  }
  std::string NewCompany(const std::string& body) {
    Answer a = Call("POST", "/v1/companies", body);
    EXPECT_EQ(a.status, 201) << body << " " << a.detail();
    return ProjectStr(a.body.Get("id"));
  }
  // The number goes into the body as bare digits, so the whole int64 range arrives exactly,
  // INT64_MIN and INT64_MAX included.
  std::string NewSubProject(const std::string& project, int64_t no) {
    Answer a =
        Call("POST", "/v1/sub-projects", R"({"projectId":")" + project + R"(","subNo":)" + std::to_string(no) + "}");
    EXPECT_EQ(a.status, 201) << a.detail();
    return ProjectStr(a.body.Get("id"));
  }
  std::string NextNumber() { return ProjectStr(Call("GET", "/v1/projects/next-number").body.Get("value")); }
  int Count(const std::string& sql) { return std::stoi(Scalar(sql)); }
  // The status, else the named member of the answer.
  std::string Member(const Answer& a, std::string_view member) {
    // Encoding keeps the JSON form: a sum of 5000 reads "5000", a null reads "null", and a string
    // would carry its quotes. An error answer yields its brief text instead, so one comparison
    // covers both outcomes.
    return a.status >= 400 ? a.brief() : ProjectEncoded(a.body.Get(member));
  }

  // Plays two parts: the actor recorded as editor by the calls, and the employee some tests assign
  // as a project's manager.
  std::string manager;
};

// Follows the counter through one run: two automatic creates take 0001 and 0002, then 0003 is
// entered by hand. The range does not know about the manual number, so its next proposal collides
// with it.
TEST_F(ProjectsAPI, NumbersComeFromTheRangeAndAFailedCreateConsumesNone) {
  Answer first = Call("POST", "/v1/projects", R"({"name":"Erster"})");
  ASSERT_EQ(first.status, 201) << first.detail();
  EXPECT_EQ(ProjectStr(first.body.Get("number")), "2026-0001");
  const std::string id = ProjectStr(first.body.Get("id"));
  // The two standard audiences come with the project, without an editor.
  EXPECT_EQ(Scalar("SELECT string_agg(concat_ws(' ', kind, code, name, sort_order, updated_by_id), '|' ORDER BY "
                   "sort_order) FROM protocol_audience WHERE project_id = '" +
                   id + "'"),
            "all alle Alle Projektbeteiligten 0|internal intern Intern 1");

  // The preview writes nothing: twice the same, then the create takes it.
  EXPECT_EQ(NextNumber(), "2026-0002");
  // A preview that advanced the range would answer 2026-0003 here.
  EXPECT_EQ(NextNumber(), "2026-0002");
  EXPECT_EQ(ProjectStr(Call("POST", "/v1/projects", R"({"name":"Zweiter"})").body.Get("number")), "2026-0002");

  // A number held by a live project is refused, chosen or allocated; the
  // refused allocation leaves the range where it was.
  EXPECT_EQ(Call("POST", "/v1/projects", R"({"name":"X","number":" 2026-0001 "})").brief(),
            "409 project number already exists");
  // Takes the number the range would hand out next, which sets up the collision below.
  NewProject(R"({"name":"Von Hand","number":"2026-0003"})");
  const int projects = Count("SELECT count(*) FROM project");
  const int audiences = Count("SELECT count(*) FROM protocol_audience");
  // Two attempts are needed for the proof: had the first refused create used up 0003, the second
  // would have got 2026-0004 and succeeded.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Call("POST", "/v1/projects", R"({"name":"Automatisch"})").brief(), "409 project number already exists");
  }
  EXPECT_EQ(NextNumber(), "2026-0003");
  // The counts were taken after the manual create, so equality shows that the refused creates left
  // neither a project nor its audiences behind.
  EXPECT_EQ(Count("SELECT count(*) FROM project"), projects);
  EXPECT_EQ(Count("SELECT count(*) FROM protocol_audience"), audiences);

  // A deleted project's number is free again.
  ASSERT_EQ(Call("DELETE", "/v1/projects/" + id).status, 204);
  Answer again = Call("POST", "/v1/projects", R"({"name":"Nachfolger","number":"2026-0001"})");
  EXPECT_EQ(again.brief(), "201");
  // The number moves to a new row; the deleted project is not brought back under its old id.
  EXPECT_NE(ProjectStr(again.body.Get("id")), id);
}

TEST_F(ProjectsAPI, ABrokenOfficeRuleShowsInThePreviewAndFailsTheCreate) {
  // The stored script breaks off inside a parenthesis, so it cannot be parsed at all. It goes in
  // by SQL, and takes the place of the rule that gives the "2026-…" numbers elsewhere.
  Exec("INSERT INTO number_range (id, kind, script, state, tests, created_at, updated_at) VALUES ('" + ids::New() +
       "', 'project', 'return (;', '{}', '[]', now(), now())");
  Answer preview = Call("GET", "/v1/projects/next-number");
  // A broken script is a normal answer for the preview: status 200, a null value and the reason
  // under "error". Only a create that needs the number fails.
  ASSERT_EQ(preview.status, 200);
  EXPECT_TRUE(preview.body.Get("value").is_null());
  const json::Value& err = preview.body.Get("error");
  EXPECT_EQ(ProjectStr(err.Get("kind")), "syntax");
  EXPECT_EQ(ProjectStr(err.Get("message")), "The script has a syntax error.");
  // A missing line counts as 0 and fails the check, so the error has to carry a real position.
  EXPECT_GT(err.Get("line").as_int64().value_or(0), 0);

  EXPECT_EQ(Call("POST", "/v1/projects", R"({"name":"Ohne Nummer"})").status, 500);
  // A number given in the body does not need the script, so projects can still be created while
  // the rule is broken.
  EXPECT_EQ(Call("POST", "/v1/projects", R"({"name":"Mit Nummer","number":"P-1"})").status, 201);
  // The one row is P-1; the create that ended in 500 stored nothing.
  EXPECT_EQ(Count("SELECT count(*) FROM project"), 1);
}

// The claims travel in a header, so one caller can play different roles. The last case shows that
// projects:read with settings:write is enough to create a project with a chosen number:
// projects:write is asked for when a manager is assigned, not for the create as such.
TEST_F(ProjectsAPI, FieldClaimsOnCreate) {
  // Both fragments begin with a comma, so they can be appended behind the name in any combination
  // before the closing brace.
  const std::string sum = R"(,"contractSumCents":100)";
  const std::string mgr = R"(,"managerId":")" + manager + R"(")";
  struct Case {
    std::string claims, body, want;
  } cases[] = {
      // The form of the number is checked before any claim.
      {"projects:read", R"({"name":"A","number":"  "})", "400 number is required"},
      {"projects:read", R"({"name":"  "})", "400 name is required"},
      {"projects:read", R"({"name":"A","number":"2026-0001"})",
       "403 choosing a project number needs settings:write; leave it out and the next one is allocated"},
      {"projects:read,finance:write", R"({"name":"A")" + mgr + "}",
       "403 assigning a project manager needs projects:write"},
      {"projects:write", R"({"name":"A")" + sum + "}", "403 setting the contract sum needs finance:write"},
      {"projects:write,finance:write", R"({"name":"A")" + mgr + sum + "}", "201"},
      {"projects:read,settings:write", R"({"name":"A","number":"H-1"})", "201"},
  };
  for (const Case& c : cases) {
    // The brief text holds the status and, for a refusal, its message, so a case fails when the
    // right status comes for the wrong reason.
    EXPECT_EQ(Call("POST", "/v1/projects", c.body, {{"X-Nuv-Claims-View", c.claims}}).brief(), c.want)
        << c.claims << " " << c.body;
  }
  // Two of the seven cases end in 201; the five refused ones must not leave a row.
  EXPECT_EQ(Count("SELECT count(*) FROM project"), 2);
}

TEST_F(ProjectsAPI, FieldClaimsOnUpdateAndTheHiddenContractSum) {
  // Created without the claims header, so number, sum and manager can be set together in one call.
  const std::string id =
      NewProject(R"({"name":"A","number":"P-1","contractSumCents":5000,"managerId":")" + manager + R"("})");
  const std::string path = "/v1/projects/" + id;
  // Can read projects and finances but holds no write claim. Its updates of the name still succeed
  // below, so the claims guard single fields, not the update as a whole.
  const Headers reader = {{"X-Nuv-Claims-View", "projects:read,finance:read"}};

  // The stored number passes without settings:write; another does not.
  EXPECT_EQ(Call("PUT", path, R"({"name":"B","number":" P-1 "})", reader).brief(), "200");
  // The stored number is P-1, compared after trimming. " P-1 " is therefore no change, while P-2
  // is one and needs the claim.
  EXPECT_EQ(Call("PUT", path, R"({"name":"B","number":"P-2"})", reader).brief(),
            "403 changing a project number needs settings:write");
  // Existence is checked before the claim: the same forbidden change on an unknown id gives 404,
  // not 403.
  EXPECT_EQ(Call("PUT", "/v1/projects/" + ids::New(), R"({"name":"B","number":"P-2"})", reader).brief(),
            "404 project not found");

  // Without the claims the manager and the sum stay; with them an update
  // without the members clears them.
  Answer kept = Call("PUT", path, R"({"name":"C","managerId":null})", reader);
  ASSERT_EQ(kept.status, 200) << kept.detail();
  // The explicit null for the manager is ignored without an error, because this caller may not
  // assign one.
  EXPECT_EQ(ProjectStr(kept.body.Get("managerId")), manager);
  EXPECT_EQ(ProjectEncoded(kept.body.Get("manager")),
            R"({"firstName":"Maria","id":")" + manager + R"(","lastName":"Huber","middleName":null,"title":"Ing."})");
  EXPECT_EQ(ProjectEncoded(kept.body.Get("contractSumCents")), "5000");
  // The body had no number, and leaving it out keeps the stored one, unlike other members of a
  // full update.
  EXPECT_EQ(ProjectStr(kept.body.Get("number")), "P-1");

  // Without finance:read the sum is null in every answer.
  const Headers no_finance = {{"X-Nuv-Claims-View", "projects:write"}};
  EXPECT_EQ(Member(Call("GET", path, "", no_finance), "contractSumCents"), "null");
  // The list builds its own answer, so the sum has to be hidden there as well as in the single
  // read.
  EXPECT_EQ(ProjectEncoded(Call("GET", "/v1/projects", "", no_finance).body.Get("items").At(0).Get("contractSumCents")),
            "null");
  EXPECT_EQ(Member(Call("PUT", path, R"({"name":"D"})", no_finance), "contractSumCents"), "null");
  // Looks at the column itself, because a null in the answer could mean either hidden or cleared.
  // The update by a caller who cannot see the sum must leave 5000 in place.
  EXPECT_EQ(Scalar("SELECT contract_sum_cents FROM project WHERE id = '" + id + "'"), "5000");
  EXPECT_EQ(Member(Call("GET", path), "contractSumCents"), "5000");

  Answer cleared = Call("PUT", path, R"({"name":"E"})");
  ASSERT_EQ(cleared.status, 200) << cleared.detail();
  for (const char* m : {"managerId", "manager", "contractSumCents"}) EXPECT_TRUE(cleared.body.Get(m).is_null()) << m;
  // This is the acting employee, recorded by the audit. The managerId field, which held the same
  // id at first, is null by now.
  EXPECT_EQ(ProjectStr(cleared.body.Get("audit").Get("updatedById")), manager);
}

// Fills the optional members, then updates with a name only. What the body leaves out is cleared
// rather than kept.
TEST_F(ProjectsAPI, AFullUpdateReplacesTheWholeProject) {
  // The group may already exist in the database, so a conflict is accepted here; the status values
  // below must be new.
  Exec("INSERT INTO lookup_group (code, name) VALUES ('project_status', 'Status') ON CONFLICT DO NOTHING");
  Exec(
      "INSERT INTO lookup_value (id, group_code, name, is_open) VALUES ('st:run', 'project_status', 'Laufend', true), "
      "('st:done', 'project_status', 'Abgeschlossen', false)");
  const std::string company = NewCompany(R"({"addressee":{"name":"Bauherr AG"}})");
  const std::string full = R"({"name":"Voll","statusId":"st:done","notes":"n",
    "siteAddress":{"street":"Hauptplatz 1","city":"Linz"},"client":{"companyId":")" +
                           company + R"("},"owner":{"companyId":")" + company + R"("}})";
  const std::string id = NewProject(full);
  Answer before = Call("GET", "/v1/projects/" + id);
  EXPECT_EQ(ProjectStr(before.body.Get("statusName")), "Abgeschlossen");
  // Derived from the status: st:done has is_open = false, so the project counts as closed.
  EXPECT_EQ(ProjectEncoded(before.body.Get("open")), "false");
  EXPECT_EQ(ProjectEncoded(before.body.Get("siteAddress")),
            R"({"city":"Linz","country":null,"line1":null,"line2":null,"postalCode":null,"street":"Hauptplatz 1"})");

  Answer after = Call("PUT", "/v1/projects/" + id, R"({"name":"Leer"})");
  ASSERT_EQ(after.status, 200) << after.detail();
  for (const char* m : {"statusId", "notes", "siteAddress", "client", "owner"}) {
    EXPECT_TRUE(after.body.Get(m).is_null()) << m;
  }
  // The member is left out altogether without a status, whereas statusId is present as null. A
  // client must handle both forms.
  EXPECT_FALSE(after.body.Contains("statusName"));
  // A project without a status counts as open, so clearing st:done opens it again.
  EXPECT_EQ(ProjectEncoded(after.body.Get("open")), "true");
  // The answer to an update must equal a fresh read member by member, so a client can use it
  // without a second request.
  EXPECT_EQ(ProjectEncoded(Call("GET", "/v1/projects/" + id).body), ProjectEncoded(after.body));

  struct Case {
    std::string body, want;
  } refused[] = {
      {R"({"name":"X","client":{"addressee":{"name":"Y"}}})",
       "400 client.addressee is read-only; use client.companyId"},
      {R"({"name":"X","owner":{"companyId":")" + company + R"(","contactId":")" + ids::New() + R"("}})",
       "400 an owner is either a company or a contact, not both"},
      {R"({"name":"X","owner":{"addressee":{}}})",
       "400 owner.addressee is read-only; use owner.companyId or owner.contactId"},
      {R"({"name":"X","statusId":"st:none"})", "409 project references a missing related record"},
  };
  for (const Case& c : refused) EXPECT_EQ(Call("PUT", "/v1/projects/" + id, c.body).brief(), c.want) << c.body;
  // The refused bodies were named "X", so the old name shows that none of them was written even in
  // part.
  EXPECT_EQ(ProjectStr(Call("GET", "/v1/projects/" + id).body.Get("name")), "Leer");
}

// A project stores a copy of its client's and owner's address data. The test compares that copy
// with the company before and after a change, then goes through contacts without a name, companies
// without an address and empty parties.
TEST_F(ProjectsAPI, ClientAndOwnerSnapshots) {
  const std::string company = NewCompany(R"({"addressee":{"name":"Nordbau","legalName":"Nordbau GmbH",
    "attention":"Buchhaltung","vatId":"ATU1","endpointId":"e-1","address":{"street":"Ring 2","city":"Wien"}}})");
  const std::string bare = NewCompany(R"({"addressee":{"name":"Ohne Adresse"}})");
  // The blanks around the title and the last name must be gone from the attention line below,
  // which reads "Dr. Eva Berger".
  Answer contact = Call("POST", "/v1/contacts",
                        R"({"companyId":")" + company + R"(","title":" Dr. ","firstName":"Eva","lastName":"Berger "})");
  ASSERT_EQ(contact.status, 201) << contact.detail();
  const std::string eva = ProjectStr(contact.body.Get("id"));
  const std::string nameless = ids::New();
  // Name parts are null or a blank, so putting them together and trimming leaves nothing to show.
  Exec("INSERT INTO contact (id, company_id, title, first_name, last_name, created_at, updated_at) VALUES ('" +
       nameless + "', '" + company + "', ' ', null, ' ', now(), now())");

  const std::string body =
      R"({"name":"Schule","client":{"companyId":")" + company + R"("},"owner":{"contactId":")" + eva + R"("}})";
  const std::string id = NewProject(body);
  const std::string path = "/v1/projects/" + id;
  Answer a = Call("GET", path);
  // The company was sent with endpointId "e-1" but no endpointScheme, and the snapshot carries
  // null for both.
  EXPECT_EQ(ProjectEncoded(a.body.Get("client")),
            R"({"addressee":{"address":{"city":"Wien","country":null,"line1":null,"line2":null,"postalCode":null,)"
            R"("street":"Ring 2"},"attention":"Buchhaltung","buildingObject":null,"department":null,)"
            R"("endpointId":null,"endpointScheme":null,"legalName":"Nordbau GmbH","name":"Nordbau","salutation":null,)"
            R"("vatId":"ATU1"},"companyId":")" +
                company + R"("})");
  EXPECT_TRUE(a.body.Get("owner").Get("companyId").is_null());
  EXPECT_EQ(ProjectStr(a.body.Get("owner").Get("contactId")), eva);
  // An owner given by contact takes its name from the contact's company, and the contact's own
  // name replaces the company's attention "Buchhaltung". The companyId stays null all the same,
  // since the owner was chosen by contact.
  EXPECT_EQ(ProjectStr(a.body.Get("owner").Get("addressee").Get("name")), "Nordbau");
  EXPECT_EQ(ProjectStr(a.body.Get("owner").Get("addressee").Get("attention")), "Dr. Eva Berger");

  // The snapshot stays until the project is saved again.
  ASSERT_EQ(
      Call("PUT", "/v1/companies/" + company, R"({"addressee":{"name":"Nordbau Neu","attention":"Einkauf"}})").status,
      200);
  EXPECT_EQ(ProjectStr(Call("GET", path).body.Get("client").Get("addressee").Get("name")), "Nordbau");
  // The body is the one used for the create. Saving without any change is what copies the
  // company's current data into the project.
  Answer saved = Call("PUT", path, body);
  EXPECT_EQ(ProjectStr(saved.body.Get("client").Get("addressee").Get("name")), "Nordbau Neu");
  // The search text is rewritten with the save: number, project name, then the parties' lines. The
  // old "Nordbau" and "Buchhaltung" must be gone, and the contact's name does not appear.
  EXPECT_EQ(Scalar("SELECT text FROM search_document WHERE entity_id = '" + id + "'"),
            "2026-0001\nSchule\nNordbau Neu\nEinkauf\nNordbau Neu");

  struct Case {
    std::string party, member, want;
  } cases[] = {
      // A contact without a name leaves the company's attention line.
      {R"("owner":{"contactId":")" + nameless + R"("})", "owner",
       R"({"addressee":{"address":{"city":null,"country":null,"line1":null,"line2":null,"postalCode":null,)"
       R"("street":null},"attention":"Einkauf","buildingObject":null,"department":null,"endpointId":null,)"
       R"("endpointScheme":null,"legalName":null,"name":"Nordbau Neu","salutation":null,"vatId":null},)"
       R"("companyId":null,"contactId":")" +
           nameless + R"("})"},
      // A company without address lines still gives an address of nulls.
      {R"("client":{"companyId":")" + bare + R"("})", "client",
       R"({"addressee":{"address":{"city":null,"country":null,"line1":null,"line2":null,"postalCode":null,)"
       R"("street":null},"attention":null,"buildingObject":null,"department":null,"endpointId":null,)"
       R"("endpointScheme":null,"legalName":null,"name":"Ohne Adresse","salutation":null,"vatId":null},)"
       R"("companyId":")" +
           bare + R"("})"},
      {R"("client":{})", "client", "null"},
      {R"("client":{"companyId":null},"owner":{"companyId":null,"contactId":null})", "owner", "null"},
  };
  // The cases update the same project one after another, so each replaces the party left by the
  // one before. An empty party object, or one with only null ids, reads back as null.
  for (const Case& c : cases) {
    EXPECT_EQ(Member(Call("PUT", path, R"({"name":"Schule",)" + c.party + "}"), c.member), c.want) << c.party;
  }
}

TEST_F(ProjectsAPI, ADeletedPartyFailsTheSaveAndWritesNothing) {
  const std::string gone = NewCompany(R"({"addressee":{"name":"Weg"}})");
  ASSERT_EQ(Call("DELETE", "/v1/companies/" + gone).status, 204);
  const std::string id = NewProject(R"({"name":"P"})");
  // Taken before the refused saves, so that a snapshot row written ahead of the failing lookup
  // would show in the count.
  const int addressees = Count("SELECT count(*) FROM addressee");
  const std::string client = R"({"name":"P","client":{"companyId":")" + gone + R"("}})";
  const std::string owner = R"({"name":"P","owner":{"companyId":")" + gone + R"("}})";
  EXPECT_EQ(Call("POST", "/v1/projects", client).brief(), "404 client company not found");
  EXPECT_EQ(Call("POST", "/v1/projects", owner).brief(), "404 client company not found");
  EXPECT_EQ(Call("PUT", "/v1/projects/" + id, client).brief(), "404 project not found");
  EXPECT_EQ(Count("SELECT count(*) FROM addressee"), addressees);
  // The one project is "P" from above; the two refused creates added none.
  EXPECT_EQ(Count("SELECT count(*) FROM project"), 1);
}

// Separates what blocks a delete from what merely remains: a live sub-project blocks it, while a
// participant and the two standard audiences do not.
TEST_F(ProjectsAPI, DeleteGuardAndWhatStays) {
  const std::string id = NewProject(R"({"name":"Abriss"})");
  const std::string participant = ids::New();
  Exec("INSERT INTO project_participant (id, project_id, role_id, employee_id, created_at, updated_at) VALUES ('" +
       participant + "', '" + id + "', 'trade:000', '" + manager + "', now(), now())");
  const std::string sub = NewSubProject(id, 1);
  EXPECT_EQ(Call("DELETE", "/v1/projects/" + id).brief(),
            "409 project is referenced by documents, time entries, or other records");
  ASSERT_EQ(Call("DELETE", "/v1/sub-projects/" + sub).status, 204);
  // The same request passes once the sub-project is deleted, although the participant is still
  // live.
  ASSERT_EQ(Call("DELETE", "/v1/projects/" + id).status, 204);

  EXPECT_EQ(Call("GET", "/v1/projects/" + id).brief(), "404 project not found");
  EXPECT_EQ(Call("DELETE", "/v1/projects/" + id).brief(), "404 project not found");
  EXPECT_EQ(Call("PUT", "/v1/projects/" + id, R"({"name":"Wieder"})").brief(), "404 project not found");
  EXPECT_EQ(Count("SELECT count(*) FROM project_participant WHERE id = '" + participant + "' AND deleted_at IS NULL"),
            1);
  EXPECT_EQ(Count("SELECT count(*) FROM protocol_audience WHERE project_id = '" + id + "'"), 2);
  // Unlike the participant and the audiences, the search entry goes with the project, so a search
  // cannot find it any more.
  EXPECT_EQ(Count("SELECT count(*) FROM search_document WHERE entity_id = '" + id + "'"), 0);
  // The project's row is still in the table and names who deleted it: the delete only marks it,
  // and reads then treat it as missing.
  EXPECT_EQ(Scalar("SELECT updated_by_id FROM project WHERE id = '" + id + "'"), manager);
}

// A record pointing to the row, inserted by a transaction still open: the
// delete waits for that transaction, then counts the record and keeps the
// row; after a rollback there is nothing to count and the delete goes ahead.
TEST_F(ProjectsAPI, ADeleteWaitsForAReferenceInFlight) {
  // Each row to delete is referenced by the record in flight only.
  const std::string host = NewCompany(R"({"addressee":{"name":"Wirt"}})");
  // Has no contacts of its own. The contact below belongs to the other company, just as the
  // sub-project belongs to "Baustelle", because any committed reference would refuse the delete
  // without a wait.
  const std::string company = NewCompany(R"({"addressee":{"name":"Ziel"}})");
  const std::string spare = NewCompany(R"({"addressee":{"name":"Frei"}})");
  Answer person = Call("POST", "/v1/contacts", R"({"companyId":")" + host + R"(","lastName":"Ziel"})");
  ASSERT_EQ(person.status, 201) << person.detail();
  const std::string contact = ProjectStr(person.body.Get("id"));
  const std::string site = NewProject(R"({"name":"Baustelle"})");
  const std::string project = NewProject(R"({"name":"Ziel"})");
  const std::string sub = NewSubProject(site, 1);
  const std::string day = ids::New();
  // A time entry hangs on a day, so the day is committed beforehand and only the entry itself
  // remains open in the transaction.
  Exec("INSERT INTO time_day (id, employee_id, day, created_at, updated_at) VALUES ('" + day + "', '" + manager +
       "', '2026-03-02', now(), now())");
  // The second argument is pasted in as SQL text: an id needs its own quotes, and the word NULL
  // stands for no sub-project.
  auto entry = [&](const std::string& to, const std::string& sub_project) {
    return "INSERT INTO time_entry (id, time_day_id, project_id, sub_project_id, activity_id, sort_order, minutes) "
           "VALUES (gen_random_uuid(), '" + day + "', '" + to + "', " + sub_project + ", 'trade:000', 0, 60)";
  };
  // The column name is a parameter, so one statement can point at a contact or at a company.
  auto contractor = [&](const std::string& column, const std::string& id) {
    return "INSERT INTO contractor (id, project_id, " + column + ", name, created_at, updated_at) VALUES "
           "(gen_random_uuid(), '" + site + "', '" + id + "', 'Firma', now(), now())";
  };

  struct Case {
    std::string table, id, reference;
    bool commit;
    std::string want;
  } cases[] = {
      {"sub_project", sub, entry(site, "'" + sub + "'"), true,
       "409 sub-project is referenced by time entries or other records"},
      {"project", project, entry(project, "NULL"), true,
       "409 project is referenced by documents, time entries, or other records"},
      {"contact", contact, contractor("contact_id", contact), true,
       "409 contact is referenced by documents or other records"},
      {"company", company,
       "INSERT INTO contact (id, company_id, last_name, created_at, updated_at) VALUES (gen_random_uuid(), '" +
           company + "', 'Neu', now(), now())",
       true, "409 company is referenced by contacts, projects, documents, or other records"},
      {"company", spare, contractor("company_id", spare), false, "204"},
  };
  const std::map<std::string, std::string> paths = {{"company", "/v1/companies/"},
                                                    {"contact", "/v1/contacts/"},
                                                    {"project", "/v1/projects/"},
                                                    {"sub_project", "/v1/sub-projects/"}};
  const Context ctx = Context::Background();
  for (const Case& c : cases) {
    const std::string name = c.table + " " + c.reference;
    auto tx = pool_->Begin(ctx);
    ASSERT_TRUE(tx.ok()) << tx.error().message();
    // The backend's process id identifies this transaction's connection. The poll below needs it
    // to tell a wait on this insert from any other wait.
    dbx::Row pid = (*tx)->QueryRow(ctx, "SELECT pg_backend_pid()", {});
    ASSERT_FALSE(pid.Err()) << pid.Err().message();
    const std::string inserter(pid.rows().Value(0));
    auto added = (*tx)->Exec(ctx, c.reference);
    ASSERT_TRUE(added.ok()) << name << " " << added.error().message();

    Answer deleted;
    // The call cannot return while the transaction is open, so it needs a thread of its own; this
    // one has to stay free to end the transaction. The answer is read only after the join, so both
    // threads never touch it at once.
    std::thread deleter([&] { deleted = Call("DELETE", paths.at(c.table) + c.id); });
    // The delete waits on the open transaction (a bounded poll).
    bool waiting = false;
    // At most 6000 rounds with pauses of 10 ms, about a minute, and it ends as soon as the wait is
    // seen.
    for (int i = 0; i < 6000 && !waiting; ++i) {
      // Counts the sessions that list the inserter among their blockers. Anything but "0" means
      // that a session is held up by it.
      waiting = Scalar("SELECT count(*) FROM pg_stat_activity WHERE " + inserter +
                       " = ANY(pg_blocking_pids(pid))") != "0";
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must not be a fatal check: returning here would destroy a thread that is still joinable,
    // which ends the whole process.
    EXPECT_TRUE(waiting) << name;
    // Has to come before the join, since the delete waits for exactly this. Both calls return an
    // error value, where false means success.
    EXPECT_FALSE(c.commit ? (*tx)->Commit(ctx) : (*tx)->Rollback(ctx)) << name;
    deleter.join();
    EXPECT_EQ(deleted.brief(), c.want) << name;
    // After a commit the row must still be live, after the rollback it must be marked as deleted,
    // so the answer and the table agree.
    EXPECT_EQ(Scalar("SELECT count(*) FROM " + c.table + " WHERE id = '" + c.id + "' AND deleted_at IS NULL"),
              c.commit ? "1" : "0")
        << name;
  }
}

// The names mix upper and lower case, and "Gleich" and "gleich" differ in nothing else. That shows
// that search and name order ignore case, and lets ties occur.
TEST_F(ProjectsAPI, ListFiltersAndOrders) {
  Exec("INSERT INTO lookup_group (code, name) VALUES ('project_status', 'Status') ON CONFLICT DO NOTHING");
  Exec("INSERT INTO lookup_value (id, group_code, name, is_open) VALUES ('st:closed', 'project_status', 'Zu', false)");
  NewProject(R"({"name":"Alpha Haus","number":"C-3"})");
  NewProject(R"({"name":"beta_bau","number":"A-1","statusId":"st:closed"})");
  NewProject(R"({"name":"Gleich","number":"B-2"})");
  NewProject(R"({"name":"gleich","number":"D-4"})");
  // Numbers of the page, and the total.
  auto list = [&](const std::string& query) {
    // The result is the page's numbers, each followed by a space, then a slash and the total. With
    // name_asc and limit 2 it is "C-3 A-1 /4": the total counts the matches, not the page. An
    // empty page gives "/0".
    Answer a = Call("GET", "/v1/projects" + query);
    if (a.status != 200) return a.brief();
    std::string out;
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& p : *items) out += ProjectStr(p.Get("number")) + " ";
    }
    return out + "/" + std::string(a.body.Get("total").number_text());
  };
  struct Case {
    std::string query, want;
  } cases[] = {
      {"", "A-1 B-2 C-3 D-4 /4"},
      {"?q=%20%20", "A-1 B-2 C-3 D-4 /4"},
      {"?q=a_h", "C-3 /1"},            // "_" matches any one character
      {"?q=ha%25s", "C-3 /1"},         // "%" matches any run
      {"?q=_", "A-1 B-2 C-3 D-4 /4"},  // any name of one character or more
      {"?q=%20b-2%20", "B-2 /1"},
      {"?q=zzz", "/0"},
      {"?open=false", "A-1 /1"},
      {"?open=true&order=number_desc", "D-4 C-3 B-2 /3"},
      {"?order=name_asc&limit=2", "C-3 A-1 /4"},
      {"?order=name_desc&limit=3", "B-2 D-4 A-1 /4"},  // equal names by id
      {"?order=updated_asc", "C-3 A-1 B-2 D-4 /4"},
  };
  // The query strings go out URL-encoded, so %25 arrives as "%" and %20 as a blank. Blanks around
  // a term are dropped: " b-2 " finds B-2, and a term of blanks alone filters nothing.
  for (const Case& c : cases) EXPECT_EQ(list(c.query), c.want) << c.query;
}

TEST_F(ProjectsAPI, SubProjectNumbersMovesAndDeletes) {
  const std::string p1 = NewProject(R"({"name":"Eins"})");
  const std::string p2 = NewProject(R"({"name":"Zwei"})");
  const std::string sub = NewSubProject(p1, 1);
  const std::string create = R"({"projectId":")" + p1 + R"(","subNo":1})";
  EXPECT_EQ(Call("POST", "/v1/sub-projects", create).brief(), "409 subNo already exists for this project");
  // The same number under another project is accepted: it has to be unique within one project
  // only.
  NewSubProject(p2, 1);
  // The two ends of int64 check that numbers pass through request, database and answer without
  // rounding, and that they sort by value with the negative one first.
  const std::string max = NewSubProject(p1, INT64_MAX);
  const std::string min = NewSubProject(p1, INT64_MIN);
  NewSubProject(p1, 0);

  auto numbers = [&](const std::string& project) {
    Answer a = Call("GET", "/v1/projects/" + project + "/sub-projects");
    std::string out;
    if (const json::Array* items = a.body.Get("items").as_array()) {
      // Takes the number's own digits instead of converting it, so a loss of precision at the ends
      // would show.
      for (const json::Value& s : *items) out += std::string(s.Get("subNo").number_text()) + " ";
    }
    return out + "/" + std::string(a.body.Get("total").number_text());
  };
  EXPECT_EQ(numbers(p1), "-9223372036854775808 0 1 9223372036854775807 /4");

  // A move to another project, where its number is taken, then free.
  const std::string path = "/v1/sub-projects/" + sub;
  EXPECT_EQ(Call("PUT", path, R"({"projectId":")" + p2 + R"(","subNo":1,"name":"A"})").brief(),
            "409 subNo already exists for this project");
  // The second project already holds 1 but not 7, so the move passes and the sub-project leaves
  // the first project's list.
  Answer moved = Call("PUT", path, R"({"projectId":")" + p2 + R"(","subNo":7,"name":"A","billingMode":"separate"})");
  ASSERT_EQ(moved.status, 200) << moved.detail();
  EXPECT_EQ(ProjectStr(moved.body.Get("billingMode")), "separate");
  EXPECT_EQ(numbers(p2), "1 7 /2");
  // Updates replace the whole sub-project here too: the name and the billing mode left out of the
  // body become null.
  Answer unnamed = Call("PUT", path, R"({"projectId":")" + p2 + R"(","subNo":7})");
  EXPECT_TRUE(unnamed.body.Get("name").is_null());
  EXPECT_TRUE(unnamed.body.Get("billingMode").is_null());
  EXPECT_EQ(ProjectStr(unnamed.body.Get("audit").Get("updatedById")), manager);
  // An unknown project is reported differently by the two operations: an update gives 409 for the
  // missing related record, a create gives 404, as checked at the end.
  EXPECT_EQ(Call("PUT", path, R"({"projectId":")" + ids::New() + R"(","subNo":7})").brief(),
            "409 sub-project references a missing related record");

  // A live contractor blocks the delete, a protocol series does not.
  Exec("INSERT INTO protocol_series (id, project_id, sub_project_id, title, created_at, updated_at) VALUES ('" +
       ids::New() + "', '" + p1 + "', '" + max + "', 'Serie', now(), now())");
  ASSERT_EQ(Call("DELETE", "/v1/sub-projects/" + max).status, 204);
  const std::string contractor = ids::New();
  Exec("INSERT INTO contractor (id, project_id, sub_project_id, name, created_at, updated_at) VALUES ('" + contractor +
       "', '" + p1 + "', '" + min + "', 'Firma', now(), now())");
  EXPECT_EQ(Call("DELETE", "/v1/sub-projects/" + min).brief(),
            "409 sub-project is referenced by time entries or other records");
  // Marking the contractor as deleted is enough to lift the guard; its row may stay.
  Exec("UPDATE contractor SET deleted_at = now() WHERE id = '" + contractor + "'");
  ASSERT_EQ(Call("DELETE", "/v1/sub-projects/" + min).status, 204);
  // Of the four sub-projects one was moved and two were deleted, which leaves number 0.
  EXPECT_EQ(numbers(p1), "0 /1");
  // A deleted number can be taken again; the deleted one is gone.
  NewSubProject(p1, INT64_MAX);
  // INT64_MAX is in use again, but by a row with a new id. The old id must not lead to it.
  EXPECT_EQ(Call("GET", "/v1/sub-projects/" + max).brief(), "404 sub-project not found");
  EXPECT_EQ(Call("PUT", "/v1/sub-projects/" + max, R"({"projectId":")" + p1 + R"(","subNo":9})").brief(),
            "404 sub-project not found");
  EXPECT_EQ(Call("DELETE", "/v1/sub-projects/" + max).brief(), "404 sub-project not found");
  EXPECT_EQ(Call("GET", "/v1/projects/" + ids::New() + "/sub-projects").brief(), "404 project not found");
  EXPECT_EQ(Call("POST", "/v1/sub-projects", R"({"projectId":"  ","subNo":1})").brief(), "400 projectId is required");
  EXPECT_EQ(Call("POST", "/v1/sub-projects", R"({"projectId":")" + ids::New() + R"(","subNo":1})").brief(),
            "404 project not found");
}

// The operations themselves: the chain would trim an identifier in the body
// before they see it.
TEST_F(ProjectsAPI, SubProjectIdTrimmedOnCreateButNotOnUpdate) {
  const std::string project = NewProject(R"({"name":"P"})");
  // Direct calls bypass the HTTP layer that would otherwise supply the caller, so an administrator
  // is placed in the context by hand.
  Context ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  // Renders the reply into a recorder and reduces it to the form the other tests compare: "201",
  // or the status with its detail, such as "400 projectId must be a valid UUID". A reply that is
  // null or fails to render gives "no response".
  auto status = [](const apigen::Reply& r) {
    http::Recorder rec;
    if (r.response() == nullptr || r.response()->Visit(rec)) return std::string("no response");
    http::Response res = rec.response();
    auto body = json::Parse(res.body);
    std::string detail = body.ok() ? std::string(body->Get("detail").string_or("")) : "";
    return std::to_string(res.status) + (detail.empty() ? "" : " " + detail);
  };
  apigen::CreateSubProjectRequestObject create;
  create.Body = {.ProjectId = " \t" + project + " ", .SubNo = 3};
  apigen::Reply created = server_->Operations.SubProjects->CreateSubProject(ctx, create);
  ASSERT_EQ(status(created), "201");
  // The number 3 is used once in this test, so it identifies the new row without reading the id
  // from the answer.
  const std::string sub = Scalar("SELECT id FROM sub_project WHERE sub_no = 3");
  // The stored id is the trimmed one, so the tab and the blanks were removed by the create itself.
  EXPECT_EQ(Scalar("SELECT project_id FROM sub_project WHERE id = '" + sub + "'"), project);

  apigen::UpdateSubProjectRequestObject update;
  update.Id = sub;
  // Exactly the padded value the create accepted. An update checks the id as it stands and refuses
  // it.
  update.Body = {.ProjectId = " \t" + project + " ", .SubNo = 3};
  EXPECT_EQ(status(server_->Operations.SubProjects->UpdateSubProject(ctx, update)), "400 projectId must be a valid UUID");
  // Only the id changes between the two updates, so the blanks alone caused the 400.
  update.Body.ProjectId = project;
  EXPECT_EQ(status(server_->Operations.SubProjects->UpdateSubProject(ctx, update)), "200");
}

}  // namespace
}  // namespace daze::frame::test
