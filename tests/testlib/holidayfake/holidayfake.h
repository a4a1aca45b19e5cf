// An offline holiday service for tests and benchmarks: a real HTTP server on
// 127.0.0.1 speaking the protocol of the public holiday service
// (GET /PublicHolidays?countryIsoCode=..&subdivisionCode=..&validFrom=..&validTo=..),
// answering from holiday rules of our own for AT (nine states), DE (16
// states) and CH (every canton) for any year from 2019.
//
//   auto svc = holidayfake::Service::Start();
//   holiday::Client c{.BaseURL = (*svc)->URL()};
//   (*svc)->Script(503, "down");       // the next answer
//   (*svc)->Hold();                    // requests wait until Release()
//
// A record carries "id", "startDate", "endDate", "type", "name" (DE and EN),
// "nationwide" and "subdivisions" ([{"code", "shortName"}]).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::httpserver {
class Server;
}

namespace daze::holidayfake {

// Easter Sunday of the year (Gregorian calendar).
std::chrono::year_month_day EasterSunday(int year);

struct Record {
  std::string id;
  std::string date;  // start and end: every rule holds one day
  std::string name_de;
  std::string name_en;
  bool nationwide = false;
  std::vector<std::string> subdivisions;  // empty when nationwide
};

// The country's holidays from `from` to `to` (both included, years before
// 2019 have none) that hold in the subdivision (every subdivision's when it
// is empty), sorted by date. Empty for an unknown country.
std::vector<Record> Holidays(std::string_view country, std::string_view subdivision,
                             std::chrono::year_month_day from, std::chrono::year_month_day to);

// The subdivision codes of a country ("AT" has nine).
std::vector<std::string> Subdivisions(std::string_view country);

// The records as the service writes them.
std::string Encode(const std::vector<Record>& records);

class Service {
 public:
  // Listens on 127.0.0.1 on a free port.
  static Result<std::unique_ptr<Service>> Start();
  // Releases held requests and stops the server.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // "http://127.0.0.1:<port>".
  std::string URL() const;

  // Requests received (any target).
  int64_t Hits() const;
  // The raw target and the Accept header of the latest request.
  std::string LastTarget() const;
  std::string LastAccept() const;

  // Queues an answer: the next request gets it instead of the rules'.
  void Script(int status, std::string body);

  // Requests from now on wait, unanswered, until Release (or 2 minutes, or the
  // server stops).
  void Hold();
  void Release();
  // Blocks until `n` requests wait at once; false when that takes longer
  // than `limit`.
  bool WaitHeld(int n, std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  Service() = default;
  void Serve(http::ResponseWriter& w, http::Request& req);

  std::unique_ptr<httpserver::Server> server_;
  std::string url_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t hits_ = 0;
  std::string last_target_;
  std::string last_accept_;
  std::deque<std::pair<int, std::string>> script_;
  bool holding_ = false;
  int held_ = 0;
};

}  // namespace daze::holidayfake
