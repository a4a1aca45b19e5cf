// Project participants and protocol series over HTTP: the participant checks
// in their order, names and conflicts, roles carried to open protocols; the
// series list filter, rosters proposed, replaced and kept, the series checks
// and soft deletes.
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"

namespace daze::frame::test {
namespace {

// Drives the participant and protocol series endpoints over HTTP and checks the answers together
// with the rows left in the database. PeopleAPI prepares an employee who is also the caller, a
// project, a company and a contact; SeriesAPI inherits that setup and adds helpers that flatten an
// answer into one comparable string. States that would take many requests to reach, such as open
// and issued protocols, are inserted with SQL, and what an answer doesn't carry is read back with
// Scalar. SeriesStr gives "<null>" for a value that is no string, so a lost id shows up in a
// comparison instead of passing as empty text.
std::string SeriesStr(const json::Value& v) { return std::string(v.string_or("<null>")); }

class PeopleAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the setup goes on.
    if (HasFatalFailure()) return;
    staff = NewEmployee("Eva", "Huber");
    // Requests are made as this employee, which is why the tests expect staff as updatedById.
    actor = staff;
    // Comes before the project and the requests of the tests, which work in the areas switched on
    // here. If it is refused, the ASSERT ends the setup and GoogleTest skips the test body.
    Answer on = Call("PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"protocol":true,"participants":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    project = NewProject("Schule");
    company = NewCompany(R"({"addressee":{"name":"Nordbau"}})");
    contact = NewContact(company, "Max", "Muster");
  }

