// A row deleted while another writer stores a record naming it, the two
// released together on a barrier, round after round: the delete is refused
// (409) and the record stored, or the row is deleted and the record refused
// (400, 404), as one after the other would end. No answer is a 5xx, no live
// record names a deleted row, and the totals, list entries and search
// entries kept beside the rows agree with them afterwards.
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../reckoning/worktime_api.h"
#include "data/tally/tally.h"
#include "testlib/kepttotals.h"

namespace daze::frame::test {
namespace named_rows {

// Also bounds the values derived from a round. Days are numbered round + 1, so up to 20 here; more
// than 28 rounds would leave February 2026. Sub-project numbers are shifted by this count to keep
// two races apart.
constexpr int kRounds = 20;

// An answer without an id, such as a refusal, gives "". RunRaces takes an empty id as a row that
// could not be made, so a failed set-up is reported and not raced.
std::string IdOf(const Answer& a) { return std::string(a.body.Get("id").string_or("")); }

// The live records that name a deleted row, by what names what ("" when
// there are none).
const char* const kDeletedNamed = R"(
SELECT coalesce(string_agg(what || ': ' || n, ', '), '') FROM (VALUES
  ('project client company', (SELECT count(*) FROM project p JOIN company c ON c.id = p.client_company_id
     WHERE p.deleted_at IS NULL AND c.deleted_at IS NOT NULL)),
  ('contractor company', (SELECT count(*) FROM contractor k JOIN company c ON c.id = k.company_id
     WHERE k.deleted_at IS NULL AND c.deleted_at IS NOT NULL)),
  ('contractor contact', (SELECT count(*) FROM contractor k JOIN contact c ON c.id = k.contact_id
     WHERE k.deleted_at IS NULL AND c.deleted_at IS NOT NULL)),
  ('contractor project', (SELECT count(*) FROM contractor k JOIN project p ON p.id = k.project_id
     WHERE k.deleted_at IS NULL AND p.deleted_at IS NOT NULL)),
  ('contractor sub-project', (SELECT count(*) FROM contractor k JOIN sub_project s ON s.id = k.sub_project_id
     WHERE k.deleted_at IS NULL AND s.deleted_at IS NOT NULL)),
  ('sub-project project', (SELECT count(*) FROM sub_project s JOIN project p ON p.id = s.project_id
     WHERE s.deleted_at IS NULL AND p.deleted_at IS NOT NULL)),
  ('invoice project', (SELECT count(*) FROM invoice i JOIN project p ON p.id = i.project_id
     WHERE i.deleted_at IS NULL AND p.deleted_at IS NOT NULL)),
  ('invoice recipient company', (SELECT count(*) FROM invoice_party ip JOIN invoice i ON i.id = ip.invoice_id
     JOIN company c ON c.id = ip.company_id WHERE i.deleted_at IS NULL AND c.deleted_at IS NOT NULL)),
  ('invoice recipient contact', (SELECT count(*) FROM invoice_party ip JOIN invoice i ON i.id = ip.invoice_id
     JOIN contact c ON c.id = ip.contact_id WHERE i.deleted_at IS NULL AND c.deleted_at IS NOT NULL)),
  ('protocol project', (SELECT count(*) FROM protocol pr JOIN protocol_series s ON s.id = pr.series_id
     JOIN project p ON p.id = s.project_id WHERE pr.deleted_at IS NULL AND p.deleted_at IS NOT NULL)),
  ('recorded time project', (SELECT count(*) FROM time_entry te JOIN time_day d ON d.id = te.time_day_id
     JOIN project p ON p.id = te.project_id WHERE d.deleted_at IS NULL AND p.deleted_at IS NOT NULL)),
  ('recorded time sub-project', (SELECT count(*) FROM time_entry te JOIN time_day d ON d.id = te.time_day_id
     JOIN sub_project s ON s.id = te.sub_project_id WHERE d.deleted_at IS NULL AND s.deleted_at IS NOT NULL)),
  ('template assignment company', (SELECT count(*) FROM template_assignment a JOIN company c ON c.id = a.company_id
     WHERE c.deleted_at IS NOT NULL)),
  ('template assignment template', (SELECT count(*) FROM template_assignment a
     JOIN document_template t ON t.id = a.template_id WHERE t.deleted_at IS NOT NULL)),
  ('meeting series template', (SELECT count(*) FROM protocol_series s
     JOIN document_template t ON t.id = s.template_id WHERE t.deleted_at IS NOT NULL)),
  ('recorded day employee', (SELECT count(*) FROM time_day d JOIN employee e ON e.id = d.employee_id
     WHERE d.deleted_at IS NULL AND e.deleted_at IS NOT NULL)),
  ('project manager', (SELECT count(*) FROM project p JOIN employee e ON e.id = p.manager_id
     WHERE p.deleted_at IS NULL AND e.deleted_at IS NOT NULL)),
  ('protocol minute taker', (SELECT count(*) FROM protocol pr JOIN employee e ON e.id = pr.employee_id
     WHERE pr.deleted_at IS NULL AND e.deleted_at IS NOT NULL)),
  ('search entries of deleted employees', (SELECT count(*) FROM search_document s WHERE s.entity_type = 'employee'
     AND NOT EXISTS (SELECT 1 FROM employee e WHERE e.id = s.entity_id AND e.deleted_at IS NULL)))
) AS found(what, n) WHERE n > 0)";

// The list entries kept by the writes that differ from their rows: an entry
// of no live row, a live row without its entry ("" when none differ).
const char* const kListEntriesDiffer = R"(
SELECT coalesce(string_agg(what || ': ' || n, ', '), '') FROM (VALUES
  ('company list entries', (SELECT count(*) FROM (
     (SELECT company_id FROM company_list_entry EXCEPT SELECT id FROM company WHERE deleted_at IS NULL)
     UNION ALL
     (SELECT id FROM company WHERE deleted_at IS NULL EXCEPT SELECT company_id FROM company_list_entry)) d)),
  ('contact list entries', (SELECT count(*) FROM (
     (SELECT contact_id FROM contact_list_entry
      EXCEPT SELECT ct.id FROM contact ct JOIN company co ON co.id = ct.company_id
             WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL)
     UNION ALL
     (SELECT ct.id FROM contact ct JOIN company co ON co.id = ct.company_id
      WHERE ct.deleted_at IS NULL AND co.deleted_at IS NULL
      EXCEPT SELECT contact_id FROM contact_list_entry)) d))
) AS found(what, n) WHERE n > 0)";


