// Tests of access tokens: the secret's length, the minted payload, the time
// checks' leeway, the refusals of foreign tokens, and a cross-check with PyJWT.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <stdlib.h>
#include <unistd.h>

#include "api/auth/auth.h"
#include "base/core/base64.h"
#include "base/core/errors.h"
#include "testlib/forgedtoken.h"

namespace daze::auth {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Exactly the shortest length that the constructors accept.
const std::string kTokenSecret(32, 's');
const std::string kEmployee = "0190a6c4-0000-7000-8000-000000000001";
// A fixed instant with a fraction, the clock of every signer and verifier here.
const SysTime kNow = SysTime(std::chrono::seconds(1780000000)) + 250ms;

// Rounds down, as the whole-second token times do: kNow, at 1780000000.25 s, gives 1780000000.
int64_t Seconds(SysTime t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); }

// An HS256 compact token over any header and payload, signed on its own
// (without the code under test).
std::string Forge(const std::string& header, const std::string& payload, const std::string& secret = kTokenSecret) {
  std::string token = tokentest::ForgeHS256(header, payload, secret);
  // An empty token would be refused anyway, and a row expecting a refusal would then pass for the
  // wrong reason.
  EXPECT_FALSE(token.empty());
  return token;
}

// A payload as the server writes it; members in `extra` come last and so
// replace those of the same name (a reader keeps the last one).
std::string Payload(const std::string& extra = "", int64_t iat = Seconds(kNow)) {
  // `extra` goes straight after the subject's closing quote, so it must start with a comma:
  // `,"aud":7` yields a payload with two "aud" members, of which the 7 counts. The default
  // lifetime of 900 s is built in.
  return R"({"aud":"nuv","exp":)" + std::to_string(iat + 900) + R"(,"iat":)" + std::to_string(iat) +
         R"(,"iss":"urn:nuv:auth","nbf":)" + std::to_string(iat) + R"(,"sub":")" + kEmployee + "\"" + extra + "}";
}

// The member order and spacing matter, because the mint test compares the encoded header with this
// very text.
const std::string kHeader = R"({"alg":"HS256","typ":"JWT"})";

// The signer's clock stands still at `at`, so tests place a token in the past or future by moving
// this argument. A lifetime of 0s selects the default.
AccessSigner Signer(SysTime at = kNow, std::chrono::nanoseconds lifetime = 0s) {
  auto s = NewAccessSigner(kTokenSecret, lifetime);
  EXPECT_TRUE(s.ok()) << s.error().message();
  s->SetClock([at] { return at; });
  return *s;
}

// Shares the secret with Signer and by default its instant, so a freshly minted token validates
// unless a test shifts one of the two clocks.
AccessVerifier Verifier(SysTime at = kNow) {
  auto v = NewAccessVerifier(kTokenSecret);
  EXPECT_TRUE(v.ok()) << v.error().message();
  v->SetClock([at] { return at; });
  return *v;
}

// Subject and ActualClaims hold values that must not reach the token. A signer that read them in
// place of EmployeeID and Claims would fail the payload checks.
Principal Employee(ClaimSet claims = {}, std::optional<std::string> email = std::nullopt) {
  Principal p;
  p.Subject = "someone else";
  p.EmployeeID = kEmployee;
  p.Claims = claims;
  p.ActualClaims = AdministratorClaims();
  p.Token.Email = std::move(email);
  return p;
}

// Takes the text between the first and the last dot without checking the signature. In "h.p.s" the
// dots are at 1 and 3, so one character from position 2 is decoded.
json::Value DecodedPayload(const std::string& token) {
  auto a = token.find('.'), b = token.rfind('.');
  return json::Parse(base64::DecodeRawURL(token.substr(a + 1, b - a - 1)).value()).value();
}

