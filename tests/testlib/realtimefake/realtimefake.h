// An offline realtime transcription service for tests: a ws:// server on
// 127.0.0.1 that checks the session set-up, counts the PCM bytes appended
// and answers each commit with a scripted committed, delta and completed (or
// failed) event. It can stall (read nothing more) and close its sockets.
//
//   auto svc = realtimefake::Service::Start("key");
//   (*svc)->Script({.Deltas = {"hel", "lo"}, .Final = "hello"});
//   ... connect to (*svc)->BaseURL() ...
//   (*svc)->Bytes();   // PCM bytes appended so far
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "net/http/http.h"

namespace daze::httpserver {
class Server;
}

namespace daze::realtimefake {

// The answer to one commit. Unscripted commits get one delta and the final
// text "piece <n>" (n counted from 1).
struct Reply {
  std::vector<std::string> Deltas;
  std::string Final;
  // Answers "…transcription.failed" with this message instead.
  std::string Failure;
};

class Service {
 public:
  // Admits sockets with "Authorization: Bearer <key>".
  static Result<std::unique_ptr<Service>> Start(std::string key);
  ~Service();

  // "http://127.0.0.1:<port>/v1"
  std::string BaseURL() const { return url_ + "/v1"; }
  void Script(Reply r);

  // Reads nothing more until released: the client's sends back up.
  void Stall(bool on);
  // Closes every socket.
  void CloseAll();

  int64_t Bytes() const { return bytes_.load(); }
  int Commits() const { return commits_.load(); }
  int Appends() const { return appends_.load(); }
  // The set-up messages received, and the refusals (bad key, header or
  // set-up).
  std::vector<json::Value> Setups() const;
  int Refused() const { return refused_.load(); }
  // While on, each append's PCM is read as starting with a steady-clock
  // stamp (nanoseconds, 8 bytes little-endian) and the time from it to the
  // append's arrival is kept.
  void RecordDelays(bool on) { record_.store(on); }
  std::vector<std::chrono::nanoseconds> Delays() const;

 private:
  Service() = default;
  void Serve(http::ResponseWriter& w, http::Request& req);
  struct Peer;
  void Receive(const std::shared_ptr<Peer>& p, std::string msg);

  std::string key_;
  std::string url_;
  std::unique_ptr<httpserver::Server> server_;
  mutable std::mutex mu_;
  std::deque<Reply> script_;
  std::vector<json::Value> setups_;
  std::vector<std::shared_ptr<Peer>> peers_;
  std::vector<std::chrono::nanoseconds> delays_;
  bool stalled_ = false;
  std::atomic<int64_t> bytes_{0};
  std::atomic<int> commits_{0};
  std::atomic<int> appends_{0};
  std::atomic<int> refused_{0};
  std::atomic<bool> record_{false};
};

}  // namespace daze::realtimefake
