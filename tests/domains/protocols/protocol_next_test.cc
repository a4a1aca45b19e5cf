// The audience variants frozen after a protocol issue and their listing,
// and the next protocol of a series (proposal and creation), over HTTP on
// the real chain; protocols are issued through the API (real snapshots,
// archive and typesetting).
#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "../../frame/logs.h"
#include "base/errors/errors.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/templates.h"
#include "domains/documents/doccore/variants.h"
#include "domains/documents/services.h"
#include "domains/protocols/protocoldoc/variants.h"
#include "domains/protocols/protocolstore/item.h"
#include "protocols_api.h"

namespace daze::frame::test {
namespace {

// Keeps the order of the JSON array, so a caller that compares the result directly also checks the
// order of the response.
std::vector<std::string> Strings(const json::Value& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); i++) out.push_back(Str(list.At(i)));
  return out;
}

// Takes its argument by value, so the caller's list keeps its order. Wrap both sides of a
// comparison in it when the order does not matter.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A project whose participants sit in different audiences, and a protocol
// with one item for everybody and one for the site audience only.
class VariantsAPI : public IssueAPI {
 protected:
  // Runs before each test of the fixture and fills the id fields below. Only the site audience is
  // created here; the other two are looked up as rows the project already has.
  void SetUp() override {
    IssueAPI::SetUp();
    // A fatal failure in the base setup returns only from that function. Without this check the
    // statements below would run with ids that were not set.
    if (HasFatalFailure()) return;
    all = Scalar("SELECT id FROM protocol_audience WHERE project_id = '" + project + "' AND kind = 'all'");
    internal = Scalar("SELECT id FROM protocol_audience WHERE project_id = '" + project + "' AND kind = 'internal'");
    site = NewAudience(project, "Baustelle");
    // Each participant is either a company or an employee. The id arrives already in SQL quotes
    // and the other side is a bare NULL, because Participant pastes both into the statement
    // unchanged.
    firm = Participant("'" + NewCompany("Firma A") + "'", "NULL");
    staff_participant = Participant("NULL", "'" + staff + "'");
    // Deleted softly: the row stays, so a recipient can still be linked to this participant after
    // the deletion.
    gone = Participant("'" + NewCompany("Firma D") + "'", "NULL");
    Exec("UPDATE project_participant SET deleted_at = now() WHERE id = '" + gone + "'");
    // Both living participants join the site audience, which later puts them into one shared
    // variant. No membership row is written for the all and internal audiences.
    Exec("INSERT INTO protocol_audience_member (audience_id, participant_id, created_at) VALUES ('" + site + "', '" +
         firm + "', now()), ('" + site + "', '" + staff_participant + "', now())");
  }

  // Inserts the participant directly and returns its id. Both arguments are SQL fragments, not
  // plain values: pass a quoted id or the word NULL.
  std::string Participant(const std::string& company, const std::string& employee) {
    const std::string id = ids::New();
    Exec("INSERT INTO project_participant (id, project_id, role_id, company_id, employee_id, created_at, updated_at) "
         "VALUES ('" + id + "', '" + project + "', 'trade:201', " + company + ", " + employee + ", now(), now())");
    return id;
  }

