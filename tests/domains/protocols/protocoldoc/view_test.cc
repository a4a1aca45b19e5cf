// The protocol print view and print record: which items print, entry
// numbers and condensing, sections, the next meeting, times, overdue marks
// and what a viewer without full access gets; the view built from real rows.
#include "domains/protocols/protocoldoc/view.h"

#include <gtest/gtest.h>

#include "../../documents/doccore/fixture.h"
#include "../../documents/doccore/print_text.h"
#include "../protocolpeople/fixture.h"
#include "base/errors/errors.h"
#include "domains/documents/doccore/document_block.h"
#include "domains/protocols/protocolstore/protocol_service.h"
#include "testlib/kinds.h"

namespace daze::protocoldoc {
namespace {

using protocoltest::ProtocolDB;
using querytest::At;
using querytest::Day;
using doccore::Outcome;
using doccore::RecordJSON;

// A projection made for a viewer with full access, so no item or entry is held back. Tests that
// look only at numbering, sections or dates use it to keep audience rules out of the result. The
// empty string takes the place of the id of the "all" audience, which the audience test below
// fills in.
protocolvis::Projection Everything(const protocolView& v) {
  protocolvis::Viewer full;
  full.Full = true;
  return protocolViewProjection(full, "", v);
}

// An entry whose responsibles are given as "name@due" (due may be empty).
protocolEntryView EntryOf(const std::string& id, const std::vector<std::string>& people, const std::string& mode = "") {
  // The entry gets no number and no date here; callers set EntryNo themselves where the printed
  // number matters.
  protocolEntryView e{.EntryID = id};
  for (const std::string& p : people) {
    // Without an '@' the position is npos, so substr(0, at) takes the whole text as the name and
    // the due date stays empty. "C@" also ends with an empty due date, because nothing follows the
    // sign, while "D@2025-05-31" splits into name and date.
    const size_t at = p.find('@');
    e.Responsibles.push_back({.Name = p.substr(0, at), .Mode = mode, .DueDate = at == std::string::npos ? "" : p.substr(at + 1)});
  }
  return e;
}

// The printed entry numbers of the only item.
std::string PrintedEntries(const protocolView& v) {
  // Goes through the same two steps as the print path, projection first and then the record, so
  // condensing is seen in the finished sections and not in the view. The fixed reference date has
  // no influence on which entries remain.
  const builtins::Protocol p = protocolFromView(Everything(v), v, "2025-06-01");
  std::string out;
  for (const auto& s : p.Sections) {
    for (const auto& it : s.Items) {
      // The separator is put before each number but the first, which gives "001 003" without a
      // trailing space for the comparison.
      for (const auto& e : it.Entries) out += (out.empty() ? "" : " ") + e.EntryNo.V;
    }
  }
  return out;
}

// Pins which entries of an item remain in print: the first one, and the one since which the latest
// responsibles apply. With Bau, Elektro, Elektro, Sanitär the last change came in meeting 4, so
// 001 and 004 print and the change in meeting 2 drops out. With Bau, Bau, Elektro, Elektro the
// current state began in meeting 3, which gives 001 and 003. Names and due dates count as a
// change, the mode alone does not.
TEST(ProtocolView, CondensesEntriesByResponsibles) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> meetings;  // responsibles per meeting
    // Either empty, which leaves every mode blank, or exactly as long as meetings, since both are
    // read with the same index.
    std::vector<std::string> modes;                  // mode per meeting
    std::string want;
  } cases[] = {
      {"never changed", {{"Bau"}, {"Bau"}, {"Bau"}, {"Bau"}}, {}, "001"},
      {"changed in 3 and stayed", {{"Bau"}, {"Bau"}, {"Elektro"}, {"Elektro"}}, {}, "001 003"},
      {"changed in 2 and again in 4", {{"Bau"}, {"Elektro"}, {"Elektro"}, {"Sanitär"}}, {}, "001 004"},
      {"a due date change counts", {{"Bau@2025-05-01"}, {"Bau@2025-05-08"}, {"Bau@2025-05-08"}}, {}, "001 002"},
      {"a change of mode alone does not", {{"Bau"}, {"Bau"}, {"Bau"}}, {"action", "info", "action"}, "001"},
      {"a second responsible counts", {{"Bau"}, {"Bau", "Elektro"}, {"Bau", "Elektro"}}, {}, "001 002"},
      {"a single entry", {{"Bau"}}, {}, "001"},
  };
  for (const Case& c : cases) {
    protocolItemView item{.ItemID = "i", .Status = "open"};
    for (size_t m = 0; m < c.meetings.size(); ++m) {
      protocolEntryView e = EntryOf("e" + std::to_string(m), c.meetings[m], c.modes.empty() ? "" : c.modes[m]);
      // The number is the meeting's place counted from 1, so the printed numbers tell directly
      // which meetings survived the condensing.
      e.EntryNo = fmt::format("{:03d}", m + 1);
      item.Entries.push_back(e);
    }
    EXPECT_EQ(PrintedEntries(protocolView{.Items = {item}}), c.want) << c.name;
  }
}

