// The fake feedback intake's server on loopback: each multipart report read and kept
// with its token and headers, answered from the script or with a numbered receipt.
#include "testlib/intakefake/intakefake.h"

#include <fmt/format.h>

#include <chrono>

#include "net/http/media.h"
#include "net/httpserver/server.h"

namespace daze::intakefake {

Result<std::unique_ptr<Intake>> Intake::Start(std::string token) {
  std::unique_ptr<Intake> s(new Intake());
  // Set before the server starts, because Serve reads the token without the lock.
  s->token_ = std::move(token);
  Intake* self = s.get();
  auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}},
                                        [self](http::ResponseWriter& w, http::Request& req) { self->Serve(w, req); });
  if (!srv) return srv.error();
  s->server_ = std::move(*srv);
  // The path is for the client's sake; Serve looks at neither path nor method.
  s->url_ = "http://" + s->server_->Addresses().at(0) + "/intake";
  s->server_->Start();
  return s;
}

// Shuts the server down here, while the mutex and the lists that Serve uses still exist.
Intake::~Intake() {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  (void)server_->Shutdown(ctx);
  cancel();
}

void Intake::Script(int status, std::string body) {
  std::lock_guard<std::mutex> l(mu_);
  script_.emplace_back(status, std::move(body));
}

std::vector<Seen> Intake::Reports() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_;
}

// Reads the whole body before judging the token, so a refused report is kept with its parts as
// well.
void Intake::Serve(http::ResponseWriter& w, http::Request& req) {
  Seen seen{.Token = std::string(req.headers.Get("X-Nuv-Feedback-Token")),
            .Accept = std::string(req.headers.Get("Accept")),
            .ContentType = std::string(req.headers.Get("Content-Type"))};
  auto form = http::OpenMultipart(req, req.body.Open());
  if (!form) {
    seen.Error = form.error().message();
  } else {
    for (;;) {
      auto part = form->NextPart();
      if (!part) {
        seen.Error = part.error().message();
        break;
      }
      // A null part is the regular end of the form; the two other ways out of the loop set Error
      // and keep the parts read so far.
      if (!*part) break;
      auto content = (*part)->ReadAll(16 << 20);
      if (!content) {
        seen.Error = content.error().message();
        break;
      }
      const std::string name((*part)->FormName());
      // Noted only once the content is read, so a part that failed does not appear in Order.
      seen.Order.push_back(name);
      if ((*part)->FileName().empty()) {
        // A repeated field keeps its last value, while Order lists the name each time.
        seen.Fields[name] = std::move(*content);
      } else {
        seen.Files.push_back({.Name = name,
                              .FileName = std::string((*part)->FileName()),
                              .ContentType = std::string((*part)->headers().Get("Content-Type")),
                              .Content = std::move(*content)});
      }
    }
  }
  // Both are worked out now because seen is moved away below.
  const bool authorised = seen.Token == token_;
  const bool has_file = !seen.Files.empty();
  std::pair<int, std::string> answer;
  {
    std::lock_guard<std::mutex> l(mu_);
    seen_.push_back(std::move(seen));
    // A wrong token leaves the script untouched for the next report that has the right one.
    if (!authorised) {
      answer = {401, R"({"error":"bad token"})"};
    } else if (!script_.empty()) {
      answer = std::move(script_.front());
      script_.pop_front();
    } else {
      // Only these receipts raise the number: after a refused and a scripted report, the next
      // still gets 1.
      answer = {200, fmt::format(R"({{"issueNumber":{},"screenshotAttached":{}}})", ++issued_, has_file)};
    }
  }
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(answer.first);
  (void)w.Write(answer.second);
}

}  // namespace daze::intakefake
