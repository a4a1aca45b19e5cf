// Share links of item bodies over HTTP on the real chain: who may manage
// them, the recipients and their checks, the URL while a link lives (the
// token kept sealed under the credential key, not kept without one),
// revocation, and the names links are listed under.
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "base/ids/ids.h"
#include "data/blob/blob.h"

namespace daze::frame::test {
namespace {

// Drives the share routes through the API as different callers and then looks into
// document_block_share for what was really stored. SetUp leaves a chain with a credential key and
// a managed project with one open item, whose body block is the default target of Create and List.
// Tests choose the caller by setting actor and claims before a call, and Send turns the claims
// into a header. ShareStr reads a null as "<null>", so a link without a URL can be compared as
// plain text.
std::string ShareStr(const json::Value& v) { return std::string(v.string_or("<null>")); }

// 32 bytes of base64url: a usable credential key.
constexpr std::string_view kShareKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

class SharesAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // A fatal failure in the base SetUp only ends that function; without this check the set-up
    // would go on with a half-made environment.
    if (HasFatalFailure()) return;
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    cfg.security.secret_key = std::string(kShareKey);
    // Builds the chain anew with the key in its configuration. This comes before the first call,
    // so all requests of a test meet a service that can seal tokens unless the test builds again.
    Build(cfg);
    manager = NewEmployee("Leitner");
    Answer on = Call("PUT", "/v1/org/config", R"({"capabilities":{"projects":true,"protocol":true,"documents":true}})");
    ASSERT_EQ(on.status, 200) << on.detail();
    project = NewProject("Schule");
    // Makes the employee the project's manager, who may manage links without the claim
    // projects:write.
    Exec("UPDATE project SET manager_id = '" + manager + "' WHERE id = '" + project + "'");
    // The item must be open, as new links for done or info items are refused.
    block = NewBody("open");
  }

  // The body block of a new item with the status.
  std::string NewBody(const std::string& status) {
    const std::string item = ids::New(), id = ids::New();
    Exec("INSERT INTO protocol_item (id, project_id, status, created_at, updated_at) VALUES ('" + item + "', '" +
         project + "', '" + status + "', now(), now())");
    // The block has an item_id and no document_id, which makes it an item's body. The share routes
    // take the id of this block, so it is returned instead of the item's.
    Exec("INSERT INTO document_block (id, item_id, sort_order, block, created_at, updated_at) VALUES ('" + id +
         "', '" + item + "', 0, '{}', now(), now())");
    return id;
  }
  // A company's name is kept on its addressee row, so a test that renames the company has to
  // update addressee, not company.
  std::string NewCompany(const std::string& name) {
    const std::string addressee = ids::New(), id = ids::New();
    Exec("INSERT INTO addressee (id, name, created_at, updated_at) VALUES ('" + addressee + "', '" + name +
         "', now(), now())");
    Exec("INSERT INTO company (id, addressee_id, created_at, updated_at) VALUES ('" + id + "', '" + addressee +
         "', now(), now())");
    return id;
  }
  std::string NewContact(const std::string& first, const std::string& last) {
    const std::string id = ids::New();
    Exec("INSERT INTO contact (id, first_name, last_name, created_at, updated_at) VALUES ('" + id + "', '" + first +
         "', '" + last + "', now(), now())");
    return id;
  }

  // With the caller's claims narrowed to `claims` unless it is empty.
  Answer Send(const std::string& method, const std::string& target, const std::string& body = "") {
    // Empty claims send no header at all, which leaves the caller's own claims in force instead of
    // narrowing them to nothing.
    if (claims.empty()) return Call(method, target, body);
    return Call(method, target, body, {{"X-Nuv-Claims-View", claims}});
  }
  // An empty `on` means the block from SetUp.
  Answer Create(const std::string& body, const std::string& on = "") {
    return Send("POST", "/v1/document-blocks/" + (on.empty() ? block : on) + "/shares", body);
  }
  Answer List(const std::string& on = "") {
    return Send("GET", "/v1/document-blocks/" + (on.empty() ? block : on) + "/shares");
  }
  // Addressed by the link's id alone, without the block it belongs to.
  Answer Revoke(const std::string& id) { return Send("DELETE", "/v1/document-block-shares/" + id); }
  std::string Custom(const std::string& name = "Bauherr") {
    Answer a = Create(R"({"recipientType":"custom","displayName":")" + name + R"("})");
    // EXPECT, because googletest's ASSERT macros work only in functions that return void; a
    // refused creation is recorded and the test goes on.
    EXPECT_EQ(a.status, 201) << a.detail();
    return ShareStr(a.body.Get("id"));
  }