  // The name lives in a contact row and the employee row points to it by contact_id, so the
  // contact is inserted first. The result is the employee's id, not the contact's.
  std::string NewEmployee(const std::string& first, const std::string& last) {
    const std::string person = ids::New(), employee = ids::New();
    Exec("INSERT INTO contact (id, first_name, last_name, created_at, updated_at) VALUES ('" + person + "', '" + first +
         "', '" + last + "', now(), now())");
    Exec("INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + employee + "', '" + person +
         "', now(), now())");
    return employee;
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a refusal
  // the test runs on with "<null>" as the id.
  std::string NewCompany(const std::string& body) {
    Answer a = Call("POST", "/v1/companies", body);
    EXPECT_EQ(a.status, 201) << body << " " << a.detail();
    return SeriesStr(a.body.Get("id"));
  }
  // The contact is tied to its company by company_id alone; the check that a contactId belongs to
  // the companyId is tested against this link.
  std::string NewContact(const std::string& of, const std::string& first, const std::string& last) {
    const std::string id = ids::New();
    Exec("INSERT INTO contact (id, company_id, first_name, last_name, created_at, updated_at) VALUES ('" + id + "', '" +
         of + "', '" + first + "', '" + last + "', now(), now())");
    return id;
  }
  // A company straight in the table: its addressee's name and legal name
  // as SQL literals.
  std::string BareCompany(const std::string& name, const std::string& legal) {
    // Both arguments are pasted in without added quotes, so "' '" stores a blank name and "null"
    // stores a real NULL.
    const std::string addressee = ids::New(), id = ids::New();
    Exec("INSERT INTO addressee (id, name, legal_name, created_at, updated_at) VALUES ('" + addressee + "', " + name +
         ", " + legal + ", now(), now())");
    Exec("INSERT INTO company (id, addressee_id, created_at, updated_at) VALUES ('" + id + "', '" + addressee +
         "', now(), now())");
    return id;
  }
  // Returns the raw answer, for tests that expect a refusal; Participant is the variant for
  // requests that must succeed.
  Answer AddParticipant(const std::string& body) { return Call("POST", "/v1/projects/" + project + "/participants", body); }
  std::string Participant(const std::string& body) {
    Answer a = AddParticipant(body);
    EXPECT_EQ(a.status, 201) << body << " " << a.detail();
    return SeriesStr(a.body.Get("id"));
  }
  // An open protocol of a new series of the project (issued when asked),
  // with one recipient standing for the party; the recipient's id.
  std::string RecipientOnProtocol(const std::string& status, const std::string& company_id,
                                  const std::string& contact_id) {
    // Rows go in from parent to child, as each later one names an earlier id. The recipient's
    // role_name is left out and so starts as NULL, which RoleOf shows as "-". A new series per
    // call lets two protocols of the same project both have sequence number 1.
    const std::string series = ids::New(), doc = ids::New(), protocol = ids::New(), recipient = ids::New();
    Exec("INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES ('" + series + "', '" +
         project + "', 'S', now(), now())");
    Exec("INSERT INTO document (id, doc_type, subject_extra_enabled, language, revision, created_at, updated_at) "
         "VALUES ('" + doc + "', 'protocol', false, 'de', 0, now(), now())");
    Exec("INSERT INTO protocol (id, document_id, series_id, sequence_no, status, created_at, updated_at) VALUES ('" +
         protocol + "', '" + doc + "', '" + series + "', 1, '" + status + "', now(), now())");
    Exec("INSERT INTO protocol_recipient (id, protocol_id, sort_order, company_id, contact_id, name, is_attendee, "
         "is_distributor) VALUES ('" + recipient + "', '" + protocol + "', 0, '" + company_id + "', '" + contact_id +
         "', 'Max', false, true)");
    return recipient;
  }
  std::string RoleOf(const std::string& recipient) {
    return Scalar("SELECT coalesce(role_name, '-') FROM protocol_recipient WHERE id = '" + recipient + "'");
  }
  // A recipient stores the name of the trade, not its id. Looking the name up keeps the tests
  // independent of the wording in the lookup table.
  std::string TradeName(const std::string& id) { return Scalar("SELECT name FROM lookup_value WHERE id = '" + id + "'"); }

  std::string staff, project, company, contact;
};

// Each body must be refused with the message of the first check it fails, so the table also fixes
// the order of the checks. A contactId without any party, for example, gets the answer about the
// missing party and not the one about contacts.
TEST_F(PeopleAPI, ParticipantChecksInOrder) {
  const std::string other = NewCompany(R"({"addressee":{"name":"Fremd"}})");
  const std::string strangers = NewContact(other, "Anna", "Fremd");
  const std::string gone = NewCompany(R"({"addressee":{"name":"Weg"}})");
  const std::string gones = NewContact(gone, "Otto", "Weg");
  // Deleted only after its contact was made, so the contact row still exists and still names this
  // company. The request is refused over the contactId all the same.
  Exec("UPDATE company SET deleted_at = now() WHERE id = '" + gone + "'");
  // Turns off a role that the table names further down; trade:999, which nothing here touches, has
  // to get the same message.
  Exec("UPDATE lookup_value SET is_active = false WHERE id = 'trade:100'");
  // Adds the outer braces. In the cases below, R"(")" is a lone quote that closes the JSON string
  // around an id.
  auto body = [](const std::string& members) { return "{" + members + "}"; };
  struct Case {
    std::string body, want;
  } cases[] = {
      {body(R"("roleId":"  ","companyId":")" + company + R"(")"), "400 roleId is required"},
      {body(R"("roleId":"trade:000","companyId":")" + company + R"(","employeeId":")" + staff + R"(")"),
       "400 a participant is either a company or an employee, not both"},
      {body(R"("roleId":"trade:000","contactId":")" + contact + R"(")"),
       "400 a participant needs either companyId or employeeId"},
      {body(R"("roleId":"trade:000","companyId":"  ","employeeId":")" + staff + R"(","contactId":")" + contact +
            R"(")"),
       "400 contactId only applies to a company participant"},
      {body(R"("roleId":"trade:000","companyId":")" + company + R"(","contactId":")" + strangers + R"(")"),
       "400 contactId reference does not belong to companyId"},
      {body(R"("roleId":"trade:000","companyId":")" + gone + R"(","contactId":")" + gones + R"(")"),
       "400 contactId reference does not exist"},
      {body(R"("roleId":"trade:100","companyId":")" + company + R"(")"), "400 roleId is not an active trade/role"},
      {body(R"("roleId":"trade:999","companyId":")" + company + R"(")"), "400 roleId is not an active trade/role"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddParticipant(c.body).brief(), c.want) << c.body;
  // Counts the whole table, which works because the setup adds no participant: none of the refused
  // requests may leave a row behind.
  EXPECT_EQ(Scalar("SELECT count(*) FROM project_participant"), "0");
  // This body names no party either, yet the answer is 404: the project is looked up before the
  // participant's fields are checked.
  EXPECT_EQ(Call("POST", "/v1/projects/" + ids::New() + "/participants", R"({"roleId":"trade:000"})").brief(),
            "404 project not found");
}

TEST_F(PeopleAPI, ParticipantsStoredNamedAndConflicting) {
  // Ids with blanks around them, a blank note.
  Answer made = AddParticipant(R"({"roleId":" trade:000 ","companyId":" )" + company + R"( ","contactId":" )" +
                               contact + R"( ","note":"   "})");
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string id = SeriesStr(made.body.Get("id"));
  // The ids were sent with a blank on either side and come back trimmed, while a note of blanks
  // becomes null.
  EXPECT_EQ(SeriesStr(made.body.Get("companyId")), company);
  EXPECT_EQ(SeriesStr(made.body.Get("roleId")), "trade:000");
  EXPECT_TRUE(made.body.Get("note").is_null());
  EXPECT_EQ(SeriesStr(made.body.Get("displayName")), "Nordbau");
  EXPECT_EQ(SeriesStr(made.body.Get("contactName")), "Max Muster");
  EXPECT_EQ(SeriesStr(made.body.Get("audit").Get("updatedById")), staff);
  // The coalesce tells a stored NULL from a stored empty string, which the JSON answer alone would
  // not prove.
  EXPECT_EQ(Scalar("SELECT coalesce(note, '<null>') FROM project_participant WHERE id = '" + id + "'"), "<null>");

