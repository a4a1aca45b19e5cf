// Tests of the HTTP types: headers, bodies in memory and in files, request targets,
// the recorder, JSON, empty and not-modified answers, file responses and their streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "net/http/http.h"
#include "net/http/respond.h"

namespace daze::http {
namespace {

TEST(Http, HeadersAreCaseInsensitiveAndOrdered) {
  Headers h;
  h.Add("Vary", "Origin");
  h.Set("Content-Type", "text/plain");
  h.Add("vary", "Accept");
  EXPECT_EQ(h.Get("VARY"), "Origin");
  EXPECT_EQ(h.Values("Vary"), (std::vector<std::string_view>{"Origin", "Accept"}));
  // Set drops both earlier values and leaves one field, still in first place and under its first
  // spelling.
  h.Set("VARY", "X");
  EXPECT_EQ(h.Values("vary"), (std::vector<std::string_view>{"X"}));
  EXPECT_EQ(h.fields()[0].first, "Vary");  // first spelling kept
  h.Del("content-type");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_EQ(h.Get("missing"), "");
}

TEST(Http, BodiesInMemoryAndInFiles) {
  Body mem("abc");
  EXPECT_FALSE(mem.in_file());
  EXPECT_EQ(mem.size(), 3u);
  EXPECT_EQ(*mem.ReadAll(3), "abc");
  // The argument of ReadAll is an inclusive limit: three bytes pass with 3 and fail with 2, with
  // no shortened result.
  EXPECT_TRUE(Is(mem.ReadAll(2).error(), ErrBodyTooLarge));

  std::FILE* tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  std::fputs("hello world", tmp);
  // The text must leave the stdio buffer before the body reads through the descriptor.
  std::fflush(tmp);
  // The body gets its own duplicate descriptor, so the fclose below does not take the file away
  // from it.
  Body file = Body::FromFile(::dup(fileno(tmp)), 11);
  std::fclose(tmp);
  EXPECT_TRUE(file.in_file());
  EXPECT_EQ(file.memory(), "");
  // Comparing a body in a file with equal text is still false; the contents have to be read to be
  // compared.
  EXPECT_FALSE(file == "hello world");
  EXPECT_TRUE(Is(file.ReadAll(10).error(), ErrBodyTooLarge));
  // Streams read independently from the start; copies share the file.
  auto a = file.Open();
  char buf[5];
  ASSERT_EQ(*a->Read(buf, sizeof buf), 5u);
  EXPECT_EQ(std::string_view(buf, 5), "hello");
  Body copy = file;
  // Dropping the original must hurt neither the copy nor the stream that was opened from it.
  file = Body();
  EXPECT_EQ(*copy.ReadAll(11), "hello world");
  std::string rest;
  while (true) {
    auto n = a->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    rest.append(buf, *n);
  }
  // The stream had stopped after five bytes, and reading the whole copy in between did not move
  // its position.
  EXPECT_EQ(rest, " world");
}

TEST(Http, RequestTargets) {
  // The path is split at slashes before it is unescaped, so "a%2Fb" stays one segment, "a/b",
  // while raw_path keeps the escapes. A trailing slash gives an empty last segment. The host is
  // set only by the absolute form.
  struct Case {
    const char* target;
    std::vector<std::string> segments;
    const char* raw_path;
    const char* raw_query;
    const char* host = "";
  } cases[] = {
      {"/", {""}, "/", ""},
      {"/livez", {"livez"}, "/livez", ""},
      {"/v1/a%2Fb/c%20d?x=1", {"v1", "a/b", "c d"}, "/v1/a%2Fb/c%20d", "x=1"},
      {"/v1/projects/", {"v1", "projects", ""}, "/v1/projects/", ""},
      {"//x?", {"", "x"}, "//x", ""},
      // Absolute form: path and query from the target, the host from its
      // authority.
      {"http://h/x", {"x"}, "/x", "", "h"},
      {"HTTPS://h.example:8443/v1/a?b=1", {"v1", "a"}, "/v1/a", "b=1", "h.example:8443"},
      {"http://h", {""}, "/", "", "h"},
      {"http://h?q=1", {""}, "/", "q=1", "h"},
  };
  for (const auto& c : cases) {
    auto r = Request::Make("GET", c.target);
    ASSERT_TRUE(r.ok()) << c.target;
    EXPECT_EQ(r->segments, c.segments) << c.target;
    EXPECT_EQ(r->raw_path, c.raw_path);
    EXPECT_EQ(r->raw_query, c.raw_query);
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->target, c.target);
  }
  // Refused are targets without a leading slash, broken percent escapes, fragments, an absent
  // host, user info in the authority and schemes other than http and https.
  for (const char* bad : {"", "x", "*", "/a%zz", "/a%2", "/a#frag", "http://", "http:///x", "http://u@h/x",
                          "ftp://h/x"}) {
    auto r = Request::Make("GET", bad);
    EXPECT_FALSE(r.ok()) << bad;
    if (!r.ok()) {
      EXPECT_TRUE(Is(r.error(), ErrBadTarget));
    }
  }
  // A broken escape in the query is kept as written, unlike one in the path, which fails the
  // request. A name without "=" still counts as present, and "=v" is stored under the empty name.
  auto q = Request::Make("GET", "/s?a=1&b=x+y%21&a=2&flag&&c=%zz&=v");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->query.Get("a"), "1");
  EXPECT_EQ(q->query.Values("a").size(), 2u);
  EXPECT_EQ(q->query.Get("b"), "x y!");
  EXPECT_TRUE(q->query.Has("flag"));
  EXPECT_EQ(q->query.Get("c"), "%zz");
  EXPECT_EQ(q->query.Get(""), "v");
  // A space becomes %20 in a path and + in a query; ü is escaped as its two UTF-8 bytes.
  EXPECT_EQ(PathEscape("a/b c~ü"), "a%2Fb%20c~%C3%BC");
  EXPECT_EQ(QueryEscape("a b&c=d"), "a+b%26c%3Dd");
  EXPECT_EQ(*QueryUnescape(QueryEscape("x y&ü")), "x y&ü");
}

