// The feedback relay: one report a user sends from the web application is
// handed on to the operator's feedback intake as a multipart form, and the
// intake's receipt comes back.
//
//   feedback::Client c{.URL = url, .Token = token, .HTTP = httpclient::Client({.timeout = 15s})};
//   auto receipt = c.Submit(ctx, {.Category = "bug", .Message = "..."});
//
// Only a 200 answer with a JSON receipt is success. The token travels in the
// X-Nuv-Feedback-Token header and never appears in an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/httpclient/httpclient.h"

namespace daze::feedback {

// One report. Empty text fields are not sent; the screenshot (JPEG bytes)
// goes last as the file "screenshot.jpg" when not empty.
struct Report {
  std::string Category;
  std::string Message;
  std::string ReporterEmail;
  std::string ReporterEmployeeID;
  std::string ReporterClaims;
  std::string PagePath;
  std::string PageTitle;
  std::string UILanguage;
  std::string Timezone;
  std::string Viewport;
  std::string UserAgent;
  std::string Screenshot;
};

// The intake's answer: the number of the issue it filed and whether it kept
// the screenshot.
struct Receipt {
  int64_t IssueNumber = 0;
  bool ScreenshotAttached = false;
};

// What the API server relays reports through.
class Relayer {
 public:
  virtual ~Relayer() = default;
  virtual Result<Receipt> Submit(const Context& ctx, const Report& report) const = 0;
};

// "feedback relay is not configured".
extern const Error ErrNotConfigured;

class Client final : public Relayer {
 public:
  Client() = default;
  Client(std::string url, std::string token, std::optional<httpclient::Client> http = std::nullopt)
      : URL(std::move(url)), Token(std::move(token)), HTTP(std::move(http)) {}

  std::string URL;    // the intake's full address; nothing is appended
  std::string Token;  // the intake's secret
  std::optional<httpclient::Client> HTTP;  // absent: a client with the default limits

  // URL and token both non-blank.
  bool Enabled() const;
  // Sends the report: ErrNotConfigured when not enabled; "send feedback: %w"
  // for a transport failure; "send feedback: relay returned <code> <reason>"
  // for any status but 200; "decode feedback receipt: %w" when the answer's
  // first JSON value is no receipt (text after it is ignored).
  Result<Receipt> Submit(const Context& ctx, const Report& report) const override;
};

}  // namespace daze::feedback