// Sections are ordered by trade code and, where two roles share a code, by name: Abbruch comes
// before Maurer although both have 02 and Maurer was given first. Items without a role gather in
// one section at the front with an empty head. Inside a section the items keep the order of the
// view, as "2 6" and "1 4" show.
TEST(ProtocolView, SectionsByTradeCodeThenName) {
  auto item = [](const std::string& id, const std::string& role, const std::string& code, const std::string& name) {
    // The party stays empty when there is no role, so the section without a role must come out
    // with code, name and party all blank.
    return protocolItemView{.ItemID = id, .ItemNo = id, .SectionRoleID = role, .SectionCode = code,
                            .SectionName = name, .SectionParty = role.empty() ? "" : "Firma " + name};
  };
  const protocolView v{.Items = {item("1", "r10", "10", "Dach"), item("2", "", "", ""),
                                 item("3", "r02m", "02", "Maurer"), item("4", "r10", "10", "Dach"),
                                 item("5", "r02a", "02", "Abbruch"), item("6", "", "", "")}};
  const builtins::Protocol p = protocolFromView(Everything(v), v, "");
  std::string got;
  for (const auto& s : p.Sections) {
    got += "[" + s.Code.V + "|" + s.RoleName.V + "|" + s.Party.V + ":";
    for (const auto& it : s.Items) got += " " + it.ItemNo.V;
    got += "]";
  }
  // Six items end in four sections. Items 1 and 4 are apart in the input but share role r10, so
  // they must meet in one section instead of opening it twice.
  EXPECT_EQ(got, "[||: 2 6][02|Abbruch|Firma Abbruch: 5][02|Maurer|Firma Maurer: 3][10|Dach|Firma Dach: 1 4]");
}

// Covers the head fields that change form on the way from view to record: texts become times, the
// sequence number becomes a decimal, and the next meeting appears only once something is known
// about it.
TEST(ProtocolView, HeadNextMeetingAndTimes) {
  protocolView v{.SeriesTitle = "Baubesprechung", .SequenceNo = 7, .Category = "Baustelle", .CategoryCode = "BS",
                 .Location = "Halle 3", .StartTime = "08:30", .EndTime = "9h30", .Employee = "Eva Berger",
                 .Recipients = {{.Name = "Nordbau", .RoleName = " Baumeister ", .Email = "n@example.com",
                                 .IsAttendee = true}}};
  // "08:30" parses and is kept. "9h30" is not a time, and the record then has no end time at all;
  // the conversion neither fails nor prints the raw text. The spaces around the role name are cut
  // off.
  builtins::Protocol p = protocolFromView(Everything(v), v, "2025-06-01");
  ASSERT_TRUE(p.StartTime.has_value());
  EXPECT_EQ(p.StartTime->String(), "08:30");
  EXPECT_FALSE(p.EndTime.has_value());
  // A whole number is held as its units with scale 0, so meeting 7 is 7 units and not 70 at scale
  // 1.
  EXPECT_EQ(p.SequenceNo.Units, 7);
  EXPECT_EQ(p.SequenceNo.Scale, 0);
  ASSERT_EQ(p.Recipients.size(), 1u);
  EXPECT_EQ(p.Recipients[0].Role.V, "Baumeister");
  EXPECT_TRUE(p.Recipients[0].IsAttendee.V);
  EXPECT_FALSE(p.Recipients[0].IsDistributor.V);
  // None of the fields about the next meeting is set in the view yet, so the record must leave the
  // whole block out instead of carrying an empty one.
  EXPECT_FALSE(p.Next.has_value());

  v.NextSequenceNo = 8;
  v.NextLocation = "Büro";
  // The record is built again from the changed view. Number and place are now known, while date
  // and start time stay unset inside the block: an unknown date is the zero date and an unknown
  // time is absent.
  p = protocolFromView(Everything(v), v, "2025-06-01");
  ASSERT_TRUE(p.Next.has_value());
  EXPECT_EQ(p.Next->SequenceNo.Units, 8);
  EXPECT_EQ(p.Next->Location.V, "Büro");
  EXPECT_TRUE(p.Next->Date.IsZero());
  EXPECT_FALSE(p.Next->StartTime.has_value());
}

