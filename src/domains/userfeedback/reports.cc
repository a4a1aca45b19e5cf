// In-app feedback: whether this instance relays it, and one report relayed
// to the operator's feedback intake with an optional screenshot.
#include <fmt/format.h>

#include "base/logging/logging.h"
#include "domains/userfeedback/feedback/feedback.h"
#include "domains/userfeedback/userfeedback.h"
#include "frame/images.h"
#include "frame/answers.h"
#include "services/imageintake/imageintake.h"
#include "services/imageintake/problems.h"

namespace daze::userfeedback {

namespace {

// Both kinds share a code and differ in status: 503 when no relay is set up, 502 when the relay
// was tried and failed.
constexpr problem::Kind kFeedbackUnavailable{"feedback_unavailable", 503, "Feedback unavailable"};
constexpr problem::Kind kFeedbackUndelivered{"feedback_unavailable", 502, "Feedback unavailable"};

// What one text field of the form may carry.
constexpr size_t kTextFieldLimit = 64 << 10;

// The form's text fields and where each goes in the report.
struct formField {
  std::string_view name;
  std::string feedback::Report::*field;
};
// The reporter fields are left out on purpose: a form that names reporterEmail is refused as
// unexpected, and SubmitFeedback fills those fields from the signed-in principal. Adding them here
// would let a client write them.
constexpr formField kFormFields[] = {
    {"category", &feedback::Report::Category}, {"message", &feedback::Report::Message},
    {"pagePath", &feedback::Report::PagePath}, {"pageTitle", &feedback::Report::PageTitle},
    {"uiLanguage", &feedback::Report::UILanguage}, {"timezone", &feedback::Report::Timezone},
    {"viewport", &feedback::Report::Viewport}, {"userAgent", &feedback::Report::UserAgent},
};

// The submitted form as a report; the screenshot as uploaded.
problem::OrProblem<feedback::Report> readForm(http::MultipartReader& body) {
  feedback::Report r;
  // Parts may come in whatever order. A name sent twice is not refused; the later value replaces
  // the earlier one.
  for (;;) {
    auto part = body.NextPart();
    if (!part.ok()) return problem::Validation("reading multipart body: " + part.error().message());
    // A successful result holding no part marks the end of the form.
    if (!*part) break;
    const std::string name((*part)->FormName());
    // Handled apart from the table because it has the image limit, not the text limit, and an
    // oversized one answers as payload too large where a text field gives a validation problem.
    if (name == "screenshot") {
      auto bytes = (*part)->ReadAll(static_cast<size_t>(frame::kImageUploadLimit));
      if (!bytes.ok() && Is(bytes.error(), http::ErrPartTooLarge)) {
        // The shift turns bytes into units of 1,048,576: a limit of 8 << 20 would read as "8 MB".
        return problem::Of(problem::kPayloadTooLarge,
                           fmt::format("the image is larger than {} MB", frame::kImageUploadLimit >> 20));
      }
      if (!bytes.ok()) return problem::Validation("reading part \"screenshot\": " + bytes.error().message());
      r.Screenshot = std::move(*bytes);
      continue;
    }
    const formField* f = nullptr;
    for (const formField& candidate : kFormFields) {
      if (candidate.name == name) f = &candidate;
    }
    // An unknown name ends the reading before that part's content is read.
    if (!f) return problem::Validation("unexpected form field " + Quote(name));
    // The limit counts bytes, not characters: 64 << 10 is 65,536, so text with umlauts reaches it
    // with fewer characters.
    auto text = (*part)->ReadAll(kTextFieldLimit);
    if (!text.ok() && Is(text.error(), http::ErrPartTooLarge)) {
      return problem::Validation(fmt::format("{} must not exceed {} bytes", name, kTextFieldLimit));
    }
    if (!text.ok()) return problem::Validation("reading part " + Quote(name) + ": " + text.error().message());
    r.*(f->field) = std::move(*text);
  }
  // Checked only after the last part, since the order of fields is free. A missing category is
  // still the empty string here and fails as well.
  if (r.Category != "bug" && r.Category != "feature_request" && r.Category != "feedback") {
    return problem::Validation("category must be one of bug, feature_request, feedback");
  }
  // Only the test trims: a message of blanks is refused, but an accepted one keeps its surrounding
  // whitespace.
  if (TrimSpace(r.Message).empty()) return problem::Validation("message is required");
  // Optional: an empty value passes, and formBody later leaves it out.
  if (!r.UILanguage.empty() && r.UILanguage != "de" && r.UILanguage != "en") {
    return problem::Validation("uiLanguage must be de or en");
  }
  return r;
}

// A screenshot as the intake gets it: re-encoded to the screenshot profile.
problem::OrProblem<std::string> normalizedScreenshot(const Context& ctx, const std::string& upload) {
  auto encoded = imageintake::Normalize(ctx, imageintake::kScreenshot, upload);
  if (encoded.ok()) return std::move(encoded->Bytes);
  problem::Problem p = imageintake::IntakeProblem(encoded.error(), "screenshot");
  // The screenshot profile also reads WebP.
  if (p.detail.find("PNG or JPEG") != std::string::npos) p.detail = "the screenshot must be a PNG, JPEG or WebP image";
  return p;
}

}  // namespace

// True exactly when Attach passed a relay, the same condition under which SubmitFeedback goes on
// to read a form.
apigen::Reply API::GetFeedbackConfig(const Context&, apigen::GetFeedbackConfigRequestObject&) {
  return frame::reply<apigen::GetFeedbackConfig200JSONResponse>(
      apigen::FeedbackConfig{.Enabled = relay_ != nullptr});
}

apigen::Reply API::SubmitFeedback(const Context& ctx, apigen::SubmitFeedbackRequestObject& request) {
  // Tested first, so without a relay the form is not read and relay_ can be dereferenced below.
  if (!relay_) return frame::answer(problem::Of(kFeedbackUnavailable, "this deployment relays no feedback"));
  problem::OrProblem<feedback::Report> form = readForm(request.Body);
  if (!form.ok()) return frame::answer(form.problem());
  feedback::Report report = form.value();
  // A screenshot part without bytes counts as no screenshot. Otherwise the re-encoded image
  // replaces the upload, and a failed re-encoding ends the request before anything is relayed.
  if (!report.Screenshot.empty()) {
    problem::OrProblem<std::string> shot = normalizedScreenshot(ctx, report.Screenshot);
    if (!shot.ok()) return frame::answer(shot.problem());
    report.Screenshot = shot.value();
  }
  // Identity comes from the request's context, not from the form. Without a principal the three
  // reporter fields stay empty, and the relay's form then omits them.
  if (const auth::Principal* p = frame::currentPrincipal(ctx)) {
    report.ReporterEmail = p->Token.Email.value_or("");
    report.ReporterEmployeeID = frame::currentEmployeeID(ctx);
    std::string claims;
    // Claims are joined with commas and no spaces: "a" and "b" become "a,b".
    for (const std::string& c : p->Claims.Strings()) claims += (claims.empty() ? "" : ",") + c;
    report.ReporterClaims = std::move(claims);
  }
  auto receipt = relay_->Submit(ctx, report);
  // The cause goes to the log only; the user gets a fixed text, whether the transport, the status
  // or the receipt was at fault.
  if (!receipt.ok()) {
    logging::Error("feedback relay failed", {logging::Err(receipt.error())});
    return frame::answer(problem::Of(kFeedbackUndelivered, "the feedback could not be delivered; try again later"));
  }
  return frame::reply<apigen::SubmitFeedback200JSONResponse>(
      apigen::FeedbackReceipt{.IssueNumber = receipt->IssueNumber, .ScreenshotAttached = receipt->ScreenshotAttached});
}

}  // namespace daze::userfeedback