// Two writers of one round and what each answered.
struct Race {
  // Opens each finding of the race and heads its printed tally.
  std::string label;
  // Makes the row to delete (and what the writers need besides); its id.
  std::function<std::string(int round)> row;
  // The delete of the row, and the write that names it.
  std::function<Answer(const std::string& id)> remove;
  // Runs on a thread of its own beside `remove`. It gets the round as well, so that it can choose
  // a day or a number no other round of the race uses.
  std::function<Answer(const std::string& id, int round)> name;
  // The answer to the write when the row is gone, as it is after the delete.
  std::string refused;
  // Whether the write may succeed beside the delete too (it names nothing
  // new: the delete after it still finds no record naming the row).
  bool both = false;
  // Another answer the write may get when the row is gone ("" for none).
  std::string also_refused;
};

// Runs each race for kRounds rounds, the two writers of a round on threads
// of their own released together; the findings of every round that did not
// end as one writer after the other would. The writers' answers must be a
// 204 or 409 for the delete, a 200 or 201 or the race's refusal for the write
// that names the row, never both successes (unless the race allows them).
std::vector<std::string> RunRaces(const std::vector<Race>& races) {
  // Findings are gathered as text and returned; the calling test turns them into failures on its
  // own thread, so one bad round does not hide the later ones.
  std::vector<std::string> findings;
  for (const Race& race : races) {
    std::map<std::string, int> seen;  // rounds by answers
    for (int round = 0; round < kRounds; ++round) {
      // The row is made on the calling thread before either writer starts. Whatever `row` stores
      // for the write, such as a series id, is therefore complete when the threads read it.
      const std::string id = race.row(round);
      if (id.empty()) {
        findings.push_back(race.label + ": no row to delete in round " + std::to_string(round));
        // Leaves only this race: its tally is still printed and the next race runs.
        break;
      }
      // Each thread fills one of the two, and both are read only after the joins, so they need no
      // lock.
      Answer removed, named;
      // In every other round the delete sets out a little later, so that
      // either writer is seen first in some rounds (whichever it is).
      const auto later = std::chrono::milliseconds(round % 2 == 0 ? 0 : 2 * (round / 2 % 6));
      // Made anew for each round. Neither thread passes it until both have arrived, so the time
      // taken to start a thread does not decide who goes first.
      std::barrier start(2);
      std::thread remover([&] {
        start.arrive_and_wait();
        // The wait comes after the barrier; before it, it would hold back both writers alike and
        // change nothing between them.
        std::this_thread::sleep_for(later);
        removed = race.remove(id);
      });
      std::thread namer([&] {
        start.arrive_and_wait();
        named = race.name(id, round);
      });
      // Both threads use locals of this round by reference, the barrier among them, so they must
      // have ended before the round does.
      remover.join();
      namer.join();
      const bool removed_ok = removed.status == 204 || removed.status == 409;
      const bool written = named.status == 200 || named.status == 201;
      // A refusal is compared with its message, not just its status: a 400 for some other reason,
      // such as a malformed body, counts as a finding.
      const bool named_ok = written || named.brief() == race.refused ||
                            (!race.also_refused.empty() && named.brief() == race.also_refused);
      // A 204 beside a 201 means the record was stored and its row deleted all the same. With a
      // 409 for the delete the same 201 is the expected end.
      if (!removed_ok || !named_ok || (removed.status == 204 && written && !race.both)) {
        findings.push_back(race.label + " round " + std::to_string(round) + ": delete " + removed.brief() +
                           ", write " + named.brief());
      }
      // Counts rounds that gave a finding too, so the numbers of a race add up to the rounds it
      // ran.
      ++seen[removed.brief() + " / " + named.brief()];
    }
    std::string outcomes;
    // One line for each distinct pair of answers, in the form "12x 204 / 404 project not found".
    for (const auto& [answers, n] : seen) outcomes += "\n  " + std::to_string(n) + "x " + answers;
    // Printed for passing races as well, since it shows whether both orders came up or one writer
    // won every round.
    std::printf("%s: delete/write answers%s\n", race.label.c_str(), outcomes.c_str());
  }
  return findings;
}

