// The address book over HTTP: the merged party directory (order, filters,
// narrowing by module, who sees an employee's private parts, the fixed
// statement cost of a page, GetParty by kind) and the contact-sync feed of
// devices (snapshot, tombstones, phones, cursor paging).
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/core/base64.h"
#include "base/ids/ids.h"
#include "data/dbx/handle.h"
#include "testlib/dbtest.h"

namespace daze::frame::test {
namespace {

std::string DirStr(const json::Value& v) { return std::string(v.string_or("<none>")); }

// "kind:sortName" of every item of a list answer.
std::vector<std::string> Entries(const Answer& a) {
  std::vector<std::string> out;
  if (const json::Array* items = a.body.Get("items").as_array()) {
    for (const json::Value& it : *items) out.push_back(DirStr(it.Get("kind")) + ":" + DirStr(it.Get("sortName")));
  }
  return out;
}

// The entry of a list whose `id` is `id`; null when there is none.
const json::Value* Item(const json::Value& list, const std::string& id) {
  // The pointer leads into the list that was passed in, so the answer must outlive it. A list that
  // is not an array gives null as well.
  if (const json::Array* items = list.as_array()) {
    for (const json::Value& it : *items) {
      if (DirStr(it.Get("id")) == id) return &it;
    }
  }
  return nullptr;
}

// Base of both suites: the helpers that create records, and a clerk who is an active employee and
// acts in the requests. The clerk therefore turns up in the expected lists of employees.
class AddressBook : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it is asked for here before
    // its results are used.
    if (HasFatalFailure()) return;
    clerk = Employee("Clerk", "", true);
    actor = clerk;
  }

  std::string Company(const std::string& name, const std::string& extra = "") {
    // The extra text goes in behind the addressee object, so it has to start with a comma, as in
    // ,"contactDetails":{...}.
    Answer a = Call("POST", "/v1/companies", R"({"addressee":{"name":")" + name + R"("})" + extra + "}");
    EXPECT_EQ(a.status, 201) << a.brief();
    return DirStr(a.body.Get("id"));
  }
  std::string Person(const std::string& company, const std::string& last, const std::string& first) {
    Answer a = Call("POST", "/v1/contacts",
                    R"({"companyId":")" + company + R"(","lastName":")" + last + R"(","firstName":")" + first + R"("})");
    EXPECT_EQ(a.status, 201) << a.brief();
    return DirStr(a.body.Get("id"));
  }
  // An employee with a period from a year ago that is open (active) or one
  // that starts next year (not active yet).
  std::string Employee(const std::string& last, const std::string& first, bool active) {
    const std::string id = NewEmployee(last);
    // NewEmployee takes only the last name, so the first name is written to the contact row
    // afterwards.
    if (!first.empty()) Exec(fmt::format("UPDATE contact SET first_name = '{}' WHERE id = {}", first, ContactOf(id)));
    Exec(fmt::format("INSERT INTO employment_period (id, employee_id, starts_on, minutes_mon, created_at, updated_at) "
                     "VALUES ('{}', '{}', current_date {} interval '1 year', 480, now(), now())",
                     ids::New(), id, active ? "-" : "+"));
    return id;
  }
  // Gives SQL text, a bracketed subselect and not an id, so callers put it behind "id =" without
  // quotes.
  static std::string ContactOf(const std::string& employee) {
    return "(SELECT contact_id FROM employee WHERE id = '" + employee + "')";
  }
  // Replaces the overrides as a whole: a capability switched off by an earlier call goes back to
  // its default. It goes through the API and not by SQL so that the cached configuration is
  // dropped too.
  void Capabilities(const std::string& json) {
    Answer a = Call("PUT", "/v1/org/config", R"({"capabilities":)" + json + "}");
    ASSERT_EQ(a.status, 200) << a.brief();
  }

  std::string clerk;
};

// ---------------------------------------------------------------------------
// The party directory