  // The protocol with the two items and the recipients, each linked to the
  // participant given (none: not linked); its id.
  std::string Meeting(const std::vector<std::pair<std::string, std::string>>& distributors) {
    // The protocol is created through the API but not issued, so a test can still change recipient
    // rows before the variants are frozen.
    json::Value body = Input(series);
    // The first item carries no audienceId and is the one for everybody; the second is tied to the
    // site audience. The ids come from the fixture, not from the server.
    body.Set("items", Obj(R"([{"id":")" + everybody + R"(","title":"Zufahrt","status":"open","responsibles":[]},
                             {"id":")" + site_only + R"(","title":"Kranstellung","status":"open","audienceId":")" +
                          site + R"(","responsibles":[]}])"));
    // This recipient is not a distributor and is present in every meeting, so it must not turn up
    // in a variant. It also takes sort order 0.
    std::string list = R"({"name":"Nur Kopie","sortOrder":0,"email":"kopie@example.at"})";
    // Distributors follow the copy-only recipient: the one at index 0 gets sort order 1, and so
    // on. The leading comma is valid because the list already has an entry, and with no
    // distributors the JSON stays well formed.
    for (size_t i = 0; i < distributors.size(); i++) {
      list += R"(,{"name":")" + distributors[i].first + R"(","sortOrder":)" + std::to_string(i + 1) +
              R"(,"isDistributor":true})";
    }
    body.Set("recipients", Obj("[" + list + "]"));
    const std::string id = Created(body);
    // The links are written by SQL after creation and matched by name, so the names passed in one
    // call must differ. They have to be in place before Issue, which freezes the variants.
    for (const auto& [name, participant] : distributors) {
      if (participant.empty()) continue;
      Exec("UPDATE protocol_recipient SET participant_id = '" + participant + "' WHERE protocol_id = '" + id +
           "' AND name = '" + name + "'");
    }
    return id;
  }
  // Finds the row by name, which identifies one recipient only as long as names are unique within
  // the protocol.
  std::string RecipientID(const std::string& protocol, const std::string& name) {
    return Scalar("SELECT id FROM protocol_recipient WHERE protocol_id = '" + protocol + "' AND name = '" + name + "'");
  }
  Answer Variants(const std::string& protocol) { return Call("GET", "/v1/protocols/" + protocol + "/variants"); }
  // Reads the stored columns rather than the API's view of them. One NULL operand would make the
  // whole concatenation NULL, hence the coalesce; a result of 'null' therefore does not tell an
  // SQL NULL from a JSON null.
  std::string VariantColumns(const std::string& doc, const std::string& label) {
    return Scalar("SELECT audience_ids::text || '|' || coalesce(item_ids::text, 'null') || '|' || "
                  "coalesce(entry_ids::text, 'null') FROM protocol_variant WHERE document_id = '" + doc +
                  "' AND label = '" + label + "'");
  }

  std::string all, internal, site, firm, staff_participant, gone;
  // googletest builds a new fixture object for each test, so these initializers give each test its
  // own item ids.
  const std::string everybody = ids::New(), site_only = ids::New();
};