// Overdue means strictly before the reference date and still to be done: due on 2025-03-10 is not
// overdue on 2025-03-10, due the day before is. The status must be open or ongoing; done and info
// items are never late. A date that does not exist, such as 2025-02-30, or an empty date on either
// side gives false.
TEST(ProtocolView, OverdueAndStatusTexts) {
  struct Case {
    const char* due;
    const char* reference;
    const char* status;
    bool want;
  } cases[] = {
      {"2025-03-10", "2025-03-10", "open", false},   {"2025-03-09", "2025-03-10", "open", true},
      {"2025-03-09", "2025-03-10", "ongoing", true}, {"2025-03-09", "2025-03-10", "done", false},
      {"2025-03-09", "2025-03-10", "info", false},   {"2025-02-30", "2025-03-10", "open", false},
      {"", "2025-03-10", "open", false},             {"2025-03-09", "", "open", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(protocolOverdue(c.due, c.reference, c.status), c.want) << c.due << " " << c.reference << " " << c.status;
  }
  // A status the code does not know, here "weird", is printed like an open one.
  const std::pair<const char*, const char*> texts[] = {{"open", "offen"},    {"to_check", "zu prüfen"},
                                                       {"ongoing", "laufend"}, {"done", "erledigt"},
                                                       {"info", "Info"},       {"weird", "offen"}};
  for (const auto& [status, text] : texts) EXPECT_EQ(protocolStatusText(status), text);

  // The item's due date is the earliest of its latest entry's responsibles.
  protocolItemView item{.ItemID = "i", .Status = "open",
                        .Entries = {EntryOf("e1", {"A@2025-01-01"}),
                                    EntryOf("e2", {"B@2025-06-02", "C@", "D@2025-05-31"}, "action")}};
  const protocolView v{.Items = {item}};
  // Entry e2 is the latest, so A's much older date in e1 plays no part. Of B on 2025-06-02, C
  // without a date and D on 2025-05-31 the earliest date is D's, and against the reference
  // 2025-06-01 it makes the item overdue. Taking the first section and item is fine because the
  // view holds just one item.
  const builtins::ProtocolItem printed = protocolFromView(Everything(v), v, "2025-06-01").Sections[0].Items[0];
  EXPECT_EQ(printed.Responsible.V, "B, C, D");
  EXPECT_EQ(printed.DueDate.String(), "2025-05-31");
  EXPECT_TRUE(printed.IsOverdue.V);
  // Both entries print because their responsibles differ; condensing would have dropped the second
  // if they were equal. The checks on Entries[1] depend on this, so the test stops here if the
  // count is wrong.
  ASSERT_EQ(printed.Entries.size(), 2u);
  EXPECT_TRUE(printed.Entries[1].Responsibles[0].IsAction.V);
  // Each responsible is judged by its own date: B, due one day after the reference, is not marked
  // although the item as a whole is overdue through D.
  EXPECT_FALSE(printed.Entries[1].Responsibles[0].IsOverdue.V);
  EXPECT_TRUE(printed.Entries[1].Responsibles[2].IsOverdue.V);
}

// An item or entry without an audience belongs to the "all" audience. The second entry of the
// first item, the whole second item and the only entry of the third item are limited to "site", so
// each level of the restriction is tried once.
TEST(ProtocolView, NonFullViewerSeesItsItemsAndEveryRecipient) {
  // Item 3 is itself open to "all", but its single entry is not. For a viewer in "all" alone
  // nothing would be left under it, so the item must disappear too and not print as an empty line.
  const protocolView v{
      .Recipients = {{.Name = "A"}, {.Name = "B"}},
      .Items = {{.ItemID = "public", .ItemNo = "1", .Entries = {{.EntryID = "p1", .EntryNo = "001"},
                                                                      {.EntryID = "p2", .EntryNo = "002", .AudienceID = "site",
                                                                       .Responsibles = {{.Name = "Bau"}}}}},
                {.ItemID = "site", .ItemNo = "2", .AudienceID = "site", .Entries = {{.EntryID = "s1", .EntryNo = "001"}}},
                {.ItemID = "hidden", .ItemNo = "3", .Entries = {{.EntryID = "h1", .EntryNo = "001", .AudienceID = "site"}}}}};
  struct Case {
    const char* name;
    protocolvis::Viewer viewer;
    std::string items;
  } cases[] = {
      {"all only", protocolvis::ViewerInAudiences({"all"}), "1(001)"},
      {"all and site", protocolvis::ViewerInAudiences({"all", "site"}), "1(001 002)2(001)3(001)"},
      {"nobody", protocolvis::Viewer{}, ""},
  };
  for (const Case& c : cases) {
    // The second argument names the audience that stands in for an empty AudienceID. That is why
    // the viewer in "all" sees item 1 with entry 001, and the viewer without audiences sees
    // nothing, not even the items that carry no audience.
    const builtins::Protocol p = protocolFromView(protocolViewProjection(c.viewer, "all", v), v, "");
    std::string got;
    for (const auto& s : p.Sections) {
      for (const auto& it : s.Items) {
        got += it.ItemNo.V + "(";
        // For the viewer in both audiences 002 prints beside 001, because it brings in Bau as a
        // responsible and so counts as a change.
        for (size_t i = 0; i < it.Entries.size(); ++i) got += (i ? " " : "") + it.Entries[i].EntryNo.V;
        got += ")";
      }
    }
    // The recipients are not filtered: even the viewer who gets no item at all has both names in
    // the record.
    EXPECT_EQ(p.Recipients.size(), 2u) << c.name;
    EXPECT_EQ(got, c.items) << c.name;
  }
}

// --- On the database --------------------------------------------------------

class ProtocolViewDB : public ProtocolDB {
 protected:
  // The process registers the kinds where it assembles its server; the view
  // here goes through the snapshot's writer and reader without one.
  ProtocolViewDB() { testkinds::Register(); }

  ProtocolRecord Load(const std::string& protocol) {
    auto rec = protocolstore::ProtocolService(*pool_).GetProtocol(ctx_, protocol);
    // The error text is only evaluated when the expectation fails, so reading it here is fine for
    // a good result. On failure the test is marked as failed and goes on with an empty record.
    EXPECT_TRUE(rec.ok()) << rec.error().message();
    return rec.ok() ? *rec : ProtocolRecord{};
  }
  protocolView ViewOf(const std::string& protocol) {
    const ProtocolRecord rec = Load(protocol);
    // The stored blocks are decoded before the view is built, because protocolViewFromRecord takes
    // them ready made. If decoding fails, an empty map goes in, so the test still reports its
    // later differences.
    auto bodies = protocolItemBodies(rec);
    EXPECT_TRUE(bodies.ok()) << bodies.error().message();
    return protocolViewFromRecord(ctx_, q(), rec, bodies.ok() ? *bodies : std::map<std::string, block::Block>{});
  }
  // Writes status and closing meeting straight into the row, past the service, so a test can set
  // up any combination, even an open item with a closing number.
  void Close(const std::string& item, const std::string& status, int64_t at) {
    Exec("UPDATE protocol_item SET status = '" + status + "', closed_sequence_no = " + std::to_string(at) +
         " WHERE id = '" + item + "'");
  }
};

// A closed item prints in the meeting that closed it and in the one after. The item done in
// meeting 5 is there in 5 and 6 and gone in 7; the info item closed in meeting 4 is there in 5 and
// gone in 6.
TEST_F(ProtocolViewDB, ClosedItemsPrintUntilTheMeetingAfterClosing) {
  const std::string project = NewProject(), series = NewSeries(project);
  std::vector<std::string> protocols;
  for (int n = 1; n <= 7; ++n) protocols.push_back(NewProtocol(series, n));
  const std::string done = NewItem(project, "1"), info = NewItem(project, "2"), open = NewItem(project, "3");
  Entry(done, protocols[3]);
  Entry(info, protocols[3]);
  Entry(open, protocols[3]);
  // Every item gets an entry in meetings 5, 6 and 7 as well. An item missing from a view is
  // therefore missing because of its closing and not for want of an entry.
  for (int n = 5; n <= 7; ++n) {
    for (const std::string& item : {done, info, open}) Entry(item, protocols[n - 1]);
  }
  Close(done, "done", 5);
  Close(info, "info", 4);
  Exec("UPDATE protocol_item SET closed_sequence_no = 1 WHERE id = '" + open + "'");  // open items always print
  auto printed = [&](int n) {
    std::string out;
    for (const protocolItemView& it : ViewOf(protocols[n - 1]).Items) {
      // The names come out in the order of the view, so the comparison also pins that the items
      // stay in the order of their numbers.
      out += it.ItemID == done ? "done " : it.ItemID == info ? "info " : "open ";
    }
    return out;
  };
  EXPECT_EQ(printed(5), "done info open ");
  EXPECT_EQ(printed(6), "done open ");
  EXPECT_EQ(printed(7), "open ");
}

// Follows one protocol from its rows to the view, through the snapshot and back, and on to the
// record that a guest and a full viewer receive.
TEST_F(ProtocolViewDB, ViewFromRowsAndTheProtocolForAViewer) {
  const std::string project = NewProject(), series = NewSeries(project);
  const projectaudience::sql::ProtocolAudience all = NewAudience(project, "all", "alle", 0);
  const projectaudience::sql::ProtocolAudience site = NewAudience(project, "custom", "site", 2);
  const std::string minute_taker = Employee("Berger");
  Exec("UPDATE contact SET first_name = 'Eva' WHERE id = (SELECT contact_id FROM employee WHERE id = '" +
       minute_taker + "')");
  const std::string p1 = NewProtocol(series, 1, Day(2025, 3, 4)), p2 = NewProtocol(series, 2);
  // Of the next meeting only the place is stored, with spaces around it. This must be enough for
  // the view to supply the next number, 3 after meeting 2.
  Exec("UPDATE protocol SET employee_id = '" + minute_taker +
       "', location = 'Halle 3', start_time = '08:30', end_time = '10:15', next_location = ' Büro ' WHERE id = '" +
       p2 + "'");
  Exec("UPDATE protocol_series SET category_id = 'protocol_category:baustelle' WHERE id = '" + series + "'");
  const std::string company = Company("Nordbau");
  Participant(project, 2, company);
  const std::string item = NewItem(project, "1"), secret = NewItem(project, "2", "open", site.ID);
  // The item's section is set to the trade in which Nordbau takes part in the project. The view
  // finds the party of the section through this shared role, which is what the check on
  // SectionParty relies on.
  Exec("UPDATE protocol_item SET section_role_id = 'trade:" + TradeCode(2) + "', item_no = '25-001' WHERE id = '" +
       item + "'");
  // The same item has an entry in both meetings. Seen from the second protocol, the one from p1 is
  // 001 with the date of that meeting and not current, and the one from p2 is 002 and current.
  Entry(item, p1);
  const std::string current = Entry(item, p2);
  Entry(secret, p2);
  // The due date 2025-03-03 is chosen to lie between the instants used further down, so the
  // overdue mark can be seen both off and on.
  ASSERT_TRUE(protocolsQ().InsertProtocolEntryResponsible(ctx_, {.ID = ids::New(), .EntryID = current, .SortOrder = 0,
                                                                 .Mode = "action", .DueDate = Day(2025, 3, 3),
                                                                 .AllPartners = true, .Name = "Nordbau"})
                           .ok());
  // The block hangs on the item and not on the protocol, and is stored as JSON text, which ViewOf
  // decodes.
  ASSERT_TRUE(dq().InsertDocumentBlock(ctx_, {.ID = ids::New(), .ItemID = item, .SortOrder = 0,
                                             .Block = R"({"kind":"text","text":[{"text":"Fenster prüfen"}]})",
                                             .CreatedAt = At(0)})
                  .ok());

  const protocolView v = ViewOf(p2);
  EXPECT_EQ(v.SeriesTitle, "Baubesprechung");
  EXPECT_EQ(v.CategoryID, "protocol_category:baustelle");
  EXPECT_EQ(v.Category, "Baubesprechung");
  EXPECT_EQ(v.CategoryCode, "c");
  EXPECT_EQ(v.Employee, "Eva Berger");
  EXPECT_EQ(v.StartTime, "08:30");  // stored as a time: "08:30:00"
  EXPECT_EQ(v.EndTime, "10:15");
  EXPECT_EQ(v.NextSequenceNo, 3);  // only the next location is filled
  ASSERT_EQ(v.Items.size(), 2u);
  const protocolItemView& first = v.Items[0];
  EXPECT_EQ(first.ItemNo, "25-001");
  EXPECT_EQ(first.SectionCode, TradeCode(2));
  EXPECT_EQ(first.SectionParty, "Nordbau");
  ASSERT_EQ(first.Blocks.size(), 1u);
  ASSERT_EQ(first.Entries.size(), 2u);
  EXPECT_EQ(first.Entries[0].EntryNo, "001");
  EXPECT_EQ(first.Entries[0].Date, "2025-03-04");
  EXPECT_FALSE(first.Entries[0].IsCurrent);
  EXPECT_EQ(first.Entries[1].EntryNo, "002");
  EXPECT_TRUE(first.Entries[1].IsCurrent);
  ASSERT_EQ(first.Entries[1].Responsibles.size(), 1u);
  EXPECT_EQ(first.Entries[1].Responsibles[0].DueDate, "2025-03-03");
  EXPECT_TRUE(first.Entries[1].Responsibles[0].AllPartners);

  // The view survives the snapshot's writer and reader unchanged.
  doccore::issuedSnapshot s{.SchemaVersion = 1};
  // The view is put into a snapshot, written as JSON and read again, as happens when it has to
  // outlast later changes to the rows.
  setIssuedProtocolView(&s, v);
  auto json = doccore::marshalIssuedSnapshot(s);
  ASSERT_TRUE(json.ok());
  auto back = doccore::decodeIssuedSnapshot(*json);
  ASSERT_TRUE(back.ok()) << back.error().message();
  const protocolView* frozen = issuedProtocolView(*back);
  ASSERT_NE(frozen, nullptr);
  // The two views are compared through the records made from them. Each is projected from its own
  // data, so a field lost in the snapshot would show up as a difference in the JSON as long as the
  // record uses it.
  EXPECT_EQ(RecordJSON(protocolFromView(Everything(*frozen), *frozen, "2025-03-05")),
            RecordJSON(protocolFromView(Everything(v), v, "2025-03-05")));

  // A guest in the "all" audience: the public item only; a full viewer both.
  const protocolstore::ProtocolService svc(*pool_);
  // The arguments after the document say that the viewer does not have full access and belongs to
  // the "all" audience only. The last one is the current instant, 2025-03-03 here.
  auto guest = svc.ProtocolForViewer(ctx_, DocumentOf(p2), false, {all.ID}, SysTime(Day(2025, 3, 3)));
  ASSERT_TRUE(guest.ok()) << guest.error().message();
  ASSERT_EQ(guest->Record.Sections.size(), 1u);
  ASSERT_EQ(guest->Record.Sections[0].Items.size(), 1u);
  EXPECT_EQ(guest->Record.Sections[0].Items[0].ItemNo.V, "25-001");
  // The projection returned with the record gives the same answer by item id, so a caller can test
  // a single item without searching the sections.
  EXPECT_TRUE(guest->Projection.Item(item));
  EXPECT_FALSE(guest->Projection.Item(secret));
  EXPECT_TRUE(guest->Record.Doc.Title.V.empty());
  // Unissued: due dates count against the date of the current instant.
  EXPECT_FALSE(guest->Record.Sections[0].Items[0].IsOverdue.V);
  // Due on 2025-03-03: on that day it is not late, one day later it is. Only the instant differs
  // between the two calls.
  EXPECT_TRUE(svc.ProtocolForViewer(ctx_, DocumentOf(p2), false, {all.ID}, SysTime(Day(2025, 3, 4)))
                  ->Record.Sections[0].Items[0].IsOverdue.V);
  // With full access the audience list may be empty. The restricted item has no section role, so
  // it appears as a second section beside the trade.
  auto full = svc.ProtocolForViewer(ctx_, DocumentOf(p2), true, {}, SysTime(Day(2025, 3, 3)));
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full->Record.Sections.size(), 2u);

  // Not a protocol.
  const std::string invoice_doc = ids::New();
  ASSERT_FALSE(
      dq().InsertDocument(ctx_, {.ID = invoice_doc, .DocType = "invoice", .Language = "de", .CreatedAt = At(0)}));
  // A document of another type is refused by a validation error that names its id, even for a full
  // viewer.
  EXPECT_EQ(Outcome(svc.ProtocolForViewer(ctx_, invoice_doc, true, {}, At(0))),
            "validation failed: document \"" + invoice_doc + "\" is not a protocol");
  EXPECT_TRUE(Is(svc.ProtocolForViewer(ctx_, invoice_doc, true, {}, At(0)).error(), errors::ErrValidation));
}

