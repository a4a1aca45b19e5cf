// An offline control plane for tests: a real HTTP server on 127.0.0.1 that
// serves "/v1/self/" for one deployment token. It keeps backups (with their
// archives) and snapshot instances, takes a backup through a function the
// test gives (the workspace's export), stores uploaded archives, records
// every request it gets, and can be scripted to answer a path with a fixed
// answer, to stall, or to drop the connection.
//
//   auto cp = controlfake::Fake::Start("tok");
//   (*cp)->AddBackup(R"({"id":"…","takenAt":1709280005123,"status":"ok"})", "PK…");
//   (*cp)->Script("GET", "/v1/self/backups", {.Status = 500});
//   auto client = controlplane::New((*cp)->URL(), "tok");
//   ... (*cp)->Requests("/v1/self/backups") ...
//
// A request without the token, or with another one, gets 401.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::httpserver {
class Server;
}

namespace daze::controlfake {

struct Answer {
  int Status = 200;
  std::string Body;
  std::string ContentType = "application/json";
  bool Stall = false;  // hold the request unanswered until the fake stops
  bool Drop = false;   // close the connection without an answer
};

// A problem body {"title", "detail"} (members left out when empty).
Answer Problem(int status, std::string title, std::string detail = "");

struct Seen {
  std::string Method;
  std::string Target;  // path and query as received
  std::string Path;    // raw path
  http::Headers Headers;
  std::string Body;    // empty for archive uploads (see Uploads)
  uint64_t BodySize = 0;
};

class Fake {
 public:
  static Result<std::unique_ptr<Fake>> Start(std::string token);
  ~Fake();
  Fake(const Fake&) = delete;
  Fake& operator=(const Fake&) = delete;

  std::string URL() const { return url_; }

  // A stored backup: its JSON object as the list answers it (an "id" member
  // is required) and its archive ("" : none, so a download answers 404).
  void AddBackup(std::string object_json, std::string archive = "");
  // A snapshot instance as the list answers it.
  void AddInstance(std::string object_json);
  // What a taken backup holds: called on POST "/v1/self/backups"; an error
  // answers 500. Without it the backup has an empty archive.
  void OnTake(std::function<Result<std::string>()> take);
  // Uploads are read and counted but not kept (benchmarks).
  void DiscardUploads(bool discard);

  // Answers `method` + raw path (without query) this way from now on.
  void Script(std::string method, std::string path, Answer a);
  void Unscript(const std::string& method, const std::string& path);

  std::vector<Seen> Requests() const;
  std::vector<Seen> Requests(std::string_view path) const;
  // Archives received by uploads, in order (empty when discarded).
  std::vector<std::string> Uploads() const;
  // Waits until `count` requests to `path` have arrived or `limit` has
  // passed; whether they did.
  bool WaitFor(std::string_view path, size_t count, std::chrono::milliseconds limit) const;

 private:
  Fake() = default;
  void Serve(http::ResponseWriter& w, http::Request& req);
  Answer Handle(const http::Request& req);

  std::string token_;
  std::string url_;
  std::unique_ptr<httpserver::Server> server_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Seen> seen_;
  std::vector<std::string> uploads_;
  std::vector<std::pair<std::string, std::string>> backups_;  // id, object
  std::map<std::string, std::string> archives_;               // id -> bytes
  std::vector<std::pair<std::string, std::string>> instances_;
  std::map<std::string, Answer> script_;  // "METHOD path"
  std::function<Result<std::string>()> take_;
  bool discard_ = false;
  int next_ = 0;
};

}  // namespace daze::controlfake