TEST(Tokens, SecretsShorterThan32BytesAreRefused) {
  const char* want = "auth: invalid config: access signing secret must be at least 32 bytes";
  // 31 and 32 bytes mark both sides of the limit, and signer and verifier must agree on it, down
  // to the message.
  auto s = NewAccessSigner(std::string(31, 'k'), 0s);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), ErrInvalidConfig));
  EXPECT_EQ(s.error().message(), want);
  auto v = NewAccessVerifier(std::string(31, 'k'));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), want);
  EXPECT_TRUE(NewAccessSigner(std::string(32, 'k'), 0s).ok());
  EXPECT_TRUE(NewAccessVerifier(std::string(32, 'k')).ok());
}

TEST(Tokens, MintWritesTheFixedPayload) {
  // Zero and negative lifetimes both fall back to 900 s, while a positive one is used as given.
  struct Case {
    std::chrono::nanoseconds lifetime;
    int64_t want;
  } lifetimes[] = {{0s, 900}, {-5s, 900}, {90s, 90}};
  for (const Case& c : lifetimes) {
    auto minted = Signer(kNow, c.lifetime).Mint(Employee());
    ASSERT_TRUE(minted.ok()) << minted.error().message();
    json::Value p = DecodedPayload(minted->Token);
    // Both members are whole seconds, so the quarter second in kNow cancels out and the difference
    // is exactly the lifetime.
    EXPECT_EQ(*p.Get("exp").as_int64() - *p.Get("iat").as_int64(), c.want);
    // The returned expiry keeps its fraction; "exp" does not.
    EXPECT_EQ(minted->ExpiresAt, kNow + (c.lifetime > 0s ? c.lifetime : 900s));
  }

  // The claims are passed with worktime first, so the sorted list expected below cannot come from
  // keeping the input's order.
  auto minted = Signer().Mint(Employee(NewClaimSet({{"worktime", "write"}, {"finance", "read"}}), "a@b.at"));
  ASSERT_TRUE(minted.ok()) << minted.error().message();
  EXPECT_EQ(minted->ExpiresAt, kNow + 900s);
  const std::string& t = minted->Token;
  // Compares the encoded bytes, so a different member order or an added header member would fail,
  // although a JSON reader might not mind.
  EXPECT_EQ(t.substr(0, t.find('.')), base64::EncodeRawURL(kHeader));
  json::Value p = DecodedPayload(t);
  Strings keys;
  for (const json::Member& m : *p.as_object()) keys.push_back(m.key);
  // The full list of names in written order: an extra payload member, or one out of place, fails
  // here even if its value is harmless.
  EXPECT_EQ(keys, (Strings{"aud", "claims", "email", "exp", "iat", "iss", "jti", "nbf", "sub"}));
  EXPECT_EQ(p.Get("aud"), json::Value("nuv"));
  EXPECT_EQ(p.Get("claims"), (json::Value(json::Array{"finance:read", "worktime:write"})));
  EXPECT_EQ(p.Get("email"), json::Value("a@b.at"));
  EXPECT_EQ(p.Get("iat").as_int64(), Seconds(kNow));
  EXPECT_EQ(p.Get("nbf").as_int64(), Seconds(kNow));
  EXPECT_EQ(p.Get("exp").as_int64(), Seconds(kNow) + 900);
  EXPECT_EQ(p.Get("iss"), json::Value("urn:nuv:auth"));
  EXPECT_EQ(p.Get("sub"), json::Value(kEmployee));
  // A missing jti reads as "" and fails on its length.
  EXPECT_EQ(p.Get("jti").string_or("").size(), 22u);
  // Clock, secret and principal are equal, so the difference has to come from the jti. Without it,
  // two logins within one second could yield the same token.
  EXPECT_NE(Signer().Mint(Employee()).value().Token, Signer().Mint(Employee()).value().Token);

  // No effective claims, no e-mail: neither member; validation still gives
  // an empty claim list.
  auto bare = Signer().Mint(Employee({}, ""));
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(DecodedPayload(bare->Token).Contains("claims"));
  EXPECT_FALSE(DecodedPayload(bare->Token).Contains("email"));
  auto tc = Verifier().Validate(Context::Background(), bare->Token);
  ASSERT_TRUE(tc.ok()) << tc.error().message();
  // Raw is not the payload as sent: it leaves out the audience and the times, and it gains an
  // empty claims list that the token did not carry.
  EXPECT_EQ(tc->Raw, (json::Value(json::Object{{"sub", kEmployee}, {"iss", "urn:nuv:auth"}, {"claims", json::Array{}}})));
  EXPECT_FALSE(tc->Email.has_value());

  // Subject still holds a text here, so the refusal also shows that the signer does not fall back
  // to it.
  Principal none = Employee();
  none.EmployeeID.clear();
  auto refused = Signer().Mint(none);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), ErrInvalidClaims));
  EXPECT_EQ(refused.error().message(), "auth: invalid claims: principal missing employee id");
}

