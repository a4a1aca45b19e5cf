// The serving helpers: a request's bound parameters dumped as text, a call sent
// through the router, and a reply's written answer read back.
#include "serve_support.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>

#include "base/json/json.h"

namespace daze::apigen::test {

namespace {

// The branch is picked at compile time. bool has to be caught before the fallback, since
// std::to_string would turn true into 1; the fallback serves the two integer types.
template <class T>
std::string Text(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) return v;
  else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
  else if constexpr (std::is_same_v<T, ids::Uuid>) return v.String();
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    std::string out = "[";
    // The comma goes in front of the second and later elements, so a and b give ["a","b"], an
    // empty list gives [] and a single empty string gives [""]. Quotes inside an element are not
    // escaped.
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ",\"" : "\"") + v[i] + "\"";
    return out + "]";
  } else {
    return std::to_string(v);
  }
}

// The cast from void* is unchecked, so T must be the type that the row's ParamType stands for.
// Required and path parameters are read as a plain T, the others as an optional T.
template <class T>
std::string Field(const ParamSpec& p, void* field) {
  if (p.required || p.place == Place::kPath) return Text(*static_cast<T*>(field));
  const auto& o = *static_cast<std::optional<T>*>(field);
  return o ? Text(*o) : "-";
}

}  // namespace

std::string DumpParams(const Operation& op, RequestObject& ro) {
  std::string out;
  for (const ParamSpec& p : op.params) {
    void* f = p.at(&ro);
    std::string v;
    switch (p.type) {
      case ParamType::kText: v = Field<std::string>(p, f); break;
      case ParamType::kInt32: v = Field<int32_t>(p, f); break;
      case ParamType::kInt64: v = Field<int64_t>(p, f); break;
      case ParamType::kBool: v = Field<bool>(p, f); break;
      case ParamType::kUuid: v = Field<ids::Uuid>(p, f); break;
      case ParamType::kList: v = Field<std::vector<std::string>>(p, f); break;
    }
    if (!out.empty()) out += " ";
    out += std::string(p.name) + "=" + v;
  }
  return out;
}

http::Response Send(const http::Handler& h, const Call& c) {
  Result<http::Request> req = http::Request::Make(c.method, c.target);
  EXPECT_TRUE(req) << c.target;
  if (!req) return {};
  for (const auto& [k, v] : c.headers) req->headers.Add(k, v);
  if (c.body_in_file) {
    const int fd = memfd_create("body", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The write leaves the descriptor's offset at the end of the data; FromFile gets the length
    // beside it.
    EXPECT_EQ(write(fd, c.body.data(), c.body.size()), static_cast<ssize_t>(c.body.size()));
    req->body = http::Body::FromFile(fd, c.body.size());
  } else {
    req->body = c.body;
  }
  http::Recorder rec;
  h(rec, *req);
  return rec.response();
}

http::Response Written(Reply& reply) {
  EXPECT_NE(reply.response(), nullptr);
  // EXPECT_NE doesn't end the function, so a null response has to return here before it is used.
  if (reply.response() == nullptr) return {};
  http::Recorder rec;
  EXPECT_FALSE(reply.response()->Visit(rec));
  return rec.response();
}

http::Response ExpectWritten(Reply& reply, int status, const std::string& content_type, const std::string& body,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  const http::Response r = Written(reply);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.headers.Get("Content-Type"), content_type);
  EXPECT_EQ(r.body, body);
  for (const auto& [k, v] : headers) {
    // Has is asked apart from Get, so an expected empty value, such as the ETag of the 304 answer,
    // also demands that the header was written.
    EXPECT_TRUE(r.headers.Has(k)) << k;
    EXPECT_EQ(r.headers.Get(k), v) << k;
  }
  return r;
}

std::string Detail(const http::Response& r) {
  Result<json::Value> v = json::Parse(r.body);
  if (!v || !v->Contains("detail")) return r.body;
  // A detail that isn't a string comes back as empty text, not as the body.
  return std::string(v->Get("detail").string_or(""));
}

}  // namespace daze::apigen::test
