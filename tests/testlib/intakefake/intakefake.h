// An offline feedback intake for tests: a real HTTP server on 127.0.0.1 that
// takes the relay's multipart POST, checks the X-Nuv-Feedback-Token header,
// keeps every report it got (fields, file parts, headers) and answers from a
// script: by default 200 with a receipt numbering the reports from 1.
//
//   auto in = intakefake::Intake::Start("secret");
//   feedback::Client c{(*in)->URL(), "secret"};
//   (*in)->Script(201, R"({"issueNumber":1,"screenshotAttached":false})");
//   ... (*in)->Reports().back().Fields.at("message") ...
//
// A wrong or missing token gets 401 and is kept like any other report.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::httpserver {
class Server;
}

namespace daze::intakefake {

struct FilePart {
  std::string Name;
  std::string FileName;
  std::string ContentType;
  std::string Content;
};

struct Seen {
  std::string Token;
  std::string Accept;
  std::string ContentType;
  std::vector<std::string> Order;  // the parts' names in the order sent
  std::map<std::string, std::string> Fields;
  std::vector<FilePart> Files;
  std::string Error;  // why the body could not be read; empty when it could
};

class Intake {
 public:
  static Result<std::unique_ptr<Intake>> Start(std::string token);
  ~Intake();
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // "http://127.0.0.1:<port>/intake".
  std::string URL() const { return url_; }
  // Queues an answer for the next report with the right token.
  void Script(int status, std::string body);
  std::vector<Seen> Reports() const;

 private:
  Intake() = default;
  void Serve(http::ResponseWriter& w, http::Request& req);

  std::unique_ptr<httpserver::Server> server_;
  std::string url_;
  std::string token_;
  mutable std::mutex mu_;
  std::deque<std::pair<int, std::string>> script_;
  std::vector<Seen> seen_;
  int issued_ = 0;
};

}  // namespace daze::intakefake
