// The feedback relay against a real local intake: the form it sends, the
// answers it accepts, and the texts of its failures.
#include <gtest/gtest.h>

#include <string>

#include "base/core/text.h"
#include "domains/userfeedback/feedback/feedback.h"
#include "testlib/intakefake/intakefake.h"

namespace daze::feedback {
namespace {

// Sends reports through the relay client over real HTTP to an intake that the fixture starts for
// each test. The tests look at both ends: the receipt or error that Submit returns, and the
// requests the intake recorded in Reports. Where the intake's own answer will not do, Script sets
// the status and body it gives. Error texts are compared whole or by their beginning, so a change
// of wording in the client shows here.
constexpr const char* kToken = "intake-secret-4711";

class Relay : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, so the tests may use intake_ without a
  // null check.
  void SetUp() override {
    auto in = intakefake::Intake::Start(kToken);
    ASSERT_TRUE(in.ok()) << in.error().message();
    intake_ = std::move(*in);
  }
  // Reads the address through intake_ on each call, so it must not be called once intake_ has been
  // reset.
  Client client(std::string token = kToken) const {
    return Client(intake_->URL(), std::move(token), httpclient::Client({.timeout = std::chrono::seconds(30)}));
  }
  std::unique_ptr<intakefake::Intake> intake_;
};

TEST_F(Relay, SendsTheNonEmptyFieldsAndTheScreenshotLast) {
  // PageTitle is left unset to show that an empty field is dropped. The screenshot needs its
  // explicit length because its fourth byte is NUL: 18 covers the 17 bytes written and the
  // literal's closing NUL. Its line break followed by "--" resembles a multipart delimiter and
  // must still arrive as content.
  Report r{.Category = "bug",
           .Message = "Der Knopf \"Senden\" tut nichts\nzweite Zeile",
           .ReporterEmail = "anna@example.at",
           .ReporterEmployeeID = "0190a1b2-0000-7000-8000-000000000001",
           .ReporterClaims = "documents:write,settings:read",
           .PagePath = "/invoices/7",
           .UILanguage = "de",
           .Timezone = "Europe/Vienna",
           .Viewport = "1280x800",
           .UserAgent = "Browser/1.0",
           .Screenshot = std::string("\xff\xd8\xff\x00jpeg\r\n--bytes", 18)};
  auto receipt = client().Submit(Context::Background(), r);
  ASSERT_TRUE(receipt.ok()) << receipt.error().message();
  EXPECT_EQ(receipt->IssueNumber, 1);
  EXPECT_TRUE(receipt->ScreenshotAttached);

  auto seen = intake_->Reports();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Error, "");
  EXPECT_EQ(seen[0].Token, kToken);
  EXPECT_EQ(seen[0].Accept, "application/json");
  EXPECT_TRUE(seen[0].ContentType.starts_with("multipart/form-data; boundary=")) << seen[0].ContentType;
  // Comparing the whole map catches a field too many as well as a missing or altered one.
  const std::map<std::string, std::string> want{{"category", "bug"},
                                                {"message", r.Message},
                                                {"reporterEmail", "anna@example.at"},
                                                {"reporterEmployeeId", r.ReporterEmployeeID},
                                                {"reporterClaims", r.ReporterClaims},
                                                {"pagePath", "/invoices/7"},
                                                {"uiLanguage", "de"},
                                                {"timezone", "Europe/Vienna"},
                                                {"viewport", "1280x800"},
                                                {"userAgent", "Browser/1.0"}};
  EXPECT_EQ(seen[0].Fields, want);  // no "pageTitle": it was empty
  ASSERT_EQ(seen[0].Files.size(), 1u);
  EXPECT_EQ(seen[0].Files[0].Name, "screenshot");
  EXPECT_EQ(seen[0].Files[0].FileName, "screenshot.jpg");
  EXPECT_EQ(seen[0].Files[0].ContentType, "application/octet-stream");
  EXPECT_EQ(seen[0].Files[0].Content, r.Screenshot);
  // Fields is a map and loses the order of arrival, so the position of the screenshot is read from
  // Order.
  EXPECT_EQ(seen[0].Order.back(), "screenshot");
}

