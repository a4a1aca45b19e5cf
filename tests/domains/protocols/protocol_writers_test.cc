// A protocol issued or deleted while another writer changes it or its
// agenda, the two released together on a barrier, round after round: each
// round ends as one writer after the other would. An agenda change either
// lands before the issue (and the issued snapshot holds it) or is refused,
// a deletion and an issue never both succeed, and no answer is a 5xx.
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "protocols_api.h"

namespace daze::frame::test {
namespace protocol_writers {

constexpr int kRounds = 20;

// Two writers of one protocol and what their answers must be.
struct Race {
  std::string label;
  // Makes what the round needs on the new protocol; the text of the change
  // the snapshot must show (or not) when both writers succeed.
  std::function<std::string(const std::string& protocol, int round)> prepare;
  // The other writer of the protocol.
  std::function<Answer(const std::string& protocol, int round)> write;
  // The answers the other writer may give: its success and its refusal.
  int written;
  std::string refused;
  // Whether the snapshot of an issue that the write preceded holds the text.
  bool holds;
};

class ProtocolWriters : public IssueAPI {
 protected:
  std::string SnapshotOf(const std::string& protocol) {
    return Scalar("SELECT coalesce((SELECT snapshot_json::text FROM issued_document_snapshot s JOIN protocol p ON "
                  "p.document_id = s.document_id WHERE p.id = '" +
                  protocol + "' ORDER BY s.revision DESC LIMIT 1), '')");
  }

  // Runs each race against the protocol's issue for kRounds rounds; the
  // findings of the rounds that no serial order explains.
  std::vector<std::string> RunAgainstIssue(const std::vector<Race>& races) {
    std::vector<std::string> findings;
    for (const Race& race : races) {
      std::map<std::string, int> seen;
      for (int round = 0; round < kRounds; ++round) {
        const std::string protocol = Created(Input(series));
        const std::string text = race.prepare(protocol, round);
        Answer issued, written;
        // In every other round one writer sets out a little later, in turn
        // the issue and the other, so that either is seen first.
        const auto later = std::chrono::milliseconds(2 * (round / 2 % 6));
        const bool issue_later = round % 4 == 1;
        const bool write_later = round % 4 == 3;
        Together({[&] {
                    if (issue_later) std::this_thread::sleep_for(later);
                    issued = Issue(protocol);
                  },
                  [&] {
                    if (write_later) std::this_thread::sleep_for(later);
                    written = race.write(protocol, round);
                  }});
        const std::string at = race.label + " round " + std::to_string(round) + ": issue " + issued.brief() +
                               ", write " + written.brief();
        ++seen[issued.brief() + " / " + written.brief()];
        if (issued.status != 200 || (written.status != race.written && written.brief() != race.refused)) {
          findings.push_back(at);
          continue;
        }
        if (written.status == race.written) {
          // The write came first: the snapshot must show it.
          const bool shown = SnapshotOf(protocol).find(text) != std::string::npos;
          if (shown != race.holds) findings.push_back(at + ": the issued snapshot does not show the write");
        }
      }
      std::string outcomes;
      for (const auto& [answers, n] : seen) outcomes += "\n  " + std::to_string(n) + "x " + answers;
      std::printf("%s: issue/write answers%s\n", race.label.c_str(), outcomes.c_str());
    }
    return findings;
  }