// An empty want means that the block decodes. A "repeat" and a {{name}} placeholder are both well
// formed but count as logic, which stored bodies may not contain. The number 7 as "children"
// already fails in decoding and so gets the other message.
TEST_F(ProtocolViewDB, BodiesThatDoNotDecodeOrCarryLogicFail) {
  struct Case {
    const char* block;
    const char* want;  // after the block id
  } cases[] = {
      {R"({"kind":"text","text":[{"text":"ok"}]})", ""},
      {R"({"kind":"text","repeat":"items","text":[{"text":"x"}]})", " carries logic: "},
      {R"({"kind":"text","text":[{"text":"Hallo {{name}}"}]})", " carries logic: "},
      {R"({"kind":"text","children":7})", ": "},
  };
  for (const Case& c : cases) {
    const std::string id = "0190a0b0-0000-7000-8000-000000000001";
    Result<block::Block> b = doccore::decodeAnchoredBlock(id, c.block);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(b.ok()) << b.error().message();
      continue;
    }
    ASSERT_FALSE(b.ok()) << c.block;
    // The want ": " selects the message for a body that cannot be decoded; every other non-empty
    // want selects the one for logic. Only this beginning is compared, so the detail after it may
    // change freely.
    const std::string prefix = std::string(c.want) == ": " ? "decode document_block " + id + ": "
                                                            : "document_block " + id + " carries logic: ";
    EXPECT_EQ(b.error().message().substr(0, prefix.size()), prefix) << b.error().message();
    // Neither failure counts as a validation error, which separates a bad stored block from bad
    // input by a user.
    EXPECT_FALSE(Is(b.error(), errors::ErrValidation));
  }
}

}  // namespace
}  // namespace daze::protocoldoc
