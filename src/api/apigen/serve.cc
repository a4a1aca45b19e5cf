// Binder, adapter, response writers and the mounting of the routes.
#include <variant>

#include "api/apigen/runtime.h"
#include "base/core/text.h"
#include "net/http/respond.h"
#include "net/router/router.h"

namespace daze::apigen {

// ---------------------------------------------------------------------------
// Binder

namespace {

// Required and path parameters live in plain T fields, the others in std::optional<T>, so the cast
// depends on both flags. The field comes as void*, so nothing checks the match: a T, or a required
// flag, that differs from the declared field writes through the wrong type.
template <class T>
void Store(const ParamSpec& p, void* field, T v) {
  if (p.required || p.place == Place::kPath) *static_cast<T*>(field) = std::move(v);
  else static_cast<std::optional<T>*>(field)->emplace(std::move(v));
}

// Stores a bound value in the parameter's field; an absent one leaves it.
void StoreValue(const ParamSpec& p, http::ParamValue v, void* field) {
  if (std::holds_alternative<std::monostate>(v)) return;
  switch (p.type) {
    case ParamType::kText: Store(p, field, std::get<std::string>(std::move(v))); break;
    // Both integer widths arrive in the variant as int64_t, so std::get names int64_t here too and
    // the value is narrowed afterwards.
    case ParamType::kInt32: Store(p, field, static_cast<int32_t>(std::get<int64_t>(v))); break;
    case ParamType::kInt64: Store(p, field, std::get<int64_t>(v)); break;
    case ParamType::kBool: Store(p, field, std::get<bool>(v)); break;
    case ParamType::kUuid: Store(p, field, std::get<ids::Uuid>(v)); break;
    case ParamType::kList: Store(p, field, std::get<std::vector<std::string>>(std::move(v))); break;
  }
}

}  // namespace

// Fills the request object in the order of op.params and stops at the first error. Fields stored
// before that error keep their values, so the object must not be used after a failure.
Error Bind(const Operation& op, RequestObject* ro, const http::Request& req) {
  http::Query query;
  bool query_read = false;
  std::vector<std::string_view> values;
  for (const ParamSpec& p : op.params) {
    switch (p.place) {
      case Place::kPath: {
        // The router decoded the segment once; it is not decoded again.
        std::string_view v = req.PathValue(p.name);
        // A path parameter hands over exactly one value, even an empty one, whereas a query or
        // header parameter may yield none or several.
        values.assign(1, v);
        break;
      }
      case Place::kQuery:
        // The query string is parsed at the first query parameter and reused for later ones; an
        // operation without any does not parse it.
        if (!query_read) {
          query = http::ParamQuery(req.raw_query);
          query_read = true;
        }
        values = query.Values(p.name);
        break;
      case Place::kHeader:
        values = req.headers.Values(p.name);
        break;
    }
    Result<http::ParamValue> v = http::BindParam({p.name, p.place, p.type, p.required}, values);
    if (!v) return v.error();
    StoreValue(p, std::move(*v), p.at(ro));
  }
  return {};
}

// ---------------------------------------------------------------------------
// Responses

Error ProblemResponse::Visit(http::ResponseWriter& w) { return problem::WriteProblem(w, problem); }

// The problem travels as a response, not as an error, so Adapt does not take its branch for failed
// calls.
Reply NotImplemented(std::string_view operation) {
  return ProblemResponse(problem::Of(problem::kNotImplemented, fmt::format("this server does not serve {}", operation)));
}

Error WriteProblemBody(http::ResponseWriter& w, int status, const problem::Problem& p) {
  w.header().Set("Content-Type", "application/problem+json");
  w.WriteHeader(status);
  return w.Write(problem::Encode(p));
}

// Moves the stream out of the caller's pointer, which is null afterwards, so a body can be sent
// once. A null body is replaced by an empty stream. The string pointers in headers are
// dereferenced unchecked and must not be null.
Error WriteFileBody(http::ResponseWriter& w, std::string_view content_type, std::unique_ptr<http::ByteStream>& body,
                    int64_t content_length, std::span<const std::pair<std::string_view, const std::string*>> headers) {
  http::FileResponse f;
  f.content_type = std::string(content_type);
  f.body = std::move(body);
  if (!f.body) f.body = std::make_unique<http::StringStream>("");
  f.content_length = content_length;
  for (const auto& [name, value] : headers) f.headers.emplace_back(std::string(name), *value);
  return http::WriteFile(w, f);
}

// ---------------------------------------------------------------------------
// Adapter

namespace {

// Decodes the body into ro, runs the strict middlewares and the handler, then writes the reply.
// Body failures go to request_error_handler and end the call before the handler runs; later ones
// go to response_error_handler.
void Adapt(const Wrapper& w, const Operation& op, RequestObject& ro, OperationCall call, http::ResponseWriter& rw,
           http::Request& req) {
  const StrictOptions& opts = w.handler.options;
  switch (op.body) {
    case BodyKind::kNone:
      break;
    case BodyKind::kJSON:
    case BodyKind::kMergePatch: {
      // A body the transport kept in a file is read whole; its size was
      // bounded when it was received. An operation whose body is optional
      // reads no body at all (however the request said so) as the empty
      // object.
      Result<std::string> spilled = std::string();
      // The result starts as a successful empty string, so a body held in memory passes the check
      // below. Only a failed file read turns it into an error, which is then reported in place of
      // a decoding error.
      if (req.body.in_file()) spilled = req.body.ReadAll(req.body.size());
      std::string_view text = req.body.in_file() && spilled ? std::string_view(*spilled) : req.body.memory();
      if (!op.body_required && req.body.empty()) text = "{}";
      Error err = spilled ? Decode(*op.body_type, text, op.body_at(&ro)) : spilled.error();
      if (err) {
        opts.request_error_handler(rw, req, Wrap(err, "can't decode JSON body"));
        return;
      }
      break;
    }
    case BodyKind::kMultipart: {
      // Only a failure to open the reader is reported here. The reader itself moves into the
      // request object, and the handler takes the parts from it.
      Result<http::MultipartReader> mr = http::OpenMultipart(req, req.body.Open());
      if (!mr) {
        opts.request_error_handler(rw, req, Wrap(mr.error(), "can't decode multipart body"));
        return;
      }
      *static_cast<http::MultipartReader*>(op.body_at(&ro)) = std::move(*mr);
      break;
    }
    // The stream is handed over as it is: no decoding happens here and no request error can arise.
    case BodyKind::kZip:
      *static_cast<std::unique_ptr<http::ByteStream>*>(op.body_at(&ro)) = req.body.Open();
      break;
  }
  const StrictHandler& h = w.handler;
  Reply reply = [&]() -> Reply {
    if (h.middlewares.empty()) return call(h, req.ctx, ro);
    // A middleware may pass on a different request object from the one it got. The operation
    // pointer set by ServeRequest is compared before call receives the object, so one built for
    // another operation ends as an error.
    StrictOperationFunc f = [&h, call, &op](const Context& ctx, http::ResponseWriter&, http::Request&,
                                            RequestObject& r) -> Reply {
      if (r.operation != &op) return Errorf("{}: request object of another operation", op.id);
      return call(h, ctx, r);
    };
    // Each middleware wraps the result so far, so the last in the list is outermost and runs
    // first: [a, b] gives b(a(handler)).
    for (const StrictMiddleware& m : w.handler.middlewares) f = m(std::move(f), op.id);
    return f(req.ctx, rw, req, ro);
  }();
  // The order matters: an error first, then a missing response, then one of a type this operation
  // does not serve. Visit comes last, so in the earlier cases this function has written nothing
  // when the error handler gets rw.
  if (reply.error()) {
    opts.response_error_handler(rw, req, reply.error());
  } else if (!reply.response()) {
    opts.response_error_handler(rw, req, Errorf("{} returned no response", op.id));
  } else if (!reply.response()->Serves(op.id)) {
    opts.response_error_handler(rw, req, Errorf("unexpected response type: {}", reply.response()->TypeName()));
  } else if (Error err = reply.response()->Visit(rw)) {
    opts.response_error_handler(rw, req, err);
  }
}

}  // namespace

// Parameters are bound before the wrapper's middlewares run, so a request that fails binding
// reaches error_handler without passing through them. The body is decoded inside them: a
// middleware that does not call the next handler also prevents decoding.
void ServeRequest(const Wrapper& w, const Operation& op, RequestObject& ro, OperationCall call,
                  http::ResponseWriter& rw, http::Request& req) {
  ro.operation = &op;
  if (Error err = Bind(op, &ro, req)) {
    w.error_handler(rw, req, err);
    return;
  }
  if (w.middlewares.empty()) {
    Adapt(w, op, ro, call, rw, req);
    return;
  }
  // The handler captures one pointer to this stack frame. It is valid only until ServeRequest
  // returns, so a middleware must not keep the next handler for later.
  struct Frame {
    const Wrapper* w;
    const Operation* op;
    RequestObject* ro;
    OperationCall call;
  } frame{&w, &op, &ro, call};
  http::Handler h = [f = &frame](http::ResponseWriter& rw2, http::Request& req2) {
    Adapt(*f->w, *f->op, *f->ro, f->call, rw2, req2);
  };
  for (const MiddlewareFunc& m : w.middlewares) h = m(std::move(h));
  h(rw, req);
}

StrictOptions ProblemOptions() {
  return StrictOptions{
      .request_error_handler = [](http::ResponseWriter& w, http::Request&,
                                  const Error& err) { problem::WriteRequestValidationProblem(w, err); },
      .response_error_handler = [](http::ResponseWriter& w, http::Request&,
                                   const Error& err) { problem::WriteResponseInternalProblem(w, err); },
  };
}

// The routes share one Wrapper, kept alive by the shared_ptr in each route's lambda. The Operation
// pointers are held raw and must outlive the router.
http::Handler Mount(std::span<const Operation* const> routes, StrictHandler handler, RouterOptions options) {
  auto w = std::make_shared<Wrapper>();
  w->handler = std::move(handler);
  w->middlewares = std::move(options.middlewares);
  w->error_handler = std::move(options.error_handler);
  if (!w->error_handler) {
    w->error_handler = [](http::ResponseWriter& rw, http::Request&, const Error& err) {
      rw.header().Set("Content-Type", "text/plain; charset=utf-8");
      rw.header().Set("X-Content-Type-Options", "nosniff");
      rw.WriteHeader(400);
      (void)rw.Write(err.message() + "\n");
    };
  }
  std::shared_ptr<router::Router> owned;
  router::Router* r = options.base_router;
  if (!r) {
    owned = std::make_shared<router::Router>(router::Router::NoRouteLabel{});
    r = owned.get();
  }
  for (const Operation* op : routes) {
    // The parts are joined as given, with no slash added: "GET", "/v1" and "/items" make "GET
    // /v1/items".
    std::string pattern = fmt::format("{} {}{}", op->method, options.base_url, op->path);
    r->MustHandle(pattern, [w, op](http::ResponseWriter& rw, http::Request& req) { op->serve(*w, *op, rw, req); });
  }
  // Capturing owned keeps a router created here alive as long as the handler. For a base_router it
  // is null, and the caller must keep that router alive.
  return [r, owned](http::ResponseWriter& rw, http::Request& req) { r->Serve(rw, req); };
}

}  // namespace daze::apigen
