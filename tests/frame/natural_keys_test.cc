// Natural keys through the handler chain on the seeded database: what the
// routes behind the resolution stage receive, and the refusals.
#include <map>
#include <string>

#include "base/json/json.h"
#include "fixture.h"
#include "frame/chain.h"
#include "frame/natural_keys.h"
#include "net/router/router.h"

namespace daze::frame::test {
namespace {

// The rows the cases name, by placeholder ("{annaA}").
std::map<std::string, std::string, std::less<>> rows;

// kClerk and kClerkReader are the same employee and differ only in permission, which isolates the
// effect of worktime:read. kNobody has no principal unless the test hands Run a context of its
// own.
enum class Caller { kAdmin, kClerk, kClerkReader, kNobody };

// The suite seeds its records once and keeps their ids in rows. The tests write requests and
// expectations with placeholders, and Run sends them through the resolution stage to a handler
// that records what arrives.
class NaturalKeys : public HandlersTest {
 protected:
  // The inserts build on one another: contacts need their companies, sub-projects their projects,
  // and invoices their documents and the contractor. A new record can make a name in the tables
  // below ambiguous, so check the expected 409 and resolved rows when adding one.
  static void SetUpTestSuite() {
    HandlersTest::SetUpTestSuite();
    // A fatal assertion in the base set-up only returns from that function, so without this check
    // the seeding would go on without its base records.
    if (HasFatalFailure()) return;
    auto& r = rows;
    r["project"] = seed().project;
    r["clerk"] = seed().clerk;
    r["manager"] = seed().manager;
    r["companyA"] = NewCompany("Bau Huber GmbH");
    r["companyB"] = NewCompany("Holz Maier");
    // Stored in capitals with an umlaut. The lookup "müller  bau" must find it, which takes case
    // folding beyond ASCII and collapsing of the double space.
    r["mueller"] = NewCompany("MÜLLER Bau");
    // Two names that differ only in case, so a lookup of "TWIN" matches both. Their ids are not
    // kept because no single one may be returned.
    NewCompany("Twin");
    NewCompany("twin");
    // The same person's name at two companies: ambiguous alone, unique once a companyId is given.
    r["annaA"] = NewContact("Berger", r["companyA"], "Anna");
    r["annaB"] = NewContact("Berger", r["companyB"], "Anna");

    r["project2"] = ids::New();
    Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES (" + Quoted(r["project2"]) +
         ", 'P-2', 'Hall', now(), now())");
    // Both sub-projects have number 1 and the name 'Rohbau', so only the project can tell them
    // apart. Each pair holds the key to store under and the key of the parent project.
    for (auto [key, project] : {std::pair{"sub1", "project"}, std::pair{"sub2", "project2"}}) {
      r[key] = ids::New();
      Exec("INSERT INTO sub_project (id, project_id, sub_no, name, created_at, updated_at) VALUES (" +
           Quoted(r[key]) + ", " + Quoted(r[project]) + ", 1, 'Rohbau', now(), now())");
    }
    // The same date for two employees. Which of the two days "2024-03-04" means depends on the
    // caller's permission and on the employeeId scope.
    for (auto [key, employee] : {std::pair{"clerkDay", "clerk"}, std::pair{"managerDay", "manager"}}) {
      r[key] = ids::New();
      Exec("INSERT INTO time_day (id, employee_id, day, created_at, updated_at) VALUES (" + Quoted(r[key]) + ", " +
           Quoted(r[employee]) + ", '2024-03-04', now(), now())");
    }

    std::string tpl = ids::New();
    Exec("INSERT INTO document_template (id, doc_type, name, template, created_at, updated_at) VALUES (" +
         Quoted(tpl) + ", 'invoice', 'Standard', '{}', now(), now())");
    // The category is spliced into the statement as SQL text, so the string brings its own quotes
    // and NULL remains a real NULL. Both assignments share doc type and template, which makes
    // "invoice" alone ambiguous.
    for (auto [key, category] :
         {std::pair{"tplDefault", "NULL"}, std::pair{"tplCategory", "'protocol_category:baustelle'"}}) {
      r[key] = ids::New();
      Exec("INSERT INTO template_assignment (id, doc_type, category_id, template_id, created_at, updated_at) "
           "VALUES (" + Quoted(r[key]) + ", 'invoice', " + category + ", " + Quoted(tpl) + ", now(), now())");
    }

    // One document number on an outgoing invoice, another on an incoming
    // one (a supplier's number).
    std::string contractor = ids::New();
    Exec("INSERT INTO contractor (id, project_id, name, contract_no, created_at, updated_at) VALUES (" +
         Quoted(contractor) + ", " + Quoted(r["project"]) + ", 'Dach Gruber', 'W-9', now(), now())");
    // This document's id is kept because "R-1" has to resolve to it. The insert names no
    // direction, whereas the next one sets 'incoming' and a contractor.
    r["outgoingDoc"] = NewDocument("invoice");
    Exec("INSERT INTO invoice (id, document_id, number, project_id, created_at, updated_at) VALUES (" +
         Quoted(ids::New()) + ", " + Quoted(r["outgoingDoc"]) + ", 'R-1', " + Quoted(r["project"]) +
         ", now(), now())");
    // The document's id is not stored: "IN-7" must be reported as not found, so no expectation
    // needs it.
    Exec("INSERT INTO invoice (id, document_id, number, direction, contractor_id, project_id, created_at, "
         "updated_at) VALUES (" + Quoted(ids::New()) + ", " + Quoted(NewDocument("invoice")) + ", 'IN-7', "
         "'incoming', " + Quoted(contractor) + ", " + Quoted(r["project"]) + ", now(), now())");

    // The row has a kind but no year. The path "2024" together with docType=invoice has to find
    // it, so the kind is what selects the record.
    r["range"] = ids::New();
    Exec("INSERT INTO number_range (id, kind, script, created_at, updated_at) VALUES (" + Quoted(r["range"]) +
         ", 'invoice', '', now(), now())");
  }

