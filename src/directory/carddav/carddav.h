// The firm's read-only address book over CardDAV: the cards as vCard 3.0,
// the store they are read from, the address-book and principal handlers,
// the multistatus writer, HTTP Basic authentication with per-device
// credentials, and the configuration profile that installs the account on
// a device.
//
//   carddav::Server books(carddav::Store(pool), firm_name);
//   auto auth = carddav::newAuthenticatorWithClock(pool, allow_ownerless, firm_name, clock);
//   router.MustHandle("/dav/addressbooks/main/", auth->Middleware(books.Handler()));
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/handle.h"
#include "directory/carddav/contactsync/contactsync.h"
#include "directory/carddav/sql/queries.h"
#include "net/http/http.h"

namespace daze::dbx {
class DBTX;
class Pool;
}

namespace daze::carddav {

struct Element;  // directory/carddav/xml.h

inline constexpr std::string_view kBookPath = "/dav/addressbooks/main/";
inline constexpr std::string_view kPrincipalPath = "/dav/principals/";

// ---------------------------------------------------------------------------
// Cards on the wire

// The card as vCard 3.0 text (CRLF lines, folded at 75 octets).
std::string VCard(const contactsync::Card& card);
// The quoted lower-case hex SHA-256 of the card text.
std::string ETag(std::string_view vcard);
// "/dav/addressbooks/main/<id>.vcf".
std::string Href(std::string_view id);

// The collection's state: the latest change and the number of rows that can
// appear as cards or removals. Moves with every write and every new row.
struct SyncToken {
  SysTime MaxUpdatedAt{};
  int64_t RowCount = 0;
  bool operator==(const SyncToken&) const = default;

  std::string URI() const;
  // nullopt for a text URI did not make.
  static std::optional<SyncToken> Parse(std::string_view uri);
};

// The cards of the address book, read through a query value.
class Store {
 public:
  explicit Store(dbx::DBTX& db) : q_(db) {}
  // Every live card: companies, contacts of live companies, active employees.
  Result<std::vector<contactsync::Card>> Cards(const Context& ctx) const;
  // The live card with this id; nullopt when there is none or it is removed.
  Result<std::optional<contactsync::Card>> Card(const Context& ctx, std::string_view id) const;
  Result<SyncToken> Token(const Context& ctx) const;
  // Every card changed after the instant, removed ones with Deleted set.
  Result<std::vector<contactsync::Card>> Changes(const Context& ctx, SysTime since) const;

 private:
  sql::Queries q_;
};

// ---------------------------------------------------------------------------
// Handlers

using NameFunc = std::function<std::string(const Context&)>;

// The address book at kBookPath: OPTIONS, PROPFIND (depth 0 and 1), REPORT
// (sync-collection, addressbook-multiget, addressbook-query), GET and HEAD
// of a card (its entity tag is the card's ETag) and of the collection
// (every card, one after the other; its entity tag is the quoted sync
// token). A read whose If-None-Match names the entity tag is answered 304
// without a body. An addressbook-query answers the cards its filter passes
// (directory/carddav/query.h), at most as many as its limit asks, and then
// a 507 response for the collection with DAV:number-of-matches-within-limits
// when more would pass; a filter it cannot run is refused with 403 and
// CARDDAV:supported-filter or CARDDAV:supported-collation.
class Server {
 public:
  Server(Store store, NameFunc firm_name);

  http::Handler Handler() const;
  void Serve(http::ResponseWriter& w, http::Request& req) const;

  // The principal resource's multistatus: the firm's name, and the address
  // book's home only while sharing is on.
  std::string principalResponse(std::string_view href, std::string_view firm, bool sharing) const;

 private:
  void propfind(http::ResponseWriter& w, http::Request& req) const;
  void report(http::ResponseWriter& w, http::Request& req) const;
  void query(http::ResponseWriter& w, http::Request& req, const Element& root) const;
  void get(http::ResponseWriter& w, http::Request& req, bool head) const;
  void getCollection(http::ResponseWriter& w, http::Request& req, bool head) const;

