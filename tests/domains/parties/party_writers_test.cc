// Writers of companies and their contacts released together over HTTP: a
// contact created in or moved into a company while it is deleted, a contact
// moved out of one while it is deleted, and companies renamed while their
// contacts come, move and go. Each ends as one order of the writers would,
// with no failure of the server, and leaves the list entries and the
// contacts' kept total equal to what the tables give.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"

namespace daze::frame::test {
namespace {

constexpr std::string_view kCompanyReferenced =
    "409 company is referenced by contacts, projects, documents, or other records";

class PartyWriters : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    if (HasFatalFailure()) return;
    actor = NewEmployee("Clerk");
  }

  static std::string Str(const json::Value& v) { return std::string(v.string_or("")); }
  static std::string Named(const std::string& name) { return R"({"addressee":{"name":")" + name + R"("}})"; }
  static std::string ContactBody(const std::string& company, const std::string& last) {
    return R"({"companyId":")" + company + R"(","lastName":")" + last + R"("})";
  }
  std::string NewCompany(const std::string& name) {
    Answer a = Call("POST", "/v1/companies", Named(name));
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }
  std::string NewContact(const std::string& company, const std::string& last) {
    Answer a = Call("POST", "/v1/contacts", ContactBody(company, last));
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }
  Answer Move(bool patch, const std::string& contact, const std::string& company, const std::string& last,
              const std::string& token) {
    if (!patch) return Call("PUT", "/v1/contacts/" + contact, ContactBody(company, last));
    return Call("PATCH", "/v1/contacts/" + contact, R"({"companyId":")" + company + R"("})",
                {{"Content-Type", "application/merge-patch+json"}, {"X-Nuv-Expected-Updated-At", token}});
  }
  std::string Token(const std::string& contact) {
    return Str(Call("GET", "/v1/contacts/" + contact).body.Get("audit").Get("updatedAt"));
  }

  // The rows of `derived` less those of `base` and the other way round.
  int Differences(const std::string& derived, const std::string& base) {
    return std::stoi(Scalar("SELECT count(*) FROM ((" + derived + " EXCEPT ALL " + base + ") UNION ALL (" + base +
                            " EXCEPT ALL " + derived + ")) x"));
  }

  // Every derived row equal to what its base tables give: the companies'
  // and contacts' list entries, the companies' counts of their contacts and
  // the contacts' kept total; and no live contact in a deleted company.
  void DerivedRowsMatchTheTables() {
    EXPECT_EQ(Differences("SELECT company_id, name, name_key FROM company_list_entry",
                          "SELECT co.id, a.name, lower(a.name) FROM company co JOIN addressee a ON a.id = "
                          "co.addressee_id WHERE co.deleted_at IS NULL"),
              0);
    EXPECT_EQ(Differences("SELECT contact_id, last_name, first_name, last_key, first_key, company_id "
                          "FROM contact_list_entry",
                          "SELECT ct.id, ct.last_name, ct.first_name, lower(ct.last_name), lower(ct.first_name), "
                          "ct.company_id FROM contact ct JOIN company co ON co.id = ct.company_id "
                          "WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL"),
              0);
    EXPECT_EQ(Differences("SELECT company_id, contacts FROM company_list_entry",
                          "SELECT co.id, (SELECT count(*) FROM contact ct WHERE ct.company_id = co.id AND "
                          "ct.deleted_at IS NULL)::int FROM company co WHERE co.deleted_at IS NULL"),
              0);
    EXPECT_EQ(Scalar("SELECT (SELECT COALESCE(sum(n), 0) FROM list_tally WHERE kind = 'contact') + "
                     "(SELECT COALESCE(sum(n), 0) FROM list_tally_delta WHERE kind = 'contact')"),
              Scalar("SELECT count(*) FROM contact ct JOIN company co ON co.id = ct.company_id "
                     "WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL"));
    EXPECT_EQ(Scalar("SELECT count(*) FROM contact ct JOIN company co ON co.id = ct.company_id "
                     "WHERE ct.deleted_at IS NULL AND co.deleted_at IS NOT NULL"),
              "0");
  }
};