  // The same party in the same role once; another role or contact is fine.
  EXPECT_EQ(AddParticipant(R"({"roleId":"trade:000","companyId":")" + company + R"(","contactId":")" + contact +
                           R"("})")
                .brief(),
            "409 this party already holds that role on the project");
  Participant(R"({"roleId":"trade:201","companyId":")" + company + R"(","contactId":")" + contact + R"("})");
  // Leaving the contact out also makes a different party: this row doesn't collide with the one
  // for the same company and role that names Max Muster.
  Participant(R"({"roleId":"trade:000","companyId":")" + company + R"("})");

  // Display names.
  const std::string legal = BareCompany("' '", "'Legal GmbH'"), nameless = BareCompany("null", "' '");
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"roleId":"trade:000","companyId":")" + legal + R"("})", "Legal GmbH"},
      {R"({"roleId":"trade:000","companyId":")" + nameless + R"("})", "Unnamed party"},
      {R"({"roleId":"trade:000","employeeId":")" + staff + R"("})", "Eva Huber"},
  };
  for (const Case& c : cases) {
    Answer a = AddParticipant(c.body);
    ASSERT_EQ(a.status, 201) << a.detail();
    EXPECT_EQ(SeriesStr(a.body.Get("displayName")), c.want) << c.body;
  }
  Answer list = Call("GET", "/v1/projects/" + project + "/participants?limit=2");
  ASSERT_EQ(list.status, 200) << list.detail();
  // One participant from the start, two more roles or contacts and three display name cases make
  // 6; the refused duplicate adds nothing. The total covers all of them although the page holds
  // two.
  EXPECT_EQ(list.body.Get("total").number_text(), "6");
  EXPECT_EQ(list.body.Get("items").size(), 2u);

  // Deleted: gone from every operation here.
  EXPECT_EQ(Call("DELETE", "/v1/project-participants/" + id).status, 204);
  // A repeated delete is refused here, unlike for a series, where the second delete answers 204
  // again.
  EXPECT_EQ(Call("DELETE", "/v1/project-participants/" + id).brief(), "404 participant not found");
  EXPECT_EQ(Call("PUT", "/v1/project-participants/" + id, R"({"roleId":"trade:000","companyId":")" + company + R"("})")
                .brief(),
            "404 participant not found");
  EXPECT_EQ(Call("GET", "/v1/projects/" + project + "/participants").body.Get("total").number_text(), "5");
}

TEST_F(PeopleAPI, RoleChangesReachOpenProtocolsOnly) {
  // Both recipients exist before the participant does, so creating the participant has to reach
  // back to protocols already there.
  const std::string open = RecipientOnProtocol("open", company, contact);
  const std::string issued = RecipientOnProtocol("issued", company, contact);
  const std::string id =
      Participant(R"({"roleId":"trade:201","companyId":")" + company + R"(","contactId":")" + contact + R"("})");
  EXPECT_EQ(RoleOf(open), TradeName("trade:201"));
  EXPECT_EQ(RoleOf(issued), "-");

  // The PUT body names no project. The participant must stay with the project it was created in,
  // and the last check of this block makes sure the two project ids really differ.
  const std::string elsewhere = NewProject("Anderswo");
  Answer changed = Call("PUT", "/v1/project-participants/" + id,
                        R"({"roleId":"trade:210","companyId":")" + company + R"(","contactId":")" + contact +
                            R"(","note":"neu"})");
  ASSERT_EQ(changed.status, 200) << changed.detail();
  EXPECT_EQ(SeriesStr(changed.body.Get("projectId")), project);
  EXPECT_EQ(SeriesStr(changed.body.Get("note")), "neu");
  EXPECT_EQ(RoleOf(open), TradeName("trade:210"));
  EXPECT_EQ(RoleOf(issued), "-");
  EXPECT_NE(elsewhere, project);

  ASSERT_EQ(Call("DELETE", "/v1/project-participants/" + id).status, 204);
  // Deleting the participant takes the role away again: role_name returns to NULL on the open
  // protocol.
  EXPECT_EQ(RoleOf(open), "-");
}

