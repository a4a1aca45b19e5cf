// In-app feedback over HTTP against a real local intake: the switch, the
// report built from the form and the caller, the screenshot normalised, and
// the refusals of the form, the picture, the relay and the body limit.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "../../frame/api.h"
#include "services/imageintake/imageintake.h"
#include "testlib/intakefake/intakefake.h"

namespace daze::frame::test {
namespace {

// Posts multipart forms to the API and checks both ends: the answer to the caller and what a local
// intake, started for each test, received. Relaying rebuilds the server with a feedback URL and
// token; Submit then encodes a list of parts, while SubmitRaw takes a finished body for forms that
// need their own part headers. Both use the one boundary declared here, which has to match the
// request's Content-Type. The refusal tests also read the intake's reports, to show that a
// rejected form is not passed on.
constexpr std::string_view kBoundary = "feedback-boundary-7";
constexpr const char* kToken = "intake-token-1234";

// A picture of one opaque colour, w by h pixels. Should encoding fail, the test is marked failed
// and goes on with an empty string.
std::string PNG(int w, int h) {
  imageintake::Image img = imageintake::Image::New(w, h, 8);
  const std::array<uint8_t, 4> px = {200, 40, 40, 255};
  for (int y = 0; y < h; y++) {
    // Four bytes per pixel: in a row 40 pixels wide the last one starts at byte 156.
    for (int x = 0; x < w; x++) std::copy(px.begin(), px.end(), img.Row8(y) + 4 * x);
  }
  auto bytes = imageintake::EncodePNG(img);
  EXPECT_TRUE(bytes.ok());
  return bytes.value_or("");
}

// The name goes between the quotes unescaped, so it must not contain a quote itself.
FormPart Field(const std::string& name, std::string value) {
  return {R"(form-data; name=")" + name + R"(")", std::move(value)};
}
FormPart Screenshot(std::string bytes) {
  return {R"(form-data; name="screenshot"; filename="shot.png")", std::move(bytes)};
}

class FeedbackAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before going on.
    if (HasFatalFailure()) return;
    auto in = intakefake::Intake::Start(kToken);
    ASSERT_TRUE(in.ok()) << in.error().message();
    intake_ = std::move(*in);
  }
  void Relaying(std::string url, std::string token) {
    processconfig::Config cfg = conf::Defaults<processconfig::Config>();
    cfg.services.feedback_url = std::move(url);
    cfg.services.feedback_token = std::move(token);
    Build(cfg);
  }
  Answer Submit(const std::vector<FormPart>& parts) { return SubmitRaw(MultipartBody(kBoundary, parts)); }
  Answer SubmitRaw(std::string body) {
    return Parsed(Raw("POST", "/v1/feedback", std::move(body),
                      {{"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}}));
  }
  // A missing or non-boolean value counts as on, so the checks for "off" need an explicit false
  // from the server.
  bool Enabled() { return Call("GET", "/v1/feedback/config").body.Get("enabled").as_bool().value_or(true); }

  std::unique_ptr<intakefake::Intake> intake_;
};

TEST_F(FeedbackAPI, OffUnlessURLAndTokenAreSet) {
  // Relaying has not been called yet, so this is the server as the base fixture leaves it.
  EXPECT_FALSE(Enabled());
  Answer off = Submit({Field("category", "bug"), Field("message", "kaputt")});
  EXPECT_EQ(off.status, 503);
  EXPECT_EQ(off.code(), "feedback_unavailable");
  EXPECT_EQ(off.body.Get("title").string_or(""), "Feedback unavailable");
  EXPECT_EQ(off.detail(), "this deployment relays no feedback");

  // A blank URL, a blank token, and both empty: each is enough to keep feedback off.
  for (const auto& [url, token] : std::vector<std::pair<std::string, std::string>>{
           {" ", kToken}, {intake_->URL(), " \t "}, {"", ""}}) {
    Relaying(url, token);
    EXPECT_FALSE(Enabled()) << Quote(url) << " " << Quote(token);
  }
  // Spaces around usable values do not switch it off, unlike values made of spaces alone.
  Relaying(" " + intake_->URL() + " ", std::string(" ") + kToken);
  EXPECT_TRUE(Enabled());
  EXPECT_TRUE(intake_->Reports().empty());
}

TEST_F(FeedbackAPI, RelaysTheReportWithTheCallerAndANormalisedScreenshot) {
  Relaying(intake_->URL(), kToken);
  actor = NewEmployee("Huber");
  // The empty pageTitle is really sent in the form, and must be gone from the report.
  Answer a = Submit({Field("category", "feature_request"), Field("message", "Bitte Export als CSV"),
                     Field("pagePath", "/projects"), Field("pageTitle", ""), Field("uiLanguage", "de"),
                     Field("viewport", "1440x900"), Screenshot(PNG(40, 30))});
  ASSERT_EQ(a.status, 200) << a.detail();
  EXPECT_EQ(a.body.Get("issueNumber").as_int64(), 1);
  EXPECT_EQ(a.body.Get("screenshotAttached").as_bool(), true);

  auto seen = intake_->Reports();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Token, kToken);
  EXPECT_EQ(seen[0].Fields.at("category"), "feature_request");
  EXPECT_EQ(seen[0].Fields.at("message"), "Bitte Export als CSV");
  EXPECT_EQ(seen[0].Fields.at("pagePath"), "/projects");
  EXPECT_EQ(seen[0].Fields.count("pageTitle"), 0u);
  // The form names no employee; the id and the claims in the report come from the caller.
  EXPECT_EQ(seen[0].Fields.at("reporterEmployeeId"), *actor);
  EXPECT_FALSE(seen[0].Fields.at("reporterClaims").empty());
  ASSERT_EQ(seen[0].Files.size(), 1u);
  EXPECT_EQ(seen[0].Files[0].FileName, "screenshot.jpg");
  // The upload was a PNG named shot.png. These three bytes open a JPEG file, so the picture was
  // converted and not just renamed.
  EXPECT_TRUE(seen[0].Files[0].Content.starts_with("\xff\xd8\xff")) << "re-encoded as JPEG";

  // Without a screenshot the intake says it kept none.
  Answer plain = Submit({Field("category", "feedback"), Field("message", "Danke")});
  ASSERT_EQ(plain.status, 200) << plain.detail();
  EXPECT_EQ(plain.body.Get("screenshotAttached").as_bool(), false);
  EXPECT_TRUE(intake_->Reports().back().Files.empty());
}

TEST_F(FeedbackAPI, RefusalsSendNothing) {
  Relaying(intake_->URL(), kToken);
  struct Case {
    std::string name;
    std::vector<FormPart> parts;
    int status;
    std::string detail_has;
  };
  // The truncated PNG keeps 60 bytes. The signature takes 8 and the IHDR chunk 25, so the file
  // still looks like a PNG and gives its size, and only reading the image data fails. The picture
  // before it has no image signature at all.
  const std::vector<Case> cases = {
      {"unknown category", {Field("category", "praise"), Field("message", "x")}, 400, "category"},
      {"blank message", {Field("category", "bug"), Field("message", "  ")}, 400, "message"},
      {"language", {Field("category", "bug"), Field("message", "x"), Field("uiLanguage", "fr")}, 400, "uiLanguage"},
      {"broken picture", {Field("category", "bug"), Field("message", "x"), Screenshot("not a picture at all")}, 400,
       "screenshot"},
      {"truncated png", {Field("category", "bug"), Field("message", "x"), Screenshot(PNG(20, 20).substr(0, 60))}, 400,
       "image could not be read"},
  };
  for (const Case& c : cases) {
    Answer a = Submit(c.parts);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.detail();
    EXPECT_NE(a.detail().find(c.detail_has), std::string::npos) << c.name << ": " << a.detail();
  }
  EXPECT_TRUE(intake_->Reports().empty());
}

// Text fields as a browser sends them (no Content-Type of their own) must be
// UTF-8 without NUL; the answer names the field and where its text breaks.
// A part that declares itself binary is no text field.
TEST_F(FeedbackAPI, TextFieldsMustBeUTF8) {
  Relaying(intake_->URL(), kToken);
  // The part passed in brings its own header lines, the blank line and the text.
  auto form = [](const std::string& message_part) {
    const std::string b(kBoundary);
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"category\"\r\n\r\nbug\r\n--" + b + "\r\n" +
           message_part + "\r\n--" + b + "--\r\n";
  };
  // Ends after one header line, so each row adds either the blank line or a further header first.
  const std::string field = "Content-Disposition: form-data; name=\"message\"\r\n";
  struct Case {
    std::string name, part;
    int status;
    std::string detail;
  };
  // In "Gr\xFC..." G and r are bytes 0 and 1, so the first bad byte is at offset 2. In the cut
  // text that is the lead byte whose continuation is missing. Declaring iso-8859-1 does not get
  // the text converted. The final "e" is a literal of its own because it would otherwise be read
  // as part of the hex escape.
  const std::vector<Case> cases = {
      {"Latin-1", field + "\r\nGr\xFC\xDF" "e", 400,
       "reading part \"message\": text must be valid UTF-8 (the byte at offset 2 is not)"},
      {"cut at the end", field + "\r\nGr\xC3", 400,
       "reading part \"message\": text must be valid UTF-8 (the byte at offset 2 is not)"},
      {"declared text", field + "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nGr\xFC\xDF" "e", 400,
       "reading part \"message\": text must be valid UTF-8 (the byte at offset 2 is not)"},
      {"NUL", field + "\r\nGr" + std::string(1, '\0') + "e", 400,
       "reading part \"message\": text cannot hold a NUL character"},
      {"UTF-8", field + "\r\nGr\xC3\xBC\xC3\x9F" "e", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = SubmitRaw(form(c.part));
    EXPECT_EQ(a.status, c.status) << a.detail();
    if (c.status == 400) {
      EXPECT_EQ(a.detail(), c.detail);
    }
  }
  auto seen = intake_->Reports();
  // Of the five forms only the valid one reached the intake.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Fields.at("message"), "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST_F(FeedbackAPI, RelayFailureIsABadGateway) {
  Relaying(intake_->URL(), kToken);
  // The receipt is well formed, but the relay client accepts only status 200.
  intake_->Script(201, R"({"issueNumber":3,"screenshotAttached":false})");
  Answer a = Submit({Field("category", "bug"), Field("message", "x")});
  EXPECT_EQ(a.status, 502);
  // The same code as when feedback is switched off; the status, 502 against 503, tells the two
  // apart.
  EXPECT_EQ(a.code(), "feedback_unavailable");
  EXPECT_EQ(a.detail(), "the feedback could not be delivered; try again later");

  Relaying(intake_->URL(), "not-the-token");
  Answer refused = Submit({Field("category", "bug"), Field("message", "x")});
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(refused.detail().find("not-the-token"), std::string::npos);
}

TEST_F(FeedbackAPI, BodyBeyondTheLimitIsRefused) {
  Relaying(intake_->URL(), kToken);
  // No part beyond its own limit, the whole one byte beyond the chain's.
  std::vector<FormPart> parts = {Field("category", "bug"), Field("message", "x"),
                                 Field("pagePath", std::string(65536, 'p')), Field("userAgent", std::string(65536, 'u')),
                                 Screenshot("")};
  // Measured with an empty screenshot, this is the size of everything but the picture's bytes.
  const size_t framing = MultipartBody(kBoundary, parts).size();
  // The subtraction below is unsigned and would wrap round if the framing were larger than the
  // limit.
  ASSERT_LT(framing, kFeedbackBodyLimit);
  // Fills the body to exactly one byte over the limit. The two 65536-byte texts take 131072 of the
  // 5373953 bytes, which leaves the screenshot less than 5242881.
  parts.back() = Screenshot(std::string(kFeedbackBodyLimit + 1 - framing, 's'));
  ASSERT_LE(parts.back().content.size(), static_cast<size_t>(imageintake::kMaxUploadBytes));
  const std::string body = MultipartBody(kBoundary, parts);
  ASSERT_EQ(body.size(), 5373953u);
  Answer a = SubmitRaw(body);
  EXPECT_EQ(a.status, 400) << a.detail();
  EXPECT_TRUE(intake_->Reports().empty());
}

}  // namespace
}  // namespace daze::frame::test
