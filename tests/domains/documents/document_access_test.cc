// Who reaches a document over HTTP on the real chain: every operation that
// takes a document, one of its blocks or one of its dispatches, for a caller
// with "finance:read", the project's manager without it and a caller with
// neither, on an issued invoice (financial figures) and an open protocol
// (none). A refused caller gets the problem of reading the document, and the
// operation leaves nothing behind: no dispatch, no job, no block written.
#include <functional>
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"

namespace daze::frame::test {
namespace {

// SetUp stores this as the company's mail identity, which both routing entries below point at
// through "kind":"company".
constexpr std::string_view kAccessIdentity =
    R"({"fromEmail":"office@kern.example","fromName":"Kern Bau","host":"smtp.kern.example",)"
    R"("listAddress":null,"password":null,"port":587,"security":"starttls","username":"office@kern.example"})";
// The two keys are the same strings that SetUp puts into the purpose of the two documents, so a
// dispatch staged for either document has a purpose with a route.
constexpr std::string_view kAccessRouting =
    R"({"protokoll":{"kind":"company","onUnavailable":null},"rechnung":{"kind":"company","onUnavailable":null}})";
constexpr std::string_view kAccessBlock = R"({"kind":"text","text":[{"text":"Absatz"}]})";

// A member that is missing or not a string becomes the visible text "<null>", so a wrong answer
// shows up in the target or the failure message instead of as an empty id.
std::string AccessStr(const json::Value& v) { return std::string(v.string_or("<null>")); }
// Turns a whole problem body into text, so that two refusals can be compared member by member and
// a mismatch prints both.
std::string AccessJSON(const json::Value& v) {
  Result<std::string> text = json::Encode(v);
  return text.ok() ? *text : "<not encodable>";
}

// One request of an operation.
struct AccessRequest {
  std::string method, target, body;
};

// A document of the fixture.
struct AccessDoc {
  std::string type, id, purpose;  // purpose: the mail purpose of its type
};

// Holds one issued invoice and one open protocol of the same project. The fixture picks no caller:
// the test sets the inherited actor and sends the claims as a header with each request.
class DocumentAccessAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // A fatal assertion in a called function only leaves that function, so each step that can fail
    // this way is followed by this check. Without it the set-up would go on with half a fixture.
    if (HasFatalFailure()) return;
    UseTemporaryBlobs();  // sent documents keep their PDFs there
    Answer on = Call("PUT", "/v1/org/config",
                     R"({"capabilities":{"projects":true,"companies":true,"documents":true,"invoicing":true,)"
                     R"("protocol":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    SetIssuer();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Call("PUT", "/v1/mail/identities/company", std::string(kAccessIdentity)).status, 200);
    ASSERT_EQ(Call("PUT", "/v1/mail/routing", std::string(kAccessRouting)).status, 200);

    manager = NewEmployee("Leiter");
    clerk = NewEmployee("Fremd");
    const std::string project = NewProject("Schule");
    // This row is the only thing that sets the manager apart, since his claims in the test are the
    // same as those of the caller with neither right.
    Exec("UPDATE project SET manager_id = '" + manager + "' WHERE id = '" + project + "'");

    Answer invoice = NewInvoice(project);
    ASSERT_EQ(invoice.status, 201) << invoice.detail();
    // The answer to the creation carries two ids: "id" names the invoice for this route, while
    // "documentId" names its document and is the one the document operations take.
    Answer issued = Call("POST", "/v1/invoices/" + AccessStr(invoice.body.Get("id")) + "/issue");
    ASSERT_EQ(issued.status, 200) << issued.detail();
    invoice_doc = {.type = "invoice", .id = AccessStr(invoice.body.Get("documentId")), .purpose = "rechnung"};

    const std::string series = ids::New(), protocol = ids::New();
    protocol_doc = {.type = "protocol", .id = ids::New(), .purpose = "protokoll"};
    // The protocol is written as rows, from the series and the document to the protocol that names
    // both. Its status is not set here, so it starts with the table's default.
    Exec("INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES ('" + series + "', '" +
         project + "', 'Baubesprechung', now(), now())");
    Exec("INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
         "updated_at) VALUES ('" + protocol_doc.id + "', 'protocol', 'Sitzung', false, 'de', 0, now(), now())");
    Exec("INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) VALUES ('" +
         protocol + "', '" + protocol_doc.id + "', '" + series + "', 1, now(), now())");
  }