// A contact is created in a company while the company is deleted (and, in
// the second half, renamed besides). Either the contact is stored and the
// deletion refused for it, or the company is gone and the create answers
// that, storing nothing.
TEST_F(PartyWriters, AContactCreatedInACompanyBeingDeletedIsStoredOnlyWhereTheCompanyStays) {
  constexpr int kRounds = 15;
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed besides" : "alone");
    for (int round = 0; round < kRounds; ++round) {
      const std::string tag = std::to_string(renamed) + "-" + std::to_string(round);
      const std::string company = NewCompany("Abbruch " + tag);
      const std::string last = "Neu " + tag;
      Answer created, deleted, rename;
      std::vector<std::function<void()>> writers = {
          [&] { created = Call("POST", "/v1/contacts", ContactBody(company, last)); },
          [&] { deleted = Call("DELETE", "/v1/companies/" + company); }};
      if (renamed) writers.emplace_back([&] { rename = Call("PUT", "/v1/companies/" + company, Named("Um " + tag)); });
      Together(writers);
      if (created.status == 201) {
        EXPECT_EQ(deleted.brief(), kCompanyReferenced) << tag;
      } else {
        EXPECT_EQ(created.brief(), "404 company not found") << tag;
        EXPECT_EQ(deleted.brief(), "204") << tag;
        EXPECT_EQ(Scalar("SELECT count(*) FROM contact WHERE last_name = '" + last + "'"), "0") << tag;
      }
      if (renamed) {
        EXPECT_TRUE(rename.status == 200 || rename.brief() == "404 company not found") << rename.brief();
      }
    }
    DerivedRowsMatchTheTables();
  }
}

// A contact moves into a company while that one is deleted, or out of the
// company that is being deleted, by the full update and by the merge patch.
// Moving in, either the contact arrives and the deletion is refused, or the
// company is gone and the move answers that (naming the company, not the
// contact) and changes nothing. Moving out always lands; the deletion passes
// only once the contact has left.
TEST_F(PartyWriters, AContactMovedIntoOrOutOfACompanyBeingDeletedEndsInALiveOne) {
  constexpr int kRounds = 10;
  struct Case {
    bool patch;
    bool into;  // else out of the deleted company
  };
  for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
    SCOPED_TRACE(std::string(c.patch ? "patch" : "update") + (c.into ? " into" : " out of"));
    for (int round = 0; round < kRounds; ++round) {
      const std::string tag = std::to_string(c.patch) + std::to_string(c.into) + "-" + std::to_string(round);
      const std::string from = NewCompany("Von " + tag), to = NewCompany("Nach " + tag);
      const std::string contact = NewContact(from, "Wandernd " + tag);
      const std::string token = Token(contact);
      const std::string doomed = c.into ? to : from;
      Answer moved, deleted;
      Together({[&] { moved = Move(c.patch, contact, to, "Wandernd " + tag, token); },
                [&] { deleted = Call("DELETE", "/v1/companies/" + doomed); }});
      const std::string now_in = Scalar("SELECT company_id FROM contact WHERE id = '" + contact + "'");
      if (c.into && moved.status != 200) {
        EXPECT_EQ(moved.brief(), "404 company not found") << tag;
        EXPECT_EQ(deleted.brief(), "204") << tag;
        EXPECT_EQ(now_in, from) << tag;
        continue;
      }
      EXPECT_EQ(moved.brief(), "200") << tag;
      EXPECT_EQ(now_in, to) << tag;
      if (c.into) {
        EXPECT_EQ(deleted.brief(), kCompanyReferenced) << tag;
      } else {
        EXPECT_TRUE(deleted.status == 204 || deleted.brief() == kCompanyReferenced) << deleted.brief();
      }
    }
    DerivedRowsMatchTheTables();
  }
}