class Directory : public AddressBook {
 protected:
  void SetUp() override {
    AddressBook::SetUp();
    if (HasFatalFailure()) return;
    zeta = Company("Zeta Bau");
    holding = Company("Holding");
    // Set past the API to get a name of blanks only; the entry must then sort and be found under
    // its legal name.
    Exec("UPDATE addressee SET name = '  ', legal_name = 'Alpha Holding' WHERE id = "
         "(SELECT addressee_id FROM company WHERE id = '" + holding + "')");
    mayr = Company("Mayr");
    huber = Person(mayr, "Huber", "Eva");
    auer = Person(mayr, "Auer", "Max");
    gone = Company("Gone");
    zombie = Person(gone, "Zombie", "Zed");
    Exec("UPDATE company SET deleted_at = now() WHERE id = '" + gone + "'");
    berger = Employee("Berger", "Anna", true);
    idle = Employee("Inaktiv", "Ida", false);
  }

  std::string zeta, holding, mayr, huber, auer, gone, zombie, berger, idle;
};

TEST_F(Directory, OneMergedOrderUnderOneFilter) {
  Answer all = Call("GET", "/v1/parties");
  ASSERT_EQ(all.status, 200) << all.brief();
  // A blank name sorts under the legal name; the people of a deleted company
  // and an employee who is not active are not in the book.
  const std::vector<std::string> book = {"company:alpha holding", "person:auer max",  "employee:berger anna",
                                         "employee:clerk",        "person:huber eva", "company:mayr",
                                         "company:zeta bau"};
  // SetUp stores ten records; Gone, Zombie and Inaktiv fall away, which leaves seven. The kinds
  // are mixed in one order by sort name, which for people is the last name, then the first, in
  // small letters.
  EXPECT_EQ(Entries(all), book);
  EXPECT_EQ(all.body.Get("total").as_int64(), 7);
  EXPECT_EQ(all.body.Get("limit").as_int64(), 50);
  EXPECT_EQ(all.body.Get("offset").as_int64(), 0);
  // Every entry carries exactly its own record.
  const json::Value* person = Item(all.body.Get("items"), huber);
  ASSERT_NE(person, nullptr);
  EXPECT_EQ(DirStr(person->Get("person").Get("lastName")), "Huber");
  EXPECT_EQ(DirStr(person->Get("person").Get("companyName")), "Mayr");
  EXPECT_TRUE(person->Get("company").is_null());
  EXPECT_TRUE(person->Get("employee").is_null());
  const json::Value* firm = Item(all.body.Get("items"), holding);
  ASSERT_NE(firm, nullptr);
  EXPECT_EQ(DirStr(firm->Get("company").Get("addressee").Get("legalName")), "Alpha Holding");
  EXPECT_TRUE(firm->Get("person").is_null());

  // Paging walks the merged order.
  Answer page = Call("GET", "/v1/parties?limit=3&offset=2");
  // Offset 2 and limit 3 give indexes 2 to 4: Berger, Clerk and Huber. The total stays at 7, the
  // number of matches and not of entries on the page.
  EXPECT_EQ(Entries(page), std::vector<std::string>(book.begin() + 2, book.begin() + 5));
  EXPECT_EQ(page.body.Get("total").as_int64(), 7);

  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"q=%20%20%20", book},  // blanks filter nothing
      {"q=MAYR", {"person:auer max", "person:huber eva", "company:mayr"}},  // a firm finds its people
      {"q=eva%20huber", {"person:huber eva"}},
      {"q=alpha", {"company:alpha holding"}},
      {"q=anna", {"employee:berger anna"}},
      {"kinds=person", {"person:auer max", "person:huber eva"}},
      {"kinds=company&kinds=employee&q=a",
       {"company:alpha holding", "employee:berger anna", "company:mayr", "company:zeta bau"}},
  };
  // The cases also show that upper and lower case are the same, that the first name may come first
  // (eva huber finds huber eva), and that several kinds add up. In the last one Clerk is missing
  // because the name has no a. The total follows the filter.
  for (const Case& c : cases) {
    Answer a = Call("GET", "/v1/parties?" + c.query);
    ASSERT_EQ(a.status, 200) << c.query << " " << a.brief();
    EXPECT_EQ(Entries(a), c.want) << c.query;
    EXPECT_EQ(a.body.Get("total").as_int64(), static_cast<int64_t>(c.want.size())) << c.query;
  }

  // Equal sort names are ordered by id.
  const std::string twin_a = Company("Twin"), twin_b = Company("Twin");
  Answer twins = Call("GET", "/v1/parties?q=twin");
  ASSERT_EQ(twins.body.Get("items").size(), 2u);
  EXPECT_EQ(DirStr(twins.body.Get("items").At(0).Get("id")), std::min(twin_a, twin_b));
}

