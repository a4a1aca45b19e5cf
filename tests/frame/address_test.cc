// SuggestAddresses through the whole API chain, with and without a dataset.
#include "api/apigen/parts/address.h"
#include "assembly/assembly.h"
#include "base/json/json.h"
#include "base/logging/logging.h"
#include "fixture.h"
#include "frame/chain.h"
#include "testlib/addressfixture.h"
#include "testlib/answercheck.h"

namespace daze::frame::test {
namespace {

// What the tests compare of a response. The body stays an empty value when it was no JSON.
struct Answer_ {
  int status = 0;
  std::string cacheControl;
  json::Value body;
};

Answer_ Read(const http::Recorder& rec) {
  http::Response r = rec.response();
  auto doc = json::Parse(r.body);
  EXPECT_TRUE(doc.ok()) << r.body;
  // A body that does not parse is recorded as a failure but still gives an Answer_, so the
  // caller's checks on status and header run too.
  return {r.status, std::string(r.headers.Get("Cache-Control")), doc ? std::move(*doc) : json::Value()};
}

// Through the whole API chain.
Answer_ Get(Server& s, std::string_view target) {
  // The target goes in as it would in a request line, so callers must percent-encode it.
  auto req = http::Request::Make("GET", target);
  EXPECT_TRUE(req.ok()) << target;
  // The principal is put straight into the context, so the request needs no credentials.
  req->ctx = auth::ContextWithPrincipal(Context::Background(), auth::SyntheticAdminPrincipal());
  http::Recorder rec;
  HandlerForServer(s)(rec, *req);
  // Each answer fetched this way is also checked against its request; a text that is not empty
  // describes the mismatch and fails the test without ending it.
  if (std::string m = answercheck::Mismatch(*req, rec.response()); !m.empty()) ADD_FAILURE() << m;
  return Read(rec);
}

// The operation itself: the chain's binder refuses an empty required
// parameter before any operation runs.
Answer_ Call(Server& s, std::string q) {
  apigen::SuggestAddressesRequestObject ro;
  ro.Params.Q = std::move(q);
  apigen::Reply reply = s.Operations.Address->SuggestAddresses(Context::Background(), ro);
  http::Recorder rec;
  // Without a response the failure is recorded and Read runs on the unused recorder, so the caller
  // still gets an Answer_.
  if (reply.response() == nullptr) {
    ADD_FAILURE() << "no response";
  } else {
    EXPECT_FALSE(reply.response()->Visit(rec));
  }
  return Read(rec);
}

std::string Text(const json::Value& v, std::string_view key) { return std::string(v.Get(key).string_or("<absent>")); }

class AddressOperation : public HandlersTest {
 protected:
  // Only the dataset path differs from the default configuration, so servers built here differ in
  // nothing but their dataset.
  std::unique_ptr<Server> WithDataset(const std::string& path) {
    auto cfg = conf::Defaults<processconfig::Config>();
    cfg.storage.address_db = path;
    return assembly::NewWithOptions(pool(), "off", blob::Store("blobs"), cfg);
  }
  // As a member of the fixture, the directory outlives the servers, which are locals of the test
  // bodies.
  addresstest::TempDir dir_;
};

TEST_F(AddressOperation, SuggestsAndEchoesTheParse) {
  auto s = WithDataset(dir_.Write("address.idx", addresstest::FixtureIndex()));
  ASSERT_NE(s->addressDataset(), nullptr);
  // The query decodes to "Hauptstraße 12, 1010 Wien". It names no country, so the parse must give
  // an empty one.
  Answer_ a = Get(*s, "/v1/address/suggest?q=Hauptstra%C3%9Fe%2012%2C%201010%20Wien");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.cacheControl, "private, max-age=30");
  const json::Value& parsed = a.body.Get("parsed");
  EXPECT_EQ(Text(parsed, "street"), "Hauptstraße");
  EXPECT_EQ(Text(parsed, "houseNumber"), "12");
  EXPECT_EQ(Text(parsed, "postalCode"), "1010");
  EXPECT_EQ(Text(parsed, "city"), "Wien");
  EXPECT_EQ(Text(parsed, "country"), "");
  EXPECT_TRUE(a.body.Get("datasetAvailable").as_bool().value_or(false));
  EXPECT_EQ(Text(a.body, "attribution"), "Test streets, hand-written");
  const json::Value& items = a.body.Get("items");
  ASSERT_TRUE(items.is_array());
  ASSERT_FALSE((*items.as_array()).empty());
  for (const json::Value& it : (*items.as_array())) {
    for (const char* key : {"kind", "label", "detail", "streetLine", "street", "houseNumber", "postalCode", "city",
                            "country"}) {
      EXPECT_NE(Text(it, key), "<absent>") << key;
    }
    // The number typed is carried over into street suggestions, which is how the first label
    // becomes "Hauptstraße 12".
    if (Text(it, "kind") == "street") {
      EXPECT_EQ(Text(it, "houseNumber"), "12");
    }
  }
  EXPECT_EQ(Text((*items.as_array())[0], "label"), "Hauptstraße 12");
  EXPECT_EQ(Text((*items.as_array())[0], "postalCode"), "1010");

