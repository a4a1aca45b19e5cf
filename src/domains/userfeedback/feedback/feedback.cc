// The report as a multipart form (its text fields in order, then the screenshot),
// the receipt decoded from the intake's answer, and the submission.
#include "domains/userfeedback/feedback/feedback.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "base/core/text.h"
#include "base/ids/ids.h"
#include "base/json/json.h"
#include "net/http/http.h"
#include "net/http/media.h"

namespace daze::feedback {

// The header's extern declaration gives this const external linkage, so callers can compare
// against it. Submit returns it before building a request.
const Error ErrNotConfigured = Error::New("feedback relay is not configured");

namespace {

// The form's text fields in the order they are written.
struct textField {
  std::string_view name;
  // A pointer to member, so one loop can read each field from whichever report it is given.
  std::string Report::*field;
};
constexpr textField kTextFields[] = {
    {"category", &Report::Category},
    {"message", &Report::Message},
    {"reporterEmail", &Report::ReporterEmail},
    {"reporterEmployeeId", &Report::ReporterEmployeeID},
    {"reporterClaims", &Report::ReporterClaims},
    {"pagePath", &Report::PagePath},
    {"pageTitle", &Report::PageTitle},
    {"uiLanguage", &Report::UILanguage},
    {"timezone", &Report::Timezone},
    {"viewport", &Report::Viewport},
    {"userAgent", &Report::UserAgent},
};

// Writes one part: delimiter line, headers, blank line, content. An empty content_type leaves that
// header out, as for the text fields. The line break after the content belongs to the delimiter
// that follows, not to the value, so each part must end with it.
void appendPart(std::string& out, std::string_view boundary, std::string_view disposition,
                std::string_view content_type, std::string_view content) {
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: ";
  out += disposition;
  if (!content_type.empty()) {
    out += "\r\nContent-Type: ";
    out += content_type;
  }
  out += "\r\n\r\n";
  out += content;
  out += "\r\n";
}

// The whole form: the non-empty text fields, then the screenshot.
std::string formBody(const Report& r, std::string_view boundary) {
  std::string out;
  for (const textField& f : kTextFields) {
    const std::string& value = r.*(f.field);
    if (value.empty()) continue;
    appendPart(out, boundary, http::FormatMediaType("form-data", {{"name", std::string(f.name)}}), "", value);
  }
  if (!r.Screenshot.empty()) {
    appendPart(out, boundary,
               http::FormatMediaType("form-data", {{"name", "screenshot"}, {"filename", "screenshot.jpg"}}),
               "application/octet-stream", r.Screenshot);
  }
  // The closing delimiter differs from the others by its trailing "--". It is written even when no
  // part was, and without it a parser would take the form as cut off.
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

// A field that reads as null keeps its default, while one of the wrong type is an error. An
// issueNumber of 12 with a null screenshotAttached gives 12 and false.
Result<Receipt> decodeReceipt(std::string_view body) {
  auto v = json::Parse(body, {.first_value = true});
  if (!v) return v.error();
  if (!v->is_object()) return Error::New("the answer is no JSON object");
  const json::Value& number = v->Get("issueNumber");
  const json::Value& attached = v->Get("screenshotAttached");
  Receipt out;
  if (!number.is_null()) {
    std::optional<int64_t> n = number.as_int64();
    if (!n) return Error::New("issueNumber is no whole number");
    out.IssueNumber = *n;
  }
  if (!attached.is_null()) {
    std::optional<bool> b = attached.as_bool();
    if (!b) return Error::New("screenshotAttached is no boolean");
    out.ScreenshotAttached = *b;
  }
  return out;
}

}  // namespace

// Trimming serves this test only. Submit sends URL and Token as stored, so whoever builds the
// client must strip surrounding blanks first.
bool Client::Enabled() const { return !TrimSpace(URL).empty() && !TrimSpace(Token).empty(); }

Result<Receipt> Client::Submit(const Context& ctx, const Report& report) const {
  if (!Enabled()) return ErrNotConfigured;
  // The same string goes into the header and the body, or the receiver could not split the form. A
  // new id for each submission keeps it from matching text inside the report.
  const std::string boundary = "daze-feedback-" + ids::New();
  httpclient::Request req{
      .method = "POST",
      .url = URL,
      .headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                  {"Accept", "application/json"},
                  {"X-Nuv-Feedback-Token", Token}},
      .body = formBody(report, boundary),
  };
  // Named and const so that both branches below are const lvalues of one type: the reference then
  // binds to an existing client, with no copy made.
  const httpclient::Client fallback;
  const httpclient::Client& client = HTTP ? *HTTP : fallback;
  auto res = client.Do(ctx, req);
  if (!res) return Wrap(res.error(), "send feedback");
  // Other success codes such as 204 count as failures too. The error carries the status alone, not
  // the answer's body.
  if (res->status != 200) {
    return Errorf("send feedback: relay returned {} {}", res->status, http::StatusText(res->status));
  }
  auto receipt = decodeReceipt(res->body);
  if (!receipt) return Wrap(receipt.error(), "decode feedback receipt");
  return *receipt;
}

}  // namespace daze::feedback