TEST_F(Directory, SwitchedOffKindsAreLeftOutWithoutAQuery) {
  Capabilities(R"({"employees":false})");
  // Counts the statements by name on their way to the pool. It lives in this test only, so the
  // server gets the pool back before the test ends.
  dbtest::Counting counting(*pool_);
  server_->Q = dbx::Handle(counting);
  Answer none = Call("GET", "/v1/parties?kinds=employee");
  ASSERT_EQ(none.status, 200) << none.brief();
  EXPECT_EQ(none.body.Get("items").size(), 0u);
  EXPECT_EQ(none.body.Get("total").as_int64(), 0);
  // The sum is 0 only if neither statement ran: with the one requested kind switched off, the
  // answer is made without asking the database for parties.
  EXPECT_EQ(counting.Ran("ListParties") + counting.Ran("CountParties"), 0);

  Answer rest = Call("GET", "/v1/parties");
  EXPECT_EQ(rest.body.Get("total").as_int64(), 5);  // the two colleagues are left out
  EXPECT_EQ(counting.Ran("ListEmployeesByIDs"), 0);
  server_->Q = dbx::Handle(*pool_);

  // The list leaves out a switched-off kind quietly, but asking for one such party is refused.
  EXPECT_EQ(Call("GET", "/v1/parties/" + berger).brief(), "400 capability employees is disabled");
  EXPECT_EQ(Call("GET", "/v1/parties/" + huber).status, 200);
  // This replaces the override from above, so employees are back on and contacts alone is off. The
  // search for mayr now loses its two people and keeps the firm.
  Capabilities(R"({"contacts":false})");
  EXPECT_EQ(Call("GET", "/v1/parties/" + huber).brief(), "400 capability contacts is disabled");
  EXPECT_EQ(Entries(Call("GET", "/v1/parties?q=mayr")), std::vector<std::string>{"company:mayr"});
}

TEST_F(Directory, GetPartyByKind) {
  struct Case {
    std::string id;
    std::string want;  // kind and sortName, or the refusal
  };
  const Case cases[] = {
      {holding, "company alpha holding"},
      {huber, "person huber eva"},
      {berger, "employee berger anna"},
      {idle, "employee inaktiv ida"},  // not in the list, still a party
      {zombie, "404 party not found"},  // its company is deleted
      {gone, "404 party not found"},
      {ids::New(), "404 party not found"},
      {"not-a-uuid", "404 party not found"},
  };
  // A malformed id answers 404 like an unknown one. A refusal is compared as status and detail, a
  // hit as kind and sort name.
  for (const Case& c : cases) {
    Answer a = Call("GET", "/v1/parties/" + c.id);
    const std::string got =
        a.status == 200 ? DirStr(a.body.Get("kind")) + " " + DirStr(a.body.Get("sortName")) : a.brief();
    EXPECT_EQ(got, c.want) << c.id;
    if (a.status == 200) {
      EXPECT_EQ(DirStr(a.body.Get("id")), c.id);
    }
  }
  Answer employee = Call("GET", "/v1/parties/" + idle);
  EXPECT_EQ(DirStr(employee.body.Get("employee").Get("lastName")), "Inaktiv");
  EXPECT_EQ(employee.body.Get("employee").Get("isActive").as_bool(), false);
  EXPECT_TRUE(employee.body.Get("company").is_null());
  EXPECT_TRUE(employee.body.Get("person").is_null());
  Answer company = Call("GET", "/v1/parties/" + zeta);
  EXPECT_EQ(DirStr(company.body.Get("company").Get("addressee").Get("name")), "Zeta Bau");
}

