// Request validation against an OpenAPI 3.0 document: the schemas compiled
// once into a graph of nodes ($ref resolved inside the document, cycles
// allowed), and a validator that finds a request's operation by method and
// path and checks its parameters and body, collecting every failure.
//
//   auto v = openapi::Validator::New(doc, {.max_body = 8 << 20});
//   if (Error err = (*v)->Validate(req)) ...  // err.message(): failures joined by " | "
//
// Keywords: type, nullable (OpenAPI 3.0.3: only beside a type), allOf,
// oneOf, properties, required,
// additionalProperties, minProperties, items, minItems, maxItems, enum,
// minimum, maximum, minLength, maxLength (code points), pattern (RE2, an
// unanchored search), format, readOnly (accepted in requests), writeOnly,
// default, and the annotations description, title, example and x-*. Any
// other keyword fails the build, so a document never relies on a keyword
// that would be ignored. Formats: int32 and int64 ranges, date and
// date-time by their shape, byte as strict standard base64; others pass.
// A text fails at most once: by its format, else its length, else its
// pattern. A required form left out names the parts it requires.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/json/json.h"
#include "net/http/http.h"

namespace daze::openapi {

struct Schema;

// One failure of a value: where (a JSON pointer, "" for the value itself)
// and why.
struct Failure {
  std::string pointer;
  std::string message;
};

// Compiled schemas over one root document, which must outlive the
// compilation (not the compiled graph).
class Schemas {
 public:
  explicit Schemas(const json::Value& root);
  ~Schemas();
  Schemas(const Schemas&) = delete;
  Schemas& operator=(const Schemas&) = delete;

  // The node of a schema value inside the root document ("$ref" to
  // "#/json/pointer" resolved); an error names the place and the keyword.
  Result<const Schema*> Compile(const json::Value& schema, std::string_view where);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Checks `value` against `schema`, appending every failure below `pointer`.
// With `fill_defaults`, members of objects that are absent and whose schema
// has a default are added first; *filled tells whether any was.
void Validate(const Schema& schema, json::Value& value, std::string pointer, std::vector<Failure>* out,
              bool fill_defaults = false, bool* filled = nullptr);

// The schema's type after following allOf wrappers ("integer", ...), ""
// when it names none.
std::string_view TypeOf(const Schema& schema);
// The schema's default (following allOf wrappers), or nullptr.
const json::Value* DefaultOf(const Schema& schema);

struct Options {
  // JSON bodies are read up to this many bytes (fewer when the body limits
  // its reads).
  uint64_t max_body = uint64_t{8} << 20;
};

class Validator {
 public:
  // Compiles every operation of the document.
  static Result<std::unique_ptr<Validator>> New(const json::Value& doc, Options opts = {});
  ~Validator();

  // Validates the request and completes it: absent query and header
  // parameters with a default are added, and a JSON body lacking members
  // with defaults is re-encoded (compact, keys sorted) with them.
  // Parameters are read as the operations' binder reads them
  // (net/http/param.h); a value it would refuse is answered with its error
  // alone (the first in binding order). Otherwise the error's text is every
  // failure, joined by " | "; "no matching operation was found" when no
  // operation has the method and path.
  Error Validate(http::Request& req) const;

  // Checks an answer to `req` against the response its operation declares
  // for `status` (the code, else its class "4XX", else "default"): a body
  // only where one is declared, its media type among the declared ones, and
  // a JSON body against the schema. The error's text is every failure.
  Error ValidateResponse(const http::Request& req, int status, std::string_view content_type,
                         std::string_view body) const;

  struct Impl;

 private:
  explicit Validator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace daze::openapi
