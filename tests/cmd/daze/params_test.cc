// Query, header and path parameters through the real executable: the
// request validator and the binder read every value alike, and a refused
// value is answered in the binder's words.
#include <signal.h>

#include "base/json/json.h"
#include "daemon.h"
#include "testlib/addressfixture.h"

namespace daze {
namespace {

// Runs the daemon's real executable once and sends it a table of requests whose query, header and
// path values are well-formed, borderline or malformed. ParamCall turns each raw HTTP answer into
// a ParamAnswer, and the loop compares its status and, for a refusal, its code and exact wording.
// After the table, the same daemon is asked for one run under several UUID spellings, and for two
// address suggestions whose results show that the decoded values took effect. The address index
// and the projects capability have to be in place before the table runs.
struct ParamAnswer {
  int status = 0;
  std::string detail;  // of a problem document
  json::Value json;
};

// Sends one request and cuts the raw answer at the first blank line. The status is taken by
// position: in "HTTP/1.1 400 Bad Request" the three characters from index 9 are "400". An answer
// that is too short or has no end of headers leaves status 0, so callers can tell no answer from a
// refusal. A body that isn't JSON leaves json and detail empty without failing the call.
ParamAnswer ParamCall(int port, const std::string& method, const std::string& path, const std::string& headers = "",
            const std::string& body = "") {
  std::string raw = Send(port, method, path, headers, body);
  ParamAnswer a;
  const size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return a;
  a.status = std::stoi(raw.substr(9, 3));
  if (auto v = json::Parse(raw.substr(end + 4)); v.ok()) a.json = std::move(*v);
  a.detail = std::string(a.json.Get("detail").string_or(""));
  return a;
}

TEST_F(DaemonTest, ParameterValuesAreReadAsTheBinderReadsThem) {
  // Declared before the daemon and so destroyed after it: the index folder stays in place for as
  // long as the daemon runs.
  addresstest::TempDir dir;
  dir.Write("address.idx", addresstest::FixtureIndex());
  Daemon d(Config("[storage]\naddress_db = " + dir.path().string() + "\n"), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  // The capability is switched on first because the table expects 200 from /v1/projects, not just
  // particular refusals.
  ASSERT_EQ(ParamCall(port_, "PUT", "/v1/org/config", "Content-Type: application/json\r\n",
                 R"({"capabilities":{"projects":true}})")
                .status,
            200);

  // Already carries the required q and a trailing "&", so a case appends just the parameter it is
  // about and can't fail for a missing q.
  const std::string suggest = "/v1/address/suggest?q=wien&";
  const std::string limit = "Invalid format for parameter limit: error binding string parameter: ";
  const std::string open = "Invalid format for parameter open: error binding string parameter: ";
  // A fresh id that no company was stored under. The PATCH cases expect 400 all the same, so a bad
  // header has to be refused before the company's absence matters.
  const std::string company = "/v1/companies/" + ids::New();
  const std::string patch = "Content-Type: application/merge-patch+json\r\n";
  // The test creates neither this import nor a run in it, so the readable UUID forms can't expect
  // 200; they expect anything but 400.
  const std::string run = "/v1/imports/i1/runs/";
  const std::string uuid = "0190a6c4-1b2c-7d3e-8f40-123456789abc";
  // A row's target is sent as it stands, so the escapes count: "limit=+7" arrives as " 7" and is
  // refused, while "limit=%2B7" arrives as "+7" and is read as 7. The two overflow texts mark
  // different limits: 2147483648 is one more than an int32 holds, whereas the number of twenty
  // nines doesn't fit 64 bits either. In the UUID rows, cutting the last digit gives a length
  // error at 35, and putting "g" in its place restores the length and gives a format error.
  struct Case {
    std::string method, target, headers;
    int status;         // 0: anything but 400
    std::string detail;  // of a 400
  } cases[] = {
      // Integers: an optional sign and decimal digits.
      {"GET", suggest + "limit=007", "", 200, ""},
      {"GET", suggest + "limit=%2B7", "", 200, ""},
      {"GET", suggest + "limit=-3", "", 200, ""},
      {"GET", suggest + "limit=+7", "", 400, limit + "invalid integer \" 7\""},
      {"GET", suggest + "limit=7.0", "", 400, limit + "invalid integer \"7.0\""},
      {"GET", suggest + "limit=1_000", "", 400, limit + "invalid integer \"1_000\""},
      {"GET", suggest + "limit=", "", 400, limit + "invalid integer \"\""},
      {"GET", suggest + "limit=2147483647", "", 200, ""},
      {"GET", suggest + "limit=2147483648", "", 400, limit + "value '2147483648' overflows destination of type: int32"},
      {"GET", suggest + "limit=99999999999999999999", "", 400, limit + "integer \"99999999999999999999\" out of range"},
      {"GET", "/v1/projects?limit=99999999999999999999", "", 400,
       limit + "integer \"99999999999999999999\" out of range"},
      // A value the binder reads but the contract's range refuses.
      {"GET", "/v1/projects?limit=501", "", 400,
       "parameter \"limit\" in query has an error: number must be at most 500"},
      // Booleans.
      {"GET", "/v1/projects?open=T", "", 200, ""},
      {"GET", "/v1/projects?open=1", "", 200, ""},
      {"GET", "/v1/projects?open=0", "", 200, ""},
      {"GET", "/v1/projects?open=TRUE", "", 200, ""},
      {"GET", "/v1/projects?open=False", "", 200, ""},
      {"GET", "/v1/projects?open=f", "", 200, ""},
      {"GET", "/v1/projects?open=yes", "", 400, open + "invalid boolean \"yes\""},
      {"GET", "/v1/projects?open=on", "", 400, open + "invalid boolean \"on\""},
      {"GET", "/v1/projects?open=", "", 400, open + "invalid boolean \"\""},
      {"GET", "/v1/projects?open=1&open=0", "", 400,
       "Invalid format for parameter open: multiple values for single value parameter 'open'"},
      // Required text: the first value must not be empty; one value only.
      {"GET", "/v1/address/suggest?q=", "", 400, "Query argument q is required, but not found"},
      {"GET", "/v1/address/suggest?q=&q=x", "", 400, "Query argument q is required, but not found"},
      {"GET", "/v1/address/suggest?Q=x", "", 400, "Query argument q is required, but not found"},
      {"GET", "/v1/address/suggest?q=a&q=b", "", 400,
       "Invalid format for parameter q: multiple values for single value parameter 'q'"},
      {"GET", suggest + "country=", "", 200, ""},
      // A pair holding ";" or a malformed escape is left out.
      {"GET", suggest + "limit=5;x=1", "", 200, ""},
      {"GET", suggest + "limit=%zz", "", 200, ""},
      {"GET", "/v1/projects?limit=5;x=1", "", 200, ""},
      // Lists: one element per occurrence; the contract's values still hold.
      {"GET", "/v1/parties?kinds=company&kinds=person", "", 200, ""},
      {"GET", "/v1/parties?kinds=company,person", "", 400,
       "parameter \"kinds\" in query has an error: [0]: value is not one of the allowed values "
       "[\"company\", \"person\", \"employee\"]"},
      // Headers: one line each, the name in any letter case.
      {"PATCH", company, patch + "X-Nuv-Expected-Updated-At: \r\n", 400,
       "Invalid format for parameter X-Nuv-Expected-Updated-At: parameter 'X-Nuv-Expected-Updated-At' is empty, "
       "can't bind its value"},
      {"PATCH", company, patch, 400, "Header parameter X-Nuv-Expected-Updated-At is required, but not found"},
      {"PATCH", company,
       patch + "X-Nuv-Expected-Updated-At: 2026-01-01T00:00:00Z\r\nx-nuv-expected-updated-at: 2026-01-01T00:00:00Z\r\n",
       400, "Expected one value for X-Nuv-Expected-Updated-At, got 2"},
      {"GET", "/v1/org/logo", "If-None-Match: \"a\"\r\nif-none-match: \"b\"\r\n", 400,
       "Expected one value for If-None-Match, got 2"},
      {"GET", "/v1/org/logo", "if-none-match: \"a\", \"b\"\r\n", 0, ""},
      // UUID path values in every form the binder reads.
      {"GET", run + uuid, "", 0, ""},
      {"GET", run + "0190A6C4-1B2C-7D3E-8F40-123456789ABC", "", 0, ""},
      {"GET", run + "0190a6c41b2c7d3e8f40123456789abc", "", 0, ""},
      {"GET", run + "%7B" + uuid + "%7D", "", 0, ""},
      {"GET", run + "URN:UUID:" + uuid, "", 0, ""},
      {"GET", run + uuid.substr(0, 35), "", 400,
       "Invalid format for parameter runId: error unmarshaling '" + uuid.substr(0, 35) +
           "' text as ids::Uuid: invalid UUID length: 35"},
      {"GET", run + uuid.substr(0, 35) + "g", "", 400,
       "Invalid format for parameter runId: error unmarshaling '" + uuid.substr(0, 35) +
           "g' text as ids::Uuid: invalid UUID format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.headers);
    // A PATCH gets an empty JSON object as its body, so that the header is the thing at fault; the
    // other methods send none.
    const ParamAnswer a = ParamCall(port_, c.method, c.target, c.headers, c.method == "PATCH" ? "{}" : "");
    if (c.status == 0) {
      EXPECT_NE(a.status, 400) << a.detail;
      // Status 0 is ParamCall's sign for no usable answer. It would pass the check for "not 400",
      // so it is ruled out separately.
      EXPECT_NE(a.status, 0);
      continue;
    }
    EXPECT_EQ(a.status, c.status) << a.detail;
    // The detail is compared for refusals alone; the empty string in the 200 rows is a filler, not
    // an expectation.
    if (c.status == 400) {
      EXPECT_EQ(a.json.Get("code").string_or(""), "validation_failed");
      EXPECT_EQ(a.detail, c.detail);
    }
  }

  // Every UUID form names the same run: the answers agree.
  const ParamAnswer canonical = ParamCall(port_, "GET", run + uuid);
  const std::string forms[] = {"0190A6C4-1B2C-7D3E-8F40-123456789ABC", "%7B" + uuid + "%7D", "URN:UUID:" + uuid};
  for (const std::string& form : forms) {
    const ParamAnswer a = ParamCall(port_, "GET", run + form);
    EXPECT_EQ(a.status, canonical.status) << form;
    // A detail that repeated the spelling from the path, or a lookup by the raw text, would show
    // up here as a difference from the canonical form.
    EXPECT_EQ(a.detail, canonical.detail) << form;
  }

  // The binder's reading reaches the operation, and the parse it echoes.
  const ParamAnswer parsed = ParamCall(port_, "GET", "/v1/address/suggest?q=Hauptstra%C3%9Fe+5+AT+1010+Wien&limit=007");
  // A failed request would leave no parse to look at, so the test stops here. The query decodes to
  // "Hauptstraße 5 AT 1010 Wien": "%C3%9F" is the UTF-8 form of "ß" and each "+" is a space.
  ASSERT_EQ(parsed.status, 200);
  const json::Value& p = parsed.json.Get("parsed");
  EXPECT_EQ(p.Get("street").string_or(""), "Hauptstraße");
  EXPECT_EQ(p.Get("houseNumber").string_or(""), "5");
  EXPECT_EQ(p.Get("postalCode").string_or(""), "1010");
  EXPECT_EQ(p.Get("city").string_or(""), "Wien");
  EXPECT_EQ(p.Get("country").string_or(""), "AT");
  const ParamAnswer one = ParamCall(port_, "GET", "/v1/address/suggest?q=Strozzigasse&limit=%2B1");
  ASSERT_EQ(one.status, 200);
  ASSERT_TRUE(one.json.Get("items").is_array());
  // "%2B1" is read as 1, and one item comes back: the limit is applied as a number after its sign
  // was accepted.
  EXPECT_EQ(one.json.Get("items").as_array()->size(), 1u);

  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