// ---------------------------------------------------------------------------
// Protocol series

class SeriesAPI : public PeopleAPI {
 protected:
  // The projectId is followed by a comma, so members must hold at least one field and come without
  // braces.
  Answer Create(const std::string& members) {
    return Call("POST", "/v1/protocol-series", R"({"projectId":")" + project + R"(",)" + members + "}");
  }
  std::string Series(const std::string& members) {
    Answer a = Create(members);
    EXPECT_EQ(a.status, 201) << members << " " << a.detail();
    return SeriesStr(a.body.Get("id"));
  }
  // "sortOrder:name" of each roster row, or the refusal.
  static std::string Roster(const Answer& a) {
    if (a.status >= 400) return a.brief();
    std::string out;
    // An answer without a roster array gives the same empty string as an empty roster. Each row
    // ends with a blank, hence the trailing blank in the expected texts.
    if (const json::Array* rows = a.body.Get("defaultRecipients").as_array()) {
      for (const json::Value& r : *rows) out += std::string(r.Get("sortOrder").number_text()) + ":" + SeriesStr(r.Get("name")) + " ";
    }
    return out;
  }
  // The query includes its "?". Titles each end in "|" and the total follows, so two hits read
  // "Bauhalle Nord|Jour fixe|2" and no hits read "0".
  std::string Titles(const std::string& query) {
    Answer a = Call("GET", "/v1/protocol-series" + query);
    if (a.status != 200) return a.brief();
    std::string out;
    if (const json::Array* items = a.body.Get("items").as_array()) {
      for (const json::Value& v : *items) out += SeriesStr(v.Get("title")) + "|";
    }
    return out + std::string(a.body.Get("total").number_text());
  }
};

TEST_F(SeriesAPI, ListFilterAndDeletes) {
  const std::string nord = Series(R"("title":"Bauhalle Nord")");
  Series(R"("title":"Jour fixe","defaultLocation":"Halle 3")");
  Series(R"("title":"Planung")");
  // The filter ignores case and matches inside words: "halle" finds Bauhalle Nord by its title and
  // Jour fixe by its location, Halle 3.
  EXPECT_EQ(Titles("?q=halle"), "Bauhalle Nord|Jour fixe|2");
  // The query decodes to two blanks, which counts as no filter, so all three series are listed.
  EXPECT_EQ(Titles("?q=%20%20"), "Bauhalle Nord|Jour fixe|Planung|3");
  EXPECT_EQ(Titles("?projectId=" + NewProject("Leer")), "0");

  for (int i = 0; i < 2; ++i) EXPECT_EQ(Call("DELETE", "/v1/protocol-series/" + nord).status, 204);
  EXPECT_EQ(Titles("?q=halle"), "Jour fixe|1");
  // A soft delete takes the series out of the list but not out of reach: it can still be read by
  // its id, now with deletedAt set.
  Answer deleted = Call("GET", "/v1/protocol-series/" + nord);
  ASSERT_EQ(deleted.status, 200) << deleted.detail();
  EXPECT_FALSE(deleted.body.Get("deletedAt").is_null());
  // An update keeps it deleted.
  Answer kept = Call("PUT", "/v1/protocol-series/" + nord, R"({"projectId":")" + project + R"(","title":"Neu"})");
  ASSERT_EQ(kept.status, 200) << kept.detail();
  // Compares the time itself: the update must neither clear the mark nor renew it.
  EXPECT_EQ(SeriesStr(kept.body.Get("deletedAt")), SeriesStr(deleted.body.Get("deletedAt")));
  EXPECT_EQ(Call("GET", "/v1/protocol-series/" + ids::New()).brief(), "404 Protocol series not found");
  EXPECT_EQ(Call("DELETE", "/v1/protocol-series/" + ids::New()).brief(), "404 Protocol series not found");
}

