// The address book mounted on a router over a real database, asked as
// CardDAV clients ask (RFC 4918, 6352, 6578).
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "base/core/base64.h"
#include "directory/carddav/carddav.h"
#include "directory/carddav/query.h"
#include "directory/carddav/sql/queries.h"
#include "domains/parties/partystore/parties.h"
#include "net/router/router.h"

namespace daze::carddav {
namespace {

using querytest::At;

// Asks for two properties of each resource. Cards() reads the entity tag out of the answer, so a
// listing made with this body can be compared with what GET returns for the same href.
constexpr std::string_view kPropfindEtags = R"(<?xml version="1.0" encoding="utf-8"?>
<d:propfind xmlns:d="DAV:"><d:prop><d:getetag/><d:getcontenttype/></d:prop></d:propfind>)";

// The token is spliced in as it stands. Tokens cut out of a response with Between() are still in
// the escaped form the server wrote, so they can go straight back into XML. Sync level 1 asks for
// the direct members of the collection.
std::string SyncReport(std::string_view token) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<d:sync-collection xmlns:d="DAV:"><d:sync-token>)" +
         std::string(token) + R"(</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>)";
}

// The texts between <tag> and </tag>, in order.
std::vector<std::string> Between(const std::string& body, const std::string& open, const std::string& close) {
  std::vector<std::string> out;
  // The search resumes one character after the last opening tag, not after its closing tag, so a
  // nested element of the same name would be listed as well.
  for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at + 1)) {
    const size_t start = at + open.size();
    // If the closing tag is absent, find gives npos and the count becomes huge. substr then clamps
    // it, and the text runs to the end of the body.
    out.push_back(body.substr(start, body.find(close, start) - start));
  }
  return out;
}

// The hrefs of the card responses with their status or etag: "<href> <etag>"
// or "<href> 404".
std::map<std::string, std::string> Cards(const std::string& body) {
  std::map<std::string, std::string> out;
  for (const std::string& r : Between(body, "<d:response>", "</d:response>")) {
    // The first href in a response is the resource's own. A response without one makes at(0)
    // throw, which fails the test instead of passing unnoticed.
    const std::string href = Between(r, "<d:href>", "</d:href>").at(0);
    // A depth 1 listing also answers for the collection itself, which is no card and would spoil
    // the counts.
    if (href == kBookPath) continue;
    auto etags = Between(r, "<d:getetag>", "</d:getetag>");
    // A response with neither an etag nor a 404 becomes "?", so it shows up in a comparison. The
    // map is keyed by href: a card answered twice counts once, and size() is the number of
    // distinct hrefs.
    out[href] = etags.empty() ? (r.find("404 Not Found") != std::string::npos ? "404" : "?") : etags[0];
  }
  return out;
}