  // A raised item of the protocol with the title; its id.
  std::string Raised(const std::string& protocol, const std::string& title) {
    Answer a = Call("POST", "/v1/protocols/" + protocol + "/items", R"({"title":")" + title + R"(","status":"open"})");
    EXPECT_EQ(a.status, 201) << a.detail();
    return Str(a.body.Get("id"));
  }
};

TEST_F(ProtocolWriters, AgendaChangesLandBeforeTheIssueOrAreRefused) {
  std::map<std::string, std::string> raised;  // protocol -> item raised before the round
  const std::vector<Race> races = {
      {.label = "agenda item raised",
       .prepare = [](const std::string&, int round) { return "Neuer Punkt " + std::to_string(round); },
       .write =
           [&](const std::string& protocol, int round) {
             return Call("POST", "/v1/protocols/" + protocol + "/items",
                         R"({"title":"Neuer Punkt )" + std::to_string(round) + R"(","status":"open"})");
           },
       .written = 201,
       .refused = "409 document is immutable",
       .holds = true},
      {.label = "agenda item taken off",
       .prepare =
           [&](const std::string& protocol, int round) {
             const std::string title = "Alter Punkt " + std::to_string(round);
             raised[protocol] = Raised(protocol, title);
             return title;
           },
       .write =
           [&](const std::string& protocol, int) {
             return Call("DELETE", "/v1/protocols/" + protocol + "/items/" + raised[protocol]);
           },
       .written = 204,
       .refused = "409 document is immutable",
       .holds = false},
      {.label = "protocol saved",
       .prepare = [](const std::string&, int round) { return "Notiz " + std::to_string(round); },
       .write =
           [&](const std::string& protocol, int round) {
             return Update(protocol, Input(series, R"({"notes":"Notiz )" + std::to_string(round) + R"("})"));
           },
       .written = 200,
       .refused = "409 document is immutable",
       .holds = true},
  };
  const std::vector<std::string> findings = RunAgainstIssue(races);
  EXPECT_TRUE(findings.empty()) << [&] {
    std::string all;
    for (const std::string& f : findings) all += f + "\n";
    return all;
  }();
}

TEST_F(ProtocolWriters, ADeletionAndAnIssueNeverBothSucceed) {
  std::map<std::string, int> seen;
  for (int round = 0; round < kRounds; ++round) {
    const std::string protocol = Created(Input(series));
    Answer issued, deleted;
    const auto later = std::chrono::milliseconds(2 * (round / 2 % 6));
    const bool issue_later = round % 4 == 1;
    const bool delete_later = round % 4 == 3;
    Together({[&] {
                if (issue_later) std::this_thread::sleep_for(later);
                issued = Issue(protocol);
              },
              [&] {
                if (delete_later) std::this_thread::sleep_for(later);
                deleted = Call("DELETE", "/v1/protocols/" + protocol);
              }});
    ++seen[issued.brief() + " / " + deleted.brief()];
    const bool issue_ok = issued.status == 200 || issued.brief() == "404 resource not found";
    const bool delete_ok = deleted.status == 204 || deleted.brief() == "409 document is immutable";
    EXPECT_TRUE(issue_ok && delete_ok && !(issued.status == 200 && deleted.status == 204))
        << "round " << round << ": issue " << issued.brief() << ", delete " << deleted.brief();
  }
  for (const auto& [answers, n] : seen) std::printf("issue/delete: %dx %s\n", n, answers.c_str());
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol WHERE deleted_at IS NOT NULL AND status <> 'open'"), "0");
  // A live protocol has its search entry, a deleted one none.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol p WHERE (p.deleted_at IS NULL) <> EXISTS (SELECT 1 FROM "
                   "search_document e WHERE e.entity_type = 'document' AND e.entity_id = p.document_id)"),
            "0");
}

// An item deleted while a later meeting carries it onto its agenda: the
// carried item is the stored one (the deletion then takes it and its
// entries along) or, the deletion first, a new item of that id with a
// number of its own; never a refusal, never the deleted item back.
TEST_F(ProtocolWriters, AnItemDeletedWhileAMeetingCarriesIt) {
  struct Carry {
    std::string label, body;
  };
  const Carry carries[] = {{"carried as it is", "{}"}, {"carried with a new title", R"({"title":"Neu"})"}};
  for (const Carry& carry : carries) {
    std::map<std::string, int> seen;
    for (int round = 0; round < kRounds; ++round) {
      const std::string first = Created(Input(series)), later = Created(Input(series));
      const std::string item = Raised(first, "Fenster");
      const std::string number = Scalar("SELECT coalesce(item_no, '') FROM protocol_item WHERE id = '" + item + "'");
      json::Value body = Obj(carry.body);
      body.Set("id", item);
      Answer deleted, carried;
      const auto pause = std::chrono::milliseconds(2 * (round / 2 % 6));
      Together({[&] {
                  if (round % 4 == 1) std::this_thread::sleep_for(pause);
                  deleted = Call("DELETE", "/v1/items/" + item);
                },
                [&] {
                  if (round % 4 == 3) std::this_thread::sleep_for(pause);
                  carried = Call("POST", "/v1/protocols/" + later + "/items", Text(body));
                }});
      const std::string at =
          carry.label + " round " + std::to_string(round) + ": delete " + deleted.brief() + ", carry " + carried.brief();
      // The item as the two left it: gone with its entries, or a new one on
      // the later agenda only.
      const std::string left = Scalar(
          "SELECT coalesce((SELECT coalesce(item_no, '') || ' ' || (SELECT count(*) FROM protocol_entry e WHERE "
          "e.item_id = i.id AND e.protocol_id = '" + first + "') || ' ' || (SELECT count(*) FROM protocol_entry e "
          "WHERE e.item_id = i.id AND e.protocol_id = '" + later + "') FROM protocol_item i WHERE i.id = '" + item +
          "'), 'gone')");
      // The carry's answer is read once it has committed: a deletion that
      // waited for it may have taken the item by then.
      const bool answered = carried.status == 201 || (left == "gone" && carried.brief() == "404 resource not found");
      if (deleted.status != 204 || !answered) {
        ++seen[deleted.brief() + " / " + carried.brief()];
        ADD_FAILURE() << at;
        continue;
      }
      ++seen[left == "gone" ? "deleted after the carry" : "carried after the deletion"];
      if (left != "gone" && (left.rfind(number + " ", 0) == 0 || left.substr(left.size() - 4) != " 0 1")) {
        ADD_FAILURE() << at << ": the item is left as " << left << " (its number was " << number << ")";
      }
    }
    for (const auto& [answers, n] : seen) std::printf("%s: %dx %s\n", carry.label.c_str(), n, answers.c_str());
  }
}