// Two companies renamed over and over while three contacts move between
// them and a fourth writer creates contacts in the first and deletes them
// again: every write lands, and every entry carries its company's name.
TEST_F(PartyWriters, CompaniesRenamedWhileTheirContactsComeMoveAndGoAllLand) {
  constexpr int kRounds = 25;  // each writer's writes
  const std::string first = NewCompany("Erste 0"), second = NewCompany("Zweite 0");
  std::vector<std::string> movers;
  for (int i = 0; i < 3; ++i) movers.push_back(NewContact(i % 2 ? second : first, "Pendler " + std::to_string(i)));
  std::vector<std::vector<std::string>> failures(6);
  auto note = [&](int writer, const Answer& a, int want) {
    if (a.status != want) failures[writer].push_back(a.brief() + " " + a.code());
  };
  std::vector<std::function<void()>> writers;
  for (int k = 0; k < 2; ++k) {
    writers.emplace_back([&, k] {
      const std::string id = k ? second : first;
      for (int i = 1; i <= kRounds; ++i) {
        note(k, Call("PUT", "/v1/companies/" + id, Named((k ? "Zweite " : "Erste ") + std::to_string(i))), 200);
      }
    });
  }
  for (int m = 0; m < 3; ++m) {
    writers.emplace_back([&, m] {
      for (int i = 1; i <= kRounds; ++i) {
        const std::string& to = (i + m) % 2 ? second : first;
        note(2 + m, Call("PUT", "/v1/contacts/" + movers[m], ContactBody(to, "Pendler " + std::to_string(m))), 200);
      }
    });
  }
  writers.emplace_back([&] {
    for (int i = 1; i <= kRounds; ++i) {
      Answer made = Call("POST", "/v1/contacts", ContactBody(first, "Gast " + std::to_string(i)));
      note(5, made, 201);
      if (made.status == 201) note(5, Call("DELETE", "/v1/contacts/" + Str(made.body.Get("id"))), 204);
    }
  });
  Together(writers);
  for (size_t w = 0; w < failures.size(); ++w) {
    EXPECT_EQ(failures[w].size(), 0u) << "writer " << w << ", first: " << (failures[w].empty() ? "" : failures[w][0]);
  }
  DerivedRowsMatchTheTables();
  // The movers are found through their companies' last names, once each,
  // and through no earlier name.
  int64_t found = 0;
  for (const std::string name : {"erste%20", "zweite%20"}) {
    Answer now = Call("GET", "/v1/contacts?q=" + name + std::to_string(kRounds));
    Answer before = Call("GET", "/v1/contacts?q=" + name + std::to_string(kRounds - 1));
    ASSERT_EQ(now.status, 200) << now.detail();
    ASSERT_EQ(before.status, 200) << before.detail();
    found += now.body.Get("total").as_int64().value_or(-100);
    EXPECT_EQ(before.body.Get("total").as_int64().value_or(-1), 0) << name;
  }
  EXPECT_EQ(found, 3);
}

// Eight writers at once, four in each direction: each creates contacts in
// its company, moves each to the other one and deletes every other one.
// Every write lands, and each company's entry counts its live contacts as
// the tables do.
TEST_F(PartyWriters, ContactsComingMovingAndGoingAtOnceKeepTheirCompaniesCounts) {
  constexpr int kWriters = 8, kContacts = 6;
  const std::string companies[2] = {NewCompany("Hin 0"), NewCompany("Her 0")};
  std::vector<std::vector<std::string>> failures(kWriters);
  auto note = [&](int writer, const Answer& a, int want) {
    if (a.status != want) failures[writer].push_back(a.brief() + " " + a.code());
  };
  std::vector<std::function<void()>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const std::string& from = companies[w % 2];
      const std::string& to = companies[1 - w % 2];
      for (int i = 0; i < kContacts; ++i) {
        const std::string last = "Pendel " + std::to_string(w) + "-" + std::to_string(i);
        Answer made = Call("POST", "/v1/contacts", ContactBody(from, last));
        note(w, made, 201);
        if (made.status != 201) continue;
        const std::string id = Str(made.body.Get("id"));
        note(w, Call("PUT", "/v1/contacts/" + id, ContactBody(to, last)), 200);
        if (i % 2) note(w, Call("DELETE", "/v1/contacts/" + id), 204);
      }
    });
  }
  Together(writers);
  for (size_t w = 0; w < failures.size(); ++w) {
    EXPECT_EQ(failures[w].size(), 0u) << "writer " << w << ", first: " << (failures[w].empty() ? "" : failures[w][0]);
  }
  DerivedRowsMatchTheTables();
  EXPECT_EQ(Scalar("SELECT sum(contacts) FROM company_list_entry WHERE company_id IN ('" + companies[0] + "', '" +
                   companies[1] + "')"),
            std::to_string(kWriters * kContacts / 2));
}

}  // namespace
}  // namespace daze::frame::test