TEST_F(Relay, WithoutScreenshotNoFilePartIsSent) {
  auto receipt = client().Submit(Context::Background(), {.Category = "feedback", .Message = "gut", .PageTitle = ""});
  ASSERT_TRUE(receipt.ok()) << receipt.error().message();
  EXPECT_FALSE(receipt->ScreenshotAttached);
  auto seen = intake_->Reports();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Files.empty());
  EXPECT_EQ(seen[0].Fields.count("pageTitle"), 0u);
  // Category and message alone: the other texts of the report were empty.
  EXPECT_EQ(seen[0].Fields.size(), 2u);
}

TEST_F(Relay, OnlyA200WithAReceiptIsSuccess) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // the error's text; empty: success
    int64_t issue = 0;
  };
  // The two good rows show that reading stops after the first JSON value: 17 is followed by loose
  // text, 18 by a second object. The 201 row carries a well-formed receipt and still fails, so the
  // status decides before the body counts. The last three rows are a 200 whose body is no JSON, no
  // object, or has a string for the number.
  const Case cases[] = {
      {200, R"({"issueNumber":17,"screenshotAttached":true} and then some text)", "", 17},
      {200, "  {\"issueNumber\":18,\"screenshotAttached\":false}\n{\"second\":1}", "", 18},
      {201, R"({"issueNumber":17,"screenshotAttached":true})", "send feedback: relay returned 201 Created"},
      {204, "", "send feedback: relay returned 204 No Content"},
      {502, "upstream down", "send feedback: relay returned 502 Bad Gateway"},
      {200, "not json", "decode feedback receipt: "},
      {200, R"(["issueNumber",17])", "decode feedback receipt: "},
      {200, R"({"issueNumber":"17"})", "decode feedback receipt: "},
  };
  for (const Case& c : cases) {
    // One intake serves the whole table, so its answer is set before each Submit.
    intake_->Script(c.status, c.body);
    auto receipt = client().Submit(Context::Background(), {.Category = "bug", .Message = "x"});
    if (c.want.empty()) {
      ASSERT_TRUE(receipt.ok()) << c.body << ": " << receipt.error().message();
      EXPECT_EQ(receipt->IssueNumber, c.issue);
    } else {
      ASSERT_FALSE(receipt.ok()) << c.status << " " << c.body;
      // Only the beginning is compared, as the decoding errors go on with a cause that the table
      // leaves open.
      EXPECT_TRUE(receipt.error().message().starts_with(c.want)) << receipt.error().message();
    }
  }
}

TEST_F(Relay, FailuresNeverCarryTheToken) {
  // A refused token and an intake that is gone.
  auto refused = client("wrong-token-0815").Submit(Context::Background(), {.Category = "bug", .Message = "x"});
  ASSERT_FALSE(refused.ok());
  // The full text is compared, so nothing of the intake's answer beyond its status may be added.
  EXPECT_EQ(refused.error().message(), "send feedback: relay returned 401 Unauthorized");
  EXPECT_EQ(refused.error().message().find("0815"), std::string::npos);

  // The address is copied before the reset, and the next client is built by hand, because client()
  // would go through the null intake_.
  const std::string url = intake_->URL();
  intake_.reset();
  Client gone(url, kToken, httpclient::Client({.timeout = std::chrono::seconds(30)}));
  auto lost = gone.Submit(Context::Background(), {.Category = "bug", .Message = "x"});
  ASSERT_FALSE(lost.ok());
  EXPECT_TRUE(lost.error().message().starts_with("send feedback: ")) << lost.error().message();
  EXPECT_EQ(lost.error().message().find(kToken), std::string::npos);
}

TEST_F(Relay, BlankURLOrTokenLeavesTheRelayOff) {
  // The word URL stands for the running intake's address, put in when the client is built. The
  // first two rows thus fail on the URL alone, the last two on the token alone.
  const std::pair<std::string, std::string> cases[] = {{"", kToken}, {" \t", kToken}, {"URL", ""}, {"URL", "  \n"}};
  for (const auto& [url, token] : cases) {
    Client c(url == "URL" ? intake_->URL() : url, token);
    EXPECT_FALSE(c.Enabled()) << Quote(url) << " " << Quote(token);
    auto r = c.Submit(Context::Background(), {.Category = "bug", .Message = "x"});
    ASSERT_FALSE(r.ok());
    // Matched by identity and not by text, so a caller can tell a relay that is switched off from
    // one that failed.
    EXPECT_TRUE(Is(r.error(), ErrNotConfigured));
  }
  EXPECT_TRUE(intake_->Reports().empty());
  // The counterpart: with both values set, the same intake gives a client that is on.
  EXPECT_TRUE(client().Enabled());
}

}  // namespace
}  // namespace daze::feedback
