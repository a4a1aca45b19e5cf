// The address book and the principal resource: PROPFIND, REPORT
// (sync-collection, addressbook-multiget, addressbook-query), GET and
// OPTIONS; the multistatus answers they write.
#include "base/core/errors.h"
#include "base/logging/logging.h"
#include "directory/carddav/carddav.h"
#include "directory/carddav/query.h"
#include "directory/carddav/xml.h"

namespace daze::carddav {

using contactsync::Card;

namespace {

// Serve sends this list with OPTIONS and with the 405 answer, so it has to name the same methods
// that Serve dispatches.
constexpr std::string_view kBookAllow = "OPTIONS, GET, HEAD, PROPFIND, REPORT";
constexpr std::string_view kBookDAV = "1, 3, addressbook";
constexpr std::string_view kVCardType = "text/vcard; charset=utf-8";

// Space holds the namespace URI, not a prefix; propElement picks the prefix when the property is
// written.
struct propName {
  std::string Space;
  std::string Name;
  bool operator==(const propName&) const = default;
};
using propList = std::vector<propName>;

// The element of a property with its inner XML (empty: an empty element).
std::string propElement(const propName& p, std::string_view inner) {
  // The prefixes d, card and cs are declared on the root that writeMultistatus writes, so an
  // element with one of them is valid only inside that document. Any other namespace declares the
  // prefix x on the element itself. Name and inner go out unescaped: Name must be a legal XML name
  // and inner must be finished XML.
  std::string tag, decl;
  if (p.Space == kDAV) {
    tag = "d:" + p.Name;
  } else if (p.Space == kCardDAV) {
    tag = "card:" + p.Name;
  } else if (p.Space == kCalServer) {
    tag = "cs:" + p.Name;
  } else if (p.Space.empty()) {
    tag = p.Name;
    decl = " xmlns=\"\"";
  } else {
    tag = "x:" + p.Name;
    decl = " xmlns:x=\"" + EscapeXML(p.Space) + "\"";
  }
  if (inner.empty()) return "<" + tag + decl + "/>";
  return "<" + tag + decl + ">" + std::string(inner) + "</" + tag + ">";
}

std::string hrefElement(std::string_view href) { return "<d:href>" + EscapeXML(href) + "</d:href>"; }

// One response: the known properties under 200, the others under 404.
using valueFunc = std::function<std::optional<std::string>(const propName&)>;
// The value function decides the group: an engaged optional goes under 200 even when its string is
// empty, as for a card's resourcetype, and nullopt goes under 404 as a bare name. Asking a card
// for getetag and displayname thus gives two propstat blocks, getetag with its value and
// displayname empty.
std::string response(std::string_view href, const propList& props, const valueFunc& value) {
  std::string found, missing;
  for (const auto& p : props) {
    if (auto v = value(p)) {
      found += propElement(p, *v);
    } else {
      missing += propElement(p, "");
    }
  }
  std::string out = "<d:response>" + hrefElement(href);
  if (!found.empty()) out += "<d:propstat><d:prop>" + found + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
  if (!missing.empty()) {
    out += "<d:propstat><d:prop>" + missing + "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>";
  }
  return out + "</d:response>";
}

// The status stands directly in the response, without a propstat, so it speaks of the whole
// resource and not of a property. The sync report uses it for deleted cards, the multiget report
// for hrefs that lead to no card.
std::string goneResponse(std::string_view href) {
  return "<d:response>" + hrefElement(href) + "<d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
}

// The properties a <prop> element names.
propList propsOf(const Element* prop) {
  propList out;
  if (!prop) return out;
  for (const auto& c : prop->Children) out.push_back({c.Space, c.Name});
  return out;
}

// The list for allprop on the collection. The collection also answers owner and
// supported-collation-set, but only when a client names them.
const propList& collectionAllProps() {
  static const propList all = {
      {"DAV:", "resourcetype"},       {"DAV:", "displayname"},
      {"DAV:", "current-user-principal"}, {"DAV:", "sync-token"},
      {std::string(kCalServer), "getctag"}, {"DAV:", "supported-report-set"},
      {"DAV:", "current-user-privilege-set"}, {std::string(kCardDAV), "supported-address-data"},
  };
  return all;
}

// The list for allprop on a card. It leaves out address-data, so a plain listing carries entity
// tags and sizes but not the card texts.
const propList& cardAllProps() {
  static const propList all = {
      {"DAV:", "resourcetype"}, {"DAV:", "getetag"}, {"DAV:", "getcontenttype"}, {"DAV:", "getcontentlength"}};
  return all;
}

// The requested properties of a PROPFIND body; nullopt for allprop (an
// empty body included).
Result<std::optional<propList>> propfindProps(const http::Request& req) {
  // The read error is passed on unchanged because badBody tells an oversized body (413) from other
  // failures (400).
  auto body = req.body.ReadAll(kMaxBody);
  if (!body.ok()) return body.error();
  if (TrimSpace(*body).empty()) return std::optional<propList>();
  auto root = ParseXML(*body);
  if (!root.ok()) return root.error();
  if (!root->Is(kDAV, "propfind")) return Error::New("xml: a propfind element was expected");
  if (const Element* prop = root->Child(kDAV, "prop")) return std::optional<propList>(propsOf(prop));
  return std::optional<propList>();
}

// The card id of a path below the book: "<id>.vcf"; nullopt otherwise.
std::optional<std::string> cardID(std::string_view rest) {
  // The size test refuses a bare ".vcf", which would leave an empty id. "7.vcf" gives "7", while
  // "a/7.vcf" is refused for its slash, since cards lie directly below the book.
  if (!rest.ends_with(".vcf") || rest.size() <= 4) return std::nullopt;
  rest.remove_suffix(4);
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

// The path of a href: an absolute URL's path, percent escapes decoded.
std::string hrefPath(std::string_view href) {
  href = TrimSpace(href);
  // Skipping the three characters of the separator makes the next slash the one that ends the
  // host. An absolute URL without a path counts as "/". The host itself is not compared with
  // anything.
  if (const size_t scheme = href.find("://"); scheme != std::string_view::npos) {
    const size_t slash = href.find('/', scheme + 3);
    href = slash == std::string_view::npos ? std::string_view("/") : href.substr(slash);
  }
  // Building a request parses the href the same way as a request target, so the result compares
  // with kBookPath just as req.Path() does elsewhere. A href that cannot be parsed gives an empty
  // path, which the multiget report answers as gone.
  auto req = http::Request::Make("GET", href);
  return req.ok() ? req->Path() : std::string();
}

// The rest of a path below the book; nullopt outside it.
std::optional<std::string> belowBook(std::string_view path) {
  if (std::string(path) + "/" == kBookPath) return std::string();
  if (!path.starts_with(kBookPath)) return std::nullopt;
  return std::string(path.substr(kBookPath.size()));
}

// A card's properties; address-data only when asked for.
std::optional<std::string> cardValue(const propName& p, std::string_view vcard) {
  if (p.Space == kDAV) {
    if (p.Name == "resourcetype") return "";
    if (p.Name == "getetag") return EscapeXML(ETag(vcard));
    if (p.Name == "getcontenttype") return std::string(kVCardType);
    if (p.Name == "getcontentlength") return std::to_string(vcard.size());
  }
  if (p.Space == kCardDAV && p.Name == "address-data") return EscapeXML(vcard);
  return std::nullopt;
}

// An error document naming the precondition that failed (a DAV: one, or a
// CardDAV one with its namespace declared).
void writeError(http::ResponseWriter& w, int status, std::string_view precondition,
                std::string_view space = kDAV) {
  // The text written below leaves the start tag of the error element open, so this piece has to
  // close it. For CardDAV it first adds the namespace declaration; any other space value is
  // written with the d prefix.
  const std::string element = space == kCardDAV
                                  ? " xmlns:card=\"" + std::string(kCardDAV) + "\"><card:" + std::string(precondition)
                                  : "><d:" + std::string(precondition);
  w.header().Set("Content-Type", "application/xml; charset=utf-8");
  w.WriteHeader(status);
  (void)w.Write(R"(<?xml version="1.0" encoding="utf-8"?>)"
                "\n<d:error xmlns:d=\"DAV:\"" +
                element + "/></d:error>");
}

void badBody(http::ResponseWriter& w, const Error& err) {
  if (Is(err, http::ErrBodyTooLarge)) return writeText(w, 413, "request body too large");
  writeText(w, 400, "malformed XML request body");
}

// The cause goes to the log only; the client gets a fixed text.
void internal(http::ResponseWriter& w, std::string_view what, const Error& err) {
  logging::Error(what, {logging::Err(err)});
  writeText(w, 500, "internal error");
}

}  // namespace

void writeText(http::ResponseWriter& w, int status, std::string_view text) {
  w.header().Set("Content-Type", "text/plain; charset=utf-8");
  w.header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(text) + "\n");
}

// The responses must be finished XML, while the token is escaped here. An empty token leaves the
// sync-token element out. Callers collect all responses before calling, because once the 207 is
// sent a failed store read could no longer be answered with a 500.
void writeMultistatus(http::ResponseWriter& w, std::string_view responses, std::string_view sync_token) {
  std::string body = R"(<?xml version="1.0" encoding="utf-8"?>)"
                     "\n<d:multistatus xmlns:d=\"DAV:\" xmlns:card=\"" +
                     std::string(kCardDAV) + "\" xmlns:cs=\"" + std::string(kCalServer) + "\">" +
                     std::string(responses);
  if (!sync_token.empty()) body += "<d:sync-token>" + EscapeXML(sync_token) + "</d:sync-token>";
  body += "</d:multistatus>\n";
  w.header().Set("Content-Type", "application/xml; charset=utf-8");
  w.WriteHeader(207);
  (void)w.Write(body);
}

Server::Server(Store store, NameFunc firm_name) : store_(std::move(store)), firm_(std::move(firm_name)) {}

// The handler keeps a bare pointer to this server, so the server has to stay alive and in place as
// long as the handler is in use.
http::Handler Server::Handler() const {
  return [this](http::ResponseWriter& w, http::Request& req) { Serve(w, req); };
}

void Server::Serve(http::ResponseWriter& w, http::Request& req) const {
  // Set before the dispatch so that every answer carries it, errors and the 405 included.
  w.header().Set("DAV", std::string(kBookDAV));
  if (req.method == "OPTIONS") {
    w.header().Set("Allow", std::string(kBookAllow));
    w.header().Set("Content-Length", "0");
    w.WriteHeader(200);
    return;
  }
  if (req.method == "PROPFIND") return propfind(w, req);
  if (req.method == "REPORT") return report(w, req);
  if (req.method == "GET" || req.method == "HEAD") return get(w, req, req.method == "HEAD");
  w.header().Set("Allow", std::string(kBookAllow));
  writeText(w, 405, "unsupported method");
}

void Server::propfind(http::ResponseWriter& w, http::Request& req) const {
  // The body is read and checked before the path, so a malformed body gets 400 even on a path that
  // does not exist.
  auto requested = propfindProps(req);
  if (!requested.ok()) return badBody(w, requested.error());
  const std::optional<std::string> rest = belowBook(req.Path());
  if (!rest) return writeText(w, 404, "not found");
  if (!rest->empty()) {
    const std::optional<std::string> id = cardID(*rest);
    // A name that is no card file becomes a successful read of nothing, so it reaches the same 404
    // as an unknown id without a query to the store.
    auto card = id ? store_.Card(req.ctx, *id) : Result<std::optional<Card>>(std::optional<Card>());
    if (!card.ok()) return internal(w, "carddav: card read failed", card.error());
    if (!*card) return writeText(w, 404, "not found");
    const std::string vcard = VCard(**card);
    // The href is built from the id of the card found, not copied from the request path. Depth
    // plays no part here, as a card has no members.
    writeMultistatus(w, response(Href((*card)->ID), requested->value_or(cardAllProps()),
                                 [&](const propName& p) { return cardValue(p, vcard); }));
    return;
  }
  auto token = store_.Token(req.ctx);
  if (!token.ok()) return internal(w, "carddav: collection state failed", token.error());
  // The name function may be unset; displayname is then present but empty, under 200 and not 404.
  const std::string firm = firm_ ? firm_(req.ctx) : std::string();
  const std::string uri = token->URI();
  auto collection = [&](const propName& p) -> std::optional<std::string> {
    if (p.Space == kDAV) {
      if (p.Name == "resourcetype") return "<d:collection/><card:addressbook/>";
      if (p.Name == "displayname") return EscapeXML(firm);
      if (p.Name == "current-user-principal" || p.Name == "owner") return hrefElement(kPrincipalPath);
      if (p.Name == "sync-token") return EscapeXML(uri);
      if (p.Name == "supported-report-set") {
        return "<d:supported-report><d:report><d:sync-collection/></d:report></d:supported-report>"
               "<d:supported-report><d:report><card:addressbook-multiget/></d:report></d:supported-report>"
               "<d:supported-report><d:report><card:addressbook-query/></d:report></d:supported-report>";
      }
      if (p.Name == "current-user-privilege-set") return "<d:privilege><d:read/></d:privilege>";
    }
    // The ctag and the sync-token carry the same string, so a client that polls either one sees
    // the same changes.
    if (p.Space == kCalServer && p.Name == "getctag") return EscapeXML(uri);
    if (p.Space == kCardDAV && p.Name == "supported-address-data") {
      return "<card:address-data-type content-type=\"text/vcard\" version=\"3.0\"/>";
    }
    if (p.Space == kCardDAV && p.Name == "supported-collation-set") {
      return "<card:supported-collation>i;octet</card:supported-collation>"
             "<card:supported-collation>i;ascii-casemap</card:supported-collation>"
             "<card:supported-collation>i;unicode-casemap</card:supported-collation>";
    }
    return std::nullopt;
  };
  std::string out = response(kBookPath, requested->value_or(collectionAllProps()), collection);
  const std::string_view depth = TrimSpace(req.headers.Get("Depth"));
  // Only an explicit "0" leaves the cards out. "1", "infinity" and a missing header all list them,
  // which comes to the same thing because the book has a single level.
  if (depth != "0") {
    auto cards = store_.Cards(req.ctx);
    if (!cards.ok()) return internal(w, "carddav: card list failed", cards.error());
    // A property list from the client applies to the book and to each card alike, so sync-token is
    // found on the book and reported as 404 on the cards. Without such a list, cards fall back to
    // their own defaults and not to the collection's.
    const propList& props = requested->has_value() ? **requested : cardAllProps();
    for (const Card& c : *cards) {
      const std::string vcard = VCard(c);
      out += response(Href(c.ID), props, [&](const propName& p) { return cardValue(p, vcard); });
    }
  }
  writeMultistatus(w, out);
}

// One entry for the three reports, told apart by the root element. They run on the book alone: a
// card's path gets 404, but only after the body has parsed.
void Server::report(http::ResponseWriter& w, http::Request& req) const {
  auto body = req.body.ReadAll(kMaxBody);
  if (!body.ok()) return badBody(w, body.error());
  auto root = ParseXML(*body);
  if (!root.ok()) return badBody(w, root.error());
  const std::optional<std::string> rest = belowBook(req.Path());
  if (!rest || !rest->empty()) return writeText(w, 404, "not found");
  const propList props = propsOf(root->Child(kDAV, "prop"));
  // Renders the card once and answers the requested properties from that text. It holds props by
  // reference and so must not outlive this call.
  auto cardResponse = [&](const Card& c) {
    const std::string vcard = VCard(c);
    return response(Href(c.ID), props, [&](const propName& p) { return cardValue(p, vcard); });
  };
  // Leaves before the other reports because query picks its own property list, with a default when
  // the client names none.
  if (root->Is(kCardDAV, "addressbook-query")) return query(w, req, *root);

  if (root->Is(kDAV, "sync-collection")) {
    const Element* given = root->Child(kDAV, "sync-token");
    const std::string_view text = given ? TrimSpace(given->Text) : std::string_view();
    std::optional<SyncToken> since;
    // An absent or blank token means a first synchronisation: since stays empty and the full card
    // list is read instead of the changes.
    if (!text.empty()) {
      since = SyncToken::Parse(text);
      // A token that does not parse is refused with the precondition element and not treated as a
      // first synchronisation, so the client learns that its state is unusable.
      if (!since) return writeError(w, 403, "valid-sync-token");
    }
    // The state first: a change after it comes again with the next token.
    auto token = store_.Token(req.ctx);
    if (!token.ok()) return internal(w, "carddav: collection state failed", token.error());
    auto cards = since ? store_.Changes(req.ctx, since->MaxUpdatedAt) : store_.Cards(req.ctx);
    if (!cards.ok()) return internal(w, "carddav: change list failed", cards.error());
    std::string out;
    for (const Card& c : *cards) {
      // Store::Card gives no card for a contact without a company, so listing one here would hand
      // out an href that cannot be fetched.
      if (c.Kind == "contact" && c.CompanyID.empty()) continue;
      // A deleted row is reported by a 404 status on its href, which is how this report tells a
      // client to drop its copy.
      out += c.Deleted ? goneResponse(Href(c.ID)) : cardResponse(c);
    }
    return writeMultistatus(w, out, token->URI());
  }
  if (root->Is(kCardDAV, "addressbook-multiget")) {
    std::string out;
    // Responses follow the order of the hrefs, and an href sent twice is answered twice. Children
    // other than href, such as prop, are passed over.
    for (const auto& child : root->Children) {
      if (!child.Is(kDAV, "href")) continue;
      const std::string path = hrefPath(child.Text);
      const std::optional<std::string> below = belowBook(path);
      const std::optional<std::string> id = below ? cardID(*below) : std::nullopt;
      auto card = id ? store_.Card(req.ctx, *id) : Result<std::optional<Card>>(std::optional<Card>());
      // A failed read gives up the whole report with a 500; responses gathered so far are dropped,
      // so a store failure is never shown as a missing card.
      if (!card.ok()) return internal(w, "carddav: card read failed", card.error());
      // A miss repeats the client's own href, trimmed, so that the client can match it to its
      // request. A hit carries the href built from the card's id.
      out += *card ? cardResponse(**card) : goneResponse(TrimSpace(child.Text));
    }
    return writeMultistatus(w, out);
  }
  writeError(w, 403, "supported-report");
}

void Server::query(http::ResponseWriter& w, http::Request& req, const Element& root) const {
  auto asked = readQuery(root);
  if (const queryRefusal* no = std::get_if<queryRefusal>(&asked)) {
    // Only a 403 refusal carries a precondition element; other statuses go out as plain text.
    if (no->Status != 403) return writeText(w, no->Status, no->Text);
    return writeError(w, no->Status, no->Precondition, no->Space);
  }
  const addressbookQuery& q = std::get<addressbookQuery>(asked);
  // The properties asked for; all of a card's (as for allprop) when the
  // query names none, their names alone for propname.
  const bool names_only = root.Child(kDAV, "propname") != nullptr;
  const Element* prop = root.Child(kDAV, "prop");
  // The two branches differ in kind, a temporary and a reference, so the expression yields a new
  // list even for the default one. Binding it to a const reference keeps that list alive to the
  // end of the method.
  const propList& props = prop ? propsOf(prop) : cardAllProps();
  std::string out;
  // At depth 0 the scope is the collection alone, which is no card.
  if (TrimSpace(req.headers.Get("Depth")) != "0") {
    auto cards = store_.Cards(req.ctx);
    if (!cards.ok()) return internal(w, "carddav: card list failed", cards.error());
    uint64_t found = 0;
    for (const Card& c : *cards) {
      const std::string vcard = VCard(c);
      // The filter runs on the rendered text, so it sees the same card that the client would
      // download.
      if (!cardPasses(q.Filter, vcard)) continue;
      // The test comes after the filter and before the count, so it fires only when one more match
      // really exists. With a limit of 2, two matches end normally, while a third adds the 507
      // entry and ends the loop. A limit of 0 gives that entry at the first match.
      if (q.Limit && found == *q.Limit) {
        // More cards match than the client takes: the collection says so.
        out += "<d:response>" + hrefElement(kBookPath) +
               "<d:status>HTTP/1.1 507 Insufficient Storage</d:status>"
               "<d:error><d:number-of-matches-within-limits/></d:error></d:response>";
        break;
      }
      ++found;
      out += response(Href(c.ID), props, [&](const propName& p) -> std::optional<std::string> {
        auto v = cardValue(p, vcard);
        // For propname the value is blanked but stays engaged, so the property is still listed
        // under 200; one the card lacks stays nullopt and goes under 404.
        return names_only && v ? std::optional<std::string>("") : v;
      });
    }
  }
  writeMultistatus(w, out);
}

namespace {

// The answer to a read of a resource with this entity tag: 304 without a
// body when the client's If-None-Match names it, else 200 with the body.
void writeEntity(http::ResponseWriter& w, const http::Request& req, bool head, const std::string& etag,
                 std::string_view body) {
  // Set ahead of the comparison so that the 304 carries the tag as well.
  w.header().Set("ETag", etag);
  if (const std::string_view inm = req.headers.Get("If-None-Match"); !inm.empty() && http::ETagMatches(inm, etag)) {
    w.WriteHeader(304);
    return;
  }
  w.header().Set("Content-Type", std::string(kVCardType));
  // HEAD announces the length that GET would send, so callers must pass the full body for HEAD
  // too.
  w.header().Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(200);
  if (!head) (void)w.Write(body);
}

}  // namespace

// Without a valid card file name the answer is 404 and the store is not asked. The tag is computed
// from the rendered text, so any change in that text changes it.
void Server::get(http::ResponseWriter& w, http::Request& req, bool head) const {
  const std::optional<std::string> rest = belowBook(req.Path());
  if (rest && rest->empty()) return getCollection(w, req, head);
  const std::optional<std::string> id = rest ? cardID(*rest) : std::nullopt;
  if (!id) return writeText(w, 404, "not found");
  auto card = store_.Card(req.ctx, *id);
  if (!card.ok()) return internal(w, "carddav: card read failed", card.error());
  if (!*card) return writeText(w, 404, "not found");
  const std::string vcard = VCard(**card);
  writeEntity(w, req, head, ETag(vcard), vcard);
}

void Server::getCollection(http::ResponseWriter& w, http::Request& req, bool head) const {
  // The collection's state names its content: a client that holds it is
  // answered without the cards being read.
  auto token = store_.Token(req.ctx);
  if (!token.ok()) return internal(w, "carddav: collection state failed", token.error());
  const std::string etag = "\"" + token->URI() + "\"";
  // writeEntity makes the same comparison again and writes the 304, which is why an empty body can
  // be passed here.
  if (const std::string_view inm = req.headers.Get("If-None-Match"); !inm.empty() && http::ETagMatches(inm, etag)) {
    return writeEntity(w, req, head, etag, "");
  }
  // The tag was taken before this read. If a card changes in between, the newer body goes out
  // under the older tag, and the client's next conditional request no longer matches and fetches
  // again.
  auto cards = store_.Cards(req.ctx);
  if (!cards.ok()) return internal(w, "carddav: card list failed", cards.error());
  std::string body;
  // No separator is needed, as each card's text ends with its own line break.
  for (const Card& c : *cards) body += VCard(c);
  writeEntity(w, req, head, etag, body);
}

// The property list is fixed and does not depend on what a client asked for. The result uses the d
// and card prefixes, so it has to be wrapped by writeMultistatus. Without sharing,
// addressbook-home-set falls under 404 and the client is not told where the book is.
std::string Server::principalResponse(std::string_view href, std::string_view firm, bool sharing) const {
  static const propList all = {{"DAV:", "resourcetype"},
                               {"DAV:", "displayname"},
                               {"DAV:", "current-user-principal"},
                               {"DAV:", "principal-URL"},
                               {std::string(kCardDAV), "addressbook-home-set"}};
  return response(href, all, [&](const propName& p) -> std::optional<std::string> {
    if (p.Space == kDAV) {
      if (p.Name == "resourcetype") return "<d:collection/><d:principal/>";
      if (p.Name == "displayname") return EscapeXML(firm);
      if (p.Name == "current-user-principal" || p.Name == "principal-URL") return hrefElement(kPrincipalPath);
    }
    if (p.Space == kCardDAV && p.Name == "addressbook-home-set" && sharing) return hrefElement(kBookPath);
    return std::nullopt;
  });
}

}  // namespace daze::carddav