// Whatever the writers left: live records naming deleted rows, list entries
// and kept totals that differ from their rows.
std::vector<std::string> Leftovers(dbx::Pool& pool, const std::function<std::string(const std::string&)>& scalar) {
  // Meant to run once all writers have ended; in the middle of a round the separate queries could
  // see different states. `scalar` runs one SQL text and returns its single value, which lets this
  // free function use the fixture's connection.
  std::vector<std::string> out;
  // With nothing found, string_agg runs over no rows and gives NULL, which coalesce turns into "".
  // Any other text already says what names what and how often.
  const std::string named = scalar(kDeletedNamed);
  if (!named.empty()) out.push_back("live records name deleted rows: " + named);
  const std::string entries = scalar(kListEntriesDiffer);
  if (!entries.empty()) out.push_back("list entries differ from their rows: " + entries);
  // Each kind has a number maintained by the writes and a query that counts the rows anew; the two
  // are compared as text.
  for (const testlib::KeptTotal& k : testlib::kKeptTotals) {
    auto kept = tally::Count(Context::Background(), pool, k.kind);
    const std::string rows = scalar(k.rows);
    // A total that cannot be read is a finding as well, reported with its error in place of the
    // number.
    if (!kept.ok() || std::to_string(*kept) != rows) {
      out.push_back(std::string(k.kind) + " kept " + (kept.ok() ? std::to_string(*kept) : kept.error().message()) +
                    ", rows " + rows);
    }
  }
  return out;
}

class NamedRowsRace : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // Checked after each step that can fail fatally, because a failed ASSERT in a called function
    // returns only from that function.
    if (HasFatalFailure()) return;
    InvoicingOn();
    if (HasFatalFailure()) return;
    Answer on = Call("PUT", "/v1/org/config",
                     R"({"capabilities":{"projects":true,"companies":true,"documents":true,"invoicing":true,)"
                     R"("protocol":true,"contractors":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    // No test deletes these two. They fill the other references of a record, so that a refusal can
    // only come from the row being raced.
    site = NewProject("Baustelle");
    customer = NewCompany("Kunde");
  }

  // Gives "" when the create is refused, which RunRaces reports as a missing row.
  std::string NewCompany(const std::string& name) {
    return IdOf(Call("POST", "/v1/companies", R"({"addressee":{"name":")" + name + R"("}})"));
  }
  std::string NewContact(const std::string& company) {
    return IdOf(Call("POST", "/v1/contacts", R"({"companyId":")" + company + R"(","lastName":"Berger"})"));
  }
  // `recipient` is one bare JSON member, either "companyId":"..." or "contactId":"...", placed
  // inside the recipient object. The rest is the same for each call, so calls differ only in the
  // project and the recipient they name.
  Answer NewInvoice(const std::string& project, const std::string& recipient) {
    return Call("POST", "/v1/invoices",
                R"({"meta":{"language":"de","issueDate":"2025-03-01","projectId":")" + project +
                    R"("},"party":{"recipient":{)" + recipient +
                    R"(}},"content":{"subject":"Rohbau"},"terms":{},"billing":{},)"
                    R"("lines":[{"sortOrder":0,"body":"Mauerwerk","amountCents":10000,"vatBp":0}]})");
  }
  // `members` follows the name's comma, so it starts without one and must not be empty.
  Answer NewContractor(const std::string& members) {
    return Call("POST", "/v1/contractors", R"({"name":"Zimmerei",)" + members + "}");
  }
  // `collection` is the path segment, such as "projects" or "sub-projects".
  Answer Delete(const std::string& collection, const std::string& id) {
    return Call("DELETE", "/v1/" + collection + "/" + id);
  }

  // Each entry of the search index whose record is gone, and each live
  // record without its entry.
  std::string SearchLeftovers() {
    // Projects and companies are compared both ways. Invoices are checked only for a missing
    // entry, which is looked up under the type 'document' and the id of the invoice's document,
    // not of the invoice.
    return Scalar(R"(
SELECT coalesce(string_agg(what || ': ' || n, ', '), '') FROM (VALUES
  ('entries of deleted projects', (SELECT count(*) FROM search_document s WHERE s.entity_type = 'project'
     AND NOT EXISTS (SELECT 1 FROM project p WHERE p.id = s.entity_id AND p.deleted_at IS NULL))),
  ('live projects without entry', (SELECT count(*) FROM project p WHERE p.deleted_at IS NULL
     AND NOT EXISTS (SELECT 1 FROM search_document s WHERE s.entity_type = 'project' AND s.entity_id = p.id))),
  ('entries of deleted companies', (SELECT count(*) FROM search_document s WHERE s.entity_type = 'company'
     AND NOT EXISTS (SELECT 1 FROM company c WHERE c.id = s.entity_id AND c.deleted_at IS NULL))),
  ('live companies without entry', (SELECT count(*) FROM company c WHERE c.deleted_at IS NULL
     AND NOT EXISTS (SELECT 1 FROM search_document s WHERE s.entity_type = 'company' AND s.entity_id = c.id))),
  ('live invoices without entry', (SELECT count(*) FROM invoice i WHERE i.deleted_at IS NULL
     AND NOT EXISTS (SELECT 1 FROM search_document s WHERE s.entity_type = 'document' AND s.entity_id = i.document_id)))
) AS found(what, n) WHERE n > 0)");
  }

  std::string site, customer;
  std::map<std::string, std::string> series;  // by project, made before the round
};