TEST_F(Directory, PrivatePartsOfColleaguesNeedPeopleRead) {
  for (const std::string& e : {clerk, berger}) {
    Exec("UPDATE contact SET note = 'private' WHERE id = " + ContactOf(e));
  }
  // With this header the request has projects:read only, so the people:read that shows a
  // colleague's private parts is missing.
  const std::initializer_list<std::pair<std::string, std::string>> plain = {{"X-Nuv-Claims-View", "projects:read"}};
  Answer list = Call("GET", "/v1/parties?kinds=employee", "", plain);
  ASSERT_EQ(list.status, 200) << list.brief();
  const json::Value* colleague = Item(list.body.Get("items"), berger);
  const json::Value* own = Item(list.body.Get("items"), clerk);
  ASSERT_NE(colleague, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(DirStr(colleague->Get("employee").Get("lastName")), "Berger");
  EXPECT_TRUE(colleague->Get("employee").Get("note").is_null());
  EXPECT_TRUE(colleague->Get("employee").Get("employmentPeriods").is_null());
  // The actor is the clerk, and one's own private parts stay visible without people:read. The
  // single period is the one Employee stored.
  EXPECT_EQ(DirStr(own->Get("employee").Get("note")), "private");
  EXPECT_EQ(own->Get("employee").Get("employmentPeriods").size(), 1u);

  // List entries never load the leave profile and statement.
  Answer full = Call("GET", "/v1/parties?kinds=employee");
  for (const json::Value& it : *full.body.Get("items").as_array()) {
    EXPECT_EQ(DirStr(it.Get("employee").Get("note")), "private");
    EXPECT_TRUE(it.Get("employee").Get("leaveProfile").is_null());
    EXPECT_TRUE(it.Get("employee").Get("vacationStatement").is_null());
  }

  // Reading one party keeps the same rule: a colleague's note is hidden, the own one is shown, and
  // people:read alone is enough to show the colleague's.
  EXPECT_TRUE(Call("GET", "/v1/parties/" + berger, "", plain).body.Get("employee").Get("note").is_null());
  EXPECT_EQ(DirStr(Call("GET", "/v1/parties/" + clerk, "", plain).body.Get("employee").Get("note")), "private");
  EXPECT_EQ(DirStr(Call("GET", "/v1/parties/" + berger, "", {{"X-Nuv-Claims-View", "people:read"}})
                    .body.Get("employee")
                    .Get("note")),
            "private");
}

TEST_F(Directory, APageCostsAFixedNumberOfStatements) {
  ASSERT_EQ(Call("GET", "/v1/parties").status, 200);  // the configuration is cached from here on
  dbtest::Counting counting(*pool_);
  server_->Q = dbx::Handle(counting);
  auto cost = [&] {
    // Sets the counters back, so each run counts its own request only. The named statements must
    // each run exactly once, whatever the number of entries.
    counting.count = 0;
    counting.names.clear();
    Answer a = Call("GET", "/v1/parties");
    EXPECT_EQ(a.status, 200) << a.brief();
    for (const char* name : {"ListParties", "CountParties", "ListCompaniesByIDs", "ListContactsByIDs",
                             "ListEmployeesByIDs"}) {
      EXPECT_EQ(counting.Ran(name), 1) << name;
    }
    return counting.count;
  };
  const int small = cost();
  // Adds a company, a person and an employee per round, nine entries on top of seven. All 16 fit
  // into the default page of 50, so a query per entry would raise the count.
  for (int i = 0; i < 3; ++i) {
    const std::string firm = Company(fmt::format("Firma {}", i));
    Person(firm, fmt::format("Person{}", i), "P");
    Employee(fmt::format("Kollege{}", i), "K", true);
  }
  EXPECT_EQ(cost(), small);
  server_->Q = dbx::Handle(*pool_);
}

// ---------------------------------------------------------------------------
// The contact-sync feed

class SyncFeed : public AddressBook {
 protected:
  void SetUp() override {
    AddressBook::SetUp();
    if (HasFatalFailure()) return;
    // The settings row may exist already or not, so it is inserted or changed. With the switch off
    // the feed answers 403.
    Exec("INSERT INTO setting (id, contacts_sharing_enabled) VALUES (1, true) "
         "ON CONFLICT (id) DO UPDATE SET contacts_sharing_enabled = true");
  }
  Answer Sync(const std::string& query = "") { return Call("GET", "/v1/sync/contacts" + query); }
  // Sets updated_at by SQL, because the feed is paged by update time and the tests need exact
  // instants.
  void Stamp(const std::string& table, const std::string& id, const std::string& at) {
    Exec("UPDATE " + table + " SET updated_at = '" + at + "' WHERE id = '" + id + "'");
  }
  static std::vector<std::string> Ids(const json::Value& list) {
    std::vector<std::string> out;
    for (const json::Value& it : *list.as_array()) out.push_back(DirStr(it.Get("id")));
    return out;
  }
  static std::vector<std::string> Tombstones(const Answer& a) {
    std::vector<std::string> out;
    for (const json::Value& t : *a.body.Get("tombstones").as_array()) {
      out.push_back(DirStr(t.Get("kind")) + ":" + DirStr(t.Get("id")));
    }
    return out;
  }
};

TEST_F(SyncFeed, SnapshotWithTombstonesAndPhones) {
  // The phone can be turned into an international number, the fax cannot, and the email is empty;
  // the checks on the firm below follow these three.
  const std::string live =
      Company("Huber Bau", R"(,"contactDetails":{"phone":"01 234 56 78","fax":"no number","email":""})");
  const std::string dead = Company("Alt GmbH");
  const std::string eva = Person(live, "Huber", "Eva");
  const std::string orphan = Person(dead, "Rest", "Rita");
  Exec("UPDATE company SET deleted_at = now() WHERE id = '" + dead + "'");
  const std::string idle = Employee("Inaktiv", "Ida", false);
  Stamp("company", live, "2025-03-01 10:00:00.654321+00");

  Answer a = Sync();
  ASSERT_EQ(a.status, 200) << a.brief();
  EXPECT_EQ(Ids(a.body.Get("companies")), std::vector<std::string>{live});
  EXPECT_EQ(Ids(a.body.Get("contacts")), std::vector<std::string>{eva});
  EXPECT_EQ(Ids(a.body.Get("employees")), std::vector<std::string>{clerk});
  // A contact of a deleted company and an employee who is not active are
  // removed from devices.
  EXPECT_EQ(Tombstones(a),
            (std::vector<std::string>{"company:" + dead, "contact:" + orphan, "employee:" + idle}));
  EXPECT_EQ(a.body.Get("hasMore").as_bool(), false);

  const json::Value& firm = a.body.Get("companies").At(0);
  EXPECT_EQ(DirStr(firm.Get("name")), "Huber Bau");
  EXPECT_EQ(DirStr(firm.Get("region")), "AT");
  // The fraction is cut and not rounded: .654321 would round up to 10:00:01.
  EXPECT_EQ(DirStr(firm.Get("updatedAt")), "2025-03-01T10:00:00Z");
  EXPECT_TRUE(firm.Get("email").is_null());
  EXPECT_TRUE(firm.Get("web").is_null());
  ASSERT_EQ(firm.Get("phones").size(), 2u);
  EXPECT_EQ(DirStr(firm.Get("phones").At(0).Get("kind")), "phone");
  // Region AT supplies the country code: 01 234 56 78 loses its leading 0, becomes 12345678 and
  // gets +43 in front.
  EXPECT_EQ(DirStr(firm.Get("phones").At(0).Get("e164")), "+4312345678");
  EXPECT_EQ(DirStr(firm.Get("phones").At(1).Get("kind")), "fax");
  EXPECT_EQ(DirStr(firm.Get("phones").At(1).Get("raw")), "no number");
  // A text that is no number is still sent as entered, with e164 left null.
  EXPECT_TRUE(firm.Get("phones").At(1).Get("e164").is_null());

  const json::Value& person = a.body.Get("contacts").At(0);
  EXPECT_EQ(DirStr(person.Get("companyId")), live);
  EXPECT_EQ(DirStr(person.Get("organization")), "Huber Bau");
  EXPECT_EQ(DirStr(person.Get("firstName")), "Eva");
  EXPECT_TRUE(person.Get("title").is_null());
  EXPECT_EQ(person.Get("phones").size(), 0u);

  // An empty since is the whole book too.
  Answer again = Sync("?since=");
  EXPECT_EQ(Ids(again.body.Get("companies")), Ids(a.body.Get("companies")));
  EXPECT_EQ(Tombstones(again), Tombstones(a));

  Exec("UPDATE setting SET contacts_sharing_enabled = false");
  // The same server answered before, so the switch takes effect on the next request, without a
  // restart or a call that drops a cache.
  EXPECT_EQ(Sync().brief(), "403 contact sharing is disabled by an administrator");
}

TEST_F(SyncFeed, PagesByCursorPerStream) {
  const std::string c1 = Company("Eins"), c2 = Company("Zwei"), c3 = Company("Drei");
  const std::string person = Person(c1, "Huber", "Eva");
  // Two companies share one update instant to the microsecond.
  Stamp("company", c1, "2025-01-01 08:00:00+00");
  Stamp("company", c2, "2025-01-01 09:00:00.000001+00");
  Stamp("company", c3, "2025-01-01 09:00:00.000001+00");
  // Companies with the same instant are ordered by id, and the ids are only known at run time, so
  // their order is worked out here.
  std::vector<std::string> same = {c2, c3};
  std::sort(same.begin(), same.end());

  // The limit counts per stream: two companies and the contact come together. hasMore is true
  // because one company is left, though the contact stream is done.
  Answer first = Sync("?limit=2");
  ASSERT_EQ(first.status, 200) << first.brief();
  EXPECT_EQ(Ids(first.body.Get("companies")), (std::vector<std::string>{c1, same[0]}));
  EXPECT_EQ(Ids(first.body.Get("contacts")), std::vector<std::string>{person});
  EXPECT_EQ(first.body.Get("hasMore").as_bool(), true);

  // The cursor holds a position for each stream. For companies that must include the id beside the
  // time: the third shares its instant with the last one sent, so time alone would skip it or send
  // the second again.
  const std::string cursor = DirStr(first.body.Get("nextCursor"));
  Answer second = Sync("?limit=2&since=" + cursor);
  ASSERT_EQ(second.status, 200) << second.brief();
  EXPECT_EQ(Ids(second.body.Get("companies")), std::vector<std::string>{same[1]});
  EXPECT_EQ(second.body.Get("contacts").size(), 0u);
  EXPECT_EQ(second.body.Get("employees").size(), 0u);
  EXPECT_EQ(second.body.Get("hasMore").as_bool(), false);

  // A cursor after the last page stays where it is until something changes.
  const std::string last = DirStr(second.body.Get("nextCursor"));
  Answer idle = Sync("?limit=2&since=" + last);
  EXPECT_EQ(idle.body.Get("companies").size() + idle.body.Get("contacts").size() +
                idle.body.Get("employees").size() + idle.body.Get("tombstones").size(),
            0u);
  // The position must be kept. If an empty page reset it, the device would get the whole book
  // again.
  EXPECT_EQ(DirStr(idle.body.Get("nextCursor")), last);
  EXPECT_EQ(idle.body.Get("hasMore").as_bool(), false);

  // A change comes again under its new update time.
  Exec("UPDATE contact SET first_name = 'Eve', updated_at = now() WHERE id = '" + person + "'");
  // The new update time lies behind the position in the cursor, so the contact already sent on the
  // first page is due again.
  EXPECT_EQ(Ids(Sync("?since=" + last).body.Get("contacts")), std::vector<std::string>{person});
}

TEST_F(SyncFeed, OlderCursorsAndBadOnes) {
  Company("Eins");
  // The older form carries only the company and contact positions: the
  // employee stream starts over.
  const std::string v1 = base64::EncodeRawURL("v1|4000000000000000:|4000000000000000:");
  Answer a = Sync("?since=" + v1);
  ASSERT_EQ(a.status, 200) << a.brief();
  EXPECT_EQ(a.body.Get("companies").size(), 0u);
  EXPECT_EQ(Ids(a.body.Get("employees")), std::vector<std::string>{clerk});

  // One case per rule: not base64 once unescaped, an unknown version, two positions where v2 needs
  // three, a position that does not start with a number, and one without its colon. The raw URL
  // encoding needs no escaping in the query.
  for (const std::string& bad : {std::string("%25%25%25"), base64::EncodeRawURL("v3|1:|2:|3:"), base64::EncodeRawURL("v2|1:|2:"),
                                 base64::EncodeRawURL("v2|x:|2:|3:"), base64::EncodeRawURL("v2|1|2:|3:")}) {
    EXPECT_EQ(Sync("?since=" + bad).brief(), "400 since must be a valid cursor") << bad;
  }
}

}  // namespace
}  // namespace daze::frame::test