TEST(Tokens, ValidateReturnsWhatTheTokenSays) {
  auto minted = Signer().Mint(Employee(NewClaimSet({{"projects", "read"}}), "x@y.de"));
  ASSERT_TRUE(minted.ok());
  auto tc = Verifier().Validate(Context::Background(), minted->Token);
  ASSERT_TRUE(tc.ok()) << tc.error().message();
  EXPECT_EQ(tc->Subject, kEmployee);
  EXPECT_EQ(tc->Issuer, "urn:nuv:auth");
  // The token carries the audience as a single text; the verifier hands it back as a list of one.
  EXPECT_EQ(tc->Audience, Strings{"nuv"});
  // The expiry is read back from "exp", so the fraction that Mint's own result keeps is gone: the
  // value is 1780000900 s exactly.
  EXPECT_EQ(tc->ExpiresAt, SysTime(std::chrono::seconds(Seconds(kNow) + 900)));
  EXPECT_EQ(tc->Email, "x@y.de");
  EXPECT_EQ(tc->Raw.Get("claims"), json::Value(json::Array{"projects:read"}));
}

TEST(Tokens, TimeChecksAllowOneMinuteOfLeeway) {
  // Only the signer's clock moves; the verifier stays at kNow. Minted 959 s earlier, a token
  // expired about 59 s ago and passes, while at 961 s it is past the minute. Ahead of time, 30 s
  // is within the leeway and 90 s is not.
  struct Case {
    const char* what;
    SysTime minted_at;  // the signer's clock (lifetime 900 s)
    bool ok;
  } cases[] = {
      {"expired 59 s ago", kNow - 900s - 59s, true},
      {"expired 61 s ago", kNow - 900s - 61s, false},
      {"issued and valid from 30 s ahead", kNow + 30s, true},
      {"issued and valid from 90 s ahead", kNow + 90s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto minted = Signer(c.minted_at).Mint(Employee());
    ASSERT_TRUE(minted.ok());
    auto tc = Verifier().Validate(Context::Background(), minted->Token);
    EXPECT_EQ(tc.ok(), c.ok) << (tc.ok() ? "" : tc.error().message());
    if (!c.ok) {
      EXPECT_TRUE(Is(tc.error(), ErrInvalidToken));
    }
  }
}

TEST(Tokens, ValidateRefusesEverythingButOurHS256Tokens) {
  const int64_t now = Seconds(kNow);
  std::string valid = Forge(kHeader, Payload());
  std::string tampered = valid;
  // The third payload character is 'J', from the encoding of the opening `{"a`. Flipping its
  // lowest bit gives 'K', still a base64 letter, so the segment can be decoded and the signature
  // is what no longer matches.
  tampered[tampered.find('.') + 3] ^= 1;
  // Forge signs with HS256 whatever the header claims. The rows with another "alg" therefore carry
  // a correct HMAC, and the refusal has to come from reading the header. Rows that use Payload's
  // `extra` change one member and leave the others acceptable, so each points at a single check.
  struct Case {
    const char* what;
    std::string token;
    const Error* sentinel;  // nullptr: valid
  } cases[] = {
      {"as the server writes it", valid, nullptr},
      {"without typ, with kid", Forge(R"({"kid":"k1","alg":"HS256"})", Payload()), nullptr},
      {"audience list with nuv", Forge(kHeader, Payload(R"(,"aud":["other","nuv"])")), nullptr},
      {"fractional times", Forge(kHeader, Payload(R"(,"exp":)" + std::to_string(now) + ".9")), nullptr},
      {"nbf alone 30 s ahead", Forge(kHeader, Payload(R"(,"nbf":)" + std::to_string(now + 30))), nullptr},
      {"exp alone, no nbf or iat",
       Forge(kHeader, R"({"aud":"nuv","exp":)" + std::to_string(now + 60) + R"(,"iss":"urn:nuv:auth","sub":"x"})"),
       nullptr},
      {"no exp", Forge(kHeader, R"({"aud":"nuv","iss":"urn:nuv:auth","sub":"x"})"), &ErrInvalidToken},
      {"exp null", Forge(kHeader, R"({"aud":"nuv","exp":null,"iss":"urn:nuv:auth","sub":"x"})"), &ErrInvalidToken},
      {"nbf alone 90 s ahead", Forge(kHeader, Payload(R"(,"nbf":)" + std::to_string(now + 90))), &ErrInvalidToken},
      {"iat alone 90 s ahead", Forge(kHeader, Payload(R"(,"iat":)" + std::to_string(now + 90))), &ErrInvalidToken},
      {"HS512 header", Forge(R"({"alg":"HS512","typ":"JWT"})", Payload()), &ErrInvalidToken},
      {"hs256 in lower case", Forge(R"({"alg":"hs256"})", Payload()), &ErrInvalidToken},
      {"alg none", base64::EncodeRawURL(R"({"alg":"none"})") + "." + base64::EncodeRawURL(Payload()) + ".",
       &ErrInvalidToken},
      {"RS256 header", Forge(R"({"alg":"RS256","typ":"JWT"})", Payload()), &ErrInvalidToken},
      {"crit header", Forge(R"({"alg":"HS256","crit":["exp"],"exp":1})", Payload()), &ErrInvalidToken},
      {"typ other than JWT", Forge(R"({"alg":"HS256","typ":"at+jwt"})", Payload()), &ErrInvalidToken},
      {"header not an object", Forge(R"(["HS256"])", Payload()), &ErrInvalidToken},
      {"another secret", Forge(kHeader, Payload(), std::string(32, 'o')), &ErrInvalidToken},
      {"payload changed after signing", tampered, &ErrInvalidToken},
      {"padded base64", valid + "=", &ErrInvalidToken},
      {"two segments", valid.substr(0, valid.rfind('.')), &ErrInvalidToken},
      {"four segments", valid + ".x", &ErrInvalidToken},
      {"empty", "", &ErrInvalidToken},
      {"issuer one character off", Forge(kHeader, Payload(R"(,"iss":"urn:nuv:autH")")), &ErrInvalidToken},
      {"no issuer", Forge(kHeader, R"({"aud":"nuv","sub":"x"})"), &ErrInvalidToken},
      {"audience list without nuv", Forge(kHeader, Payload(R"(,"aud":["nu","nuv2"])")), &ErrInvalidToken},
      {"audience a number", Forge(kHeader, Payload(R"(,"aud":7)")), &ErrInvalidToken},
      {"claims not texts", Forge(kHeader, Payload(R"(,"claims":["projects:read",5])")), &ErrInvalidToken},
      {"claims with a null", Forge(kHeader, Payload(R"(,"claims":["projects:read",null])")), &ErrInvalidToken},
      {"claims a single text", Forge(kHeader, Payload(R"(,"claims":"projects:read")")), &ErrInvalidToken},
      {"claims null", Forge(kHeader, Payload(R"(,"claims":null)")), nullptr},
      {"email a number", Forge(kHeader, Payload(R"(,"email":7)")), &ErrInvalidToken},
      {"exp beyond any instant", Forge(kHeader, Payload(R"(,"exp":1e300)")), &ErrInvalidToken},
      {"exp a text", Forge(kHeader, Payload(R"(,"exp":"soon")")), &ErrInvalidToken},
      {"payload not an object", Forge(kHeader, "[1]"), &ErrInvalidToken},
      {"payload not JSON", Forge(kHeader, "{\"sub\":"), &ErrInvalidToken},
      {"payload nested too deep", Forge(kHeader, Payload(R"(,"x":[[[[[1]]]]])")), &ErrInvalidToken},
      {"too long", Forge(kHeader, Payload(R"(,"pad":")" + std::string(9000, 'p') + "\"")), &ErrInvalidToken},
      {"no subject", Forge(kHeader, Payload(R"(,"sub":"")")), &ErrInvalidClaims},
  };
  // One verifier serves the whole table, so a refusal must not influence the rows after it.
  AccessVerifier v = Verifier();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tc = v.Validate(Context::Background(), c.token);
    // Accepted rows stop here, because reading an error and comparing its sentinel makes sense for
    // refusals alone.
    if (!c.sentinel) {
      EXPECT_TRUE(tc.ok()) << tc.error().message();
      continue;
    }
    ASSERT_FALSE(tc.ok());
    EXPECT_TRUE(Is(tc.error(), *c.sentinel)) << tc.error().message();
  }
  // Relies on "no subject" being the last row; new rows belong above it. That token passes the
  // signature, issuer and time checks, and so it fails as invalid claims and not as an invalid
  // token.
  EXPECT_EQ(v.Validate(Context::Background(), cases[std::size(cases) - 1].token).error().message(),
            "auth: invalid claims: missing subject");
}