// A series' rewrite, move or deletion and a new protocol filed in it,
// released together round after round: the series' roster ends as the new
// (open, newest) protocol's recipients, the protocol is answered in the
// project its agenda was written for, as either order leaves them, and a
// deleted series still holds the protocol.
class SeriesWriters : public ProtocolsAPI {
 protected:
  std::string RosterOf(const std::string& of) {
    return Scalar("SELECT coalesce(string_agg(name, ', ' ORDER BY sort_order, id), '') FROM protocol_series_recipient "
                  "WHERE series_id = '" + of + "'");
  }
  std::string RecipientsOf(const std::string& protocol) {
    return Scalar("SELECT coalesce(string_agg(name, ', ' ORDER BY sort_order, id), '') FROM protocol_recipient "
                  "WHERE protocol_id = '" + protocol + "'");
  }
};

TEST_F(SeriesWriters, NewProtocolAndSeriesRewriteEndAsOneAfterTheOther) {
  struct Writer {
    std::string label;
    std::function<Answer(const std::string& of)> write;
    int written;
  };
  const std::string other = NewProject("Turnhalle");
  const std::vector<Writer> writers = {
      {.label = "series rewritten",
       .write =
           [&](const std::string& of) {
             return Call("PUT", "/v1/protocol-series/" + of,
                         R"({"projectId":")" + project +
                             R"(","title":"Baubesprechung","defaultRecipients":[{"name":"Serie","sortOrder":0}]})");
           },
       .written = 200},
      {.label = "series moved to another project",
       .write =
           [&](const std::string& of) {
             return Call("PUT", "/v1/protocol-series/" + of,
                         R"({"projectId":")" + other + R"(","title":"Baubesprechung"})");
           },
       .written = 200},
      {.label = "series deleted",
       .write = [&](const std::string& of) { return Call("DELETE", "/v1/protocol-series/" + of); },
       .written = 204},
  };
  for (const Writer& w : writers) {
    std::map<std::string, int> seen;
    for (int round = 0; round < kRounds; ++round) {
      const std::string of = NewSeries(project);
      Answer created, written;
      const auto later = std::chrono::milliseconds(2 * (round / 2 % 6));
      const bool create_later = round % 4 == 1;
      const bool write_later = round % 4 == 3;
      Together({[&] {
                  if (create_later) std::this_thread::sleep_for(later);
                  created = Create(Input(of, R"({"recipients":[{"name":"Protokoll","sortOrder":0}],)"
                                             R"("items":[{"title":"Punkt","status":"open"}]})"));
                },
                [&] {
                  if (write_later) std::this_thread::sleep_for(later);
                  written = w.write(of);
                }});
      const std::string at = w.label + " round " + std::to_string(round) + ": create " + created.brief() + ", write " +
                             written.brief();
      ++seen[created.brief() + " / " + written.brief()];
      if (created.status != 201 || written.status != w.written) {
        ADD_FAILURE() << at;
        continue;
      }
      const std::string protocol = Str(created.body.Get("id"));
      EXPECT_EQ(Scalar("SELECT series_id::text FROM protocol WHERE id = '" + protocol + "' AND deleted_at IS NULL"), of)
          << at;
      EXPECT_EQ(RosterOf(of), RecipientsOf(protocol)) << at << ": the roster is not the newest protocol's people";
      // The protocol as answered stands in the project its agenda was
      // written for.
      EXPECT_EQ(Scalar("SELECT coalesce(string_agg(DISTINCT i.project_id::text, ', '), '') FROM protocol_entry e "
                       "JOIN protocol_item i ON i.id = e.item_id WHERE e.protocol_id = '" + protocol + "'"),
                Str(created.body.Get("projectId")))
          << at << ": the answer's project is not its agenda's";
      EXPECT_EQ(Scalar("SELECT count(*) FROM search_document WHERE entity_id = (SELECT document_id FROM protocol WHERE id = '" +
                       protocol + "')"), "1") << at;
    }
    for (const auto& [answers, n] : seen) std::printf("%s: %dx %s\n", w.label.c_str(), n, answers.c_str());
  }
  // One after the other: a deleted series still takes protocols, and no next
  // protocol.
  const std::string of = NewSeries(project);
  ASSERT_EQ(Call("DELETE", "/v1/protocol-series/" + of).status, 204);
  EXPECT_EQ(Create(Input(of)).status, 201);
  EXPECT_EQ(Call("POST", "/v1/protocol-series/" + of + "/next").brief(), "400 Protocol series is deleted");
}

}  // namespace protocol_writers
}  // namespace daze::frame::test