  // A limit of 0 or below gives at most 8 items, and one of 50 is cut to 20. The country is asked
  // for in lower case and comes back as CH.
  struct Case {
    std::string query;
    size_t most;
    std::string country;  // of every item, when set
  } cases[] = {
      {"q=Wien&limit=0", 8, ""},
      {"q=Wien&limit=-4", 8, ""},
      {"q=Wien&limit=50", 20, ""},
      {"q=Hauptstra%C3%9Fe&country=ch", 1, "CH"},
  };
  for (const Case& c : cases) {
    Answer_ r = Get(*s, "/v1/address/suggest?" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    const auto& list = *r.body.Get("items").as_array();
    EXPECT_FALSE(list.empty()) << c.query;
    // An upper bound, so a fixture with fewer matches than the limit passes as well.
    EXPECT_LE(list.size(), c.most) << c.query;
    for (const json::Value& it : list) {
      if (!c.country.empty()) {
        EXPECT_EQ(Text(it, "country"), c.country) << c.query;
      }
    }
  }
}

TEST_F(AddressOperation, WithoutDatasetOrTextAnswersEmpty) {
  std::string logged;
  // The writer holds a reference to logged, so it is taken out again as soon as the server is
  // built; lines from later requests stay out of the text.
  logging::SetWriter([&logged](std::string_view line) { logged.append(line); });
  auto refused = WithDataset(dir_.Write("broken.idx", std::string(200, 'x')));
  logging::SetWriter(nullptr);
  EXPECT_EQ(refused->addressDataset(), nullptr);
  EXPECT_NE(logged.find("level=WARN msg=\"address suggestions disabled\""), std::string::npos) << logged;
  EXPECT_NE(logged.find("not an address index"), std::string::npos) << logged;

  // A path where no file exists is no fault: the server starts without a dataset and logs nothing,
  // unlike with the broken file above.
  logged.clear();
  logging::SetWriter([&logged](std::string_view line) { logged.append(line); });
  auto none = WithDataset((dir_.path() / "missing").string());
  logging::SetWriter(nullptr);
  EXPECT_EQ(logged, "");

  auto withData = WithDataset(dir_.Write("address.idx", addresstest::FixtureIndex()));
  // Each case brings its own call, because the cases use different servers and the empty text has
  // to go through Call.
  struct Case {
    std::string name;
    std::function<Answer_()> ask;
    bool available;
    std::string street;
  } cases[] = {
      {"a refused file", [&] { return Get(*refused, "/v1/address/suggest?q=Hauptstra%C3%9Fe%205"); }, false,
       "Hauptstraße"},
      {"nothing configured", [&] { return Get(*none, "/v1/address/suggest?q=Wien"); }, false, "Wien"},
      {"an empty text", [&] { return Call(*withData, ""); }, true, ""},
  };
  for (const Case& c : cases) {
    Answer_ a = c.ask();
    ASSERT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(a.cacheControl, "private, max-age=30") << c.name;
    ASSERT_TRUE(a.body.Get("items").is_array()) << c.name;
    EXPECT_TRUE(a.body.Get("items").as_array()->empty()) << c.name;
    // The fallback is the opposite of what is expected, so a missing field fails in either case.
    EXPECT_EQ(a.body.Get("datasetAvailable").as_bool().value_or(!c.available), c.available) << c.name;
    EXPECT_EQ(Text(a.body, "attribution"), c.available ? "Test streets, hand-written" : "") << c.name;
    // The text is parsed even without a dataset. A lone "Wien" is taken as the street, and the
    // city stays empty.
    EXPECT_EQ(Text(a.body.Get("parsed"), "street"), c.street) << c.name;
    EXPECT_EQ(Text(a.body.Get("parsed"), "city"), "") << c.name;
  }
  // A missing q and an empty one get the same answer, and the lack of a dataset does not change
  // it.
  EXPECT_EQ(Get(*none, "/v1/address/suggest").status, 400);
  EXPECT_EQ(Get(*none, "/v1/address/suggest?q=").status, 400);
}

}  // namespace
}  // namespace daze::frame::test
