// The API handler chain in front of the operations: its stages, the request
// validation, the body limits the transport asks for, the read-only stage of
// the instance modes and the contract value with its fingerprint, which the
// process (cmd/daze) builds once at start; the operations themselves need
// only the frame (frame/frame.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "api/apigen/runtime.h"
#include "api/openapi/openapi.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "config/processconfig/processconfig.h"
#include "net/http/http.h"
#include "net/router/router.h"

namespace daze::frame {

class Frame;

// ---------------------------------------------------------------------------
// The API handler chain

// The one handler that serves every operation of the contract, built once at
// start. Outermost first: the read-only gate (only on a read-only instance),
// the contract fingerprint, deferred status writing, natural-key identifier
// resolution, merge-patch capture, list filtering by `fnmatch`, the feedback
// body limit, empty optional bodies, then the route table over the request
// adapters of the server's Operations with its gate middleware. A request that no route takes
// answers 400 "validation_failed" "no matching operation was found".
http::Handler HandlerForServer(Frame& srv);
// The API's word on a request before its body is read (the transport's body
// gate): on a read-only instance its refusal of writes, then the operation's
// access gate up to its resource gates (principal, administrator, claim,
// capability). Writes the refusal, or nothing; a request no operation takes
// passes (the chain answers it).
http::Handler BodyGateForServer(Frame& srv);
// Stages 2 to 9 around a multiplexer's handler (`mux` answers route lookups
// and must outlive the handler); `resolveIdentifiers` is stage 4, which needs
// the server's database (frame/natural_keys.h), left out when empty; without
// a validator stage 8 is left out.
http::Handler chainAround(const router::Router& mux, http::Handler routes,
                          apigen::MiddlewareFunc resolveIdentifiers = {},
                          std::shared_ptr<const openapi::Validator> validator = nullptr);

// Stage 3: every inner stage writes through a writer that holds back the
// status until the first body byte, flush or hijack, so a later status
// replaces an earlier one; the recorded status goes out when the chain
// returns.
http::Handler deferResponseStatus(http::Handler next);

// Names the transactions of the matched operation (Frame::withTx) by its
// route pattern ("POST /v1/invoices/{id}/issue"), for the metrics.
http::Handler nameTransactions(http::Handler next);

// The member map of a captured JSON merge patch: member name to its raw JSON
// text, one entry per top-level member.
struct mergePatchContextKey {
  std::map<std::string, std::string, std::less<>> Members;
};
// Stage 5: a PATCH with an "application/merge-patch+json" body is read (up
// to 1 MiB), put back, and its members stored in the request context.
http::Handler captureMergePatch(http::Handler next);
inline constexpr uint64_t kMergePatchLimit = 1048576;

// Stage 7: the body of "POST /v1/feedback" fails to read beyond 5,373,952
// bytes (validation then answers 400).
http::Handler limitFeedbackBody(http::Handler next);
inline constexpr uint64_t kFeedbackBodyLimit = 5373952;

// The request validator over the compiled-in contract (without its server
// list), built once.
const Result<std::shared_ptr<const openapi::Validator>>& requestValidator();
// Stage 8: a request that matches no operation or fails validation answers
// 400 "validation_failed" with the validator's text, body places rewritten
// as field paths.
http::Handler validateRequests(std::shared_ptr<const openapi::Validator> v, http::Handler next);
// The field path of one place of a validator message: `Error at "/lines/0/vatBp"`
// is "lines[0].vatBp"; pointer escapes stay as they are.
std::string fieldPathsInValidationError(std::string_view fragment);
// The text with every such place replaced by its field path.
std::string validationDetail(std::string_view text);

// The route patterns whose JSON body is optional and requires no member
// ("POST /v1/imports"), computed from a contract document.
std::set<std::string, std::less<>> optionalBodyPatterns(const json::Value& doc);
// The same for the compiled-in contract, computed once.
const std::set<std::string, std::less<>>& compiledOptionalBodyPatterns();
// Stage 9: a declared empty body on one of those patterns becomes "{}".
apigen::MiddlewareFunc emptyOptionalBody(const router::Router& mux, const std::set<std::string, std::less<>>& patterns);

// ---------------------------------------------------------------------------
// Request bodies

// An operation whose body is a file, beside the route table: a multipart
// form and the largest part its operation accepts, or an archive that is
// the body itself.
struct fileBody {
  std::string_view Operation;
  uint64_t PartLimit = 0;
  bool Archive = false;
};
// One entry for every operation with a multipart or archive body.
std::span<const fileBody> fileBodies();

inline constexpr uint64_t kJSONBodyLimit = uint64_t{8} << 20;
// What a multipart body may carry beyond its largest part: framing and the
// form's other fields.
inline constexpr uint64_t kFormFraming = uint64_t{1} << 20;
inline constexpr uint64_t kArchiveBodyLimit = uint64_t{32} << 30;
// The free space an archive's temporary file leaves on its file system.
inline constexpr uint64_t kArchiveKeepFree = uint64_t{1} << 30;

// The body an API request may send and where the transport keeps it, asked
// before any body byte is read: JSON and merge-patch bodies and paths of no
// operation kJSONBodyLimit; a multipart form its part limit and
// kFormFraming; an archive in a temporary file (never in memory) up to
// kArchiveBodyLimit while kArchiveKeepFree stays free.
http::BodyLimit apiBodyLimit(std::string_view method, std::string_view target);
// The route label of the operation that takes a request ("/v1/projects/{id}"),
// asked by the transport for an answer it gives itself; empty when no
// operation takes it.
std::string apiRoute(std::string_view method, std::string_view target);

// ---------------------------------------------------------------------------
// Instance modes

// Stage 1 on a read-only instance: reads, the six always-allowed writes, the
// restore while restoring, and the import writes on an instance frozen for
// an import pass; everything else answers 403 "read_only".
apigen::MiddlewareFunc readOnlyMiddleware(const router::Router& mux, processconfig::Server section,
                                          std::function<bool()> restoring);
bool readOnlyPermits(const router::Router& mux, const http::Request& req, bool restoring,
                     const processconfig::Server& section);

// ---------------------------------------------------------------------------
// The contract value

// The compiled-in contract without its server list in canonical form, and
// the lower-case hex SHA-256 of it; computed once per process.
struct embeddedContract {
  std::string body;
  std::string fingerprint;
  Error err;
};
const embeddedContract& contractValue();
inline constexpr std::string_view kContractFingerprintHeader = "X-Nuv-Contract-Fingerprint";
// Stage 2: the fingerprint on every answer produced inside the chain.
http::Handler ContractFingerprintMiddleware(http::Handler next);
// The If-None-Match test of the contract route.
bool contractETagMatches(std::string_view header, std::string_view tag);
// "GET /openapi.json": the canonical contract, its fingerprint as entity tag.
http::Handler OpenAPISpecHandler();

}  // namespace daze::frame