  Context ContextOf(Caller who) const {
    switch (who) {
      case Caller::kAdmin:
        return auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
      case Caller::kClerk:
        return As({"projects:read"}, rows["clerk"]);
      case Caller::kClerkReader:
        return As({"worktime:read"}, rows["clerk"]);
      // Leaves the switch for the bare background context, which carries no principal.
      case Caller::kNobody:
        break;
    }
    return Context::Background();
  }

  // The request as the routes behind the stage saw it ("path?query" and the
  // body), or the refusal as "status detail" (its code and title checked).
  struct Outcome {
    std::string seen, body;
  };
  // Sends one request through the stage and reports either the request as it arrived or the
  // refusal. ctx counts only for kNobody; for the other callers ContextOf replaces it.
  Outcome Run(Caller who, const std::string& method, const std::string& target, const std::string& body = "",
              const std::string& type = "application/json", Context ctx = Context::Background()) {
    auto req = http::Request::Make(method, Subst(target));
    EXPECT_TRUE(req.ok()) << target;
    // An empty Outcome also fails the caller's comparison, as no expected path or refusal is
    // empty.
    if (!req.ok()) return {};
    req->ctx = who == Caller::kNobody ? ctx : ContextOf(who);
    // Without a body no Content-Type is set either, so the type argument has no effect on such
    // requests.
    if (!body.empty()) {
      req->headers.Set("Content-Type", type);
      req->body = http::Body(Subst(body));
    }
    Outcome out;
    router::Router mux;
    // The mux has no routes of its own. The lambda stands in for them behind the identifier stage,
    // which the last argument wraps around it.
    http::Handler h = chainAround(mux, [&](http::ResponseWriter& w, http::Request& r) {
      out.seen = r.Path() + (r.raw_query.empty() ? "" : "?" + r.raw_query);
      out.body = r.body.memory();
      // Rewriting must keep the three fields in step. If only raw_path or raw_query changed, code
      // that reads target would still see the natural key.
      EXPECT_EQ(r.target, r.raw_path + (r.raw_query.empty() ? "" : "?" + r.raw_query));
      // 204 marks a request that got through. The code below takes any other status as a refusal
      // with a JSON problem body, so the handler must not answer with something else.
      w.WriteHeader(204);
    }, [this](http::Handler next) { return identifierResolutionMiddleware(server(), std::move(next)); });
    http::Recorder rec;
    h(rec, *req);
    if (rec.response().status == 204) return out;
    auto doc = json::Parse(rec.response().body);
    EXPECT_TRUE(doc.ok()) << rec.response().body;
    if (!doc.ok()) return {};
    const int status = rec.response().status;
    // The kinds of refusal the stage is expected to give. at() throws on a status outside this
    // table, so a new kind of refusal needs an entry here.
    const std::map<int, std::pair<std::string, std::string>> kinds = {
        {400, {"validation_failed", "Invalid identifier"}},
        {404, {"not_found", "Not found"}},
        {409, {"ambiguous_identifier", "Ambiguous identifier"}},
        {500, {"internal_error", "Internal error"}}};
    EXPECT_EQ(doc->Get("code").string_or(""), kinds.at(status).first) << target;
    EXPECT_EQ(doc->Get("title").string_or(""), kinds.at(status).second) << target;
    // The refusal goes into seen, for example "404 company not found", and body stays empty. A
    // test can therefore compare seen without knowing beforehand whether the request passes.
    return {std::to_string(status) + " " + std::string(doc->Get("detail").string_or("")), ""};
  }