// Four distributors fall into three groups: Firma A and Huber see both items, Fremd sees one,
// Gelöscht sees none. The test follows these groups from the issue through the listing, the
// rendering, a second freeze and damaged data.
TEST_F(VariantsAPI, DistributorsWhoSeeTheSameShareAVariant) {
  // A firm that is no participant of the project sees what everybody sees.
  const std::string outsider = NewCompany("Fremdfirma");
  const std::string id = Meeting({{"Firma A", firm}, {"Huber", staff_participant}, {"Gelöscht", gone}, {"Fremd", ""}});
  // The company is set on the recipient alone, with no participant behind it. This has to happen
  // before Issue, since the groups are formed then.
  Exec("UPDATE protocol_recipient SET company_id = '" + outsider + "' WHERE protocol_id = '" + id +
       "' AND name = 'Fremd'");
  // A protocol that exists but was not issued answers 200 with an empty list; the 404 is kept for
  // an unknown protocol, as the last line of the test checks.
  EXPECT_EQ(Variants(id).brief(), "200");
  EXPECT_EQ(Text(Variants(id).body), R"({"items":[]})");
  ASSERT_EQ(Issue(id).status, 200);
  const std::string doc = DocOf(id);

  Answer listed = Variants(id);
  ASSERT_EQ(listed.status, 200) << listed.detail();
  const json::Value& items = listed.body.Get("items");
  // Fatal on purpose, because the three references below index into the list.
  ASSERT_EQ(items.size(), 3u) << Text(listed.body);
  // By label: what everybody sees, the two site audiences' members together,
  // the deleted participant's nothing.
  const json::Value &outside = items.At(0), &shared = items.At(1), &nothing = items.At(2);
  EXPECT_EQ(Str(outside.Get("label")), "Alle Projektbeteiligten");
  EXPECT_EQ(Strings(outside.Get("audienceIds")), std::vector<std::string>{all});
  EXPECT_EQ(outside.Get("itemCount").as_int64(), 1);
  EXPECT_EQ(Strings(outside.Get("recipientIds")), std::vector<std::string>{RecipientID(id, "Fremd")});

  EXPECT_EQ(Str(shared.Get("label")), "Alle Projektbeteiligten + Baustelle + Intern");
  // Only the expected side is sorted, so the response itself must list the audience ids in
  // ascending order, whatever order the label names them in.
  EXPECT_EQ(Strings(shared.Get("audienceIds")), Sorted({all, internal, site}));
  EXPECT_EQ(shared.Get("itemCount").as_int64(), 2);
  // Here both sides are sorted: which recipients share the variant matters, not their order.
  EXPECT_EQ(Sorted(Strings(shared.Get("recipientIds"))), Sorted({RecipientID(id, "Firma A"), RecipientID(id, "Huber")}));

  EXPECT_EQ(Str(nothing.Get("label")), "Extern");
  EXPECT_EQ(Text(nothing.Get("audienceIds")), "[]");
  EXPECT_EQ(nothing.Get("itemCount").as_int64(), 0);
  // With no audience at all, the row stores an empty audience list, while the item and entry
  // columns read as null instead of an empty list.
  EXPECT_EQ(VariantColumns(doc, "Extern"), "[]|null|null");
  EXPECT_NE(Str(shared.Get("variantKey")), Str(outside.Get("variantKey")));
  EXPECT_EQ(Str(shared.Get("variantKey")).size(), 64u);

  // Every variant has its rendering under its key; the outsider's prints
  // only what everybody sees.
  for (size_t i = 0; i < items.size(); i++) {
    // The key alone leads from the listing to the archived rendering. The count must be exactly 1:
    // 0 would mean a variant without a stored record, 2 a duplicate.
    const std::string key = Str(items.At(i).Get("variantKey"));
    EXPECT_EQ(Scalar("SELECT count(*) FROM rendered_document WHERE document_id = '" + doc + "' AND variant_key = '" +
                     key + "' AND record IS NOT NULL"),
              "1")
        << key;
  }
  auto pdf = documents::templates(*server_).RenderArchivedVariant(Context::Background(), doc, 1,
                                                                    Str(outside.Get("variantKey")));
  // Fatal because the result is dereferenced next; it holds a PDF only when the call succeeded.
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  const std::string text = PdfText(*pdf);
  // Finding the open item first shows that text extraction works, so the absence of the restricted
  // title in the next check means something.
  EXPECT_NE(text.find("Zufahrt"), std::string::npos) << text;
  EXPECT_EQ(text.find("Kranstellung"), std::string::npos) << text;

  // Freezing again replaces the set.
  EXPECT_FALSE(documents::templates(*server_).FreezeProtocolVariants(Context::Background(), doc, 1));
  // An error converts to true, so EXPECT_FALSE above means the second freeze succeeded. The counts
  // stay at 3 variants and 2 + 1 + 1 = 4 recipient rows instead of doubling.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_variant WHERE document_id = '" + doc + "'"), "3");
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_variant_recipient WHERE document_id = '" + doc + "'"), "4");
  // A revision never frozen, and a snapshot without protocol view, have
  // none; a missing snapshot is not found.
  Error missing = documents::templates(*server_).FreezeProtocolVariants(Context::Background(), doc, 7);
  EXPECT_TRUE(Is(missing, errors::ErrNotFound)) << missing.message();
  Exec("UPDATE issued_document_snapshot SET snapshot_json = snapshot_json - 'protocol' WHERE document_id = '" + doc +
       "'");
  // Only computes the groups and leaves the stored rows alone; the Extern row from the issue is
  // still there for the next step. The snapshot stays stripped from here on, so a new freeze would
  // no longer give the three variants.
  auto none = doccore::computeProtocolVariants(Context::Background(), dbx::Handle(*pool_), doc, 1);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->Groups.empty());

  // A stored list that no longer decodes fails the listing.
  Exec("UPDATE protocol_variant SET audience_ids = '\"x\"' WHERE document_id = '" + doc + "' AND label = 'Extern'");
  // The planted value is a JSON string where a list of ids is expected. One such row is enough to
  // fail the whole listing instead of being skipped.
  auto broken = protocoldoc::ListProtocolVariants(Context::Background(), *pool_, doc, 1);
  ASSERT_FALSE(broken.ok());
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // rest of the message, the decoder's own text, is left open.
  EXPECT_EQ(broken.error().message().rfind("decode protocol_variant.audience_ids: ", 0), 0u)
      << broken.error().message();
  EXPECT_EQ(Variants(id).status, 500);
  EXPECT_EQ(Variants(ids::New()).brief(), "404 resource not found");
}