// Each race takes one kind of row and one kind of record that names it. Everything the races leave
// behind stays in the database, and the closing checks go over all of it at once.
TEST_F(NamedRowsRace, ADeletedRowIsNamedByNoLiveRecord) {
  const std::string company_recipient = R"("companyId":")" + customer + "\"";
  auto company = [this](int) { return NewCompany("Ziel"); };
  auto project = [this](int round) { return NewProject("Ziel " + std::to_string(round)); };
  auto contact = [this](int) { return NewContact(customer); };
  // Numbers 1 to 20 under the lasting project are used by the last race. The race that moves a
  // sub-project calls this with round + kRounds and so takes 21 to 40; the two never ask for the
  // same number.
  auto sub_project = [this](int round) {
    return IdOf(Call("POST", "/v1/sub-projects",
                     R"({"projectId":")" + site + R"(","subNo":)" + std::to_string(round + 1) + "}"));
  };
  // The inner function holds its own copy of the collection name, because it is called long after
  // this one has returned.
  auto remove = [this](std::string collection) {
    return [this, collection](const std::string& id) { return Delete(collection, id); };
  };
  const std::vector<Race> races = {
      {"company as a project's client", company, remove("companies"),
       [this](const std::string& id, int) {
         // The client company is looked up as a record of its own, so its refusal is a 404, while
         // the contractor's and the invoice's company give a 400.
         return Call("POST", "/v1/projects", R"({"name":"Neu","client":{"companyId":")" + id + R"("}})");
       },
       "404 client company not found"},
      {"company as a contractor", company, remove("companies"),
       [this](const std::string& id, int) {
         return NewContractor(R"("projectId":")" + site + R"(","companyId":")" + id + "\"");
       },
       "400 companyId reference does not exist"},
      {"company as an invoice's recipient", company, remove("companies"),
       [this](const std::string& id, int) { return NewInvoice(site, R"("companyId":")" + id + "\""); },
       "400 validation failed: recipient company reference does not exist"},
      {"contact as an invoice's recipient", contact, remove("contacts"),
       [this](const std::string& id, int) { return NewInvoice(site, R"("contactId":")" + id + "\""); },
       "400 validation failed: recipient contact reference does not exist"},
      {"contact as a contractor's person", contact, remove("contacts"),
       [this](const std::string& id, int) {
         // No company is given beside the person, so the contact's own existence is what decides.
         return NewContractor(R"("projectId":")" + site + R"(","contactId":")" + id + "\"");
       },
       "400 contactId reference does not exist"},
      {"project of a sub-project", project, remove("projects"),
       [this](const std::string& id, int) {
         return Call("POST", "/v1/sub-projects", R"({"projectId":")" + id + R"(","subNo":1})");
       },
       "404 project not found"},
      {"project of a contractor", project, remove("projects"),
       [this](const std::string& id, int) { return NewContractor(R"("projectId":")" + id + "\""); },
       "400 projectId reference does not exist"},
      {"project of an invoice", project, remove("projects"),
       [&](const std::string& id, int) { return NewInvoice(id, company_recipient); },
       "400 validation failed: meta.projectId reference does not exist"},
      {"project of a protocol",
       [this](int round) {
         const std::string id = NewProject("Protokolle " + std::to_string(round));
         // A protocol names its project only through the series, so the series has to exist before
         // the project is raced. It is stored here, before the threads start; the write only reads
         // the map.
         series[id] = IdOf(Call("POST", "/v1/protocol-series",
                                R"({"projectId":")" + id + R"(","title":"Baubesprechung","defaultRecipients":[]})"));
         // Without a series there is nothing for the write to name, so the empty id ends the race
         // with a finding.
         return series[id].empty() ? "" : id;
       },
       remove("projects"),
       [this](const std::string& id, int) {
         return Call("POST", "/v1/protocols",
                     R"({"language":"de","issueDate":"2025-05-01","subject":"Baubesprechung","recipients":[],)"
                     R"("seriesId":")" + series.at(id) + "\"}");
       },
       "400 validation failed: Protocol series reference does not exist"},
      {"project a sub-project moves to", project, remove("projects"),
       [&](const std::string& id, int round) {
         // The sub-project is created within the write, after the barrier, so the move itself
         // reaches the server one request later. A refused move leaves it in the lasting project
         // under its number from 21 to 40.
         return Call("PUT", "/v1/sub-projects/" + sub_project(round + kRounds), R"({"projectId":")" + id +
                                                                                  R"(","subNo":1})");
       },
       "409 sub-project references a missing related record"},
      {"sub-project of a contractor", sub_project, remove("sub-projects"),
       [this](const std::string& id, int) {
         return NewContractor(R"("projectId":")" + site + R"(","subProjectId":")" + id + "\"");
       },
       "400 subProjectId reference does not exist"},
  };
  // ADD_FAILURE lets the test go on, so the state left behind is examined even when a round went
  // wrong.
  for (const std::string& f : RunRaces(races)) ADD_FAILURE() << f;
  for (const std::string& f : Leftovers(*pool_, [this](const std::string& sql) { return Scalar(sql); }))
    ADD_FAILURE() << f;
  EXPECT_EQ(SearchLeftovers(), "");
}

