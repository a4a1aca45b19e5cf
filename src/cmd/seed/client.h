// The seeder's JSON client of the daze API: every call names the status it
// expects, and any other status fails with the call and the server's answer.
// One client serves a whole run and all its parallel workers; connections are
// kept for reuse (up to 16), and every request has a time limit covering the
// whole exchange.
//
//   ApiClient c("http://127.0.0.1:8080");
//   ListResponse<Company> page;
//   if (Error err = c.Get(ctx, "/v1/companies?limit=1&offset=0", &page)) ...
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "net/httpclient/httpclient.h"

namespace daze::seed {

// Decoding an answer into a record: the record's type has
//   static constexpr std::string_view kTypeName;   // names it in messages
//   Error Read(const json::Value& v);               // fills it from the value
// Read leaves the record as it was when it fails.
template <class T>
concept Readable = requires(T t, const json::Value& v) {
  { T::kTypeName } -> std::convertible_to<std::string_view>;
  { t.Read(v) } -> std::same_as<Error>;
};

// A whole answer held as a JSON value.
struct RawJSON {
  static constexpr std::string_view kTypeName = "json::Value";
  json::Value value;
  Error Read(const json::Value& v) {
    value = v;
    return {};
  }
};

// Decodes a non-empty body into the target; an empty body leaves it alone.
// Failure: "decode <type>: <reason>\nbody: <body>".
Error DecodeInto(std::string_view body, std::string_view type_name, const std::function<Error(const json::Value&)>& read);
template <Readable T>
Error Decode(std::string_view body, T* target) {
  return DecodeInto(body, T::kTypeName, [target](const json::Value& v) { return target->Read(v); });
}

// Query values; several values of one key are all sent.
using QueryValues = std::vector<std::pair<std::string, std::string>>;

// The path with the values appended in URL query encoding (keys in ascending
// order, each key's values in their order) after "?", or after "&" when the
// path holds a "?" already; the path unchanged without values.
std::string Query(std::string path, QueryValues values);

struct ClientOptions {
  // The whole exchange: connecting, sending, waiting and reading the answer.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Connections kept open for reuse.
  int max_idle = 16;
  // The largest answer read; a longer one fails the call.
  size_t max_body = size_t{256} << 20;
};

class ApiClient {
 public:
  // Every trailing "/" of the base URL is dropped.
  explicit ApiClient(std::string base_url, ClientOptions opts = {});

  const std::string& base_url() const { return base_url_; }
  // Connections opened so far.
  int64_t ConnectionsOpened() const { return pool_->Opened(); }

  struct Answer {
    int status = 0;
    std::string body;
  };

  // One exchange without a status check. A body (when given) goes as JSON.
  Result<Answer> Send(const Context& ctx, std::string_view method, std::string_view path, const json::Value* body,
                      const httpclient::Pairs& headers = {}) const;
  // Send, then the status check: the body when the status is `want`.
  Result<std::string> Do(const Context& ctx, std::string_view method, std::string_view path,
                         const json::Value* body, int want) const;

  // GET expecting 200, decoded into the target.
  template <Readable T>
  Error Get(const Context& ctx, std::string_view path, T* target) const {
    return Call(ctx, "GET", path, nullptr, 200, target);
  }
  // PUT, PATCH, POST with a JSON body; the answer decoded when a target is given.
  template <Readable T = RawJSON>
  Error Put(const Context& ctx, std::string_view path, const json::Value& body, int want, T* target = nullptr) const {
    return Call(ctx, "PUT", path, &body, want, target);
  }
  template <Readable T = RawJSON>
  Error Patch(const Context& ctx, std::string_view path, const json::Value& body, int want,
              T* target = nullptr) const {
    return Call(ctx, "PATCH", path, &body, want, target);
  }
  template <Readable T = RawJSON>
  Error Post(const Context& ctx, std::string_view path, const json::Value& body, int want, T* target = nullptr) const {
    return Call(ctx, "POST", path, &body, want, target);
  }

  // POST with the claims view in "X-Nuv-Claims-View"; the answer is not read.
  Error PostAs(const Context& ctx, std::string_view claims_view, std::string_view path, const json::Value& body,
               int want) const;
  // A plain GET: status and body whatever the status; failures unwrapped.
  Result<Answer> DoAny(const Context& ctx, std::string_view path) const;
  // PUT of a multipart form with one file part "file".
  Error PutImage(const Context& ctx, std::string_view path, std::string_view file_name, int want,
                 std::string_view bytes) const;

 private:
  template <class T>
  Error Call(const Context& ctx, std::string_view method, std::string_view path, const json::Value* body, int want,
             T* target) const {
    Result<std::string> got = Do(ctx, method, path, body, want);
    if (!got.ok()) return got.error();
    if (target == nullptr) return {};
    return Decode(*got, target);
  }
  Result<httpclient::Response> Exchange(const Context& ctx, std::string_view method, std::string_view path,
                                        std::string body, httpclient::Pairs headers) const;

  std::string base_url_;
  size_t max_body_;
  std::shared_ptr<httpclient::ConnectionPool> pool_;
  httpclient::Client http_;
};

}  // namespace daze::seed