// The only recipient is the copy-only one, so there is nobody to group. Besides the empty listing,
// the test checks that a freeze with an empty result still clears what was stored.
TEST_F(VariantsAPI, WithoutDistributorsTheRevisionHasNoVariants) {
  const std::string id = Meeting({});
  const std::string doc = DocOf(id);
  ASSERT_EQ(Issue(id).status, 200);
  EXPECT_EQ(Text(Variants(id).body), R"({"items":[]})");
  // Left over from an earlier freeze of the revision: removed.
  const std::string recipient = RecipientID(id, "Nur Kopie");
  // The planted variant and its recipient row belong to revision 1, the revision frozen again
  // below, and share the key 'k'.
  Exec("INSERT INTO protocol_variant (id, document_id, revision, variant_key, label, audience_ids, item_ids, "
       "entry_ids, created_at) VALUES ('" + ids::New() + "', '" + doc + "', 1, 'k', 'Alt', '[]', 'null', 'null', now())");
  Exec("INSERT INTO protocol_variant_recipient (id, document_id, revision, recipient_id, variant_key, frozen_at) "
       "VALUES ('" + ids::New() + "', '" + doc + "', 1, '" + recipient + "', 'k', now())");
  // A freeze that returned early on finding no groups would also report success here; only the two
  // counts of 0 show that the old rows were deleted.
  EXPECT_FALSE(documents::templates(*server_).FreezeProtocolVariants(Context::Background(), doc, 1));
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_variant WHERE document_id = '" + doc + "'"), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol_variant_recipient WHERE document_id = '" + doc + "'"), "0");
}