  // A block of the document after those before it; its id.
  std::string Block(const AccessDoc& d) {
    // The block is inserted by SQL because the invoice is already issued and the block route
    // answers 409 for it, yet the delete and projection operations need an existing block to aim
    // at.
    const std::string id = ids::New();
    Exec("INSERT INTO document_block (id, document_id, anchor, sort_order, block, created_at, updated_at) VALUES ('" +
         id + "', '" + d.id + "', 'body', " + std::to_string(++sort_order) + ", '" + std::string(kAccessBlock) +
         "', now(), now())");
    return id;
  }
  // Every dispatch, delivery and job gone, as before the first send.
  void ClearOutbox() {
    // The documents let go of their send group first, so that no document still names a group when
    // the groups are deleted.
    Exec("UPDATE document SET sent_group_id = NULL");
    Exec("DELETE FROM mail_dispatch");
    Exec("DELETE FROM mail_send_group");
    Exec("DELETE FROM river_job WHERE kind = 'mail_dispatch'");
  }

  std::string manager, clerk;
  // Counts up before each use and is not reset when the test deletes the blocks, so the positions
  // are 1, 2, 3 and so on over the whole test and two blocks of a document cannot share one.
  int sort_order = 0;
  AccessDoc invoice_doc, protocol_doc;
};

TEST_F(DocumentAccessAPI, OnlyReadersReachADocumentItsBlocksAndItsDispatches) {
  using Headers = std::initializer_list<std::pair<std::string, std::string>>;
  // In the form brief() gives: the status, a space and the detail. An answer of 200 is compared as
  // just "200".
  const std::string hidden =
      "403 document financial information is restricted to administrators and the project manager";
  struct Caller {
    std::string name, employee, claims;
    // Matters for the invoice only; the protocol has no financial figures and is readable by all
    // three callers.
    bool reads_invoices;
  };
  // The clerk appears twice, so the first and the last caller differ in nothing but the
  // "finance:read" claim.
  const std::vector<Caller> callers = {
      {"finance", clerk, "projects:read,finance:read", true},
      {"manager", manager, "projects:read", true},
      {"neither", clerk, "projects:read", false},
  };
  // What each operation writes or queues, to be left as it was by a refusal.
  const std::string outbox =
      "SELECT (SELECT count(*) FROM mail_dispatch) || ' dispatches ' || "
      "(SELECT coalesce(string_agg(state::text, ',' ORDER BY id), '-') FROM mail_dispatch) || ' ' || "
      "(SELECT count(*) FROM river_job WHERE kind = 'mail_dispatch') || ' jobs'";
  // Takes in each block's content and position besides the count, so a reorder or an overwritten
  // block shows although the number of rows stays the same. The coalesce is needed because
  // string_agg over no rows is null, and null would swallow the whole text.
  const std::string blocks =
      "SELECT count(*) || ' ' || coalesce(string_agg(id::text || block::text || sort_order, ',' ORDER BY id), '') "
      "FROM document_block";
  struct Operation {
    std::string name;
    // Called anew for each document and caller, because the rows it makes are deleted again after
    // the operation.
    std::function<AccessRequest(const AccessDoc&)> request;  // makes the rows it needs
    // These apply to callers who may read the document. A 409 here means the caller got past the
    // access check and met a rule about the document's state; a refused caller must get 403
    // instead and so learns nothing of that state.
    int invoice, protocol;                                    // the status a reader gets
    std::string effects;
  };
  const std::string send = R"({"recipients":[{"email":"kunde@example.at","name":"Kunde"}]})";
  const std::string block_body = R"({"block":)" + std::string(kAccessBlock) + "}";
  const std::string projection = R"({"block":{"kind":"text","text":[{"text":"Neu"}]}})";
  auto document = [](std::string method, std::string tail = "", std::string body = "") {
    // Captures by copy, since the returned function is called long after the factory's parameters
    // are gone.
    return [=](const AccessDoc& d) { return AccessRequest{method, "/v1/documents/" + d.id + tail, body}; };
  };
  auto block = [this](std::string method, std::string tail = "", std::string body = "") {
    return [=, this](const AccessDoc& d) {
      // The block is inserted when the request is built, so each DELETE or PUT has a block of its
      // own that still exists.
      return AccessRequest{method, "/v1/document-blocks/" + Block(d) + tail, body};
    };
  };
  const std::vector<Operation> operations = {
      {"GetDocument", document("GET"), 200, 200, outbox},
      {"GetDocumentPdf", document("GET", "/pdf"), 200, 409, outbox},
      {"PreviewDocument", document("GET", "/preview"), 200, 200, outbox},
      {"GetDocumentMail", document("GET", "/mail"), 200, 200, outbox},
      {"SendDocument", document("POST", "/mail", send), 202, 409, outbox},
      {"RetryMailDispatch",
       [this](const AccessDoc& d) {
         // Staged as failed, so that there is something to retry on both documents, including the
         // open protocol that cannot be sent itself.
         const std::string dispatch = MailDispatch(d.id, d.purpose, "failed", "failed");
         return AccessRequest{"POST", "/v1/mail/dispatches/" + dispatch + "/retry"};
       },
       202, 202, outbox},
      {"ListDocumentBlocks",
       [this](const AccessDoc& d) {
         Block(d);
         return AccessRequest{"GET", "/v1/documents/" + d.id + "/blocks"};
       },
       200, 200, blocks},
      {"CreateDocumentBlock", document("POST", "/blocks", block_body), 409, 201, blocks},
      {"ReorderDocumentBlocks",
       [this](const AccessDoc& d) {
         // The request names the second block before the first, a real change of order. Were a
         // refused reorder carried out, the positions in the effects text would differ.
         const std::string first = Block(d), second = Block(d);
         return AccessRequest{"POST", "/v1/documents/" + d.id + "/blocks/reorder",
                              R"({"anchor":"body","order":[")" + second + R"(",")" + first + R"("]})"};
       },
       409, 204, blocks},
      {"DeleteDocumentBlock", block("DELETE"), 409, 204, blocks},
      {"UpdateDocumentBlockProjection", block("PUT", "/projection", projection), 409, 204, blocks},
      {"ListDocumentBlockShares", block("GET", "/shares"), 404, 404, blocks},
  };

  // Two documents, three callers and twelve operations make 72 requests. Only the invoice for the
  // caller with neither right is refused, which gives 12 refusals.
  for (const AccessDoc* doc : {&invoice_doc, &protocol_doc}) {
    for (const Caller& who : callers) {
      actor = who.employee;
      const Headers view = {{"X-Nuv-Claims-View", who.claims}};
      // The plain read comes first because its problem body is the yardstick for every refused
      // operation below. It is asserted, as the comparison means nothing if this answer is wrong.
      const Answer read = Call("GET", "/v1/documents/" + doc->id, "", view);
      const bool reads = doc->type != "invoice" || who.reads_invoices;
      ASSERT_EQ(read.brief(), reads ? "200" : hidden) << doc->type << " read by " << who.name;
      for (const Operation& op : operations) {
        SCOPED_TRACE(op.name + " of the " + doc->type + " by " + who.name);
        const AccessRequest r = op.request(*doc);
        // Taken after the request was built, so the staged dispatch or blocks belong to the
        // starting state and only what the call itself does can make a difference.
        const std::string before = Scalar(op.effects);
        const Answer a = Call(r.method, r.target, r.body, view);
        if (reads) {
          EXPECT_EQ(a.status, doc->type == "invoice" ? op.invoice : op.protocol) << a.detail();
        } else {
          EXPECT_EQ(a.status, 403) << a.detail();
          // The whole body must match, so a refusal does not even tell which operation was tried.
          EXPECT_EQ(AccessJSON(a.body), AccessJSON(read.body));
          EXPECT_EQ(Scalar(op.effects), before);
        }
        // Reached for the invoice with the finance caller and the manager. The exact text relies
        // on the outbox being empty beforehand.
        if (op.name == "SendDocument" && a.status == 202) {
          EXPECT_EQ(Scalar(outbox), "1 dispatches queued 1 jobs");
        }
        // The effects count whole tables, so leftovers of one operation would show up in the
        // figures of the next.
        ClearOutbox();
        Exec("DELETE FROM document_block");
      }
    }
  }
}

}  // namespace
}  // namespace daze::frame::test