TEST(Http, RecorderKeepsHeadersAsSentWithTheStatus) {
  Recorder rec;
  rec.header().Set("A", "1");
  // The first Write sends status 200 by itself and fixes the headers, so the two later changes
  // have no effect.
  ASSERT_FALSE(rec.Write("x"));
  rec.header().Set("B", "2");  // too late
  rec.WriteHeader(500);        // too late
  EXPECT_EQ(rec.response().status, 200);
  EXPECT_FALSE(rec.response().headers.Has("B"));
  EXPECT_EQ(rec.response().body, "x");
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(429), "Too Many Requests");
  EXPECT_EQ(StatusText(299), "");
}

// Records the order of the calls a response writer makes.
class OrderWriter : public ResponseWriter {
 public:
  // Each call is recorded, so tests look at the public member h directly when they must not add to
  // calls.
  Headers& header() override {
    calls.push_back("header");
    return h;
  }
  void WriteHeader(int s) override {
    calls.push_back("status " + std::to_string(s));
    status = s;
  }
  Error Write(std::string_view d) override {
    calls.push_back("write");
    // The data is kept even when the write then fails, so a test can see what was attempted.
    body.append(d);
    if (fail_writes) return Error::New("broken pipe");
    return {};
  }
  Headers h;
  int status = 0;
  std::string body;
  bool fail_writes = false;
  std::vector<std::string> calls;
};

TEST(Http, JsonResponses) {
  OrderWriter w;
  w.h.Set("Cache-Control", "max-age=60");
  w.h.Set("Content-Type", "text/html");
  // The content type set earlier is replaced but the cache header stays. The body goes out in a
  // single write, with "<" escaped and a newline at the end.
  ASSERT_FALSE(WriteJSONWith(w, 201, [](json::Writer& j) {
    j.BeginObject().Field("name", "a<b").Field("n", 1).EndObject();
  }));
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.body, "{\"name\":\"a\\u003cb\",\"n\":1}\n");
  EXPECT_EQ(w.h.Get("Cache-Control"), "max-age=60");
  EXPECT_EQ(w.h.Get("Content-Type"), "application/json");
  EXPECT_EQ(w.calls, (std::vector<std::string>{"header", "status 201", "write"}));

  OrderWriter nan;
  // NaN has no JSON form: the caller gets the error, and the status is set but no part of the
  // array is written.
  Error err = WriteJSONWith(nan, 200, [](json::Writer& j) { j.BeginArray().Double(std::nan("")).EndArray(); });
  EXPECT_TRUE(Is(err, json::ErrUnsupportedValue));
  EXPECT_EQ(nan.status, 200);
  EXPECT_EQ(nan.body, "");

  OrderWriter free;
  // Members are sorted by name at each level, by byte value, so "Y" comes before "z"; the order in
  // the source text is lost.
  ASSERT_FALSE(WriteJSONValue(free, 200, *json::Parse(R"({"b":{"z":1,"Y":2},"a":[{"d":1,"c":2}]})")));
  EXPECT_EQ(free.body, "{\"a\":[{\"c\":2,\"d\":1}],\"b\":{\"Y\":2,\"z\":1}}\n");

  // An answer built while another is being built keeps to its own text;
  // the one after a failed build starts empty.
  OrderWriter outer, inner;
  ASSERT_FALSE(WriteJSONWith(outer, 200, [&](json::Writer& j) {
    j.BeginArray().Int(1);
    ASSERT_FALSE(WriteJSONWith(inner, 200, [](json::Writer& k) { k.BeginArray().Int(2).EndArray(); }));
    j.Int(3).EndArray();
  }));
  EXPECT_EQ(outer.body, "[1,3]\n");
  EXPECT_EQ(inner.body, "[2]\n");

  OrderWriter broken;
  broken.fail_writes = true;
  // The writer's own error comes back to the caller unchanged.
  EXPECT_EQ(WriteJSON(broken, 200, "[]").message(), "broken pipe");
  EXPECT_EQ(broken.body, "[]\n");
}