TEST_F(VariantsAPI, AFailedFreezeIsOnlyLoggedAfterTheOtherSteps) {
  // NOT VALID skips the check of existing rows but still applies to new ones. Revision 1 is not
  // below 0, so each insert of a variant fails, while the other tables of the issue stay usable.
  Exec("ALTER TABLE protocol_variant ADD CONSTRAINT refuse_all CHECK (revision < 0) NOT VALID");
  const std::string id = Meeting({{"Firma A", firm}});
  const std::string doc = DocOf(id);
  // Set up just before Issue, so that the lines of the issue are the ones examined.
  LoggedLines logs;
  // The failed freeze does not fail the request: the protocol is issued all the same.
  EXPECT_EQ(Issue(id).status, 200);
  std::vector<std::string> warnings;
  for (const std::string& line : logs.lines) {
    // Other levels are ignored, so additional information lines do not disturb the count of one
    // warning.
    if (line.find("level=WARN") != std::string::npos) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  // The two raw strings are joined by the compiler into one piece of text. The document id at its
  // end ties the warning to this very issue.
  EXPECT_NE(warnings[0].find(R"(msg="freezing the issued protocol's audience variants failed; no per-audience send )"
                             R"(is possible until re-issue" document_id=)" + doc),
            std::string::npos)
      << warnings[0];
  // Steps 1 and 2 ran before it.
  EXPECT_EQ(Renderings(doc), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM issued_document_recipient WHERE document_id = '" + doc + "'"), "1");
  // The failed freeze leaves no partial set behind, and the listing still answers normally.
  EXPECT_EQ(Text(Variants(id).body), R"({"items":[]})");
}

// ---------------------------------------------------------------------------
// The next protocol of a series

class NextAPI : public IssueAPI {
 protected:
  // Shows the proposal only. The creation below posts to the same path, so the method alone
  // decides whether a protocol comes into being.
  Answer Preview(const std::string& of) { return Call("GET", "/v1/protocol-series/" + of + "/next"); }
  // Without a body the request says so with "Content-Length: 0".
  Answer CreateNext(const std::string& of, const std::string& body = "") {
    // An empty string stands for "no body" here, so this helper cannot send other forms of an
    // empty request; those tests use Raw instead.
    if (body.empty()) return Call("POST", "/v1/protocol-series/" + of + "/next", "", {{"Content-Length", "0"}});
    return Call("POST", "/v1/protocol-series/" + of + "/next", body);
  }
};

TEST_F(NextAPI, ASeriesWithoutProtocolsStartsFromItsRoster) {
  const std::string company = NewCompany("Nordbau");
  json::Value body = Obj(R"({"title":"Jour fixe","defaultLocation":"Baubüro Nord","defaultRecipients":[
      {"name":"Bau GmbH","sortOrder":0,"email":"bau@example.at","isDistributor":true},
      {"name":"Niemand","sortOrder":1,"isDistributor":true},
      {"name":"Nordbau","sortOrder":2,"isDistributor":true},
      {"name":"Beirat","sortOrder":3,"email":"beirat@example.at","isDistributor":false}]})");
  body.Set("projectId", project);
  Answer created = Call("POST", "/v1/protocol-series", Text(body));
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string fresh = Str(created.body.Get("id"));
  // The company is linked by SQL afterwards. It is what keeps Nordbau a distributor, as that entry
  // has no e-mail address.
  Exec("UPDATE protocol_series_recipient SET company_id = '" + company + "' WHERE series_id = '" + fresh +
       "' AND name = 'Nordbau'");

  Answer a = Preview(fresh);
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body.Get("sequenceNo").as_int64(), 1);
  EXPECT_EQ(Str(a.body.Get("title")), "Jour fixe");
  // Nothing was announced, so the proposal falls back to the current day.
  EXPECT_EQ(Str(a.body.Get("noteDate")), FormatDate(protocolstore::itemToday()));
  EXPECT_EQ(Str(a.body.Get("location")), "Baubüro Nord");
  EXPECT_TRUE(a.body.Get("startTime").is_null());
  EXPECT_TRUE(a.body.Get("endTime").is_null());
  EXPECT_TRUE(a.body.Get("openProtocolId").is_null());
  // The fallback is the opposite of what is expected, so a missing or non-boolean field fails the
  // check instead of passing unnoticed.
  EXPECT_FALSE(a.body.Get("announced").as_bool().value_or(true));
  EXPECT_EQ(Text(a.body.Get("items")), "[]");
  const json::Value& recipients = a.body.Get("recipients");
  ASSERT_EQ(recipients.size(), 4u);
  std::vector<std::string> distributors;
  for (size_t i = 0; i < recipients.size(); i++) {
    EXPECT_EQ(recipients.At(i).Get("sortOrder").as_int64(), static_cast<int64_t>(i));
    // The flag is reduced to yes or no per name. Niemand loses it for want of any way to be
    // reached, while Beirat has an e-mail address but was not a distributor and does not become
    // one.
    distributors.push_back(Str(recipients.At(i).Get("name")) + ":" +
                           (recipients.At(i).Get("isDistributor").as_bool().value_or(false) ? "yes" : "no"));
  }
  // Without e-mail, company and contact nobody can be sent the protocol.
  EXPECT_EQ(distributors, (std::vector<std::string>{"Bau GmbH:yes", "Niemand:no", "Nordbau:yes", "Beirat:no"}));
}