TEST(Tokens, ACancelledContextEndsValidationFirst) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // A good token and plain garbage give the same error, which shows that the context is looked at
  // before the token.
  for (const std::string& token : {Signer().Mint(Employee()).value().Token, std::string("garbage")}) {
    auto tc = Verifier().Validate(ctx, token);
    ASSERT_FALSE(tc.ok());
    EXPECT_EQ(tc.error(), ErrCanceled);
  }
}

// PyJWT (Debian's python3-jwt) as an independent implementation: it accepts
// our tokens, and of the tokens it makes only HS256 under our secret passes.
TEST(Tokens, CrossCheckWithPyJWT) {
  // Spreads the secret over the byte range: i = 0 gives 11, i = 4 gives 159, and i = 7 gives 270,
  // cut to 14. Such bytes are not valid text, which is why the secret travels as hex.
  std::string secret(32, '\0');
  for (size_t i = 0; i < secret.size(); i++) secret[i] = static_cast<char>(i * 37 + 11);
  // No clock is set here, unlike in Signer and Verifier. PyJWT compares the times with the system
  // clock, so both sides have to work in the present.
  auto signer = NewAccessSigner(secret, 0s);
  auto verifier = NewAccessVerifier(secret);
  ASSERT_TRUE(signer.ok() && verifier.ok());
  Strings ours;
  // One token with claims and e-mail and one without either; their order fixes the indexes used on
  // the decoded results.
  for (const Principal& p : {Employee(NewClaimSet({{"worktime", "write"}, {"finance", "read"}}), "a@b.at"),
                             Employee()}) {
    ours.push_back(signer->Mint(p).value().Token);
  }

  std::string hex;
  // The unsigned type keeps bytes above 127 from being formatted as negative numbers.
  for (unsigned char c : secret) hex += fmt::format("{:02x}", c);
  int64_t now = Seconds(Now());
  // The JSON is put together without escaping, which works because hex digits and compact tokens
  // contain no quotes or backslashes. The payload goes in as an object, since the script passes it
  // to jwt.encode as a dictionary.
  std::string input = R"({"secret":")" + hex + R"(","tokens":[")" + ours[0] + R"(",")" + ours[1] +
                      R"("],"payload":)" + Payload(R"(,"claims":["projects:read"])", now) + "}";
  // A directory of its own: parallel runs must not share the files.
  std::string dir = ::testing::TempDir() + "pyjwt-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs the string's own buffer, and `dir` holds
  // the real name afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string in_path = dir + "/pyjwt_in.json", script_path = dir + "/pyjwt_check.py";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before Python opens it.
  std::ofstream(in_path) << input;
  // jwt.decode raises an exception on a wrong signature, audience or issuer. A token of ours that
  // PyJWT refuses thus ends the script with a non-zero status, and no result is printed.
  std::ofstream(script_path) << R"(
