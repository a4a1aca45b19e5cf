// The address book served to CardDAV clients, the signed profiles that name
// its host, and no address book on a read-only instance.
#include <signal.h>

#include <map>
#include <regex>
#include <string>

#include "daemon.h"
#include "daemon_dav.h"

namespace daze {
namespace {

// Runs the daemon with real tools around it: openssl makes the signing certificate and checks the
// profiles, and vdirsyncer acts as the address book client. State builds up through the first
// test, since sharing must be on before a credential can be issued, and the credential then opens
// the book whose cards are compared with the synced files. The other two tests start fresh daemons
// with one setting left out or changed. Send also checks each answer against the declared
// contract, so a test can fail there as well as in its own expectations.
TEST_F(DaemonTest, ServesTheAddressBookToACardDAVClient) {
  using namespace dav;
  const fs::path work = fs::temp_directory_path() / ("daze-dav-" + ids::New());
  // Registered before anything can fail, so TearDown removes the directory even when an assertion
  // ends the test early.
  written_.push_back(work.string());
  fs::create_directories(work / "cards");
  fs::create_directories(work / "status");
  // Runs a shell command inside the work directory, which lets commands use bare file names. The
  // result is the raw value of std::system, where 0 means the command succeeded.
  auto run = [&](const std::string& cmd) {
    return std::system(("cd " + work.string() + " && " + cmd + " >>" + (work / "out.log").string() + " 2>&1").c_str());
  };
  // A certificate the profiles are signed with.
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -keyout sign.key -out sign.pem -days 2 -subj /CN=profiles"),
            0);
  // Config writes its second argument inside the [server] section and its first after it, so
  // public_host belongs to the server while [profile_sign] opens a section of its own.
  Daemon d(Config("[profile_sign]\ncert = " + (work / "sign.pem").string() + "\nkey = " + (work / "sign.key").string() +
                      "\n",
                  "public_host = dav.example.test\n"),
           Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string json = "Content-Type: application/json\r\n";

  // Sharing off: the book is closed, the principal still answers.
  auto credential = Send(port_, "POST", "/v1/sync/dav/credential", json);
  EXPECT_EQ(Status(credential), 403) << credential;
  // Turns contact sharing on, which the 403 above was waiting for. The orgName set here comes back
  // later as the realm of the Basic challenge.
  auto settings = Send(port_, "PUT", "/v1/org/settings", json,
                       R"({"orgName":"Holzbau Kern","orgStreet":null,"orgPostalCode":null,"orgCity":null,)"
                       R"("orgCountry":"Österreich","orgVatId":null,"orgEndpointScheme":null,"orgEndpointId":null,)"
                       R"("orgPhone":null,"orgEmail":null,"orgWeb":null,"orgIban":null,"orgBic":null,)"
                       R"("mcpEnabled":false,"contactsSharingEnabled":true})");
  ASSERT_EQ(Status(settings), 200) << settings;

  // A credential, shown once and never cached; a second one within the hour
  // leaves the first working.
  credential = Send(port_, "POST", "/v1/sync/dav/credential", json);
  ASSERT_EQ(Status(credential), 201) << credential;
  EXPECT_EQ(Header(credential, "Cache-Control"), "no-store");
  // The plain password is taken from this answer because the database cannot give it back: the
  // check below finds no trace of it in secret_hash.
  const std::string user = Member(Body(credential), "username"), password = Member(Body(credential), "password");
  EXPECT_EQ(user.size(), 16u) << credential;
  EXPECT_EQ(password.size(), 24u) << credential;
  auto second = Send(port_, "POST", "/v1/sync/dav/credential", json);
  ASSERT_EQ(Status(second), 201) << second;
  EXPECT_EQ(Scalar("SELECT count(*) FROM dav_credential WHERE deleted_at IS NULL"), "2");
  EXPECT_EQ(Scalar("SELECT count(*) FROM dav_credential WHERE secret_hash LIKE '%" + password + "%'"), "0");
  EXPECT_EQ(d.Log().find(password), std::string::npos);

  // The firm's book: a company with a contact, and one contact removed.
  auto company = Send(port_, "POST", "/v1/companies", json,
                      R"({"addressee":{"name":"Holzbau Kern","address":{"street":"Hauptstraße 1","postalCode":"1010",)"
                      R"("city":"Wien","country":"Österreich"}},"contactDetails":{"phone":"01 234 56 78",)"
                      R"("email":"office@kern.example"},"contactNote":"Tor 3; Code 12"})");
  ASSERT_EQ(Status(company), 201) << company;
  // Needs no WHERE because this test creates a single company in its own database.
  const std::string company_id = Scalar("SELECT id FROM company");
  auto contact = Send(port_, "POST", "/v1/contacts", json,
                      R"({"companyId":")" + company_id +
                          R"(","firstName":"Maria","lastName":"Huber","contactDetails":{"mobile":"0664 1234567"}})");
  ASSERT_EQ(Status(contact), 201) << contact;
  const std::string contact_id = Scalar("SELECT id FROM contact WHERE last_name = 'Huber'");
  auto removed = Send(port_, "POST", "/v1/contacts", json,
                      R"({"companyId":")" + company_id + R"(","firstName":"Paul","lastName":"Weg"})");
  ASSERT_EQ(Status(removed), 201) << removed;
  // The id is read before the deletion, as it is needed afterwards to show that the listing no
  // longer names this contact.
  const std::string removed_id = Scalar("SELECT id FROM contact WHERE last_name = 'Weg'");
  ASSERT_EQ(Status(Send(port_, "DELETE", "/v1/contacts/" + removed_id)), 204);

