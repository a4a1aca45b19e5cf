// Prometheus metrics of the daemon in the text exposition format: the HTTP
// metrics recorded by a middleware, collectors read at scrape time (database
// pool, mail outbox, rendering sandbox) and the process metrics from /proc.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/http/http.h"

namespace daze::metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Writes families in the text format. Each family: Begin, then its samples.
class Exposition {
 public:
  void Begin(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, const Labels& labels, double value);
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

// A counter or gauge family with labels.
class Family {
 public:
  Family(std::string name, std::string type, std::string help, std::vector<std::string> label_names)
      : name_(std::move(name)), type_(std::move(type)), help_(std::move(help)), labels_(std::move(label_names)) {}
  void Add(const std::vector<std::string>& values, double delta);
  void Set(const std::vector<std::string>& values, double v);
  double Get(const std::vector<std::string>& values) const;
  void Collect(Exposition& e) const;

 private:
  std::string name_, type_, help_;
  std::vector<std::string> labels_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, double> values_;
};

class Histogram {
 public:
  Histogram(std::string name, std::string help, std::vector<std::string> label_names, std::vector<double> buckets)
      : name_(std::move(name)), help_(std::move(help)), labels_(std::move(label_names)), buckets_(std::move(buckets)) {}
  void Observe(const std::vector<std::string>& values, double v);
  void Collect(Exposition& e) const;

 private:
  struct Series {
    std::vector<uint64_t> counts;  // per bucket, not cumulative
    uint64_t count = 0;
    double sum = 0;
  };
  std::string name_, help_;
  std::vector<std::string> labels_;
  std::vector<double> buckets_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, Series> series_;
};

// Statistics of the application's database pool.
struct PoolStats {
  int64_t open = 0;
  int64_t in_use = 0;
  int64_t idle = 0;
  int64_t wait_count = 0;
  double wait_seconds = 0;
};

struct MailDeliveryRow {
  std::string state;
  int64_t count = 0;
  double oldest_due_age_seconds = 0;  // 0 when none is due
};
struct MailDispatchRow {
  std::string state;
  int64_t count = 0;
};
// The two outbox queries the mail collector runs per scrape.
class MailSource {
 public:
  virtual ~MailSource() = default;
  virtual Result<std::vector<MailDeliveryRow>> MetricsMailDeliveries(const Context& ctx) = 0;
  virtual Result<std::vector<MailDispatchRow>> MetricsMailDispatches(const Context& ctx) = 0;
};

class Metrics {
 public:
  Metrics();

  void AddDBPool(std::function<PoolStats()> stats);
  // Connections the public server closed at once at its connection cap.
  void AddConnectionsRejected(std::function<int64_t()> rejected);
  void AddMail(std::shared_ptr<MailSource> source);
  // Returns the mechanism ("bwrap", "none", "unavailable") and whether
  // rendering is confined.
  void AddSandbox(std::function<std::pair<std::string, bool>()> status);

  // Records one database transaction by its name: whether it ended without
  // error and its wall time. Safe to keep past the registry (it holds what
  // it records into).
  std::function<void(std::string_view name, bool ok, double seconds)> TransactionRecorder();

  // Records the HTTP metrics of every request through it.
  http::Handler Middleware(http::Handler next);
  // The exposition handler (GET /metrics).
  http::Handler Handler();
  // The whole exposition text.
  std::string Expose();

  Family& requests() { return requests_; }
  int64_t in_flight() const { return in_flight_.load(); }

 private:
  struct Transactions;
  Family requests_;
  Histogram duration_;
  std::shared_ptr<Transactions> transactions_;
  std::atomic<int64_t> in_flight_{0};
  std::mutex mu_;
  std::vector<std::function<void(Exposition&)>> collectors_;
};

// The method label: one of the common methods, else "other".
std::string_view MethodLabel(std::string_view method);
// Records the route label of a request: the path part of the pattern
// ("GET /v1/x/{id}" gives "/v1/x/{id}"); an empty pattern changes nothing.
void SetRoute(http::Request& req, std::string_view pattern);
// Middleware for the API's router: records req.pattern as the route.
http::Handler RouteMiddleware(http::Handler next);

// Writes the process metrics (CPU, memory, descriptors, start time).
void CollectProcess(Exposition& e);

}  // namespace daze::metrics