TEST_F(NextAPI, TheLatestIssuedProtocolAnnouncesTheNextAndCarriesItsItems) {
  const std::string done_earlier = ids::New(), open = ids::New(), to_check = ids::New(), ongoing = ids::New(),
                    done_here = ids::New(), info_earlier = ids::New();
  // Uses the status as the title too. The responsibles are inserted as raw JSON, so they must be a
  // valid array.
  auto item = [](const std::string& id, const std::string& status, const std::string& responsibles = "[]") {
    return R"({"id":")" + id + R"(","title":")" + status + R"(","status":")" + status +
           R"(","responsibles":)" + responsibles + "}";
  };
  // Both items are already closed here. The first protocol is issued before the second is created,
  // because an open protocol would stand in the way of the next.
  json::Value first = Input(series);
  first.Set("items", Obj("[" + item(info_earlier, "info") + "," + item(done_earlier, "done") + "]"));
  ASSERT_EQ(Issue(Created(first)).status, 200);

  // The announced subject is blank and the announced location empty. Both count as not given, so
  // the proposal takes "Rohbau" and "Container" from this protocol, while the announced date is
  // used.
  json::Value second = Input(series, R"({"subject":"Rohbau","location":"Container","startTime":"08:00",
      "nextDate":"2025-06-12","nextSubject":"  ","nextLocation":""})");
  second.Set("employeeId", staff);
  // Five items, of which four carry over. The info item stays behind although it is listed again,
  // and done_earlier is not listed at all. done_here was finished in this protocol and is shown
  // once more, marked as dropping.
  second.Set("items",
             Obj("[" + item(info_earlier, "info") + "," + item(open, "open") + "," + item(to_check, "to_check") + "," +
                 item(ongoing, "ongoing",
                      R"([{"name":"A","allPartners":false,"dueDate":"2025-07-01","sortOrder":0},
                          {"name":"  ","allPartners":false,"dueDate":null,"sortOrder":1},
                          {"name":"B","allPartners":true,"dueDate":null,"sortOrder":2}])") +
                 "," + item(done_here, "done") + "]"));
  const std::string latest = Created(second);
  ASSERT_EQ(Issue(latest).status, 200);

  // Without an employee on the caller's side, the minute taker checked below can only come from
  // the latest protocol.
  actor = std::nullopt;  // the administrator: no employee of its own
  Answer a = Preview(series);
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body.Get("sequenceNo").as_int64(), 3);
  EXPECT_EQ(Str(a.body.Get("noteDate")), "2025-06-12");
  EXPECT_EQ(Str(a.body.Get("title")), "Rohbau");
  EXPECT_EQ(Str(a.body.Get("location")), "Container");
  EXPECT_EQ(Str(a.body.Get("startTime")), "08:00");
  EXPECT_TRUE(a.body.Get("endTime").is_null());
  EXPECT_TRUE(a.body.Get("announced").as_bool().value_or(false));
  std::vector<std::string> carried;
  const json::Value& items = a.body.Get("items");
  for (size_t i = 0; i < items.size(); i++) {
    carried.push_back(Str(items.At(i).Get("status")) + ":" +
                      (items.At(i).Get("dropping").as_bool().value_or(false) ? "dropping" : "staying"));
  }
  // Compared without regard to order; the test does not fix the sequence of the items.
  EXPECT_EQ(Sorted(carried),
            Sorted({"open:staying", "to_check:staying", "ongoing:staying", "done:dropping"}));
  for (size_t i = 0; i < items.size(); i++) {
    // The comparison above has already required an ongoing item, so the loop is not expected to
    // pass without reaching these checks.
    if (Str(items.At(i).Get("id")) != ongoing) continue;
    // The latest entry's responsibles, numbered again from 0.
    const json::Value& r = items.At(i).Get("responsibles");
    ASSERT_EQ(r.size(), 2u);
    // The entry with the blank name is dropped and the rest renumbered: A keeps 0 and B moves from
    // 2 to 1.
    EXPECT_EQ(Str(r.At(0).Get("name")) + ":" + Text(r.At(0).Get("sortOrder")) + ":" + Str(r.At(0).Get("dueDate")),
              "A:0:2025-07-01");
    EXPECT_EQ(Str(r.At(1).Get("name")) + ":" + Text(r.At(1).Get("sortOrder")) + ":" + Text(r.At(1).Get("allPartners")),
              "B:1:true");
  }

  // The created protocol takes the proposal with the caller's changes; the
  // minute taker is the latest protocol's.
  Answer next = CreateNext(series, R"({"title":null,"location":"Baubüro"})");
  // A null title means "no change", so the proposed "Rohbau" stays, while the given location
  // replaces "Container". An empty title is different and is refused, as RefusalsAndNumbers
  // checks.
  ASSERT_EQ(next.status, 201) << next.detail();
  EXPECT_EQ(Str(next.body.Get("subject")), "Rohbau");
  EXPECT_EQ(Str(next.body.Get("location")), "Baubüro");
  EXPECT_EQ(Str(next.body.Get("issueDate")), "2025-06-12");
  EXPECT_EQ(Str(next.body.Get("startTime")), "08:00");
  EXPECT_EQ(Str(next.body.Get("previousProtocolId")), latest);
  EXPECT_EQ(Str(next.body.Get("employeeId")), staff);
  EXPECT_EQ(next.body.Get("sequenceNo").as_int64(), 3);
  // The dropping item is taken over as well, which makes 3 + 1 = 4.
  EXPECT_EQ(next.body.Get("items").size(), 4u);
  // Only the presence of the field is checked, not its value.
  EXPECT_TRUE(next.body.Contains("sent"));
}