// Entity tags come escaped inside XML but plain in the ETag header, so this brings the XML form to
// the header's form. Only &quot; is translated; other entities stay as they are. Example:
// &quot;ab&quot; becomes "ab" with its quotes.
std::string Unquote(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 6, "&quot;") == 0) {
      out += '"';
      // Five here and one from the loop's own step skip the six characters of the entity.
      i += 5;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Mounts the address book on a router in the same process and gives each test one employed person
// with a working credential. Requests go through Do(), which signs in as that person unless told
// otherwise. Tests steer the mounted book by changing firm_, sharing_ and now_.
class BookTest : public querytest::PartiesTest {
 protected:
  void SetUp() override {
    PartiesTest::SetUp();
    // The options are callbacks that read the fixture's members when called. A test can therefore
    // change the firm name, the switch or the time after mounting, and the next request sees it.
    // They capture this, so the router must not be used after the fixture is gone.
    Mount(router_, {.Pool = pool_.get(),
                    .AllowOwnerless = false,
                    .FirmName = [this](const Context&) { return firm_; },
                    .Sharing = [this](const Context&) { return sharing_.load(); },
                    .Clock = [this] { return now_; }});
    owner_ = NewEmployee("Berger", "Jakob");
    // An employment that began ten days ago and has no end. The sign-in depends on it:
    // Authentication ends this period and expects 401.
    AddPeriod(owner_, "current_date - 10", "NULL");
    auto made = NewCredential();
    // A fatal failure here leaves SetUp early, and GoogleTest then skips the test body, so no test
    // runs with empty credentials.
    ASSERT_TRUE(made.ok()) << made.error().message();
    user_ = made->Username;
    password_ = made->Password;
    credential_ = Store(owner_, *made);
  }

  // Saves the name and the secret's hash, not the password, which the caller has to keep from the
  // issued credential. Returns the row's id, or an empty string after recording a failure that
  // does not stop the test.
  std::string Store(const std::string& owner, const IssuedCredential& c) {
    auto row = sql::Queries(q().db()).CreateDAVCredential(ctx_, {.ID = ids::New(),
                                                                 .EmployeeID = owner,
                                                                 .Username = c.Username,
                                                                 .SecretHash = c.SecretHash,
                                                                 .CreatedAt = At(0),
                                                                 .UpdatedAt = At(0)});
    EXPECT_TRUE(row.ok()) << row.error().message();
    return row.ok() ? row->ID : "";
  }

  // Joins name and password with a colon and encodes the whole: "a" and "b" give "a:b", which
  // becomes "Basic YTpi".
  static std::string Basic(const std::string& user, const std::string& password) {
    return "Basic " + base64::EncodeStd(user + ":" + password);
  }

  // Sends one request straight into the router, without a socket, and returns the recorded
  // response. A null auth means the fixture's own credential. To send something else, pass a
  // pointer to the full header value; a pointer to an empty string sends an empty Authorization
  // header.
  http::Response Do(const std::string& method, const std::string& target, std::string body = "",
                    std::vector<std::pair<std::string, std::string>> headers = {}, const std::string* auth = nullptr) {
    auto req = http::Request::Make(method, target);
    EXPECT_TRUE(req.ok());
    req->body = std::move(body);
    req->headers.Set("Authorization", auth ? *auth : Basic(user_, password_));
    // Set after Authorization, so extra headers such as Depth or If-None-Match are added to a
    // request that is already signed in.
    for (auto& [k, v] : headers) req->headers.Set(k, v);
    http::Recorder w;
    router_.Serve(w, *req);
    return w.response();
  }

  // A company with phone and e-mail; its id.
  std::string Company(const std::string& name, SysTime at) {
    const std::string details = ids::New();
    // The details are stored first because the company row refers to them by id. They are stamped
    // with now(), while the addressee and the company carry the caller's time.
    Exec("INSERT INTO contact_details (id, phone, email, created_at, updated_at) VALUES ('" + details +
         "', '01 234 56 78', 'office@example.at', now(), now())");
    const std::string addressee = ids::New();
    // The name belongs to the addressee, not to the company row, so the FN and ORG lines a test
    // expects for a company come from here.
    EXPECT_TRUE(
        partyRecordQ().UpsertAddressee(ctx_, {.ID = addressee, .Name = name, .CreatedAt = at, .UpdatedAt = at}).ok());
    const std::string id = ids::New();
    EXPECT_TRUE(
        partyQ()
            .UpsertCompany(
                ctx_,
                {.ID = id, .AddresseeID = addressee, .ContactDetailsID = details, .CreatedAt = at, .UpdatedAt = at})
            .ok());
    return id;
  }

  router::Router router_;
  std::string firm_ = "Holzbau Kern";
  std::atomic<bool> sharing_{true};
  // Taken once when the fixture is built and then standing still. For the book, time passes only
  // when a test adds to now_, so sign-in limits do not recover while a slow test runs.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  std::string owner_, user_, password_, credential_;
};

// Runs all cases against one mounted router. With sharing off, the book and the well-known address
// answer 403, while the principal and the root still answer 207 but drop "addressbook" from the
// DAV header. Methods a resource does not support get 405.
TEST_F(BookTest, MountAnswersBySharingSwitch) {
  struct Case {
    bool sharing;
    std::string method, path;
    int status;
    std::string dav;   // the DAV header, "" when not checked
    std::string body;  // the start of the body, "" when not checked
  } cases[] = {
      {false, "PROPFIND", "/dav/addressbooks/main/", 403, "", "contact sharing is disabled"},
      {false, "GET", "/.well-known/carddav", 403, "", "contact sharing is disabled"},
      {false, "PROPFIND", "/dav/principals/", 207, "1, 3", ""},
      {false, "PROPFIND", "/dav/", 207, "1, 3", ""},
      {true, "PROPFIND", "/dav/principals/", 207, "1, 3, addressbook", ""},
      {true, "OPTIONS", "/dav/principals/", 200, "1, 3, addressbook", ""},
      {true, "PUT", "/dav/principals/", 405, "", "unsupported method"},
      {true, "PUT", "/dav/addressbooks/main/x.vcf", 405, "", "unsupported method"},
      {true, "DELETE", "/dav/addressbooks/main/", 405, "", "unsupported method"},
      {true, "OPTIONS", "/dav/addressbooks/main/", 200, "1, 3, addressbook", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + (c.sharing ? " on" : " off"));
    // Flipped between requests without mounting again, which shows that the switch is read for
    // each request.
    sharing_ = c.sharing;
    auto r = Do(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    if (!c.dav.empty()) {
      EXPECT_EQ(r.headers.Get("DAV"), c.dav);
    }
    if (!c.body.empty()) {
      // rfind with position 0 can match only at the start, so this is a prefix test and the text
      // may go on after it.
      EXPECT_EQ(r.body.rfind(c.body, 0), 0u) << r.body;
    }
  }
  sharing_ = true;
  auto options = Do("OPTIONS", "/dav/principals/");
  EXPECT_EQ(options.headers.Get("Allow"), "OPTIONS, PROPFIND");
  EXPECT_EQ(options.headers.Get("Content-Length"), "0");

  // The redirect needs no credentials.
  const std::string none;
  // The pointer matters: leaving it out would send the fixture's credential and prove nothing
  // about anonymous clients.
  auto moved = Do("GET", "/.well-known/carddav", "", {}, &none);
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.headers.Get("Location"), "/dav/addressbooks/main/");

  // The principal names the book only while sharing is on.
  auto on = Do("PROPFIND", "/dav/principals/");
  EXPECT_NE(on.body.find("<card:addressbook-home-set><d:href>/dav/addressbooks/main/</d:href>"), std::string::npos)
      << on.body;
  EXPECT_NE(on.body.find("<d:displayname>Holzbau Kern</d:displayname>"), std::string::npos);
  sharing_ = false;
  auto off = Do("PROPFIND", "/dav/principals/");
  // The search text includes the opening href, so the property's bare name may still appear in the
  // answer, for instance among those not found.
  EXPECT_EQ(off.body.find("<card:addressbook-home-set><d:href>"), std::string::npos) << off.body;
}

// Follows one client through its life with the book: list, fetch, full sync, changes, refused
// tokens and multiget. The steps build on each other, since later tokens and counts depend on the
// edits made before them.
TEST_F(BookTest, ListsSyncsAndReadsLiveCards) {
  const std::string firm = Company("Holzbau Kern", At(1));
  const std::string person = NewContact(firm, "Maria", "Huber", At(2));
  const std::string other = NewContact(firm, "Paul", "Gruber", At(2));
  const std::string gone = Company("Weg GmbH", At(3));
  // The deleted company and the employee whose period ended yesterday are the two that must stay
  // out. That leaves four live cards: one company, two contacts and the fixture's own employee.
  ASSERT_TRUE(partyQ().SoftDeleteCompany(ctx_, {.ID = gone, .DeletedAt = At(4)}).ok());
  const std::string inactive = NewEmployee("Zeller", "Ines");
  AddPeriod(inactive, "current_date - 30", "current_date - 1");

  auto list = Do("PROPFIND", "/dav/addressbooks/main/", std::string(kPropfindEtags), {{"Depth", "1"}});
  ASSERT_EQ(list.status, 207) << list.body;
  EXPECT_EQ(list.headers.Get("Content-Type"), "application/xml; charset=utf-8");
  auto cards = Cards(list.body);
  // Compares the hrefs as a set, so the order of the listing does not matter here, while an extra
  // or absent card does.
  std::set<std::string> hrefs;
  for (const auto& [href, etag] : cards) hrefs.insert(href);
  EXPECT_EQ(hrefs, (std::set<std::string>{Href(firm), Href(person), Href(other), Href(owner_)}));

  // Each listed entity tag is the card's as GET answers it.
  for (const auto& [href, etag] : cards) {
    auto got = Do("GET", href);
    ASSERT_EQ(got.status, 200) << href;
    EXPECT_EQ(got.headers.Get("Content-Type"), "text/vcard; charset=utf-8");
    EXPECT_EQ(Unquote(etag), got.headers.Get("ETag"));
    // The tag is computed again from the body, which ties it to the content: the same bytes give
    // the same tag, whichever request asked for them.
    EXPECT_EQ(got.headers.Get("ETag"), ETag(got.body));
  }
  auto company = Do("GET", Href(firm));
  // The stored number "01 234 56 78" must come out in international form: the blanks go and the
  // leading 0 gives way to +43, which makes +4312345678.
  for (const char* part : {"BEGIN:VCARD\r\nVERSION:3.0\r\n", "FN:Holzbau Kern\r\n", "ORG:Holzbau Kern\r\n",
                           "TEL;TYPE=work,voice:+4312345678\r\n", "EMAIL;TYPE=work:office@example.at\r\n",
                           "END:VCARD\r\n"}) {
    EXPECT_NE(company.body.find(part), std::string::npos) << part << company.body;
  }
  auto employee = Do("GET", Href(owner_));
  EXPECT_NE(employee.body.find("FN:Jakob Berger\r\nN:Berger;Jakob;;;\r\n"), std::string::npos) << employee.body;
  EXPECT_EQ(Do("HEAD", Href(firm)).body, "");
  // Five ways to miss: a deleted company, an employee no longer employed, an id nobody has, a name
  // that is not an id, and a real id below a path that does not exist. All look the same to the
  // client.
  for (const std::string& missing : {Href(gone), Href(inactive), Href(ids::New()), std::string(kBookPath) + "x.vcf",
                                     std::string(kBookPath) + "sub/" + person + ".vcf"}) {
    EXPECT_EQ(Do("GET", missing).status, 404) << missing;
  }

  // A full sync, then the changes since its token.
  auto first = Do("REPORT", "/dav/addressbooks/main/", SyncReport(""));
  ASSERT_EQ(first.status, 207) << first.body;
  EXPECT_EQ(Cards(first.body).size(), 4u);
  // The collection's token stands beside the card responses. It marks the state that the next
  // report is measured from.
  const std::string token = Between(first.body, "<d:sync-token>", "</d:sync-token>").at(0);
  auto same = Do("REPORT", "/dav/addressbooks/main/", SyncReport(token));
  EXPECT_TRUE(Cards(same.body).empty()) << same.body;
  // With nothing changed the token has to stay the same. Clients compare tokens to decide whether
  // they need to sync at all.
  EXPECT_EQ(Between(same.body, "<d:sync-token>", "</d:sync-token>").at(0), token);

  // Writes the same id again with a new last name and a later change time, so this is an edit, not
  // a new card.
  ASSERT_TRUE(partyQ()
                  .UpsertContact(ctx_, {.ID = person,
                                        .CompanyID = firm,
                                        .FirstName = "Maria",
                                        .LastName = "Huber-Kern",
                                        .CreatedAt = At(2),
                                        .UpdatedAt = At(10)})
                  .ok());
  // This call reports success by a result that tests false, unlike the ok() of the calls around
  // it.
  ASSERT_FALSE(partyQ().DeleteContact(ctx_, {.ID = other, .DeletedAt = At(11)}));
  auto changed = Do("REPORT", "/dav/addressbooks/main/", SyncReport(token));
  ASSERT_EQ(changed.status, 207) << changed.body;
  auto delta = Cards(changed.body);
  // Exactly the edited and the deleted contact. The company and the employee did not change and
  // must not be sent again. A deletion is told by a 404 for the old href, which is how the client
  // knows to drop its copy.
  ASSERT_EQ(delta.size(), 2u) << changed.body;
  EXPECT_EQ(Unquote(delta[Href(person)]), Do("GET", Href(person)).headers.Get("ETag"));
  EXPECT_EQ(delta[Href(other)], "404");
  EXPECT_EQ(Do("GET", Href(other)).status, 404);
  const std::string second = Between(changed.body, "<d:sync-token>", "</d:sync-token>").at(0);
  EXPECT_NE(second, token);

  // A new row moves the token even without a later change time.
  NewContact(firm, "Eva", "Neu", At(1));
  auto state = Do("PROPFIND", "/dav/addressbooks/main/",
                  R"(<d:propfind xmlns:d="DAV:"><d:prop><d:sync-token/></d:prop></d:propfind>)", {{"Depth", "0"}});
  EXPECT_NE(Between(state.body, "<d:sync-token>", "</d:sync-token>").at(0), second) << state.body;

  // Tokens this book did not hand out.
  for (const char* bad : {"urn:nuv:carddav:sync:x-1", "http://example.com/sync/1", "urn:nuv:carddav:sync:5"}) {
    auto refused = Do("REPORT", "/dav/addressbooks/main/", SyncReport(bad));
    EXPECT_EQ(refused.status, 403) << bad;
    EXPECT_NE(refused.body.find("<d:valid-sync-token/>"), std::string::npos) << refused.body;
  }

  // Several cards at once, a missing one as 404.
  auto multi = Do("REPORT", "/dav/addressbooks/main/",
                  R"(<c:addressbook-multiget xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)"
                  "<d:prop><d:getetag/><c:address-data/></d:prop><d:href>" +
                      Href(firm) + "</d:href><d:href>http://localhost" + Href(person) + "</d:href><d:href>" +
                      Href(other) + "</d:href></c:addressbook-multiget>");
  ASSERT_EQ(multi.status, 207) << multi.body;
  auto got = Cards(multi.body);
  EXPECT_EQ(got.size(), 3u) << multi.body;
  EXPECT_EQ(got[Href(other)], "404");
  EXPECT_NE(multi.body.find("FN:Maria Huber-Kern"), std::string::npos) << multi.body;
}

// A client that already holds a card or the whole collection is answered
// 304 without a body; a change gives a new entity tag and the new content.
TEST_F(BookTest, ConditionalReadsAnswerNotModified) {
  const std::string firm = Company("Holzbau Kern", At(1));
  const std::string person = NewContact(firm, "Maria", "Huber", At(2));

  auto card = Do("GET", Href(person));
  ASSERT_EQ(card.status, 200);
  const std::string card_tag(card.headers.Get("ETag"));
  auto book = Do("GET", std::string(kBookPath));
  ASSERT_EQ(book.status, 200) << book.body;
  EXPECT_EQ(book.headers.Get("Content-Type"), "text/vcard; charset=utf-8");
  // The collection's body contains the card byte for byte as GET gave it, so both reads render a
  // card the same way.
  EXPECT_NE(book.body.find(card.body), std::string::npos) << "the collection holds every card";
  EXPECT_EQ(book.headers.Get("Content-Length"), std::to_string(book.body.size()));
  const std::string book_tag(book.headers.Get("ETag"));
  // Fatal, because the cases below send this tag back and would mean nothing without one.
  ASSERT_FALSE(book_tag.empty());

  // Covers the forms If-None-Match can take: one tag, a list, a weak tag and the star. The weak
  // form matches as well, since the W/ prefix is ignored in this comparison. Card and collection
  // tags are not interchangeable: sending one for the other gives a full 200.
  struct Case {
    std::string what, method, target, if_none_match;
    int status;
  } cases[] = {
      {"card, its tag", "GET", Href(person), card_tag, 304},
      {"card, HEAD", "HEAD", Href(person), card_tag, 304},
      {"card, weak form in a list", "GET", Href(person), "\"other\", W/" + card_tag, 304},
      {"card, any", "GET", Href(person), "*", 304},
      {"card, another tag", "GET", Href(person), "\"other\"", 200},
      {"card, the collection's tag", "GET", Href(person), book_tag, 200},
      {"collection, its tag", "GET", std::string(kBookPath), book_tag, 304},
      {"collection, HEAD", "HEAD", std::string(kBookPath), book_tag, 304},
      {"collection, the card's tag", "GET", std::string(kBookPath), card_tag, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = Do(c.method, c.target, "", {{"If-None-Match", c.if_none_match}});
    EXPECT_EQ(got.status, c.status);
    // The tag is sent with 304 as well as 200, so a client can confirm which version it holds.
    EXPECT_NE(got.headers.Get("ETag"), "");
    if (c.status == 304 || c.method == "HEAD") { EXPECT_EQ(got.body, ""); }
    if (c.status == 304) { EXPECT_EQ(got.headers.Get("Content-Type"), ""); }
  }

  // A change: the old tags no longer match.
  ASSERT_TRUE(partyQ()
                  .UpsertContact(ctx_, {.ID = person,
                                        .CompanyID = firm,
                                        .FirstName = "Maria",
                                        .LastName = "Huber-Kern",
                                        .CreatedAt = At(2),
                                        .UpdatedAt = At(10)})
                  .ok());
  auto changed = Do("GET", Href(person), "", {{"If-None-Match", card_tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.body.find("Huber-Kern"), std::string::npos) << changed.body;
  // Only one contact was edited, yet the collection's tag has to change too, because its body
  // contains that card.
  auto book_changed = Do("GET", std::string(kBookPath), "", {{"If-None-Match", book_tag}});
  EXPECT_EQ(book_changed.status, 200);
  EXPECT_NE(book_changed.headers.Get("ETag"), book_tag);
  EXPECT_NE(book_changed.body.find("Huber-Kern"), std::string::npos);
}

// Documents with a document type, an undefined entity, an unclosed element or too much nesting get
// 400. An unknown property is no error: the answer is 207 and the property is listed as not found.
TEST_F(BookTest, HostileBodiesAreRefused) {
  // Forty elements inside each other, properly closed and well-formed, so the depth alone is the
  // reason for the refusal.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<d:prop xmlns:d=\"DAV:\">";
  for (int i = 0; i < 40; ++i) deep += "</d:prop>";
  const std::pair<std::string, int> cases[] = {
      {R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;">]>)"
       R"(<d:propfind xmlns:d="DAV:"><d:prop>&b;</d:prop></d:propfind>)",
       400},
      {R"(<?xml version="1.0"?><!DOCTYPE d SYSTEM "file:///etc/passwd"><d:propfind xmlns:d="DAV:"/>)", 400},
      {"<d:propfind xmlns:d=\"DAV:\"><d:prop>", 400},
      {"<d:propfind xmlns:d=\"DAV:\">&xxe;</d:propfind>", 400},
      {deep, 400},
      {std::string(70000, ' '), 413},
      {R"(<d:propfind xmlns:d="DAV:"><d:prop><x:unknown xmlns:x="urn:x"/></d:prop></d:propfind>)", 207},
  };
  // The 70000 blanks are not well-formed XML either, but they are answered 413, not 400: the size
  // decides before the content does.
  for (const auto& [body, status] : cases) {
    auto r = Do("PROPFIND", "/dav/addressbooks/main/", body, {{"Depth", "0"}});
    EXPECT_EQ(r.status, status) << body.substr(0, 80) << "\n" << r.body;
  }
  auto unknown = Do("PROPFIND", "/dav/addressbooks/main/",
                    R"(<d:propfind xmlns:d="DAV:"><d:prop><x:unknown xmlns:x="urn:x"/></d:prop></d:propfind>)",
                    {{"Depth", "0"}});
  // The unknown property comes back with its own prefix and namespace, so the client can tell
  // which of its properties was not found.
  EXPECT_NE(unknown.body.find("<x:unknown xmlns:x=\"urn:x\"/></d:prop><d:status>HTTP/1.1 404 Not Found"),
            std::string::npos)
      << unknown.body;
  auto report = Do("REPORT", "/dav/addressbooks/main/", R"(<d:expand-property xmlns:d="DAV:"/>)");
  // The report is readable but not offered, hence 403 with the supported-report condition and not
  // 400.
  EXPECT_EQ(report.status, 403);
  EXPECT_NE(report.body.find("<d:supported-report/>"), std::string::npos);
}

// ---------------------------------------------------------------------------
// addressbook-query

std::string Query(std::string_view filter, std::string_view more = "") {
  return R"(<?xml version="1.0" encoding="utf-8"?>)"
         R"(<c:addressbook-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)"
         "<d:prop><d:getetag/></d:prop>" +
         std::string(filter) + std::string(more) + "</c:addressbook-query>";
}

// Adds a small set of cards whose differences the filters can pick out. Two companies have a phone
// and an e-mail address, one contact has a mobile number and an address, and the other contact and
// the employee have neither.
class QueryTest : public BookTest {
 protected:
  void SetUp() override {
    BookTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    firm = Company("Holzbau Kern", At(1));
    muller = Company("Müller Bau", At(1));
    maria = NewContact(firm, "Maria", "Huber", At(2));
    paul = NewContact(muller, "Paul", "Gruber", At(2));
    // Short names let the expected answers be written as "firm maria" although the ids are new in
    // each run.
    names_[Href(firm)] = "firm";
    names_[Href(muller)] = "muller";
    names_[Href(maria)] = "maria";
    names_[Href(paul)] = "paul";
    names_[Href(owner_)] = "owner";
    // Maria has a mobile number and an e-mail address of her own.
    const std::string details = ids::New();
    // The mobile number appears on the card as +436641234567 with the types work and cell. The
    // companies' numbers have voice instead, and the parameter filters rely on that difference.
    Exec("INSERT INTO contact_details (id, mobile, email, created_at, updated_at) VALUES ('" + details +
         "', '0664 1234567', 'maria.huber@example.at', now(), now())");
    Exec("UPDATE contact SET contact_details_id = '" + details + "' WHERE id = '" + maria + "'");
  }

  // The names of the cards a query answers, in order; "507" for the
  // collection's response when the limit cut the answer.
  std::string Answered(const std::string& body, const std::string& depth = "1") {
    auto r = Do("REPORT", "/dav/addressbooks/main/", body, {{"Depth", depth}});
    EXPECT_EQ(r.status, 207) << r.body;
    std::string out;
    for (const std::string& one : Between(r.body, "<d:response>", "</d:response>")) {
      const std::string href = Between(one, "<d:href>", "</d:href>").at(0);
      // A card the fixture does not know appears with its raw href, so a surplus card fails the
      // comparison and says which one it is.
      std::string name = href == kBookPath ? "507" : names_.count(href) ? names_[href] : href;
      if (href == kBookPath) {
        // A cut answer is reported as a response for the collection itself. Both the 507 status
        // and the limit condition must be there, since clients tell a cut answer from a complete
        // one by them.
        EXPECT_NE(one.find("<d:status>HTTP/1.1 507 Insufficient Storage</d:status>"
                           "<d:error><d:number-of-matches-within-limits/></d:error>"),
                  std::string::npos)
            << one;
      }
      // Names are joined in the order of the answer, so the expected strings fix the order too:
      // companies, then contacts, then the employee.
      out += (out.empty() ? "" : " ") + name;
    }
    return out;
  }

  std::string firm, muller, maria, paul;
  std::map<std::string, std::string> names_;
};

// Matching ignores case by default and treats a composed and a decomposed umlaut alike. The octet
// collation compares exactly, and ascii-casemap folds only A to Z, so a capital Ü does not find ü.
// Several prop-filters are alternatives unless test="allof" is given.
TEST_F(QueryTest, FiltersPickTheCards) {
  auto fn = [](std::string_view match) {
    return R"(<c:filter><c:prop-filter name="FN">)" + std::string(match) + "</c:prop-filter></c:filter>";
  };
  // The TEL cases depend on who has which type. +43664 fits only the mobile number, whose types
  // are work and cell, while voice is found only on the companies' numbers. Together they match no
  // card, and as alternatives they match three. A negated match on cell drops the mobile number
  // even though its other type, work, is not cell.
  struct Case {
    std::string what, filter, want;
  } cases[] = {
      {"no test", "<c:filter/>", "firm muller maria paul owner"},
      {"contains, any case", fn("<c:text-match>huber</c:text-match>"), "maria"},
      {"umlaut in capitals", fn("<c:text-match>MÜLLER</c:text-match>"), "muller"},
      {"decomposed umlaut", fn("<c:text-match>mu\u0308ller</c:text-match>"), "muller"},
      {"casemap named", fn(R"(<c:text-match collation="i;unicode-casemap">HOLZBAU</c:text-match>)"), "firm"},
      {"octet, other case", fn(R"(<c:text-match collation="i;octet">huber</c:text-match>)"), ""},
      {"octet, same case", fn(R"(<c:text-match collation="i;octet">Huber</c:text-match>)"), "maria"},
      {"ascii-casemap, other case", fn(R"(<c:text-match collation="i;ascii-casemap">HUBER</c:text-match>)"), "maria"},
      {"ascii-casemap folds ASCII only", fn(R"(<c:text-match collation="i;ascii-casemap">MÜLLER</c:text-match>)"), ""},
      {"equals", fn(R"(<c:text-match match-type="equals">maria huber</c:text-match>)"), "maria"},
      {"equals, part only", fn(R"(<c:text-match match-type="equals">maria</c:text-match>)"), ""},
      {"starts-with", fn(R"(<c:text-match match-type="starts-with">holz</c:text-match>)"), "firm"},
      {"ends-with", fn(R"(<c:text-match match-type="ends-with">BAU</c:text-match>)"), "muller"},
      {"negated", fn(R"(<c:text-match negate-condition="yes">bau</c:text-match>)"), "maria paul owner"},
      {"not negated", fn(R"(<c:text-match negate-condition="no">bau</c:text-match>)"), "firm muller"},
      {"property name in lower case", R"(<c:filter><c:prop-filter name="fn"><c:text-match>paul</c:text-match></c:prop-filter></c:filter>)",
       "paul"},
      {"structured value", R"(<c:filter><c:prop-filter name="N"><c:text-match>gruber;paul</c:text-match></c:prop-filter></c:filter>)",
       "paul"},
      {"defined", R"(<c:filter><c:prop-filter name="TEL"/></c:filter>)", "firm muller maria"},
      {"not defined", R"(<c:filter><c:prop-filter name="EMAIL"><c:is-not-defined/></c:prop-filter></c:filter>)",
       "paul owner"},
      {"unknown property", R"(<c:filter><c:prop-filter name="X-SHOE-SIZE"/></c:filter>)", ""},
      {"unknown property not defined",
       R"(<c:filter><c:prop-filter name="X-SHOE-SIZE"><c:is-not-defined/></c:prop-filter></c:filter>)",
       "firm muller maria paul owner"},
      {"parameter value", R"(<c:filter><c:prop-filter name="TEL"><c:param-filter name="type"><c:text-match>cell</c:text-match></c:param-filter></c:prop-filter></c:filter>)",
       "maria"},
      {"parameter defined", R"(<c:filter><c:prop-filter name="TEL"><c:param-filter name="TYPE"/></c:prop-filter></c:filter>)",
       "firm muller maria"},
      {"parameter not defined", R"(<c:filter><c:prop-filter name="TEL"><c:param-filter name="TYPE"><c:is-not-defined/></c:param-filter></c:prop-filter></c:filter>)",
       ""},
      {"parameter value negated", R"(<c:filter><c:prop-filter name="TEL"><c:param-filter name="TYPE"><c:text-match negate-condition="yes" match-type="equals">cell</c:text-match></c:param-filter></c:prop-filter></c:filter>)",
       "firm muller"},
      {"property tests, all", R"(<c:filter><c:prop-filter name="TEL" test="allof"><c:text-match>+43664</c:text-match><c:param-filter name="TYPE"><c:text-match>voice</c:text-match></c:param-filter></c:prop-filter></c:filter>)",
       ""},
      {"property tests, any", R"(<c:filter><c:prop-filter name="TEL" test="anyof"><c:text-match>+43664</c:text-match><c:param-filter name="TYPE"><c:text-match>voice</c:text-match></c:param-filter></c:prop-filter></c:filter>)",
       "firm muller maria"},
      {"filters, any", R"(<c:filter><c:prop-filter name="ORG"><c:text-match>holzbau</c:text-match></c:prop-filter>)"
                       R"(<c:prop-filter name="FN"><c:text-match>paul</c:text-match></c:prop-filter></c:filter>)",
       "firm maria paul"},
      {"filters, all", R"(<c:filter test="allof"><c:prop-filter name="ORG"><c:text-match>holzbau</c:text-match></c:prop-filter>)"
                       R"(<c:prop-filter name="FN"><c:text-match>maria</c:text-match></c:prop-filter></c:filter>)",
       "maria"},
      {"another vocabulary's element", R"(<c:filter><x:near xmlns:x="urn:x"/></c:filter>)",
       "firm muller maria paul owner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For example, negating "bau" on FN removes both companies, whose names contain it in either
    // case, and leaves "maria paul owner".
    EXPECT_EQ(Answered(Query(c.filter)), c.want);
  }
  // The scope is the Depth header's: at depth 0 the collection itself, which is no card.
  EXPECT_EQ(Answered(Query("<c:filter/>"), "0"), "");
  // Cards have nothing below them, so infinity reaches the same five cards as depth 1.
  EXPECT_EQ(Answered(Query("<c:filter/>"), "infinity"), "firm muller maria paul owner");
}

TEST_F(QueryTest, LimitCutsTheAnswerAndSaysSo) {
  const std::string all = "<c:filter/>";
  // Five cards match and two are allowed, so the first two come in the usual order, followed by
  // the 507 entry.
  EXPECT_EQ(Answered(Query(all, "<c:limit><c:nresults>2</c:nresults></c:limit>")), "firm muller 507");
  // Blanks around the number are accepted. Five matches under a limit of five are a complete
  // answer, so no 507 follows.
  EXPECT_EQ(Answered(Query(all, "<c:limit><c:nresults> 5 </c:nresults></c:limit>")), "firm muller maria paul owner");
  EXPECT_EQ(Answered(Query(all, "<c:limit><c:nresults>0</c:nresults></c:limit>")), "507");
  // Only what passes the filter counts.
  EXPECT_EQ(Answered(Query(R"(<c:filter><c:prop-filter name="TEL"/></c:filter>)",
                           "<c:limit><c:nresults>3</c:nresults></c:limit>")),
            "firm muller maria");
}

TEST_F(QueryTest, AnswersTheAskedPropertiesOfEachCard) {
  const std::string filter = R"(<c:filter><c:prop-filter name="FN"><c:text-match>huber</c:text-match></c:prop-filter></c:filter>)";
  auto r = Do("REPORT", "/dav/addressbooks/main/",
              R"(<c:addressbook-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)"
              "<d:prop><d:getetag/><c:address-data/><d:displayname/></d:prop>" +
                  filter + "</c:addressbook-query>",
              {{"Depth", "1"}});
  ASSERT_EQ(r.status, 207) << r.body;
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/xml; charset=utf-8");
  auto card = Do("GET", Href(maria));
  auto cards = Cards(r.body);
  // The filter finds one contact, so the text searches below can only hit that contact's response.
  ASSERT_EQ(cards.size(), 1u) << r.body;
  EXPECT_EQ(Unquote(cards[Href(maria)]), card.headers.Get("ETag"));
  EXPECT_NE(r.body.find("TEL;TYPE=work,cell:+436641234567"), std::string::npos) << r.body;
  // Cards have no displayname. It is listed under a 404 status of its own next to the properties
  // that were found, and the report as a whole stays 207.
  EXPECT_NE(r.body.find("<d:prop><d:displayname/></d:prop><d:status>HTTP/1.1 404 Not Found"), std::string::npos)
      << r.body;

  // Without a prop, a card's properties; with propname, their names alone.
  auto all = Do("REPORT", "/dav/addressbooks/main/",
                R"(<c:addressbook-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)" + filter +
                    "</c:addressbook-query>",
                {{"Depth", "1"}});
  EXPECT_NE(all.body.find("<d:getcontenttype>text/vcard; charset=utf-8</d:getcontenttype>"), std::string::npos)
      << all.body;
  auto names = Do("REPORT", "/dav/addressbooks/main/",
                  R"(<c:addressbook-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:propname/>)" +
                      filter + "</c:addressbook-query>",
                  {{"Depth", "1"}});
  // The exact list is checked, so a property added to cards has to be added here as well. The
  // address data is not among the names.
  EXPECT_NE(names.body.find("<d:prop><d:resourcetype/><d:getetag/><d:getcontenttype/><d:getcontentlength/></d:prop>"),
            std::string::npos)
      << names.body;

  // The collection names the report and the collations.
  auto props = Do("PROPFIND", "/dav/addressbooks/main/",
                  R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop>)"
                  "<d:supported-report-set/><c:supported-collation-set/></d:prop></d:propfind>",
                  {{"Depth", "0"}});
  EXPECT_NE(props.body.find("<d:supported-report><d:report><card:addressbook-query/></d:report></d:supported-report>"),
            std::string::npos)
      << props.body;
  // Checks the order of the collations as well as their names.
  EXPECT_NE(props.body.find("<card:supported-collation-set><card:supported-collation>i;octet</card:supported-collation>"
                            "<card:supported-collation>i;ascii-casemap</card:supported-collation>"
                            "<card:supported-collation>i;unicode-casemap</card:supported-collation>"
                            "</card:supported-collation-set>"),
            std::string::npos)
      << props.body;
}

// Three kinds of refusal are kept apart. A readable query the book cannot run gets 403 and names
// the condition, either supported-filter or supported-collation. A query that breaks the report's
// own form gets 400 with a plain sentence, and an oversized body gets 413.
TEST_F(QueryTest, FiltersItCannotRunAreRefused) {
  auto fn = [](std::string_view inner, std::string_view attrs = "") {
    return "<c:filter><c:prop-filter name=\"FN\"" + std::string(attrs) + ">" + std::string(inner) +
           "</c:prop-filter></c:filter>";
  };
  std::string many = "<c:filter>";
  // The loop runs up to and including the limit, so this filter has one test too many, while the
  // next one has exactly as many as allowed. Together they fix the limit from both sides.
  for (size_t i = 0; i <= kMaxFilterTests; ++i) many += R"(<c:prop-filter name="FN"/>)";
  many += "</c:filter>";
  std::string most = "<c:filter>";
  for (size_t i = 0; i < kMaxFilterTests; ++i) most += R"(<c:prop-filter name="FN"/>)";
  most += "</c:filter>";
  // The whole error element is compared, including its namespace declarations, because clients
  // read the condition by its namespace.
  const std::string filter = "<d:error xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><card:supported-filter/></d:error>";
  const std::string collation =
      "<d:error xmlns:d=\"DAV:\" xmlns:card=\"urn:ietf:params:xml:ns:carddav\"><card:supported-collation/></d:error>";
  struct Case {
    std::string what, body;
    int status;
    std::string has;
  } cases[] = {
      {"unknown collation", Query(fn(R"(<c:text-match collation="i;ascii-numeric">1</c:text-match>)")), 403, collation},
      {"unknown match type", Query(fn(R"(<c:text-match match-type="sounds-like">x</c:text-match>)")), 403, filter},
      {"unknown negation", Query(fn(R"(<c:text-match negate-condition="maybe">x</c:text-match>)")), 403, filter},
      {"unknown test", Query(R"(<c:filter test="xor"/>)"), 403, filter},
      {"unknown property test", Query(fn("", R"( test="oneof")")), 403, filter},
      {"unknown element", Query("<c:filter><c:comp-filter name=\"VCARD\"/></c:filter>"), 403, filter},
      {"unknown element in a prop-filter", Query(fn("<c:time-range/>")), 403, filter},
      {"prop-filter without a name", Query("<c:filter><c:prop-filter/></c:filter>"), 403, filter},
      {"param-filter without a name", Query(fn("<c:param-filter/>")), 403, filter},
      {"not defined and a test", Query(fn("<c:is-not-defined/><c:text-match>x</c:text-match>")), 403, filter},
      {"param-filter with two tests",
       Query(fn("<c:param-filter name=\"TYPE\"><c:is-not-defined/><c:text-match>x</c:text-match></c:param-filter>")),
       403, filter},
      {"too many tests", Query(many), 403, filter},
      {"as many tests as allowed", Query(most), 207, ""},
      {"no filter", Query(""), 400, "an addressbook-query needs a filter"},
      {"nresults no number", Query("<c:filter/>", "<c:limit><c:nresults>ten</c:nresults></c:limit>"), 400,
       "the limit's nresults must be an unsigned number"},
      {"nresults negative", Query("<c:filter/>", "<c:limit><c:nresults>-1</c:nresults></c:limit>"), 400,
       "the limit's nresults must be an unsigned number"},
      {"body too large", Query("<c:filter/>", std::string(70000, ' ')), 413, "request body too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Do("REPORT", "/dav/addressbooks/main/", c.body, {{"Depth", "1"}});
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.has), std::string::npos) << r.body;
  }
}

// The order of the steps matters, because failed sign-ins are counted across the whole test and
// the clock moves only where now_ is changed.
TEST_F(BookTest, Authentication) {
  const std::string none;
  const std::string wrong = Basic(user_, password_ + "x");
  const std::string unknown = Basic("dav-nobody", password_);
  const std::string garbage = "Basic !!!";
  const std::string bearer = "Bearer " + password_;
  // Nothing sent, a wrong password, an unknown name, text that is not base64 and another scheme
  // all get the same 401 and challenge, so the answer does not tell whether a name exists. Only
  // the wrong password counts against the fixture's own name.
  for (const std::string* auth : {&none, &wrong, &unknown, &garbage, &bearer}) {
    auto r = Do("PROPFIND", "/dav/principals/", "", {}, auth);
    EXPECT_EQ(r.status, 401) << *auth;
    EXPECT_EQ(r.headers.Get("WWW-Authenticate"), "Basic realm=\"Holzbau Kern\"");
  }
  // A firm name of blanks counts as no name, and the realm falls back to a fixed text.
  firm_ = "  ";
  EXPECT_EQ(Do("PROPFIND", "/dav/principals/", "", {}, &none).headers.Get("WWW-Authenticate"),
            "Basic realm=\"nuv contacts\"");

  // A success records the use in the background.
  EXPECT_EQ(Do("PROPFIND", "/dav/principals/").status, 207);
  std::string used;
  // Polls every 10 milliseconds until the column is set, for at most 60 seconds. It uses the real
  // steady clock because the write happens in real time, while now_ stands still.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (used = Scalar("SELECT last_used_at FROM dav_credential WHERE id = '" + credential_ + "'")) == "<null>" &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(used, "<null>");

  // Ten failures of one name (the first above) are answered 401, the
  // eleventh 429, and then even the right password until a token grows back.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Do("PROPFIND", "/dav/principals/", "", {}, &wrong).status, 401) << i;
  auto limited = Do("PROPFIND", "/dav/principals/", "", {}, &wrong);
  EXPECT_EQ(limited.status, 429);
  EXPECT_FALSE(limited.headers.Get("Retry-After").empty());
  EXPECT_EQ(Do("PROPFIND", "/dav/principals/").status, 429);
  // 31 seconds are enough for one more attempt to be let through, and the right password then
  // works at once.
  now_ += std::chrono::seconds(31);
  EXPECT_EQ(Do("PROPFIND", "/dav/principals/").status, 207);

  // A deactivated owner is refused, a reactivated one accepted again.
  Exec("UPDATE employment_period SET ends_on = current_date - 1 WHERE employee_id = '" + owner_ + "'");
  now_ += std::chrono::seconds(31);
  // 401 and not 429: the ended employment is what refuses the sign-in here, not the limit.
  EXPECT_EQ(Do("PROPFIND", "/dav/principals/").status, 401);
  Exec("UPDATE employment_period SET ends_on = NULL WHERE employee_id = '" + owner_ + "'");
  // The clock has not moved since the refusal, so the reopened period counts from the very next
  // request.
  EXPECT_EQ(Do("PROPFIND", "/dav/principals/").status, 207);

  // A credential whose employee row does not exist: only where allowed.
  auto made = NewCredential();
  ASSERT_TRUE(made.ok());
  Store("00000000-0000-0000-0000-000000000000", *made);
  const std::string ownerless = Basic(made->Username, made->Password);
  EXPECT_EQ(Do("PROPFIND", "/dav/principals/", "", {}, &ownerless).status, 401);
  router::Router dev;
  // A second router over the same database that differs in allowing credentials without an owner.
  // Do() is tied to router_, so the request for this one is put together by hand.
  carddav::Mount(dev, {.Pool = pool_.get(), .AllowOwnerless = true, .Sharing = [](const Context&) { return true; }});
  auto req = http::Request::Make("PROPFIND", "/dav/principals/");
  req->headers.Set("Authorization", ownerless);
  http::Recorder w;
  dev.Serve(w, *req);
  EXPECT_EQ(w.response().status, 207);
}

// Each name is used only once, so the limit of ten failures for a single name cannot be what stops
// the loop. The clock stands still, so no attempts grow back in the meantime.
TEST_F(BookTest, UnknownNamesShareOneCount) {
  // Unknown names are counted together: 200 failures, then 429.
  int status = 0;
  // Indexes 0 to 199 are the 200 failures that must give 401, and index 200 is the first that may
  // give 429. A 429 that came sooner would end the loop, but the assertion inside catches it
  // first.
  for (int i = 0; i < 201 && status != 429; ++i) {
    const std::string auth = Basic("dav-unknown" + std::to_string(i), "x");
    status = Do("PROPFIND", "/dav/principals/", "", {}, &auth).status;
    if (i < 200) {
      ASSERT_EQ(status, 401) << i;
    }
  }
  EXPECT_EQ(status, 429);
  // A known name is counted on its own.
  EXPECT_EQ(Do("PROPFIND", "/dav/principals/").status, 207);
}

}  // namespace
}  // namespace daze::carddav