  // "displayName shareUrl-or-null" of each listed link, newest first.
  std::vector<std::string> Listed() {
    Answer a = List();
    EXPECT_EQ(a.status, 200) << a.detail();
    std::vector<std::string> out;
    const json::Value& items = a.body.Get("items");
    for (size_t i = 0; i < items.size(); i++) {
      // A live link reads "Planer /share/<id>/<token>", one without a URL "Planer <null>".
      out.push_back(ShareStr(items.At(i).Get("displayName")) + " " + ShareStr(items.At(i).Get("shareUrl")));
    }
    return out;
  }

  std::string claims;
  std::string manager, project, block;
};

TEST_F(SharesAPI, CreatedLinksCarryTheirURLUntilRevoked) {
  // The links are created as the manager, whose id is expected in created_by_id below.
  actor = manager;
  Answer a = Create(R"({"recipientType":"custom","displayName":"  Bauherr Meier "})");
  ASSERT_EQ(a.status, 201) << a.detail();
  const std::string id = ShareStr(a.body.Get("id"));
  const std::string url = ShareStr(a.body.Get("shareUrl"));
  // 7 is the length of "/share/", followed by the id and one slash. With an id of 36 characters
  // the token starts at offset 44.
  ASSERT_EQ(url.substr(0, 7 + id.size() + 1), "/share/" + id + "/");
  const std::string token = url.substr(7 + id.size() + 1);
  // Unpadded base64url carries 6 bits a character, so 43 characters hold 32 bytes.
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The blanks around the name are trimmed before it is stored and answered.
  EXPECT_EQ(ShareStr(a.body.Get("displayName")), "Bauherr Meier");
  EXPECT_EQ(ShareStr(a.body.Get("recipientType")), "custom");
  EXPECT_EQ(ShareStr(a.body.Get("blockId")), block);
  EXPECT_TRUE(a.body.Get("revokedAt").is_null());
  EXPECT_TRUE(a.body.Get("lastActivityAt").is_null());

  // Stored: the token's hash, the token itself only sealed.
  EXPECT_EQ(Scalar("SELECT secret_hash FROM document_block_share WHERE id = '" + id + "'"), blob::Sha256Hex(token));
  const std::string sealed = Scalar("SELECT secret FROM document_block_share WHERE id = '" + id + "'");
  EXPECT_EQ(sealed.substr(0, 3), "v1.");
  // The sealed value must not contain the token in the clear.
  EXPECT_EQ(sealed.find(token), std::string::npos);
  EXPECT_EQ(Scalar("SELECT created_by_id::text FROM document_block_share WHERE id = '" + id + "'"), manager);

  Answer second = Create(R"({"recipientType":"custom","displayName":"Planer"})");
  ASSERT_EQ(second.status, 201) << second.detail();
  // Newest first. The listed URLs equal those of the creation answers, so the sealed token opens
  // to exactly the one handed out.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Planer " + ShareStr(second.body.Get("shareUrl")), "Bauherr Meier " + url}));

  ASSERT_EQ(Revoke(id).status, 204);
  const std::string first_revoked = Scalar("SELECT revoked_at::text FROM document_block_share WHERE id = '" + id + "'");
  // Revoking again is answered like the first time but keeps the first instant, so a repeated
  // request cannot shift the recorded time.
  ASSERT_EQ(Revoke(id).status, 204);
  EXPECT_EQ(Scalar("SELECT revoked_at::text FROM document_block_share WHERE id = '" + id + "'"), first_revoked);
  // Revocation removes the sealed token as well, so the URL can no longer be rebuilt for the list.
  EXPECT_EQ(Scalar("SELECT secret IS NULL FROM document_block_share WHERE id = '" + id + "'"), "t");
  Answer listed = List();
  ASSERT_EQ(listed.status, 200);
  // The revoked link stays in the list, at index 1 behind the newer "Planer".
  const json::Value& revoked = listed.body.Get("items").At(1);
  EXPECT_TRUE(revoked.Get("shareUrl").is_null());
  EXPECT_FALSE(revoked.Get("revokedAt").is_null());

  // Only an id that never existed is a 404; a link already revoked is not.
  EXPECT_EQ(Revoke(ids::New()).brief(), "404 share not found");
}

