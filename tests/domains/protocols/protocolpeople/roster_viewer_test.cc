// Viewers of guests and recipients, single item and entry checks, and the
// people of protocols and rosters on a real database.
#include <gtest/gtest.h>

#include "base/errors/errors.h"
#include "domains/projects/projectaudience/audience.h"
#include "domains/protocols/protocolpeople/roster.h"
#include "domains/protocols/protocolpeople/viewer.h"
#include "fixture.h"

namespace daze::protocolpeople {
namespace {

using projectaudience::SeedProjectAudiences;

using protocoltest::ProtocolDB;
using querytest::At;

// Starts each test with a project that has its seeded audiences, and keeps the id of its "all"
// audience for building viewers.
class ViewerTest : public ProtocolDB {
 protected:
  void SetUp() override {
    ProtocolDB::SetUp();
    // A fatal assertion in the base SetUp only leaves that function. Without this check the setup
    // would go on with a database that is not ready.
    if (HasFatalFailure()) return;
    project = NewProject();
    auto tx = Begin();
    ASSERT_FALSE(SeedProjectAudiences(ctx_, *tx, project, std::nullopt));
    // The seeding must be committed first, because the read that follows and the calls under test
    // do not run inside this transaction.
    ASSERT_FALSE(tx->Commit(ctx_));
    all = Scalar("SELECT id FROM protocol_audience WHERE kind = 'all' AND project_id = '" + project + "'");
  }
  // The audience ids as codes, in order.
  std::string Codes(const std::vector<std::string>& ids) {
    std::string out;
    // Each code is followed by a space, the last one too, which is why the expected texts end in
    // one.
    for (const std::string& id : ids) out += Scalar("SELECT code FROM protocol_audience WHERE id = '" + id + "'") + " ";
    return out;
  }
  std::string project, all;
};

// ShareViewer and RecipientAudienceIDs answer the same question in two forms, a viewer and a list
// of ids, and get the same input here so that they cannot drift apart.
TEST_F(ViewerTest, GuestsAndRecipients) {
  const std::string member = Company("Nordbau"), outsider = Company("Fremd");
  const std::string participant = Participant(project, 1, member);
  const projectaudience::sql::ProtocolAudience site = NewAudience(project, "custom", "Baustelle", 5);
  // An audience without members, which must not turn up in any of the results below.
  NewAudience(project, "custom", "Leer", 6);
  // Comparing with an empty Error checks that the insert succeeded.
  ASSERT_TRUE(audienceQ().InsertProtocolAudienceMember(ctx_, {.AudienceID = site.ID, .ParticipantID = participant,
                                                            .CreatedAt = At(0)}) == Error());

  // The "all" audience goes to everyone, even to a company that has no part in the project. Custom
  // audiences come on top only through a participant. Empty ids count as no party and are not
  // looked up as ids.
  struct Case {
    std::string name;
    std::optional<std::string> company, contact;
    std::string want;
  } cases[] = {
      {"participant in a custom audience", member, std::nullopt, "alle Baustelle "},
      {"uninvolved company", outsider, std::nullopt, "alle "},
      {"no party", std::nullopt, std::nullopt, "alle "},
      {"empty ids", std::string(), std::string(), "alle "},
  };
  for (const Case& c : cases) {
    ShareViewerResult v = ShareViewer(ctx_, q(), project, c.company, c.contact);
    ASSERT_FALSE(v.Err) << c.name;
    EXPECT_FALSE(v.Viewer.Full);
    auto ids = RecipientAudienceIDs(ctx_, q(), project, c.company, c.contact);
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(Codes(*ids), c.want) << c.name;
    // Each audience in the list must also be visible to the viewer.
    for (const std::string& id : *ids) EXPECT_TRUE(v.Viewer.Sees(id)) << c.name;
  }

  // A linked recipient goes by its participant; a deleted one sees nothing.
  auto linked = VariantAudienceIDsForRecipient(ctx_, q(), project, participant, outsider, std::nullopt);
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(Codes(*linked), "alle Baustelle ");
  DeleteParticipant(participant);
  // The link now leads to a deleted participant, and the result is empty. There is no fallback to
  // the company, which would still have given the "all" audience as it does for an uninvolved one.
  linked = VariantAudienceIDsForRecipient(ctx_, q(), project, participant, member, std::nullopt);
  ASSERT_TRUE(linked.ok());
  EXPECT_TRUE(linked->empty());

  // A project without an "all" audience: guests see nothing.
  const std::string bare = NewProject();
  ShareViewerResult none = ShareViewer(ctx_, q(), bare, outsider, std::nullopt);
  ASSERT_FALSE(none.Err);
  EXPECT_TRUE(none.Viewer.AudienceIDs().empty());
  // A missing "all" audience is a successful result with an empty id and not an error.
  EXPECT_EQ(*ProjectAllAudienceID(ctx_, q(), bare), "");
}

// The project has 2 derived and 499 custom audiences, 501 together. The limit of 500 in sort order
// leaves room for c0001 to c0498, so c0499 falls out although the participant is a member of it.
TEST_F(ViewerTest, OnlyTheFirst500AudiencesTakePart) {
  const std::string company = Company("Nordbau");
  const std::string participant = Participant(project, 1, company);
  // 499 custom audiences before the last one sort after the two derived ones.
  Exec("INSERT INTO protocol_audience (id, project_id, kind, code, name, sort_order, created_at, updated_at) "
       "SELECT gen_random_uuid(), '" + project + "', 'custom', 'c' || lpad(n::text, 4, '0'), 'C', n, now(), now() "
       "FROM generate_series(1, 499) n");
  // Membership is set on both sides of the limit: c0497 and c0498 are inside, c0499 is the first
  // one outside. A limit that is off by one in either direction changes the result.
  Exec("INSERT INTO protocol_audience_member (audience_id, participant_id, created_at) SELECT id, '" + participant +
       "', now() FROM protocol_audience WHERE project_id = '" + project + "' AND code IN ('c0497', 'c0498', 'c0499')");
  auto ids = ResolveProjectAudienceIDs(ctx_, q(), project, {participant});
  ASSERT_TRUE(ids.ok()) << ids.error().message();
  EXPECT_EQ(Codes(*ids), "alle c0497 c0498 ");
}

// Checks single ids against the rules used for whole protocols. An item without an audience needs
// the "all" audience, so a viewer only in A does not see it.
TEST_F(ViewerTest, ItemAndEntryChecks) {
  const projectaudience::sql::ProtocolAudience a = NewAudience(project, "custom", "A", 3);
  const std::string series = NewSeries(project), protocol = NewProtocol(series, 1);
  const std::string plain = NewItem(project), of_a = NewItem(project, std::nullopt, "open", a.ID);
  // The entry has no audience of its own but sits under an item limited to A. The viewer in "all"
  // must not reach it, so the check has to take the item into account as well.
  const std::string entry = Entry(of_a, protocol);
  protocolvis::Viewer full;
  full.Full = true;
  struct Case {
    std::string name;
    protocolvis::Viewer viewer;
    bool plain, of_a, entry;
  } cases[] = {
      {"in all", protocolvis::ViewerInAudiences({all}), true, false, false},
      {"in A", protocolvis::ViewerInAudiences({a.ID}), false, true, true},
      {"nobody", protocolvis::Viewer{}, false, false, false},
      {"full", full, true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*ItemVisibleTo(ctx_, q(), plain, c.viewer), c.plain) << c.name;
    EXPECT_EQ(*ItemVisibleTo(ctx_, q(), of_a, c.viewer), c.of_a) << c.name;
    EXPECT_EQ(*EntryVisibleTo(ctx_, q(), entry, c.viewer), c.entry) << c.name;
  }
  // An id that does not exist is answered with false and no error, even for a viewer with full
  // access. A caller therefore cannot tell an unknown item from a hidden one.
  auto unknown = ItemVisibleTo(ctx_, q(), ids::New(), full);
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
  auto unknown_entry = EntryVisibleTo(ctx_, q(), ids::New(), full);
  ASSERT_TRUE(unknown_entry.ok());
  EXPECT_FALSE(*unknown_entry);
}

class RosterTest : public ProtocolDB {
 protected:
  void SetUp() override {
    ProtocolDB::SetUp();
    if (HasFatalFailure()) return;
    project = NewProject();
    series = NewSeries(project);
  }
  // The protocol's recipients as "sort:name:email:attendee:role" lines.
  std::string Recipients(const std::string& protocol) {
    // concat_ws leaves out null values together with their separator. A recipient without e-mail
    // and role therefore reads "3:B-Bau:f", with three parts instead of five, and the flag prints
    // as t or f.
    return Scalar("SELECT string_agg(concat_ws(':', sort_order, name, email, is_attendee, role_name), ' | ' ORDER BY "
                  "sort_order) FROM protocol_recipient WHERE protocol_id = '" + protocol + "'");
  }
  std::string Roster() {
    return Scalar("SELECT string_agg(concat_ws(':', sort_order, name, email), ' | ' ORDER BY sort_order) FROM "
                  "protocol_series_recipient WHERE series_id = '" + series + "'");
  }
  // Runs fn in one transaction and commits only if it reports no error. On an error it returns
  // before the commit, so what fn wrote does not take effect.
  Error InTx(const std::function<Error(const dbx::Handle&)>& fn) {
    auto tx = Begin();
    if (Error err = fn(dbx::Handle(*tx))) return err;
    return tx->Commit(ctx_);
  }
  std::string project, series;
};

// The e-mail is the one typed in, or else a stored one, with the company's address used when the
// contact has none. The role is taken from the participation whose trade sorts first.
TEST_F(RosterTest, EmailsAndRolesOfNewRecipients) {
  const std::string a = Company("A-Bau", "office@a.at"), b = Company("B-Bau");
  const std::string eva = Contact(a, "Eva", "Berger"), max = Contact(a, "Max", "Muster", "max@a.at");
  // Eva is participant twice, company A in trades sorting 1 and 2.
  Participant(project, 2, a, eva);
  // Added after the participation in trade 2 but sorting before it, so the expected Role(1) cannot
  // come from the order of insertion.
  Participant(project, 1, a, eva);
  Participant(project, 3, a);
  const std::string protocol = NewProtocol(series, 1);
  std::vector<ProtocolRecipientInput> people = {
      {.SortOrder = 0, .CompanyID = a, .ContactID = eva, .Name = "Eva", .Email = " ", .IsAttendee = true},
      {.SortOrder = 1, .CompanyID = a, .ContactID = max, .Name = "Max", .Email = "own@x.at"},
      {.SortOrder = 2, .CompanyID = a, .Name = "A-Bau"},
      {.SortOrder = 3, .CompanyID = b, .Name = "B-Bau"},
      {.SortOrder = 4, .Name = "Gast"},
  };
  ASSERT_FALSE(InTx([&](const dbx::Handle& tq) { return insertProtocolRecipients(ctx_, tq, protocol, project, people); }));
  EXPECT_EQ(Recipients(protocol), "0:Eva:office@a.at:t:" + Role(1) + " | 1:Max:own@x.at:f:" + Role(1) +
                                      " | 2:A-Bau:office@a.at:f:" + Role(1) + " | 3:B-Bau:f | 4:Gast:f");

  // A new role for the company's first participant shows on open protocols
  // only.
  const std::string issued = NewProtocol(NewSeries(project, "Alt"), 1);
  // The recipient is inserted before the protocol is issued, so it carries the old role at the
  // moment the status changes.
  ASSERT_FALSE(InTx([&](const dbx::Handle& tq) { return insertProtocolRecipients(ctx_, tq, issued, project, {people[2]}); }));
  Exec("UPDATE protocol SET status = 'issued' WHERE id = '" + issued + "'");
  // Moving trade 1 to trade 5 leaves Eva in trades 2 and 5. Her first trade is now 2, which is the
  // role the refresh has to write.
  Exec("UPDATE project_participant SET role_id = 'trade:" + TradeCode(5) + "' WHERE role_id = 'trade:" + TradeCode(1) +
       "'");
  ASSERT_FALSE(InTx([&](const dbx::Handle& tq) { return RefreshRecipientRoles(ctx_, tq, project); }));
  EXPECT_EQ(Scalar("SELECT role_name FROM protocol_recipient WHERE protocol_id = '" + protocol + "' AND name = 'Eva'"),
            Role(2));
  // The issued protocol keeps the role it was issued with.
  EXPECT_EQ(Scalar("SELECT role_name FROM protocol_recipient WHERE protocol_id = '" + issued + "'"), Role(1));
}

// Replacing the roster of a series also rewrites the recipients of its open protocol, while
// attendance already noted there has to survive.
TEST_F(RosterTest, ReplacingTheRosterCarriesItIntoTheOpenProtocol) {
  const std::string a = Company("A-Bau", "office@a.at");
  const std::string eva = Contact(a, "Eva", "Berger"), max = Contact(a, "Max", "Muster");
  const std::string protocol = NewProtocol(series, 1);
  ASSERT_FALSE(InTx([&](const dbx::Handle& tq) {
    return insertProtocolRecipients(ctx_, tq, protocol, project,
                                    {{.SortOrder = 0, .CompanyID = a, .ContactID = eva, .Name = "Eva", .IsAttendee = true},
                                     {.SortOrder = 1, .CompanyID = a, .ContactID = max, .Name = "Max"},
                                     {.SortOrder = 2, .Name = "Weg"}});
  }));

  // New order, Eva twice, a blank name dropped.
  std::vector<ProtocolRecipientInput> roster = {
      {.SortOrder = 9, .CompanyID = a, .ContactID = max, .Name = " Max M. "},
      {.SortOrder = 1, .Name = "   "},
      {.SortOrder = 5, .CompanyID = a, .ContactID = eva, .Name = "Eva", .Email = "eva@a.at"},
      {.SortOrder = 2, .CompanyID = a, .ContactID = eva, .Name = "Eva again"},
  };
  // The given SortOrder values 9, 1, 5 and 2 do not decide the order. The place in the list does,
  // and numbering runs from 0 after the blank name has been dropped. Names are trimmed, so " Max
  // M. " is stored without its spaces.
  ASSERT_FALSE(InTx([&](const dbx::Handle& tq) { return ReplaceSeriesRoster(ctx_, tq, series, roster); }));
  EXPECT_EQ(Roster(), "0:Max M.:office@a.at | 1:Eva:eva@a.at | 2:Eva again:office@a.at");
  // Eva was marked as attending and the mark moves with her to the new position. It goes to one
  // row only: the second row for the same contact starts with f. The guest "Weg" is not in the new
  // roster and is gone from the protocol too.
  EXPECT_EQ(Recipients(protocol), "0:Max M.:office@a.at:f | 1:Eva:eva@a.at:t | 2:Eva again:office@a.at:f");

  // Issued, or under correction: the protocol stays as it is.
  const std::vector<std::vector<std::string>> states = {
      {"UPDATE protocol SET status = 'issued' WHERE id = '" + protocol + "'"},
      {"UPDATE protocol SET status = 'open' WHERE id = '" + protocol + "'",
       "UPDATE document SET revision = 1, correction_started_at = now() WHERE id = '" + DocumentOf(protocol) + "'"}};
  for (const auto& state : states) {
    for (const std::string& sql : state) Exec(sql);
    const std::string before = Recipients(protocol);
    ASSERT_FALSE(InTx([&](const dbx::Handle& tq) {
      return ReplaceSeriesRoster(ctx_, tq, series, {{.Name = "Nur ich"}});
    }));
    // The roster itself is replaced in both states, since it belongs to the series; only the
    // carrying over into the protocol is held back.
    EXPECT_EQ(Roster(), "0:Nur ich");
    EXPECT_EQ(Recipients(protocol), before);
  }

  // One invalid address rejects the whole call. The roster read afterwards is still the previous
  // one.
  Error bad = InTx([&](const dbx::Handle& tq) {
    return ReplaceSeriesRoster(ctx_, tq, series, {{.Name = "X", .Email = "not an address"}});
  });
  EXPECT_EQ(bad.message(), "validation failed: invalid email address");
  EXPECT_TRUE(Is(bad, errors::ErrValidation));
  EXPECT_EQ(Roster(), "0:Nur ich");
}

// The opposite direction: the recipients of a protocol are written back to the roster of its
// series, but only from the newest protocol.
TEST_F(RosterTest, TheNewestProtocolsPeopleBecomeTheRoster) {
  const std::string older = NewProtocol(series, 1), newest = NewProtocol(series, 2);
  auto people = [&](const std::string& protocol, std::vector<ProtocolRecipientInput> in) {
    // The old recipients are removed first, so each call sets the complete list. A failed
    // assertion inside this lambda leaves only the lambda and not the test.
    Exec("DELETE FROM protocol_recipient WHERE protocol_id = '" + protocol + "'");
    ASSERT_FALSE(InTx([&](const dbx::Handle& tq) { return insertProtocolRecipients(ctx_, tq, protocol, project, in); }));
  };
  auto sync = [&](const std::string& protocol) {
    ASSERT_FALSE(InTx([&](const dbx::Handle& tq) { return syncRosterFromProtocol(ctx_, tq, series, protocol); }));
  };
  people(older, {{.SortOrder = 0, .Name = "Alt"}});
  sync(older);
  // Syncing from protocol 1 does nothing while protocol 2 exists. The roster has no rows,
  // string_agg yields null, and Scalar gives that back as "<null>".
  EXPECT_EQ(Roster(), "<null>");

  people(newest, {{.SortOrder = 3, .Name = "B", .Email = "b@x.at"}, {.SortOrder = 7, .Name = "A"}});
  sync(newest);
  // The sort orders 3 and 7 become 0 and 1; the order is kept and the gaps are closed.
  EXPECT_EQ(Roster(), "0:B:b@x.at | 1:A");
  // The same people again: the roster rows stay as they are.
  const std::string ids = Scalar("SELECT string_agg(id::text, ' ' ORDER BY sort_order) FROM protocol_series_recipient");
  sync(newest);
  // The row ids are compared because equal names would not reveal a rewrite: deleting and
  // inserting the same people would give new ids.
  EXPECT_EQ(Scalar("SELECT string_agg(id::text, ' ' ORDER BY sort_order) FROM protocol_series_recipient"), ids);
}

// Five participations give three people. Eva is listed once though she takes part in two trades,
// and the employee Huber is left out.
TEST_F(RosterTest, ProjectPeopleAreTheCompaniesContacts) {
  // The name of this company is blank, so the list has to fall back on its legal name.
  const std::string a = Company("A-Bau"), nameless = Company(" ", std::nullopt, "Legal GmbH");
  const std::string eva = Contact(a, "Eva", "Berger"), max = Contact(a, "Max", "Muster");
  Participant(project, 1, a, eva);
  Participant(project, 2, a, max);
  Participant(project, 3, a, eva);  // the same person again
  Participant(project, 4, nameless);
  Participant(project, 5, std::nullopt, std::nullopt, Employee("Huber"));
  auto people = ProjectPeople(ctx_, q(), project);
  ASSERT_TRUE(people.ok()) << people.error().message();
  std::string got;
  for (const auto& p : *people) {
    // Spells out which optional parts are present. "cd-" means that there is a company, the person
    // is marked as distributor and no e-mail is given. A participant without a contact is listed
    // as the company itself.
    got += std::to_string(p.SortOrder) + ":" + p.Name + ":" + (p.ContactID ? "contact" : "company") + ":" +
           (p.CompanyID ? "c" : "-") + (p.IsDistributor ? "d" : "-") + (p.Email ? "e" : "-") + " ";
  }
  EXPECT_EQ(got, "0:Eva Berger:contact:cd- 1:Max Muster:contact:cd- 2:Legal GmbH:company:cd- ");
}

}  // namespace
}  // namespace daze::protocolpeople