  const std::string auth = Basic(user, password);
  auto options = Send(port_, "OPTIONS", "/dav/principals/", auth);
  EXPECT_EQ(Status(options), 200) << options;
  EXPECT_EQ(Header(options, "DAV"), "1, 3, addressbook");
  EXPECT_EQ(Header(options, "Allow"), "OPTIONS, PROPFIND");
  // A known user with a wrong password gets the challenge, whose realm is the organisation name
  // stored above.
  auto unauthorized = Send(port_, "PROPFIND", "/dav/principals/", Basic(user, "wrong"));
  EXPECT_EQ(Status(unauthorized), 401);
  EXPECT_EQ(Header(unauthorized, "WWW-Authenticate"), "Basic realm=\"Holzbau Kern\"");
  // Sent without credentials: discovery has to redirect before a client has logged in.
  auto well_known = Send(port_, "GET", "/.well-known/carddav");
  EXPECT_EQ(Status(well_known), 301) << well_known;
  EXPECT_EQ(Header(well_known, "Location"), "/dav/addressbooks/main/");
  // Depth 1 asks for the collection together with its direct members, so the card of the remaining
  // contact must appear by its path.
  auto listing = Send(port_, "PROPFIND", "/dav/addressbooks/main/", auth + "Depth: 1\r\nContent-Type: application/xml\r\n",
                      R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/></d:prop></d:propfind>)");
  EXPECT_EQ(Status(listing), 207) << listing;
  EXPECT_NE(Body(listing).find("/dav/addressbooks/main/" + contact_id + ".vcf"), std::string::npos) << listing;
  EXPECT_EQ(Body(listing).find(removed_id), std::string::npos) << listing;