TEST_F(NextAPI, AnOpenProtocolIsShownAndBlocksTheNext) {
  const std::string issued = Created(Input(series));
  ASSERT_EQ(Issue(issued).status, 200);
  // Reopened for a correction it is neither open here nor displaced.
  ASSERT_EQ(Correct(issued, "Nachtrag").status, 200);
  Answer proposal = Preview(series);
  EXPECT_TRUE(proposal.body.Get("openProtocolId").is_null()) << Text(proposal.body);
  // The protocol under correction keeps number 1 and still counts as the latest, so the next
  // number is 2.
  EXPECT_EQ(proposal.body.Get("sequenceNo").as_int64(), 2);

  // The caller's employee takes the minutes when the latest protocol names
  // nobody.
  Answer next = CreateNext(series);
  ASSERT_EQ(next.status, 201) << next.detail();
  EXPECT_EQ(Str(next.body.Get("employeeId")), staff);
  // The new protocol follows the one under correction, which was not displaced as predecessor.
  EXPECT_EQ(Str(next.body.Get("previousProtocolId")), issued);
  const std::string open = Str(next.body.Get("id"));

  Answer a = Preview(series);
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(Str(a.body.Get("openProtocolId")), open);
  // This is the number of the open protocol itself, not the one after it; 3 would be wrong here.
  EXPECT_EQ(a.body.Get("sequenceNo").as_int64(), 2);
  EXPECT_EQ(Text(a.body.Get("items")), "[]");
  EXPECT_EQ(Text(a.body.Get("recipients")), "[]");
  for (const char* key : {"noteDate", "title", "location", "startTime", "endTime"}) {
    // Find tells a missing key from a null one. The fields must be present and null, so that
    // clients get the same shape in both cases.
    const json::Value* v = a.body.Find(key);
    EXPECT_TRUE(v != nullptr && v->is_null()) << key << ": " << Text(a.body);
  }
  // The refusal changes nothing, so the second call meets the same state and can be used to check
  // the error code.
  EXPECT_EQ(CreateNext(series).brief(), "409 Protocol series already has an open Protocol");
  EXPECT_EQ(CreateNext(series).code(), "conflict");
}

TEST_F(NextAPI, RefusalsAndNumbers) {
  EXPECT_EQ(Preview(ids::New()).brief(), "404 Protocol series not found");
  EXPECT_EQ(CreateNext(ids::New()).brief(), "404 Protocol series not found");
  const std::string deleted = NewSeries(project);
  // A deleted series is told apart from an unknown one: 400 instead of 404.
  Exec("UPDATE protocol_series SET deleted_at = now() WHERE id = '" + deleted + "'");
  EXPECT_EQ(Preview(deleted).brief(), "400 Protocol series is deleted");
  EXPECT_EQ(CreateNext(deleted).brief(), "400 Protocol series is deleted");

  // An empty string counts as a given value and overrides the proposed title. The message speaks
  // of the subject because the title of the request becomes the subject of the protocol.
  EXPECT_EQ(CreateNext(series, R"({"title":""})").brief(), "400 validation failed: subject is required for Protocol");
  // None of the refused requests above left a protocol row behind.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol"), "0");

  // The newest protocol deleted: its number stays taken and the next one
  // goes above it.
  const std::string first = Created(Input(series));
  ASSERT_EQ(Issue(first).status, 200);
  const std::string second = Created(Input(series));
  // The second protocol was not issued and would block the next one as open; deleting it lifts the
  // block.
  ASSERT_EQ(Call("DELETE", "/v1/protocols/" + second).status, 204);
  // Only number 1 is left undeleted, yet the proposal is 2 + 1 = 3, so the deleted row still
  // counts towards the highest number.
  EXPECT_EQ(Preview(series).body.Get("sequenceNo").as_int64(), 3);
  actor = std::nullopt;  // the administrator: nobody takes the minutes
  Answer third = CreateNext(series);
  ASSERT_EQ(third.status, 201) << third.detail();
  EXPECT_EQ(third.body.Get("sequenceNo").as_int64(), 3);
  EXPECT_TRUE(third.body.Get("employeeId").is_null());
}