// Templates are named by assignments and meeting series, companies by
// assignments too.
TEST_F(NamedRowsRace, ADeletedTemplateIsNamedByNoAssignmentOrSeries) {
  // The built-in template of a kind serves as a valid body, so a refused write cannot be due to
  // the template's content.
  auto builtin = [this](const std::string& kind) {
    return Call("GET", "/v1/render/schemas/" + kind).body.Get("builtinTemplate");
  };
  const json::Value invoice_template = builtin("invoice"), protocol_template = builtin("protocol");
  // Returns the id of a new template. `kind` and `tpl` must belong together: the invoice races
  // pass the invoice template, the meeting series race the protocol one.
  auto new_template = [this](const std::string& kind, const json::Value& tpl) {
    json::Value body = json::Object{{"docType", kind}, {"name", "Vorlage"}, {"template", tpl}};
    return IdOf(Call("POST", "/v1/templates", json::Encode(body).value()));
  };
  // Stays live throughout, so when a company is raced the template named beside it is never the
  // reason for a refusal.
  const std::string standard = new_template("invoice", invoice_template);
  std::map<std::string, std::string> scope;  // a company of its own for each template's assignment
  // The company comes first and the template second. Both are plain id strings, so a swap would
  // compile and only show as a wrong refusal.
  auto assign = [this](const std::string& company, const std::string& tpl) {
    return Call("POST", "/v1/template-assignments",
                R"({"docType":"invoice","companyId":")" + company + R"(","templateId":")" + tpl + R"("})");
  };
  auto remove = [this](std::string collection) {
    return [this, collection](const std::string& id) { return Delete(collection, id); };
  };
  const std::vector<Race> races = {
      {"template of an assignment",
       [&](int) {
         const std::string id = new_template("invoice", invoice_template);
         // Filled on the test's thread before the writers start; the write then finds the company
         // by the template's id.
         scope[id] = NewCompany("Bereich");
         return id;
       },
       remove("templates"), [&](const std::string& id, int) { return assign(scope.at(id), id); },
       "400 validation failed: template not found"},
      {"company of an assignment", [this](int) { return NewCompany("Bereich"); }, remove("companies"),
       [&](const std::string& id, int) { return assign(id, standard); },
       "400 validation failed: companyId reference does not exist"},
      {"template of a meeting series", [&](int) { return new_template("protocol", protocol_template); },
       remove("templates"),
       [this](const std::string& id, int) {
         // The project named here is the lasting one, which leaves the template as the only
         // reference that can vanish.
         return Call("POST", "/v1/protocol-series",
                     R"({"projectId":")" + site + R"(","title":"Baubesprechung","defaultRecipients":[],)"
                     R"("templateId":")" + id + "\"}");
       },
       "400 validation failed: template not found"},
  };
  for (const std::string& f : RunRaces(races)) ADD_FAILURE() << f;
  for (const std::string& f : Leftovers(*pool_, [this](const std::string& sql) { return Scalar(sql); }))
    ADD_FAILURE() << f;
}

// An invoice names a live project: one in a deleted project is refused, as
// a sub-project or a contractor of it is.
TEST_F(NamedRowsRace, ARecordNamingADeletedRowIsRefused) {
  const std::string gone = NewProject("Weg");
  // Here the delete has ended before any record is sent, so the answers have to be the refusals
  // that the races accept, with no timing involved.
  ASSERT_EQ(Delete("projects", gone).status, 204);
  EXPECT_EQ(NewInvoice(gone, R"("companyId":")" + customer + "\"").brief(),
            "400 validation failed: meta.projectId reference does not exist");
  EXPECT_EQ(NewContractor(R"("projectId":")" + gone + "\"").brief(), "400 projectId reference does not exist");
  EXPECT_EQ(Call("POST", "/v1/sub-projects", R"({"projectId":")" + gone + R"(","subNo":1})").brief(),
            "404 project not found");
  // A sub-project moved into it, as into a project that does not exist; it
  // stays where it was.
  const std::string part = IdOf(Call("POST", "/v1/sub-projects", R"({"projectId":")" + site + R"(","subNo":7})"));
  EXPECT_EQ(Call("PUT", "/v1/sub-projects/" + part, R"({"projectId":")" + gone + R"(","subNo":7})").brief(),
            "409 sub-project references a missing related record");
  // Read from the row itself: the refused update must not have changed the project.
  EXPECT_EQ(Scalar("SELECT project_id FROM sub_project WHERE id = '" + part + "'"), site);
  // Counts without regard to deleted_at, so a refused invoice that was stored and then marked
  // deleted would show as well.
  EXPECT_EQ(Scalar("SELECT count(*) FROM invoice"), "0");
  // A protocol in a series of the deleted project, and an assignment for a
  // deleted company, likewise.
  const std::string with_series = NewProject("Mit Serie");
  // The series has to be made while its project is live; only then is the project deleted from
  // under it.
  const std::string series_id = IdOf(Call("POST", "/v1/protocol-series",
      R"({"projectId":")" + with_series + R"(","title":"Baubesprechung","defaultRecipients":[]})"));
  ASSERT_EQ(Delete("projects", with_series).status, 204);
  EXPECT_EQ(Call("POST", "/v1/protocols",
                 R"({"language":"de","issueDate":"2025-05-01","subject":"Baubesprechung","recipients":[],)"
                 R"("seriesId":")" + series_id + "\"}")
                .brief(),
            "400 validation failed: Protocol series reference does not exist");
  const std::string closed = NewCompany("Geschlossen");
  ASSERT_EQ(Delete("companies", closed).status, 204);
  json::Value tpl = json::Object{{"docType", "invoice"},
                                 {"name", "Vorlage"},
                                 {"template", Call("GET", "/v1/render/schemas/invoice").body.Get("builtinTemplate")}};
  // The template is a live one, so the deleted company is the only reason left for refusing the
  // assignment.
  const std::string template_id = IdOf(Call("POST", "/v1/templates", json::Encode(tpl).value()));
  EXPECT_EQ(Call("POST", "/v1/template-assignments",
                 R"({"docType":"invoice","companyId":")" + closed + R"(","templateId":")" + template_id + R"("})")
                .brief(),
            "400 validation failed: companyId reference does not exist");
}