  // A real client copies the book into a directory.
  std::ofstream(work / "config") << "[general]\nstatus_path = \"" << (work / "status").string() << "/\"\n\n"
                                 << "[pair book]\na = \"book_remote\"\nb = \"book_local\"\ncollections = null\n\n"
                                 << "[storage book_remote]\ntype = \"carddav\"\nurl = \"http://127.0.0.1:" << port_
                                 << "/dav/addressbooks/main/\"\nusername = \"" << user << "\"\npassword = \"" << password
                                 << "\"\nread_only = true\n\n"
                                 << "[storage book_local]\ntype = \"filesystem\"\npath = \"" << (work / "cards").string()
                                 << "/\"\nfileext = \".vcf\"\n";
  // Discovery has to come first, since sync works on the pair that it recorded. Standard input is
  // /dev/null so that a prompt from the client ends at once instead of hanging the test.
  ASSERT_EQ(run("vdirsyncer -c config discover book < /dev/null && vdirsyncer -c config sync book < /dev/null"), 0)
      << ReadFile(work / "out.log");
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(work / "cards")) files[e.path().filename().string()] = ReadFile(e.path());
  // One card for the company and one for Huber; the removed contact must not add a third.
  ASSERT_EQ(files.size(), 2u) << ReadFile(work / "out.log");
  for (const std::string& id : {company_id, contact_id}) {
    auto card = Send(port_, "GET", "/dav/addressbooks/main/" + id + ".vcf", auth);
    ASSERT_EQ(Status(card), 200) << card;
    ASSERT_TRUE(files.count(id + ".vcf")) << id;
    // The client keeps the lines with its own line ends.
    EXPECT_EQ(files[id + ".vcf"], std::regex_replace(Body(card), std::regex("\r\n"), "\n"));
    // A client that holds the card is told so without it.
    auto held = Send(port_, "GET", "/dav/addressbooks/main/" + id + ".vcf",
                     auth + "If-None-Match: " + Header(card, "ETag") + "\r\n");
    EXPECT_EQ(Status(held), 304) << held;
    EXPECT_EQ(Body(held), "");
  }
  auto book = Send(port_, "GET", "/dav/addressbooks/main/", auth);
  ASSERT_EQ(Status(book), 200) << book.substr(0, 400);
  // The collection carries an ETag of its own, which works the same way for the book as a whole.
  auto book_held = Send(port_, "GET", "/dav/addressbooks/main/", auth + "If-None-Match: " + Header(book, "ETag") + "\r\n");
  EXPECT_EQ(Status(book_held), 304) << book_held;
  // The number was entered as 0664 1234567. The card has it in international form: the leading 0
  // gives way to +43 and the space goes, leaving +436641234567.
  EXPECT_NE(files[contact_id + ".vcf"].find("TEL;TYPE=work,cell:+436641234567\n"), std::string::npos)
      << files[contact_id + ".vcf"];
  // A semicolon separates fields in a vCard, so the one in the note has to arrive with a backslash
  // before it.
  EXPECT_NE(files[company_id + ".vcf"].find("NOTE:Tor 3\\; Code 12\n"), std::string::npos);
  // The time of use may be stored after the answer has gone out, so this polls for up to a minute.
  // The count must end at 1, not 2, because the second credential was issued but never used to log
  // in.
  for (auto until = Clock::now() + 60s;
       Scalar("SELECT count(*) FROM dav_credential WHERE last_used_at IS NOT NULL") == "0" && Clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM dav_credential WHERE last_used_at IS NOT NULL"), "1");

  // A change reaches the client on its next sync.
  ASSERT_EQ(Status(Send(port_, "DELETE", "/v1/contacts/" + contact_id)), 204);
  // Needs no new discovery, as the status directory still holds the pair. The deleted contact's
  // file has to vanish locally while the company's file stays, which rules out a sync that merely
  // emptied the directory.
  ASSERT_EQ(run("vdirsyncer -c config sync book < /dev/null"), 0) << ReadFile(work / "out.log");
  EXPECT_FALSE(fs::exists(work / "cards" / (contact_id + ".vcf")));
  EXPECT_TRUE(fs::exists(work / "cards" / (company_id + ".vcf")));

  // The profile: signed, never cached, with a working credential of its own.
  auto profile = Send(port_, "GET", "/v1/sync/dav/carddav-profile");
  ASSERT_EQ(Status(profile), 200) << profile.substr(0, 400);
  EXPECT_EQ(Header(profile, "Content-Type"), "application/x-apple-aspen-config");
  EXPECT_EQ(Header(profile, "Cache-Control"), "no-store");
  // Binary mode matters because the body is DER, which a text conversion would corrupt.
  std::ofstream(work / "profile.p7", std::ios::binary) << Body(profile);
  // Verifies the signature and writes the enclosed plist out for the checks below. With the
  // purpose set to any, openssl accepts the certificate although it was not issued for mail
  // signing.
  ASSERT_EQ(run("openssl smime -verify -inform DER -in profile.p7 -CAfile sign.pem -purpose any -out profile.plist"), 0)
      << ReadFile(work / "out.log");
  const std::string plist = ReadFile(work / "profile.plist");
  EXPECT_NE(plist.find("<key>CardDAVHostName</key><string>dav.example.test</string>"), std::string::npos) << plist;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(plist, m, std::regex("<key>CardDAVUsername</key><string>([^<]+)</string>")));
  // Copied out before the next search, which overwrites m with the password match.
  const std::string profile_user = m[1];
  ASSERT_TRUE(std::regex_search(plist, m, std::regex("<key>CardDAVPassword</key><string>([^<]+)</string>")));
  // A 207 shows that the name and password inside the profile log in by themselves, independent of
  // the credentials issued earlier.
  EXPECT_EQ(Status(Send(port_, "PROPFIND", "/dav/principals/", Basic(profile_user, m[1]))), 207);

  // The firm's web address does not displace the server's public host.
  EXPECT_EQ(ProfileHost(port_, work, run, "https://www.kern.example/kontakt"), "dav.example.test");

  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// Without a public host the profile names the firm's web address, and