// However a request says it has no body, the next protocol takes the whole
// proposal, as it does for an empty object; a body that is there must be JSON.
TEST_F(NextAPI, NoBodyInAnyFormTakesTheWholeProposal) {
  // One way of sending a request and the status it must get. The last case has a body of two
  // spaces: it is not empty, so it is parsed, and it is not JSON.
  struct Case {
    std::string what, body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"no length, no type", "", {}, 201},
      {"declared length 0", "", {{"Content-Length", "0"}}, 201},
      {"empty chunked body", "", {{"Transfer-Encoding", "chunked"}}, 201},
      {"type without a body", "", {{"Content-Type", "application/json"}}, 201},
      {"empty object", "{}", {{"Content-Type", "application/json"}}, 201},
      {"blank", "  ", {{"Content-Type", "application/json"}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own series, since a successful creation leaves an open protocol and the
    // next case would get 409.
    const std::string of = NewSeries(project);
    // A location set only on this series shows that the proposal was really applied.
    Exec("UPDATE protocol_series SET default_location = 'Baubüro Süd' WHERE id = '" + of + "'");
    // Sent with exactly the headers of the case, without the Content-Length that CreateNext adds.
    http::Response res = Raw("POST", "/v1/protocol-series/" + of + "/next", c.body, c.headers);
    Answer a = Parsed(res);
    ASSERT_EQ(a.status, c.status) << res.body;
    // A refused case has no protocol to look at, so it ends with its error code.
    if (c.status != 201) {
      EXPECT_EQ(a.code(), "validation_failed");
      continue;
    }
    EXPECT_EQ(Str(a.body.Get("subject")), "Baubesprechung");
    EXPECT_EQ(Str(a.body.Get("location")), "Baubüro Süd");
    EXPECT_EQ(a.body.Get("sequenceNo").as_int64(), 1);
  }
}

TEST_F(NextAPI, OverlappingCreationsLeaveOneProtocol) {
  // With the first protocol issued, no open one exists when the two requests start, so one of them
  // can succeed.
  ASSERT_EQ(Issue(Created(Input(series))).status, 200);
  auto create = [&] { return CreateNext(series); };
  // std::launch::async forces a thread of its own for each call; a deferred call would run only at
  // get() and the two would not overlap.
  auto a = std::async(std::launch::async, create);
  auto b = std::async(std::launch::async, create);
  std::vector<Answer> answers = {a.get(), b.get()};
  // Either request may win, so the answers are sorted by status: 201 comes before 409.
  std::sort(answers.begin(), answers.end(), [](const Answer& x, const Answer& y) { return x.status < y.status; });
  EXPECT_EQ(answers[0].status, 201);
  // Which check refuses the other depends on how far the first got.
  EXPECT_EQ(answers[1].status, 409);
  // If the winner is already stored, the loser is refused for the open protocol. If both pass that
  // check, the database's unique constraint stops the second insert.
  EXPECT_TRUE(answers[1].detail() == "unique constraint violated" ||
              answers[1].detail() == "Protocol series already has an open Protocol")
      << answers[1].detail();
  // The issued protocol and one new one; the refused request left no row.
  EXPECT_EQ(Scalar("SELECT count(*) FROM protocol WHERE series_id = '" + series + "'"), "2");
}

}  // namespace
}  // namespace daze::frame::test