// Recorded time names projects and sub-projects: a day or an entry stored
// while its project or sub-project is deleted.
class RecordedTimeRace : public TimeAPI {
 protected:
  void SetUp() override {
    TimeAPI::SetUp();
    if (HasFatalFailure()) return;
    // The setting is written straight to the store and not through the API, so the server has to
    // be told to drop the configuration it holds; otherwise time tracking could still count as
    // off.
    auto row = orgsettings::UpsertMap(Context::Background(), server_->Q,
                                      {{"org.config", R"({"capabilities":{"timeTracking":true,"projects":true}})"}});
    ASSERT_TRUE(row.ok()) << row.error().message();
    server_->InvalidateOrgConfig();
    // The project stays live for the whole test and the activity can be booked on it. Blocks on
    // other projects use the same activity.
    std::tie(site, activity) = BookableProject();
    // Employed since the start of 2025, which covers the days of 2026 that are recorded below.
    staff = Employee({"worktime:write"}, "2025-01-01");
  }
  // A live project of its own number; its id.
  std::string NewProject(int round) {
    // The number is built from the round and the id, for example R-3-<id>. The round alone would
    // repeat, since several races of one test count from 0.
    const std::string id = ids::New();
    Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES ('" + id + "', 'R-" +
         std::to_string(round) + "-" + id + "', 'Ziel', now(), now())");
    return id;
  }
  // A day of January or February 2026, one for each round.
  static std::string DayOf(int round, int month) {
    // Round 0 of month 1 gives 2026-01-01 and round 19 gives 2026-01-20. The callers pass months 1
    // to 8, a different one for each use, so days stored by one race never meet those of another.
    char day[32];
    std::snprintf(day, sizeof day, "2026-%02d-%02d", month, round + 1);
    return day;
  }
  // Returns members without braces: RecordDay wraps them as an element of the entries array, while
  // RecordEntry puts them beside the employee and the day. The 120 minutes must match the times,
  // 07:00 to 09:00.
  std::string Block(const std::string& project, const std::optional<std::string>& sub_project) {
    std::string block = R"("startTime":"07:00","endTime":"09:00","minutes":120,"projectId":")" + project +
                        R"(","activityId":")" + activity + "\"";
    // Without a sub-project the member is left out altogether, not sent as null.
    if (sub_project) block += R"(,"subProjectId":")" + *sub_project + "\"";
    return block;
  }
  // Stores a whole day with one block, so a refusal speaks of entries[0].
  Answer RecordDay(const std::string& day, const std::string& project, const std::optional<std::string>& sub) {
    return Send(staff, "POST", "/v1/time/days", Body(staff.id, day, "arbeitszeit", "[{" + Block(project, sub) + "}]"));
  }
  // Sends the block's members flat, without an entries array; the refusal still names entries[0].
  Answer RecordEntry(const std::string& day, const std::string& project) {
    return Send(staff, "POST", "/v1/time/entries",
                R"({"employeeId":")" + staff.id + R"(","day":")" + day + R"(",)" + Block(project, std::nullopt) + "}");
  }

  std::string site, activity;
  Staff staff;
};