  // Placeholders replaced by the seeded ids.
  static std::string Subst(std::string s) {
    for (const auto& [k, v] : rows) {
      // The closing brace belongs to the search text, so "{project}" does not match the start of
      // "{project2}". JSON braces are left alone because a quote or blank follows them.
      const std::string key = "{" + k + "}";
      // Searches from the start until the placeholder is gone. This ends because the inserted ids
      // contain no braces.
      for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), v);
    }
    return s;
  }
};

std::string Upper(std::string s) {
  // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A scope in the query is resolved before the path that depends on it: companyId=holz+maier
// becomes companyB, and within that company "Anna Berger" is annaB. Both the path and the query
// then arrive with ids.
TEST_F(NaturalKeys, PathsAndQueries) {
  // This id belongs to no seeded record. It passes as written, even in capitals, since a
  // well-formed UUIDv7 is not looked up. The version is the first digit of the third group: 7abc
  // passes, 4abc in the next row is refused.
  const std::string v7 = "0190a6c4-3c1e-7abc-8def-0123456789ab";
  const std::string v7hex = "0190a6c43c1e7abc8def0123456789ab";
  // The shared end of the message for kinds that name no scope to add. Contacts and sub-projects
  // have a longer text that names companyId or projectId.
  const std::string ambiguous = " identifier is ambiguous; use the exposed canonical UUIDv7 primary key";
  struct Case {
    std::string name;
    // Matters most for time days. Without worktime:read the clerk's date finds only the clerk's
    // own day, and naming the manager gives a 404. With it, the bare date matches both employees
    // and gives a 409 until employeeId picks one.
    Caller who;
    // The target is sent as written, while want shows the query rebuilt: "z=1&a=b+c&a=1&%zz=3"
    // arrives as "a=b+c&a=1&z=1". Names are sorted, values of one name keep their order, and the
    // pair that cannot be decoded is dropped. A project or document path also adds its own id as a
    // query parameter, which is why "/v1/projects/P-1?projectId=P-1" is refused.
    std::string method, target, want;
  } cases[] = {
      // Ids.
      {"upper-case UUIDv7 as written", Caller::kAdmin, "GET", "/v1/companies/" + Upper(v7),
       "/v1/companies/" + Upper(v7)},
      {"version 4", Caller::kAdmin, "GET", "/v1/companies/0190a6c4-3c1e-4abc-8def-0123456789ab",
       "400 UUID identifiers must be canonical UUIDv7 strings"},
      {"32 hex digits", Caller::kAdmin, "GET", "/v1/companies/" + v7hex,
       "400 UUID identifiers must be canonical UUIDv7 strings"},
      {"braces", Caller::kAdmin, "GET", "/v1/companies/%7B" + v7 + "%7D",
       "400 UUID identifiers must be canonical UUIDv7 strings"},
      {"urn", Caller::kAdmin, "GET", "/v1/contractors?projectId=urn:uuid:" + v7,
       "400 UUID identifiers must be canonical UUIDv7 strings"},
      {"only ids for a share", Caller::kAdmin, "GET", "/v1/document-block-shares/abc",
       "400 this resource requires a UUID identifier"},
      {"only ids for a dispatch", Caller::kAdmin, "GET", "/v1/mail/dispatches/abc",
       "400 this resource requires a UUID identifier"},
      {"other mail paths untouched", Caller::kAdmin, "GET", "/v1/mail/accounts/abc", "/v1/mail/accounts/abc"},

      // The caller's own employee.
      {"self in a path", Caller::kClerk, "GET", "/v1/employees/SELF/x", "/v1/employees/{clerk}/x"},
      {"self as a query parameter", Caller::kClerk, "GET", "/v1/time/days?employeeId=Self",
       "/v1/time/days?employeeId={clerk}"},
      {"self for the synthetic administrator", Caller::kAdmin, "GET", "/v1/employees/self",
       "404 employee not found"},
      {"self without a principal", Caller::kNobody, "GET", "/v1/employees/self", "404 employee not found"},
      {"self is an ordinary key elsewhere", Caller::kClerk, "GET", "/v1/companies/self", "404 company not found"},

      // Names and scopes.
      {"two contacts of one name", Caller::kAdmin, "GET", "/v1/contacts/Anna%20Berger",
       "409 contact identifier is ambiguous; provide the companyId scope or use the exposed canonical UUIDv7 "
       "primary key"},
      {"the company's id as scope", Caller::kAdmin, "GET", "/v1/contacts/%20anna%20%20BERGER?companyId={companyA}",
       "/v1/contacts/{annaA}?companyId={companyA}"},
      {"the company by name first", Caller::kAdmin, "GET", "/v1/contacts/Anna%20Berger?companyId=holz+maier",
       "/v1/contacts/{annaB}?companyId={companyB}"},
      {"two companies of one name", Caller::kAdmin, "GET", "/v1/companies/TWIN", "409 company" + ambiguous},
      {"names fold alike in the database", Caller::kAdmin, "GET", "/v1/companies/m%C3%BCller%20%20bau",
       "/v1/companies/{mueller}"},
      {"a sub-project in its project", Caller::kAdmin, "GET", "/v1/contractors?subProjectId=Rohbau&projectId=P-2",
       "/v1/contractors?projectId={project2}&subProjectId={sub2}"},
      {"a sub-project by its number", Caller::kAdmin, "GET", "/v1/sub-projects/1?projectId=P-1",
       "/v1/sub-projects/{sub1}?projectId={project}"},

      // Scope parameters.
      {"one value repeated", Caller::kAdmin, "GET", "/v1/contacts?companyId={companyA}&companyId={companyA}",
       "/v1/contacts?companyId={companyA}"},
      {"two values", Caller::kAdmin, "GET", "/v1/contacts?companyId={companyA}&companyId={companyB}",
       "400 contradictory companyId scope values"},
      {"empty", Caller::kAdmin, "GET", "/v1/contacts?companyId=", "400 companyId must not be blank"},
      {"negative sortOrder", Caller::kAdmin, "GET", "/v1/contractors?sortOrder=-1",
       "400 sortOrder must be a non-negative integer"},
      {"a scope the operation does not use", Caller::kAdmin, "GET",
       "/v1/projects/{project}/participants?subProjectId=x", "400 subProjectId is not used by this operation"},
      {"a list takes any scope", Caller::kAdmin, "GET", "/v1/contractors?subProjectId={sub1}",
       "/v1/contractors?subProjectId={sub1}"},
      // A query value that names no record is a malformed id of its
      // parameter; a path keeps its "not found".
      {"no such contractor", Caller::kAdmin, "GET", "/v1/invoices?contractorId=abc",
       "400 contractorId must be a valid UUID"},
      {"no such sub-project", Caller::kAdmin, "GET", "/v1/invoices?projectId=P-1&subProjectId=abc",
       "400 subProjectId must be a valid UUID"},
      {"no such own employee", Caller::kAdmin, "GET", "/v1/time/days?employeeId=self",
       "400 employeeId must be a valid UUID"},
      {"no such sub-project in a path", Caller::kAdmin, "GET", "/v1/sub-projects/abc", "404 sub-project not found"},

      // Fixed words, sorting, the path's own rewriting.
      {"next-number", Caller::kAdmin, "GET", "/v1/projects/next-number", "/v1/projects/next-number"},
      {"bulk", Caller::kAdmin, "POST", "/v1/time/days/bulk", "/v1/time/days/bulk"},
      {"preview-totals", Caller::kAdmin, "POST", "/v1/invoices/preview-totals", "/v1/invoices/preview-totals"},
      {"template preview", Caller::kAdmin, "POST", "/v1/templates/preview", "/v1/templates/preview"},
      {"ai capability", Caller::kAdmin, "GET", "/v1/number-ranges/ai/capability", "/v1/number-ranges/ai/capability"},
      {"the query leaves sorted", Caller::kAdmin, "GET", "/v1/companies?z=1&a=b+c&a=1&%zz=3",
       "/v1/companies?a=b+c&a=1&z=1"},
      {"a project path takes no projectId", Caller::kAdmin, "GET", "/v1/projects/P-1?projectId=P-1",
       "400 projectId is not used by this operation"},
      {"a project path with trailing slash", Caller::kAdmin, "GET", "/v1/projects/P-1/?x=1",
       "/v1/projects/{project}?projectId={project}&x=1"},
      {"a document path", Caller::kAdmin, "GET", "/v1/documents/R-1/pdf",
       "/v1/documents/{outgoingDoc}/pdf?documentId={outgoingDoc}"},
      {"a lone percent", Caller::kAdmin, "GET", "/v1/companies/%25zz", "400 identifier must not be blank"},
      {"a blank segment", Caller::kAdmin, "GET", "/v1/companies/%20", "400 identifier must not be blank"},

      // Kinds with rules of their own.
      {"an incoming invoice's number is no document", Caller::kAdmin, "GET", "/v1/documents/IN-7",
       "404 document not found"},
      {"an unknown document kind finds nothing", Caller::kAdmin, "GET", "/v1/documents/R-1?docType=offer",
       "404 document not found"},
      {"no such day", Caller::kAdmin, "GET", "/v1/time/days/2024-02-30", "400 time day identifier must be YYYY-MM-DD"},
      {"own day without worktime:read", Caller::kClerk, "GET", "/v1/time/days/2024-03-04", "/v1/time/days/{clerkDay}"},
      {"another's day without worktime:read", Caller::kClerk, "GET", "/v1/time/days/2024-03-04?employeeId={manager}",
       "404 time day not found"},
      {"another's day with worktime:read", Caller::kClerkReader, "GET",
       "/v1/time/days/2024-03-04?employeeId={manager}", "/v1/time/days/{managerDay}?employeeId={manager}"},
      {"every employee's days with worktime:read", Caller::kClerkReader, "GET", "/v1/time/days/2024-03-04",
       "409 time day" + ambiguous},
      {"no caller, no day", Caller::kNobody, "GET", "/v1/time/days/2024-03-04", "404 time day not found"},
      {"assignment key against docType", Caller::kAdmin, "GET", "/v1/template-assignments/invoice?docType=protocol",
       "400 path identifier and docType scope contradict each other"},
      {"assignment for a category", Caller::kAdmin, "GET",
       "/v1/template-assignments/invoice?categoryId=protocol_category:baustelle",
       "/v1/template-assignments/{tplCategory}?categoryId=protocol_category%3Abaustelle"},
      {"default and category assignment", Caller::kAdmin, "GET", "/v1/template-assignments/invoice",
       "409 template assignment" + ambiguous},
      {"a number range by kind", Caller::kAdmin, "GET", "/v1/number-ranges/2024?docType=invoice",
       "/v1/number-ranges/{range}?docType=invoice"},
      {"a number range without kind", Caller::kAdmin, "GET", "/v1/number-ranges/2024",
       "400 docType is required for a natural number-range identifier"},
      {"a number range by a word", Caller::kAdmin, "GET", "/v1/number-ranges/first?docType=invoice",
       "400 number-range identifier must be a year"},
  };
  for (const Case& c : cases) {
    // want goes through Subst too, because the ids are new in each run. Refusals contain no
    // placeholders and pass through it unchanged.
    EXPECT_EQ(Run(c.who, c.method, c.target).seen, Subst(c.want)) << c.name;
  }
}

// A body is written anew only if a name in it was replaced. Then it comes out compact, with sorted
// members and <, & and > escaped, while numbers keep their spelling, such as 1.50 and 1e3.
// Otherwise the bytes must arrive as sent, including spaces and the final newline.
TEST_F(NaturalKeys, JSONBodies) {
  const std::string project = rows["project"];
  // Scopes are taken from the same object or from the ones around it. In {"companyId":"Holz
  // Maier","people":[{"contactId":"Anna Berger"}]} the outer company decides for annaB. List
  // elements do not affect one another: sub-project "1" is sub1 in the P-1 element and sub2 in the
  // P-2 element.
  struct Case {
    std::string name, type, body, want;  // want: the body seen, or the refusal
  } cases[] = {
      {"ids only: byte for byte", "application/json", "{ \"projectId\" : \"{project}\", \"n\": 1.50 }\n", ""},
      {"another media type", "text/plain", R"({"projectId":"P-1"})", ""},
      {"blank", "application/json", " \n\t", ""},
      {"not JSON", "application/json", R"({"projectId":"P-1")", ""},
      {"one name replaced: compact, sorted, numbers as sent", "application/json; charset=utf-8",
       R"({"z":1.50,"projectId":" P-1 ","a":"<&>","e":1e3})",
       R"({"a":"\u003c\u0026\u003e","e":1e3,"projectId":"{project}","z":1.50})"},
      {"merge patch", "application/merge-patch+json", R"({"managerId":"manager"})", R"({"managerId":"{manager}"})"},
      {"a sub-project in the project of its object", "application/json",
       R"({"projectId":"P-2","subProjectId":"rohbau"})", R"({"projectId":"{project2}","subProjectId":"{sub2}"})"},
      {"list elements each on their own", "application/json",
       R"([{"projectId":"P-1","subProjectId":"1"},{"projectId":"P-2","subProjectId":"1"}])",
       R"([{"projectId":"{project}","subProjectId":"{sub1}"},{"projectId":"{project2}","subProjectId":"{sub2}"}])"},
      {"nested objects take the enclosing scope", "application/json",
       R"({"companyId":"Holz Maier","people":[{"contactId":"Anna Berger"}]})",
       R"({"companyId":"{companyB}","people":[{"contactId":"{annaB}"}]})"},
      {"lists, numbers and null are never resolved", "application/json",
       R"({"participantIds":["Anna Berger"],"projectId":null,"companyId":5})", ""},
      {"the enclosing keys are ids inside meta", "application/json",
       R"({"projectId":"P-2","meta":{"subProjectId":"Rohbau"}})",
       R"({"meta":{"subProjectId":"{sub2}"},"projectId":"{project2}"})"},
      {"meta's kind scopes the object", "application/json",
       R"({"meta":{"kind":"offer"},"documentId":"R-1"})", "400 documentId must be a valid UUID"},
      // A member that names no record is a malformed id of its field.
      {"no such project", "application/json", R"({"projectId":"abc"})", "400 projectId must be a valid UUID"},
      {"no such sub-project inside meta", "application/json", R"({"projectId":"P-2","meta":{"subProjectId":"1x"}})",
       "400 meta.subProjectId must be a valid UUID"},
      {"no such contact in a list", "application/json",
       R"({"lines":[{"contactId":"Anna Berger","companyId":"Holz Maier"},{"party":{"contactId":"Nobody"}}]})",
       "400 lines[1].party.contactId must be a valid UUID"},
      {"a refusal in a body", "application/json", R"({"contactId":"Anna Berger"})",
       "409 contact identifier is ambiguous; provide the companyId scope or use the exposed canonical UUIDv7 primary "
       "key"},
  };
  for (const Case& c : cases) {
    // The path holds no natural key, so these rows are about the body alone.
    Outcome got = Run(Caller::kAdmin, "POST", "/v1/x", c.body, c.type);
    // Empty stands for "unchanged". A refusal cannot slip through here, since Run then returns an
    // empty body and every body in the table has at least some bytes.
    if (c.want.empty()) {
      EXPECT_EQ(got.body, Subst(c.body)) << c.name;
    } else if (c.want.front() == '{' || c.want.front() == '[') {
      // A leading brace or bracket marks an expected JSON body; refusals begin with their status
      // digits.
      EXPECT_EQ(got.body, Subst(c.want)) << c.name;
    } else {
      // Run puts refusals into seen, not body. The text gives the full path of the member, as in
      // "lines[1].party.contactId", with list positions counted from zero.
      EXPECT_EQ(got.seen, c.want) << c.name;
    }
  }
  // The query's scope never narrows a lookup in the body.
  EXPECT_EQ(Run(Caller::kAdmin, "POST", "/v1/x?projectId=P-1", R"({"subProjectId":"Rohbau"})").seen,
            "409 sub-project identifier is ambiguous; provide the projectId scope or use the exposed canonical "
            "UUIDv7 primary key");
}

// The context is cancelled before the request starts, so the lookup itself fails. "Firm" has to be
// a name, because a UUIDv7 would pass without touching the database. The reply must be the general
// 500 text and not "not found".
TEST_F(NaturalKeys, DatabaseFailureIsAnInternalProblem) {
  auto [ctx, cancel] = WithCancel(auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal()));
  cancel();
  // kNobody is what makes Run use the given context. The principal inside it is still the
  // administrator.
  EXPECT_EQ(Run(Caller::kNobody, "GET", "/v1/companies/Firm", "", "", ctx).seen, "500 identifier resolution failed");
}

