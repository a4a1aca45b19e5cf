// The contract value: the compiled-in contract in canonical form and its
// fingerprint, the fingerprint stage and the contract route.
#include "api/apigen/swagger.h"
#include "api/mcpcontract/mcpcontract.h"
#include "base/core/text.h"
#include "frame/chain.h"
#include "frame/frame.h"

namespace daze::frame {

namespace {

// On failure only err is set, and body and fingerprint stay empty, so callers must test err first.
embeddedContract computeContract() {
  embeddedContract c;
  auto doc = apigen::GetSwagger();
  if (!doc) {
    c.err = doc.error();
    return c;
  }
  // Removed before encoding, so a change of the server list alone leaves the fingerprint as it
  // was.
  doc->Erase("servers");
  auto text = json::Encode(*doc);
  if (!text) {
    c.err = text.error();
    return c;
  }
  auto parsed = mcpcontract::ParseWithOptions(*text, {});
  if (!parsed) {
    c.err = parsed.error();
    return c;
  }
  c.fingerprint = parsed->Fingerprint();
  c.body = parsed->CanonicalJSON();
  return c;
}

}  // namespace

const embeddedContract& contractValue() {
  // Computed on the first call and then shared; an error is kept just the same.
  static const embeddedContract value = computeContract();
  return value;
}

http::Handler ContractFingerprintMiddleware(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    const embeddedContract& c = contractValue();
    if (c.err) {
      problem::WriteResponseInternalProblem(w, c.err);
      return;
    }
    // Set before the inner stages run, because a header added after the status has gone out would
    // be lost.
    w.header().Set(kContractFingerprintHeader, c.fingerprint);
    next(w, req);
  };
}

// Walks the comma-separated list and trims each entry. For the tag "cd" in quotes, the header
// `W/"ab", "cd"` fails on its first entry and matches on the second. An empty header is one empty
// entry and matches no quoted tag.
bool contractETagMatches(std::string_view header, std::string_view tag) {
  while (true) {
    const size_t comma = header.find(',');
    std::string_view entry = TrimSpace(header.substr(0, comma));
    if (entry == "*" || entry == tag) return true;
    // A weak entry counts as equal once its prefix is removed.
    if (entry.size() >= 2 && entry.starts_with("W/") && entry.substr(2) == tag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

http::Handler OpenAPISpecHandler() {
  return [](http::ResponseWriter& w, http::Request& req) {
    const embeddedContract& c = contractValue();
    if (c.err) {
      problem::WriteResponseInternalProblem(w, c.err);
      return;
    }
    const std::string tag = "\"" + c.fingerprint + "\"";
    w.header().Set("ETag", tag);
    w.header().Set("Cache-Control", "no-cache");
    w.header().Set(kContractFingerprintHeader, c.fingerprint);
    // The tag and caching headers are already set here, so the 304 carries them too.
    if (contractETagMatches(req.headers.Get("If-None-Match"), tag)) {
      w.WriteHeader(304);
      return;
    }
    w.header().Set("Content-Type", "application/json");
    w.header().Set("Content-Length", std::to_string(c.body.size()));
    w.WriteHeader(200);
    // HEAD gets the same headers, including the full length, but no body.
    if (req.method != "HEAD") (void)w.Write(c.body);
  };
}

}  // namespace daze::frame