import json, sys
import jwt
from cryptography.hazmat.primitives.asymmetric import rsa
data = json.load(open(sys.argv[1]))
secret = bytes.fromhex(data["secret"])
decoded = [jwt.decode(t, secret, algorithms=["HS256"], audience="nuv", issuer="urn:nuv:auth") for t in data["tokens"]]
headers = [jwt.get_unverified_header(t) for t in data["tokens"]]
payload = data["payload"]
rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
made = {
    "hs256": jwt.encode(payload, secret, algorithm="HS256"),
    "hs512": jwt.encode(payload, secret, algorithm="HS512"),
    "none": jwt.encode(payload, None, algorithm="none"),
    "rs256": jwt.encode(payload, rsa_key, algorithm="RS256"),
    "other_secret": jwt.encode(payload, b"o" * 32, algorithm="HS256"),
}
print(json.dumps({"decoded": decoded, "headers": headers, "made": made}))
)";
  // Standard error joins the same pipe, so a Python traceback lands in `out` and is shown by the
  // status assertion.
  FILE* p = popen(("/usr/bin/python3 " + script_path + " " + in_path + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the script to end, so it has to come before the removal of the files the
  // script reads.
  int status = pclose(p);
  // Cleaning up precedes the assertions, which would otherwise leave the files behind on a
  // failure. rmdir works on an empty directory only, so it comes last.
  std::remove(in_path.c_str());
  std::remove(script_path.c_str());
  rmdir(dir.c_str());
  ASSERT_EQ(status, 0) << out;
  auto result = json::Parse(out);
  ASSERT_TRUE(result.ok()) << out;

  const json::Value& first = result->Get("decoded").At(0);
  EXPECT_EQ(first.Get("sub"), json::Value(kEmployee));
  EXPECT_EQ(first.Get("claims"), (json::Value(json::Array{"finance:read", "worktime:write"})));
  EXPECT_EQ(first.Get("email"), json::Value("a@b.at"));
  // PyJWT sees the payload as written: without claims the member is absent, even though our own
  // verifier reports an empty list for such a token.
  EXPECT_FALSE(result->Get("decoded").At(1).Contains("claims"));
  EXPECT_EQ(result->Get("headers").At(0), (json::Value(json::Object{{"alg", "HS256"}, {"typ", "JWT"}})));

  // All five tokens carry the same payload, so the algorithm or the key alone decides between
  // acceptance and refusal.
  struct Case {
    const char* name;
    bool ok;
  } made[] = {{"hs256", true}, {"hs512", false}, {"none", false}, {"rs256", false}, {"other_secret", false}};
  for (const Case& c : made) {
    SCOPED_TRACE(c.name);
    const std::string* token = result->Get("made").Get(c.name).as_string();
    // Get and as_string yield a null pointer if the script's result lacks the name, so the check
    // has to come before the dereference.
    ASSERT_NE(token, nullptr);
    auto tc = verifier->Validate(Context::Background(), *token);
    EXPECT_EQ(tc.ok(), c.ok) << (tc.ok() ? "" : tc.error().message());
    if (tc.ok()) {
      EXPECT_EQ(tc->Subject, kEmployee);
      EXPECT_EQ(tc->Raw.Get("claims"), json::Value(json::Array{"projects:read"}));
    } else {
      EXPECT_TRUE(Is(tc.error(), ErrInvalidToken)) << tc.error().message();
    }
  }
}

}  // namespace
}  // namespace daze::auth