TEST_F(SharesAPI, WithoutACredentialKeyOnlyTheCreationAnswerCarriesTheURL) {
  // Builds the chain again without a key. The project and the block from SetUp are still in the
  // database, so Create works as before.
  Build(conf::Defaults<processconfig::Config>());
  Answer a = Create(R"({"recipientType":"custom","displayName":"Bauherr"})");
  ASSERT_EQ(a.status, 201) << a.detail();
  // "/share/", the id, a slash and the token: 87 characters in all.
  EXPECT_EQ(ShareStr(a.body.Get("shareUrl")).size(), 7 + 36 + 1 + 43u);
  EXPECT_EQ(Scalar("SELECT secret IS NULL FROM document_block_share"), "t");
  // The link is live but its token was not kept, so the list has a null where the creation answer
  // had the URL.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Bauherr <null>"}));
}

TEST_F(SharesAPI, RecipientsAreChecked) {
  const std::string company = NewCompany("Dach GmbH"), contact = NewContact("Eva", "Berger");
  struct Case {
    std::string body;
    std::string want;
  };
  // A recipient takes the field of its own type and no id of another: a surplus id gets the same
  // message as a missing field. A displayName sent for a company is let through without effect.
  const Case cases[] = {
      {R"({"recipientType":"custom","displayName":"   "})", "400 displayName is required for a custom share"},
      {R"({"recipientType":"custom"})", "400 displayName is required for a custom share"},
      {R"({"recipientType":"custom","displayName":"X","companyId":")" + company + R"("})",
       "400 displayName is required for a custom share"},
      {R"({"recipientType":"company"})", "400 companyId is required for a company share"},
      {R"({"recipientType":"company","companyId":")" + company + R"(","contactId":")" + contact + R"("})",
       "400 companyId is required for a company share"},
      {R"({"recipientType":"company","companyId":")" + ids::New() + R"("})", "400 company not found"},
      {R"({"recipientType":"contact","companyId":")" + company + R"("})",
       "400 contactId is required for a contact share"},
      {R"({"recipientType":"contact","contactId":")" + ids::New() + R"("})", "400 contact not found"},
      {R"({"recipientType":"company","companyId":")" + company + R"(","displayName":"ignored"})", "201"},
      {R"({"recipientType":"contact","contactId":")" + contact + R"("})", "201"},
  };
  for (const Case& c : cases) EXPECT_EQ(Create(c.body).brief(), c.want) << c.body;
  // Just the two accepted cases left a row, so the refused ones stored nothing. The stored name is
  // the recipient's at creation, "Dach GmbH" and not the "ignored" that was sent.
  EXPECT_EQ(Scalar("SELECT string_agg(recipient_type || ':' || display_name_fallback, ',' ORDER BY recipient_type) "
                   "FROM document_block_share"),
            "company:Dach GmbH,contact:Eva Berger");
}