TEST_F(SeriesAPI, RostersProposedReplacedAndKept) {
  Participant(R"({"roleId":"trade:000","companyId":")" + company + R"(","contactId":")" + contact + R"("})");
  Participant(R"({"roleId":"trade:201","companyId":")" + company + R"("})");
  Participant(R"({"roleId":"trade:000","employeeId":")" + staff + R"("})");
  // A company participant with a contact is proposed under the contact's name, one without under
  // the company's name. The employee is not proposed.
  EXPECT_EQ(Roster(Create(R"("title":"A")")), "0:Max Muster 1:Nordbau ");
  // On creation an empty list counts as no list and brings the proposal; on an update, at the end
  // of this test, the same list clears the roster.
  EXPECT_EQ(Roster(Create(R"("title":"B","defaultRecipients":[])")), "0:Max Muster 1:Nordbau ");
  // The row with a blank name is dropped, but a list was given, so no proposal takes its place and
  // the roster stays empty.
  EXPECT_EQ(Roster(Create(R"("title":"C","defaultRecipients":[{"name":" ","sortOrder":0}])")), "");

  Answer made = Create(R"("title":"D","defaultRecipients":[{"name":"Erst","sortOrder":5},{"name":"Zweit","sortOrder":2},)"
                       R"({"name":"Dritt","sortOrder":9,"isDistributor":true,"email":"d@x.at"}])");
  // Rows are numbered by their place in the list. The sortOrder values 5, 2 and 9 become 0, 1 and
  // 2; sorting by them would have put Zweit first.
  EXPECT_EQ(Roster(made), "0:Erst 1:Zweit 2:Dritt ");
  const std::string id = SeriesStr(made.body.Get("id"));
  const json::Value& third = made.body.Get("defaultRecipients").At(2);
  EXPECT_EQ(SeriesStr(third.Get("email")), "d@x.at");
  EXPECT_EQ(third.Get("isDistributor").as_bool(), true);
  EXPECT_EQ(SeriesStr(third.Get("seriesId")), id);

  const std::string put = "/v1/protocol-series/" + id;
  // The object is left open on purpose, so each call below can add a roster and then close it.
  const std::string head = R"({"projectId":")" + project + R"(","title":"D2")";
  // An update without the roster field, or with null in it, leaves the stored rows as they were.
  EXPECT_EQ(Roster(Call("PUT", put, head + "}")), "0:Erst 1:Zweit 2:Dritt ");
  EXPECT_EQ(Roster(Call("PUT", put, head + R"(,"defaultRecipients":null})")), "0:Erst 1:Zweit 2:Dritt ");
  EXPECT_EQ(Roster(Call("PUT", put, head + R"(,"defaultRecipients":[{"name":"X","sortOrder":0,"email":"kaputt"}]})")),
            "400 validation failed: invalid email address");
  // The refused update must not have replaced part of the roster, so the stored rows are read
  // again.
  EXPECT_EQ(Roster(Call("GET", put)), "0:Erst 1:Zweit 2:Dritt ");
  EXPECT_EQ(Roster(Call("PUT", put, head + R"(,"defaultRecipients":[]})")), "");
  EXPECT_EQ(Roster(Call("GET", put)), "");
}

TEST_F(SeriesAPI, InputChecks) {
  // This template exists but has another doc_type, which separates the wrong kind of template from
  // one that can't be found.
  const std::string invoice_template = ids::New();
  Exec("INSERT INTO document_template (id, doc_type, name, template, created_at, updated_at) VALUES ('" +
       invoice_template + "', 'invoice', 'R', '{}', now(), now())");
  struct Case {
    std::string members, want;
  } cases[] = {
      {R"("title":"   ")", "400 title is required"},
      {R"("title":"T","templateId":")" + invoice_template + R"(")",
       "400 validation failed: template is not a protocol template"},
      {R"("title":"T","templateId":")" + ids::New() + R"(")", "400 validation failed: template not found"},
      {R"("title":"T","categoryId":"")", "400 a referenced record does not exist"},
      {R"("title":"T","categoryId":"nope")", "400 categoryId reference does not exist"},
      {R"("title":"T","subProjectId":")" + ids::New() + R"(")", "400 subProjectId reference does not exist"},
  };
  for (const Case& c : cases) EXPECT_EQ(Create(c.members).brief(), c.want) << c.members;
  // The refusals must come without a stored series; the setup creates none, so the count over the
  // whole table is enough.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_series"), "0");

  Answer ok = Create(R"("title":"  Baubesprechung  ","categoryId":"protocol_category:planung-intern",)"
                     R"("defaultLocation":" Container ")");
  ASSERT_EQ(ok.status, 201) << ok.detail();
  // The title is trimmed, whereas the default location is stored with its blanks.
  EXPECT_EQ(SeriesStr(ok.body.Get("title")), "Baubesprechung");
  EXPECT_EQ(SeriesStr(ok.body.Get("defaultLocation")), " Container ");
  EXPECT_TRUE(ok.body.Get("deletedAt").is_null());
  EXPECT_EQ(SeriesStr(ok.body.Get("audit").Get("updatedById")), staff);
}

}  // namespace
}  // namespace daze::frame::test
