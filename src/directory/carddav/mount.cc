// The routes of the address book on the root router.
#include "data/dbx/dbx.h"
#include "directory/carddav/carddav.h"
#include "net/router/router.h"

namespace daze::carddav {

namespace {

using sharingFunc = std::function<bool(const Context&)>;

// An unset sharing function counts as switched off. The function is asked on each request, so a
// change of the setting applies without mounting again.
http::Handler sharingGate(sharingFunc sharing, http::Handler next) {
  return [sharing = std::move(sharing), next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    if (!sharing || !sharing(req.ctx)) return writeText(w, 403, "contact sharing is disabled");
    next(w, req);
  };
}

}  // namespace

void Mount(router::Router& r, const MountOptions& o) {
  auto auth = newAuthenticatorWithClock(*o.Pool, o.AllowOwnerless, o.FirmName, o.Clock);
  // Shared ownership keeps the server alive after Mount returns, since the handlers below hold
  // copies of the pointer.
  auto books = std::make_shared<Server>(Store(*o.Pool), o.FirmName);

  // The gate sits inside the authenticator, so sharing is asked with the request as the
  // authenticator passes it on.
  r.MustHandle(kBookPath, auth->Middleware(sharingGate(
                              o.Sharing, [books](http::ResponseWriter& w, http::Request& req) { books->Serve(w, req); })));

  // The principal is not gated: with sharing off it still answers, but without "addressbook" in
  // the DAV header and with the flag handed to principalResponse.
  http::Handler principal = [books, firm = o.FirmName, sharing = o.Sharing](http::ResponseWriter& w,
                                                                            http::Request& req) {
    const bool on = sharing && sharing(req.ctx);
    // Set before the method is looked at, so the OPTIONS answer and the 405 carry it too.
    w.header().Set("DAV", on ? "1, 3, addressbook" : "1, 3");
    if (req.method == "OPTIONS") {
      w.header().Set("Allow", "OPTIONS, PROPFIND");
      w.header().Set("Content-Length", "0");
      w.WriteHeader(200);
      return;
    }
    if (req.method != "PROPFIND") {
      w.header().Set("Allow", "OPTIONS, PROPFIND");
      return writeText(w, 405, "unsupported method");
    }
    writeMultistatus(w, books->principalResponse(req.Path(), firm ? firm(req.ctx) : std::string(), on));
  };
  principal = auth->Middleware(std::move(principal));
  r.MustHandle(kPrincipalPath, principal);
  r.MustHandle("/dav/", principal);

  // This redirect is behind the gate but not the authenticator, so a client can find the book's
  // path before it has logged in.
  r.MustHandle("/.well-known/carddav", sharingGate(o.Sharing, [](http::ResponseWriter& w, http::Request&) {
                 w.header().Set("Location", std::string(kBookPath));
                 w.WriteHeader(301);
               }));
}

}  // namespace daze::carddav