  Store store_;
  NameFunc firm_;
};

// Writes a 207 multistatus document.
void writeMultistatus(http::ResponseWriter& w, std::string_view responses, std::string_view sync_token = "");

// A plain-text answer.
void writeText(http::ResponseWriter& w, int status, std::string_view text);

// ---------------------------------------------------------------------------
// Device credentials

// A credential as issued: the password exists only here.
struct IssuedCredential {
  std::string Username;
  std::string Password;
  std::string SecretHash;
};
// "dav-" and 12 lower-case letters and digits; 24 letters and digits; the
// password's hash.
Result<IssuedCredential> NewCredential();

// Inside the caller's transaction on `db`: retires the employee's live
// credentials that were never used and were made before `unused_before`,
// then stores `made` as the employee's new one; answers its user name.
Result<std::string> StoreCredential(const Context& ctx, dbx::DBTX& db, const std::string& employee_id,
                                    const IssuedCredential& made, SysTime now, SysTime unused_before);

// "pbkdf2-sha256$<iterations>$<salt>$<hash>" (base64) with a fresh 16-byte
// salt and 10,000 iterations.
Result<std::string> HashPassword(std::string_view password);
// Whether the password matches the stored text (constant-time comparison;
// the iteration count is read from the text and bounded).
bool VerifyPassword(std::string_view password, std::string_view stored);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// HTTP Basic authentication against the stored device credentials.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Requires valid credentials; 401 with the realm, 429 when the failures
  // of a name (10, one more every 30 s) or of unknown names together (200,
  // one more every second) are used up. On success the owner's employee id
  // is the request's database actor.
  virtual http::Handler Middleware(http::Handler next) = 0;
};

// `allow_ownerless` accepts credentials whose employee row is gone; `realm`
// names the firm ("nuv contacts" when it yields a blank name).
std::shared_ptr<Authenticator> newAuthenticatorWithClock(dbx::Pool& pool, bool allow_ownerless, NameFunc realm,
                                                         Clock clock);

// ---------------------------------------------------------------------------
// Configuration profile

struct ProfileAccount {
  std::string Host;  // the server's host name, port 443
  std::string Username;
  std::string Password;
  std::string Description;  // the firm's name
};
// A configuration profile (XML property list) with one CardDAV account.
std::string Profile(const ProfileAccount& account);
// The profile signed as PKCS#7 (DER) with the certificate, its key and the
// extra chain (may be empty).
Result<std::string> SignProfile(std::string_view profile, const std::string& cert_path, const std::string& key_path,
                                const std::string& chain_path);
// The host of an address or bare host name ("https://www.firm.at/x" gives
// "www.firm.at"); "" when none.
std::string HostOf(std::string_view web);
// The host the profile names: the server's public host when it is set (the
// address the firm's devices reach this server at), else the host of the
// firm's web address, else the host the request was sent to; "" when none
// of them names one.
std::string ProfileHost(std::string_view public_host, std::string_view org_web, std::string_view request_host);

// The chain stage that keeps the Host header of a request for the profile
// in its context, and the host kept ("" when none).
http::Handler KeepProfileRequestHost(http::Handler next);
std::string ProfileRequestHostOf(const Context& ctx);

}  // namespace daze::carddav

namespace daze::router {
class Router;
}

namespace daze::carddav {

// ---------------------------------------------------------------------------
// The mount

struct MountOptions {
  dbx::Pool* Pool = nullptr;
  // Accept credentials whose employee row is gone (development mode).
  bool AllowOwnerless = false;
  // The firm's name: the realm, the book's and the principal's display name.
  NameFunc FirmName;
  // The contact-sharing switch, read per request.
  std::function<bool(const Context&)> Sharing;
  carddav::Clock Clock;  // the wall clock when empty
};

// Registers kBookPath (authentication, the sharing gate, the address book),
// kPrincipalPath and "/dav/" (authentication, the principal resource) and
// "/.well-known/carddav" (the sharing gate, a redirect to the book). While
// sharing is off the gate answers 403 "contact sharing is disabled".
void Mount(router::Router& r, const MountOptions& o);

}  // namespace daze::carddav