TEST_F(RecordedTimeRace, ADeletedProjectIsNamedByNoRecordedTime) {
  auto project = [this](int round) { return NewProject(round); };
  auto remove = [this](std::string collection) {
    return [this, collection](const std::string& id) {
      return Send(staff, "DELETE", "/v1/" + collection + "/" + id);
    };
  };
  // Each race records in a month of its own, because all of them write for the same employee and
  // the days stored in earlier rounds remain.
  std::vector<Race> races = {
      {"project of a recorded day", project, remove("projects"),
       [this](const std::string& id, int round) { return RecordDay(DayOf(round, 1), id, std::nullopt); },
       "400 entries[0].projectId reference does not exist"},
      {"project of a time entry", project, remove("projects"),
       [this](const std::string& id, int round) { return RecordEntry(DayOf(round, 2), id); },
       "400 entries[0].projectId reference does not exist"},
      {"project of days recorded at once", project, remove("projects"),
       [this](const std::string& id, int round) {
         // The bulk call holds a single day, which is why its refusal is that of a day with
         // "days[0]: " in front.
         return Send(staff, "POST", "/v1/time/days/bulk",
                     R"({"days":[)" +
                         Body(staff.id, DayOf(round, 4), "arbeitszeit", "[{" + Block(id, std::nullopt) + "}]") + "]}");
       },
       "400 days[0]: entries[0].projectId reference does not exist"},
      {"sub-project of a recorded day",
       [this](int round) {
         // Inserted directly under the lasting project with number round + 1. Only the sub-project
         // is deleted, so the write names a live project and a vanished part of it.
         const std::string id = ids::New();
         Exec("INSERT INTO sub_project (id, project_id, sub_no, created_at, updated_at) VALUES ('" + id + "', '" +
              site + "', " + std::to_string(round + 1) + ", now(), now())");
         return id;
       },
       remove("sub-projects"),
       [this](const std::string& id, int round) { return RecordDay(DayOf(round, 3), site, id); },
       "400 entries[0].subProjectId must belong to the block's project"},
  };
  for (const std::string& f : RunRaces(races)) ADD_FAILURE() << f;
  for (const std::string& f : Leftovers(*pool_, [this](const std::string& sql) { return Scalar(sql); }))
    ADD_FAILURE() << f;
}

// Employees are named by recorded days (a day, an entry, days recorded at
// once), by the projects they manage and by the protocols whose minutes they
// keep; each is deleted while a writer names it.
class EmployeeNamedRace : public RecordedTimeRace {
 protected:
  void SetUp() override {
    RecordedTimeRace::SetUp();
    if (HasFatalFailure()) return;
    // Stores the setting again after the base SetUp, with documents and protocols added. Time
    // tracking and projects are repeated because the value is written as a whole.
    auto row = orgsettings::UpsertMap(
        Context::Background(), server_->Q,
        {{"org.config", R"({"capabilities":{"timeTracking":true,"projects":true,"documents":true,"protocol":true}})"}});
    ASSERT_TRUE(row.ok()) << row.error().message();
    server_->InvalidateOrgConfig();
    // Deletes and saves the employees and writes the projects, series and protocols. It is never
    // deleted itself, so its own requests stay valid in every round.
    office = Employee({"people:write", "worktime:write", "projects:write"}, "2025-01-01");
  }
  // An employee of their own for a round; its id (its token kept).
  std::string Colleague() {
    // A new one for each round, since the delete may have succeeded in the one before. Called
    // before the writers start, so the map does not change while a thread reads it.
    const Staff s = Employee({"worktime:write"}, "2025-01-01");
    tokens[s.id] = s;
    return s.id;
  }
  Answer RemoveEmployee(const std::string& id) { return Send(office, "DELETE", "/v1/employees/" + id); }
  // The save names no other record, so it does not keep the employee from being deleted. Save
  // first and delete second gives 200 and 204, both right; this is the race with `both` set. The
  // other order gives 404.
  Answer SaveEmployee(const std::string& id) {
    return Send(office, "PUT", "/v1/employees/" + id,
                R"({"lastName":"Huber","employmentPeriods":[{"startsOn":"2025-01-01",)"
                R"("weekdayMinutes":[480,480,480,480,480,0,0]}]})");
  }

  Staff office;
  // By employee id, for the race in which the employee sends the request themselves.
  std::map<std::string, Staff> tokens;
};

TEST_F(EmployeeNamedRace, ADeletedEmployeeIsNamedByNoRecord) {
  const std::string series_project =
      IdOf(Send(office, "POST", "/v1/projects", R"({"name":"Protokolle"})"));
  const std::string series = IdOf(Send(office, "POST", "/v1/protocol-series",
      R"({"projectId":")" + series_project + R"(","title":"Baubesprechung","defaultRecipients":[]})"));
  // With an empty series id each protocol would be refused for the series, and the race would say
  // nothing about the employee.
  ASSERT_FALSE(series.empty());
  auto colleague = [this](int) { return Colleague(); };
  auto remove = [this](const std::string& id) { return RemoveEmployee(id); };
  const std::vector<Race> races = {
      {"employee of a recorded day", colleague, remove,
       [this](const std::string& id, int round) {
         // Sent by the lasting staff member for the colleague, so the sender's account stays valid
         // and a refusal concerns the named employee.
         return Send(staff, "POST", "/v1/time/days",
                     Body(id, DayOf(round, 5), "arbeitszeit", "[{" + Block(site, std::nullopt) + "}]"));
       },
       "400 employeeId reference does not exist"},
      {"employee of a time entry", colleague, remove,
       [this](const std::string& id, int round) {
         // Here the employee records their own time. If the delete comes first, the request may
         // already fail at the sign-in, hence the second accepted refusal, "403 account
         // deactivated".
         return Send(tokens.at(id), "POST", "/v1/time/entries",
                     R"({"employeeId":")" + id + R"(","day":")" + DayOf(round, 6) + R"(",)" +
                         Block(site, std::nullopt) + "}");
       },
       "400 employeeId reference does not exist", false, "403 account deactivated"},
      {"employee of days recorded at once", colleague, remove,
       [this](const std::string& id, int round) {
         // A day of this kind is sent without blocks, so the employee is the only reference in it.
         return Send(staff, "POST", "/v1/time/days/bulk",
                     R"({"days":[)" + Body(id, DayOf(round, 7), "urlaub") + "]}");
       },
       "400 days[0]: employeeId reference does not exist"},
      {"employee as a project's manager", colleague, remove,
       [this](const std::string& id, int) {
         return Send(office, "POST", "/v1/projects", R"({"name":"Neu","managerId":")" + id + R"("})");
       },
       "409 project references a missing related record"},
      {"employee as a protocol's minute taker", colleague, remove,
       [&](const std::string& id, int round) {
         // One open protocol a series: the one before is closed first.
         Exec("UPDATE protocol SET deleted_at = now() WHERE series_id = '" + series + "' AND deleted_at IS NULL");
         return Send(office, "POST", "/v1/protocols",
                     R"({"language":"de","issueDate":"2025-05-01","subject":"Runde )" + std::to_string(round) +
                         R"(","recipients":[],"seriesId":")" + series + R"(","employeeId":")" + id + "\"}");
       },
       "400 validation failed: employeeId reference does not exist"},
      {"employee saved while deleted", colleague, remove,
       [this](const std::string& id, int) { return SaveEmployee(id); }, "404 employee not found", true},
  };
  // Besides the answers, the check that follows looks for search entries of deleted employees,
  // which a save finishing after the delete could leave behind.
  for (const std::string& f : RunRaces(races)) ADD_FAILURE() << f;
  for (const std::string& f : Leftovers(*pool_, [this](const std::string& sql) { return Scalar(sql); }))
    ADD_FAILURE() << f;
}