TEST(Http, EmptyAndNotModified) {
  OrderWriter e;
  WriteEmpty(e);
  EXPECT_EQ(e.status, 204);
  // An empty answer sets no headers at all, not even a content type.
  EXPECT_TRUE(e.h.empty());
  EXPECT_EQ(e.body, "");
  OrderWriter nm;
  WriteNotModified(nm, "", "\"abc\"");
  EXPECT_EQ(nm.status, 304);
  EXPECT_EQ(nm.h.Get("ETag"), "\"abc\"");
  EXPECT_TRUE(nm.h.Has("Cache-Control"));
  EXPECT_FALSE(nm.h.Has("Content-Type"));
  EXPECT_EQ(nm.body, "");
  // The status is the last call, so the headers were set before it and no body write followed.
  EXPECT_EQ(nm.calls.back(), "status 304");
}

// Hands out its data in pieces of at most n bytes, then ends or fails. The closed flag belongs to
// the test and must outlive the stream.
class TrackedStream : public ByteStream {
 public:
  TrackedStream(std::string data, bool fail, bool* closed) : data_(std::move(data)), fail_(fail), closed_(closed) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= data_.size()) {
      // The failure comes only after all the data has been read, so it strikes when part of the
      // response is already out.
      if (fail_) return Error::New("disk read failed");
      return size_t{0};
    }
    size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  void Close() override { *closed_ = true; }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool fail_;
  bool* closed_;
};

TEST(Http, FileResponses) {
  std::string big(200 * 1024, 'z');
  bool closed = false;
  FileResponse f{.content_type = "application/pdf",
                 .body = std::make_unique<TrackedStream>(big, false, &closed),
                 .headers = {{"Content-Disposition", "attachment; filename=\"a.pdf\""}, {"ETag", ""}},
                 .content_length = 2048};
  OrderWriter w;
  ASSERT_FALSE(WriteFile(w, f));
  EXPECT_TRUE(closed);
  EXPECT_EQ(w.body, big);
  EXPECT_EQ(w.h.Get("Content-Type"), "application/pdf");
  // The header repeats the given content_length, 2048, and is not computed from the 204800 bytes
  // of the body.
  EXPECT_EQ(w.h.Get("Content-Length"), "2048");
  // A header with an empty value is set all the same.
  EXPECT_TRUE(w.h.Has("ETag"));
  EXPECT_EQ(w.h.Get("Content-Disposition"), "attachment; filename=\"a.pdf\"");
  auto first_status = std::find(w.calls.begin(), w.calls.end(), "status 200");
  // No header access may follow the status, since changes made after it would come too late.
  EXPECT_EQ(std::count(first_status, w.calls.end(), "header"), 0);

  bool closed2 = false;
  FileResponse g{.content_type = "application/zip", .body = std::make_unique<TrackedStream>("abc", true, &closed2)};
  OrderWriter w2;
  // The read error is returned, the stream is closed even so, and the three bytes already written
  // stay.
  EXPECT_EQ(WriteFile(w2, g).message(), "disk read failed");
  EXPECT_TRUE(closed2);
  EXPECT_EQ(w2.body, "abc");
  EXPECT_FALSE(w2.h.Has("Content-Length"));

  FileResponse s{.content_type = "text/plain", .body = std::make_unique<StringStream>("hello")};
  Recorder rec;
  ASSERT_FALSE(WriteFile(rec, s));
  EXPECT_EQ(rec.response().body, "hello");
}

}  // namespace
}  // namespace daze::http
