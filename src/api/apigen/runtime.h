// The table-driven runtime behind the generated API code (tools/apigen).
//
// The generator writes data: a descriptor per record (its members with key,
// kind, presence and accessor), a row per operation (route, parameter specs,
// body kind, gate, answers) and one-line instantiations of Serve. Everything
// that runs is here: the JSON codec of records, the parameter binder, the
// operation adapter and the mounting of the routes on a router.
//
// A request on a route runs: binder (path, query and header values into the
// operation's request object; a failure goes to the route's error handler)
// -> route middlewares -> adapter (body read into the request object; a
// failure goes to the request error handler) -> strict middlewares (given
// the operation id) -> the operation -> the response object's Visit (an
// error, a foreign response or no response goes to the response error
// handler).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "net/http/http.h"
#include "net/http/media.h"
#include "net/http/param.h"
#include "net/problem/problem.h"

namespace daze::router {
class Router;
}  // namespace daze::router

namespace daze::json {
class Writer;
}  // namespace daze::json

namespace daze::apigen {

// ---------------------------------------------------------------------------
// Records and their JSON codec

// When a record member is written (the C++ type follows from it):
//   kRequired  always; a list or free-form value that holds none as null
//   kNullable  always; none as null (std::optional)
//   kOptional  only when it holds a value (std::optional)
//   kReadOnly  required and read-only: only when it holds a value
enum class Presence : uint8_t { kRequired, kNullable, kOptional, kReadOnly };

// The C++ types of the kinds, plain / in std::optional:
//   kText std::string, kInt32 int32_t, kInt64 int64_t, kNumber double,
//   kBool bool, kUuid ids::Uuid, kFree json::Value (null: none, never in
//   std::optional), kRecord the generated struct, kList std::vector of the
//   element type (in std::optional where absence counts).
enum class Kind : uint8_t { kText, kInt32, kInt64, kNumber, kBool, kUuid, kFree, kRecord, kList };

struct RecordDesc;

// How to reach a value of one C++ type. Scalars need nothing but kind and
// optional; records in std::optional and lists carry hooks made by
// OptionalRecord<T> and ListOf<T>.
struct TypeOps {
  Kind kind;
  bool optional = false;
  std::string_view name;               // "string", "int64", "Widget", "list"
  const RecordDesc* record = nullptr;  // kRecord
  const TypeOps* elem = nullptr;       // kList: the element (plain)
  bool (*has)(const void*) = nullptr;  // optional record or list: holds one
  const void* (*get)(const void*) = nullptr;  // optional record: the value
  void* (*emplace)(void*) = nullptr;          // optional record, list: make one (empty), return it
  void (*reset)(void*) = nullptr;             // optional record, list: back to none
  size_t (*size)(const void*) = nullptr;      // list
  const void* (*at)(const void*, size_t) = nullptr;  // list element
  void* (*append)(void*) = nullptr;                  // list: a new last element
};

struct FieldDesc {
  std::string_view key;  // the JSON member name
  Presence presence;
  const TypeOps* type;
  void* (*at)(void* record);
};

struct RecordDesc {
  std::string_view name;
  std::span<const FieldDesc> fields;  // in the byte order of their keys
};

extern const TypeOps kText, kOptText, kInt32, kOptInt32, kInt64, kOptInt64, kNumber, kOptNumber, kBool,
    kOptBool, kUuid, kOptUuid, kFree;

constexpr TypeOps Record(const RecordDesc* d) { return TypeOps{.kind = Kind::kRecord, .name = d->name, .record = d}; }

namespace detail {
template <class T>
struct OptionalHooks {
  using O = std::optional<T>;
  static bool Has(const void* p) { return static_cast<const O*>(p)->has_value(); }
  static const void* Get(const void* p) { return &**static_cast<const O*>(p); }
  static void* Emplace(void* p) { return &static_cast<O*>(p)->emplace(); }
  static void Reset(void* p) { static_cast<O*>(p)->reset(); }
};

template <class T, bool kOptional>
struct ListHooks {
  using V = std::vector<T>;
  using O = std::conditional_t<kOptional, std::optional<V>, V>;
  static V& Vec(void* p) {
    if constexpr (kOptional) return **static_cast<O*>(p);
    else return *static_cast<O*>(p);
  }
  static const V& Vec(const void* p) {
    if constexpr (kOptional) return **static_cast<const O*>(p);
    else return *static_cast<const O*>(p);
  }
  static bool Has(const void* p) {
    if constexpr (kOptional) return static_cast<const O*>(p)->has_value();
    else return true;
  }
  static void* Emplace(void* p) {
    if constexpr (kOptional) static_cast<O*>(p)->emplace();
    else static_cast<O*>(p)->clear();
    return p;
  }
  static void Reset(void* p) {
    if constexpr (kOptional) static_cast<O*>(p)->reset();
    else static_cast<O*>(p)->clear();
  }
  static size_t Size(const void* p) { return Vec(p).size(); }
  static const void* At(const void* p, size_t i) { return &Vec(p)[i]; }
  static void* Append(void* p) { return &Vec(p).emplace_back(); }
};
}  // namespace detail

template <class T>
constexpr TypeOps OptionalRecord(const RecordDesc* d) {
  using H = detail::OptionalHooks<T>;
  return TypeOps{.kind = Kind::kRecord, .optional = true, .name = d->name, .record = d, .has = &H::Has,
                 .get = &H::Get, .emplace = &H::Emplace, .reset = &H::Reset};
}

// A list of T: std::optional<std::vector<T>> when `kOptional`, else a plain
// std::vector<T> (a list request body).
template <class T, bool kOptional = true>
constexpr TypeOps ListOf(const TypeOps* elem) {
  using H = detail::ListHooks<T, kOptional>;
  return TypeOps{.kind = Kind::kList, .optional = kOptional, .name = "list", .elem = elem, .has = &H::Has,
                 .emplace = &H::Emplace, .reset = &H::Reset, .size = &H::Size, .at = &H::At, .append = &H::Append};
}

// A failure to decode a document into a record: the member's path
// ("tags.0.label") and what was wrong with it. A member the record does not
// declare (strict mode) also names itself, without its path, in `unknown`.
struct DecodeFault {
  std::string member;
  std::string reason;
  std::string unknown;
};
extern const Error ErrDecode;  // every decode failure of a member wraps it

// How members are matched:
//   kLenient  members a record does not declare are skipped; a member name
//             matches exactly or, failing that, without regard to letter case
//   kStrict   exact names only; an unknown member is an error
enum class DecodeMode : uint8_t { kLenient, kStrict };

// Writes a value of type `t` (a whole document or a member's value).
void EncodeValue(const TypeOps& t, const void* v, json::Writer& w);
// The compact document (free-form values sorted, numbers shortest).
Result<std::string> Encode(const TypeOps& t, const void* v);
// Reads a parsed value into `out` (which holds its type's empty value).
// null leaves it empty. A member of the wrong kind fails in both modes.
Error DecodeValue(const TypeOps& t, const json::Value& v, void* out, DecodeMode mode = DecodeMode::kLenient);
// Reads the first JSON value of `text` (what follows it is not examined).
Error Decode(const TypeOps& t, std::string_view text, void* out, DecodeMode mode = DecodeMode::kLenient);
// Resets a value to its type's empty value.
void ResetValue(const TypeOps& t, void* v);

// ---------------------------------------------------------------------------
// Responses

// A response object: it writes the whole answer itself.
class Response {
 public:
  virtual ~Response() = default;
  virtual Error Visit(http::ResponseWriter& w) = 0;
  // True when the object answers the operation with this id.
  virtual bool Serves(std::string_view operation) const = 0;
  // Its type's name ("unexpected response type: ...").
  virtual std::string_view TypeName() const = 0;
};

// The answer of an operation or middleware: a response object or an error.
// It has no state of its own for "nothing": a nil error stands for an
// operation that gave neither, which the adapter answers as an internal
// error.
class Reply {
 public:
  template <class T, std::enable_if_t<std::is_base_of_v<Response, std::decay_t<T>>, int> = 0>
  Reply(T&& r) : response_(std::make_unique<std::decay_t<T>>(std::forward<T>(r))) {}  // NOLINT: implicit
  Reply(std::unique_ptr<Response> r) : response_(std::move(r)) {}                    // NOLINT
  Reply(Error err) : err_(std::move(err)) {}                                          // NOLINT