// without that the host the request came to.
TEST_F(DaemonTest, TheProfileNamesTheWebAddressOrTheRequestHostWithoutAPublicHost) {
  using namespace dav;
  const fs::path work = fs::temp_directory_path() / ("daze-dav-" + ids::New());
  written_.push_back(work.string());
  fs::create_directories(work);
  auto run = [&](const std::string& cmd) {
    return std::system(("cd " + work.string() + " && " + cmd + " >>" + (work / "out.log").string() + " 2>&1").c_str());
  };
  ASSERT_EQ(run("openssl req -x509 -newkey rsa:2048 -nodes -keyout sign.key -out sign.pem -days 2 -subj /CN=profiles"),
            0);
  // Only the signing section is passed, so the [server] section has no public_host and the
  // fallbacks come into play.
  Daemon d(Config("[profile_sign]\ncert = " + (work / "sign.pem").string() + "\nkey = " + (work / "sign.key").string() +
                  "\n"),
           Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // Just the host of the web address is used; the scheme and the path /kontakt are dropped.
  EXPECT_EQ(ProfileHost(port_, work, run, "https://www.kern.example/kontakt"), "www.kern.example");
  EXPECT_EQ(ProfileHost(port_, work, run, ""), "localhost");
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

// A loopback port that accepts connections and never says a word; counts

TEST_F(DaemonTest, MountsNoAddressBookOnAReadOnlyInstance) {
  // The read_only line goes in as the second argument because it belongs to the [server] section.
  Daemon d(Config("", "read_only = true\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // Looks for the signs of a mounted book, which are a login challenge, the 403 of a closed book
  // and the discovery redirect. The exact status of the answer is left open.
  for (const char* path : {"/dav/principals/", "/dav/addressbooks/main/", "/.well-known/carddav"}) {
    auto answer = Send(port_, "GET", path);
    EXPECT_EQ(dav::Header(answer, "WWW-Authenticate"), "") << path;
    EXPECT_NE(dav::Status(answer), 403) << path;
    EXPECT_NE(dav::Status(answer), 301) << path;
  }
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}


}  // namespace
}  // namespace daze