TEST_F(SharesAPI, LinksAreListedUnderTheRecipientsCurrentNames) {
  const std::string company = NewCompany("Dach GmbH"), contact = NewContact("Eva", "Berger");
  ASSERT_EQ(Create(R"({"recipientType":"contact","contactId":")" + contact + R"("})").status, 201);
  ASSERT_EQ(Create(R"({"recipientType":"company","companyId":")" + company + R"("})").status, 201);
  auto names = [&] {
    std::vector<std::string> out;
    // Cuts the URL off, as its id and token differ from run to run. A line without a URL is kept
    // whole, since find then gives npos.
    for (const std::string& line : Listed()) out.push_back(line.substr(0, line.find(" /share/")));
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Dach GmbH", "Eva Berger"}));
  Exec("UPDATE contact SET last_name = 'Huber' WHERE id = '" + contact + "'");
  // A blank current name counts as none, so the list falls back to the name stored with the link.
  Exec("UPDATE addressee SET name = '  ' WHERE id = (SELECT addressee_id FROM company WHERE id = '" + company + "')");
  EXPECT_EQ(names(), (std::vector<std::string>{"Dach GmbH", "Eva Huber"}));
  Exec("UPDATE contact SET deleted_at = now() WHERE id = '" + contact + "'");
  // A deleted contact also falls back to the stored name: "Eva Berger" from the creation, not "Eva
  // Huber", the last name it had while live.
  EXPECT_EQ(names(), (std::vector<std::string>{"Dach GmbH", "Eva Berger"}));
}

TEST_F(SharesAPI, OnlyWritersAndTheProjectManagerManageLinks) {
  // Created before the loop sets actor and claims, so it exists whatever the cases allow.
  const std::string id = Custom();
  struct Case {
    std::optional<std::string> actor;
    std::string claims;
    int create, list, revoke;
  };
  const std::string other = NewEmployee("Fremd");
  // Either projects:write or being the project's manager is enough. The third case has neither,
  // and its write claim for another area does not help.
  const Case cases[] = {
      {other, "projects:write", 201, 200, 204},
      {manager, "projects:read", 201, 200, 204},
      {other, "projects:read,finance:write", 403, 403, 403},
      // The synthetic administrator holds every claim.
      {std::nullopt, "projects:write", 201, 200, 204},
  };
  for (const Case& c : cases) {
    actor = c.actor;
    claims = c.claims;
    Answer created = Create(R"({"recipientType":"custom","displayName":"X"})");
    EXPECT_EQ(created.status, c.create) << c.claims << " " << created.detail();
    if (created.status == 403) {
      EXPECT_EQ(created.detail(), "only administrators and the project manager may manage block shares");
    }
    EXPECT_EQ(List().status, c.list) << c.claims;
    // All cases revoke the same link. From the second on it is already revoked and an allowed
    // caller still gets 204, so the cases don't depend on one another.
    EXPECT_EQ(Revoke(id).status, c.revoke) << c.claims;
  }
}

TEST_F(SharesAPI, OnlyLiveItemBodiesAreShared) {
  // Made while the item is open, so there is a link to revoke once new ones are refused.
  const std::string live_link = Custom();
  for (const std::string status : {"done", "info"}) {
    Exec("UPDATE protocol_item SET status = '" + status + "' WHERE id = (SELECT item_id FROM document_block WHERE id = '" +
         block + "')");
    EXPECT_EQ(Create(R"({"recipientType":"custom","displayName":"X"})").brief(), "409 reopen the item before sharing it");
    // Closing the item stops new links only: the existing ones can still be listed, and revoked
    // below while the status is "info".
    EXPECT_EQ(List().status, 200) << status;
  }
  EXPECT_EQ(Revoke(live_link).status, 204);

  // A block of a document is no item's body.
  const std::string doc = ids::New(), doc_block = ids::New(), series = ids::New();
  Exec("INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES ('" + series + "', '" +
       project + "', 'Baubesprechung', now(), now())");
  Exec("INSERT INTO document (id, doc_type, subject, subject_extra_enabled, language, revision, created_at, "
       "updated_at) VALUES ('" + doc + "', 'protocol', 'S', false, 'de', 0, now(), now())");
  Exec("INSERT INTO protocol (id, document_id, series_id, sequence_no, created_at, updated_at) VALUES ('" +
       ids::New() + "', '" + doc + "', '" + series + "', 1, now(), now())");
  // Here document_id and anchor are set and item_id is left out, the reverse of NewBody.
  Exec("INSERT INTO document_block (id, document_id, anchor, sort_order, block, created_at, updated_at) VALUES ('" +
       doc_block + "', '" + doc + "', 'content', 0, '{}', now(), now())");
  EXPECT_EQ(Create(R"({"recipientType":"custom","displayName":"X"})", doc_block).brief(),
            "404 only the body of an item can be shared");
  // Listing is refused like creating: a block that is no item's body gets a 404, not an empty
  // list.
  EXPECT_EQ(List(doc_block).brief(), "404 only the body of an item can be shared");
}

}  // namespace
}  // namespace daze::frame::test