  Response* response() const { return response_.get(); }
  const Error& error() const { return err_; }

 private:
  std::unique_ptr<Response> response_;
  Error err_;
};

// A problem document as a response object: it answers every operation.
class ProblemResponse final : public Response {
 public:
  explicit ProblemResponse(problem::Problem p) : problem(std::move(p)) {}
  problem::Problem problem;
  Error Visit(http::ResponseWriter& w) override;
  bool Serves(std::string_view) const override { return true; }
  std::string_view TypeName() const override { return "ProblemResponse"; }
};

// The answer of an operation this server does not serve (no adapter is
// attached for it): 501 "not_implemented".
Reply NotImplemented(std::string_view operation);

// The writers the generated response types call.
Error WriteJSONBody(http::ResponseWriter& w, int status, const TypeOps& t, const void* body);
Error WriteProblemBody(http::ResponseWriter& w, int status, const problem::Problem& p);
Error WriteFileBody(http::ResponseWriter& w, std::string_view content_type, std::unique_ptr<http::ByteStream>& body,
                    int64_t content_length, std::span<const std::pair<std::string_view, const std::string*>> headers);

// ---------------------------------------------------------------------------
// Operations

struct Operation;

// Every generated request object starts with this: the operation it was
// made for (the innermost operation function accepts only its own).
struct RequestObject {
  const Operation* operation = nullptr;
};

using Place = http::ParamPlace;
// Binder types (net/http/param.h). The field is plain for path values and
// required parameters, std::optional otherwise; a list is a
// std::vector<std::string> (in std::optional when not required).
using ParamType = http::ParamType;

struct ParamSpec {
  std::string_view name;  // as on the wire
  Place place;
  ParamType type;
  bool required;
  void* (*at)(RequestObject*);  // the field in the request object
  std::string_view field;       // "Limit", "IfNoneMatch"
  std::string_view type_name;   // "int64", "WidgetKind", "list of WidgetKind"
};

enum class BodyKind : uint8_t { kNone, kJSON, kMergePatch, kMultipart, kZip };

// The access gate of an operation (x-nuv-gate).
struct Gate {
  std::string_view claim;  // "none", "administrator" or "domain:level"
  bool is_public = false;
  std::string_view capability;
  std::span<const std::string_view> resource;
  std::span<const std::string_view> narrows;
  std::string_view reason;
};

// A generated response type of an operation.
struct ResponseInfo {
  std::string_view type;  // "GetWidget200JSONResponse"
  int status;
  std::string_view kind;  // json, empty, file, not-modified, problem
};

struct Wrapper;

struct Operation {
  std::string_view id;
  std::string_view method;  // "GET"
  std::string_view path;    // "/v1/widgets/{id}"
  std::span<const ParamSpec> params;  // binding order
  BodyKind body = BodyKind::kNone;
  bool body_required = false;
  const TypeOps* body_type = nullptr;  // JSON bodies
  void* (*body_at)(RequestObject*) = nullptr;
  Gate gate;
  std::span<const std::string_view> fields;  // the request object's, in order
  std::span<const ResponseInfo> responses;
  void (*serve)(const Wrapper&, const Operation&, http::ResponseWriter&, http::Request&) = nullptr;
};

// The binder's four errors (net/http/param.h); each text is the error's message.
using RequiredParamError = http::RequiredParamError;
using RequiredHeaderError = http::RequiredHeaderError;
using InvalidParamFormatError = http::InvalidParamFormatError;
using TooManyValuesForParamError = http::TooManyValuesForParamError;

// Binds the operation's path, query and header values into the request
// object, in binding order; the first failure is returned.
Error Bind(const Operation& op, RequestObject* ro, const http::Request& req);

using ErrorHandlerFunc = std::function<void(http::ResponseWriter&, http::Request&, const Error&)>;
using MiddlewareFunc = std::function<http::Handler(http::Handler)>;
using StrictOperationFunc = std::function<Reply(const Context&, http::ResponseWriter&, http::Request&, RequestObject&)>;
using StrictMiddleware = std::function<StrictOperationFunc(StrictOperationFunc, std::string_view operation)>;

struct StrictOptions {
  ErrorHandlerFunc request_error_handler;   // the body cannot be read
  ErrorHandlerFunc response_error_handler;  // operation, middleware or writer failed
};
// The two handlers of the API: the 400 validation problem and the 500
// internal problem.
StrictOptions ProblemOptions();

// The adapter object: the server whose operations run, the strict
// middlewares (the first wraps the operation, the last runs first), the
// error handlers. Made by the generated NewStrictHandlerWithOptions.
struct StrictHandler {
  // The implementation of each part of the contract by part number (the
  // generated interface's object); none: the part's operations answer 501.
  std::vector<void*> parts;
  std::vector<StrictMiddleware> middlewares;
  StrictOptions options;
};

struct RouterOptions {
  std::string base_url;                  // put in front of every path
  router::Router* base_router = nullptr;  // absent: a new router
  // Route middlewares, run after binding: the first is the innermost.
  std::vector<MiddlewareFunc> middlewares;
  ErrorHandlerFunc error_handler;  // absent: 400 with the error's text
};

// What every route shares.
struct Wrapper {
  StrictHandler handler;
  std::vector<MiddlewareFunc> middlewares;
  ErrorHandlerFunc error_handler;
};

// Registers the routes in their order on the router ("GET " + base URL +
// path) and returns the router as the handler. A router given in the
// options should be made with router::Router::NoRouteLabel: the API labels
// a request's route only once it is bound (the route middlewares do).
http::Handler Mount(std::span<const Operation* const> routes, StrictHandler handler, RouterOptions options);

using OperationCall = Reply (*)(const StrictHandler& h, const Context& ctx, RequestObject& ro);
// Binds, runs the route middlewares and the adapter for one request.
void ServeRequest(const Wrapper& w, const Operation& op, RequestObject& ro, OperationCall call,
                  http::ResponseWriter& rw, http::Request& req);

// The one adapter template: a route's handler for the operation whose
// request object is R and whose method on the server S of part number Part
// is M.
template <class S, size_t Part, class R, Reply (S::*M)(const Context&, R&)>
void Serve(const Wrapper& w, const Operation& op, http::ResponseWriter& rw, http::Request& req) {
  R ro;
  ServeRequest(
      w, op, ro,
      [](const StrictHandler& h, const Context& ctx, RequestObject& r) -> Reply {
        S* s = Part < h.parts.size() ? static_cast<S*>(h.parts[Part]) : nullptr;
        if (!s) return NotImplemented(r.operation->id);
        return (s->*M)(ctx, static_cast<R&>(r));
      },
      rw, req);
}

}  // namespace daze::apigen