// An employee deleted while a day of theirs is recorded and they are saved,
// all three at once: the row lock of the employee comes before their leave
// and working-time locks in every writer, so none waits in a circle; the
// day is stored only when the delete is refused.
TEST_F(EmployeeNamedRace, AnEmployeeDeletedWhileRecordedAndSavedAnswersEveryWriter) {
  // Collected by hand, since RunRaces handles two writers and this test has three.
  std::vector<std::string> findings;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = Colleague();
    Answer removed, recorded, saved;
    // Each function fills an answer of its own, and the answers are read only once Together has
    // returned.
    Together({[&] { removed = RemoveEmployee(id); },
              [&] { recorded = Send(staff, "POST", "/v1/time/days", Body(id, DayOf(round, 8), "urlaub")); },
              [&] { saved = SaveEmployee(id); }});
    const std::string answers = removed.brief() + " / " + recorded.brief() + " / " + saved.brief();
    const bool removed_ok = removed.status == 204 || removed.status == 409;
    const bool recorded_ok =
        recorded.status == 201 || recorded.brief() == "400 employeeId reference does not exist";
    // The save is judged alone: it may come before or after the delete, whichever of the others
    // wins.
    const bool saved_ok = saved.status == 200 || saved.brief() == "404 employee not found";
    // The last comparison holds when both succeed or both fail. 204 with 400 and 409 with 201
    // pass; 204 with 201 is a finding, and so is 409 with 400, where nothing was stored that could
    // justify refusing the delete.
    if (!removed_ok || !recorded_ok || !saved_ok || (removed.status == 204) == (recorded.status == 201)) {
      findings.push_back("round " + std::to_string(round) + ": " + answers);
    }
  }
  for (const std::string& f : findings) ADD_FAILURE() << f;
  for (const std::string& f : Leftovers(*pool_, [this](const std::string& sql) { return Scalar(sql); }))
    ADD_FAILURE() << f;
}

// A project's manager and a protocol's minute taker are live employees.
TEST_F(EmployeeNamedRace, ARecordNamingADeletedEmployeeIsRefused) {
  const std::string gone = Colleague();
  // The delete must have gone through, otherwise the refusals below would be tested against a live
  // employee.
  ASSERT_EQ(RemoveEmployee(gone).status, 204);
  EXPECT_EQ(Send(office, "POST", "/v1/projects", R"({"name":"Neu","managerId":")" + gone + R"("})").brief(),
            "409 project references a missing related record");
  const std::string project = IdOf(Send(office, "POST", "/v1/projects", R"({"name":"Protokolle"})"));
  // The series and its project are live, so in the protocol below only the minute taker is
  // missing.
  const std::string series = IdOf(Send(office, "POST", "/v1/protocol-series",
      R"({"projectId":")" + project + R"(","title":"Baubesprechung","defaultRecipients":[]})"));
  EXPECT_EQ(Send(office, "POST", "/v1/protocols",
                 R"({"language":"de","issueDate":"2025-05-01","subject":"Baubesprechung","recipients":[],)"
                 R"("seriesId":")" + series + R"(","employeeId":")" + gone + "\"}")
                .brief(),
            "400 validation failed: employeeId reference does not exist");
  // Sent by the lasting staff member; the deleted colleague's own token is not used, so the answer
  // is about the employee named.
  EXPECT_EQ(Send(staff, "POST", "/v1/time/days", Body(gone, "2026-03-02", "urlaub")).brief(),
            "400 employeeId reference does not exist");
  // Both counts ignore deleted_at, so they also rule out a row that was stored and then only
  // marked as deleted.
  EXPECT_EQ(Scalar("SELECT count(*) FROM project WHERE manager_id = '" + gone + "'"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM time_day WHERE employee_id = '" + gone + "'"), "0");
}

}  // namespace named_rows
}  // namespace daze::frame::test