// Every statement with every combination of its scope conditions is
// accepted by the migrated schema.
TEST_F(NaturalKeys, EveryStatementPrepares) {
  const Context ctx = As({"worktime:read"});
  // These kinds accept only keys of a certain form: a date, a year or a document type. With "key"
  // their bind would refuse before there was a statement to prepare. The other kinds take any
  // word.
  const std::map<std::string_view, std::string> keys = {{"time day", "2024-03-04"}, {"number range", "2024"},
                                                        {"template assignment", "invoice"}};
  for (const resolvable& row : identifierEntities()) {
    // An entity with an empty query has no statement to check.
    if (row.query.empty()) continue;
    const std::string key = keys.contains(row.entity) ? keys.at(row.entity) : "key";
    // Each bit switches one scope on. Two scopes give the masks 0 to 3: none, the first, the
    // second, both. An entity without scopes still gets one round, with mask 0.
    for (unsigned mask = 0; mask < (1u << row.scopes.size()); ++mask) {
      identifierScope scope;
      // Set in every round, whatever the mask says, because a number range cannot be bound without
      // a docType.
      scope.text["docType"] = "invoice";
      for (size_t i = 0; i < row.scopes.size(); ++i) {
        if (!(mask & (1u << i))) continue;
        if (row.scopes[i].param == "sortOrder") {
          // sortOrder has a field of its own in identifierScope, while the other scopes go into
          // the text map under their parameter name.
          scope.sortOrder = 3;
        } else if (row.scopes[i].style == scopeStyle::scopeValue) {
          scope.text[std::string(row.scopes[i].param)] = "invoice";
        } else {
          // Scopes of the other styles get a new id. It need not name a record, as the statement
          // is prepared and never run.
          scope.text[std::string(row.scopes[i].param)] = ids::New();
        }
      }
      auto bound = row.bind(ctx, key, normalizeIdentifier(key), scope);
      // Ends the test on a failed bind, because the next line dereferences the result.
      ASSERT_TRUE(bound.ok()) << row.entity << ": " << bound.error().message();
      auto [sql, args] = candidateStatement(row, *bound);
      // Preparing makes the database parse the statement and resolve its tables, columns and types
      // against the schema, without needing matching rows.
      auto stmt = pool().Prepare(ctx, sql);
      EXPECT_TRUE(stmt.ok()) << row.entity << " " << mask << ": " << (stmt.ok() ? "" : stmt.error().message())
                             << "\n" << sql;
      if (stmt.ok()) {
        // The placeholders the database found must match the arguments built for them. A scope
        // condition added without its argument, or the reverse, shows up here with the entity and
        // the mask.
        EXPECT_EQ(stmt->param_types.size(), args.size()) << row.entity << " " << mask;
      }
    }
  }
}

}  // namespace
}  // namespace daze::frame::test
