// The exposition text, counter, gauge and histogram families, the daemon's metrics
// with their scrape-time collectors, the route and request middlewares, and the /proc figures.
#include "net/metrics/metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <sstream>

#include "base/json/writer.h"
#include "net/http/status_writer.h"
#include "net/router/router.h"

namespace daze::metrics {

namespace {

// Keeps labelled counters, gauges and histograms and prints them as Prometheus text. Code that
// serves requests or ends transactions updates Family and Histogram objects, each behind its own
// mutex. Other figures are fetched by collectors, functions registered in a list that Expose
// copies and runs in order against one Exposition for each scrape. Middleware does the per-request
// counting and depends on the route that SetRoute leaves in the request while the inner handlers
// run.
void AppendNumber(std::string* out, double v) {
  if (std::isnan(v)) out->append("NaN");
  else if (std::isinf(v)) out->append(v > 0 ? "+Inf" : "-Inf");
  else json::AppendDouble(out, v);
}

// Label values stand between quotes and need quotes escaped; help text does not, so Begin passes
// false and Sample true.
void AppendEscaped(std::string* out, std::string_view s, bool quote) {
  for (char c : s) {
    if (c == '\\') out->append("\\\\");
    else if (c == '\n') out->append("\\n");
    else if (c == '"' && quote) out->append("\\\"");
    else out->push_back(c);
  }
}

Labels Zip(const std::vector<std::string>& names, const std::vector<std::string>& values) {
  Labels l;
  // The shorter list decides the length, so a name without a value yields no label.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) l.emplace_back(names[i], values[i]);
  return l;
}

// Upper bounds in seconds. They must ascend, since Observe stops at the first bound that fits and
// Collect adds the counts up in this order. The +Inf bucket is added by Collect and does not
// belong here.
const std::vector<double> kDurationBuckets = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

}  // namespace

// Call it once for a metric name, ahead of that name's samples, as the text format groups samples
// under their HELP and TYPE lines.
void Exposition::Begin(std::string_view name, std::string_view type, std::string_view help) {
  out_.append("# HELP ").append(name).push_back(' ');
  AppendEscaped(&out_, help, false);
  out_.append("\n# TYPE ").append(name).push_back(' ');
  out_.append(type).push_back('\n');
}

void Exposition::Sample(std::string_view name, const Labels& labels, double value) {
  out_.append(name);
  // Without labels the braces are left out: a value of 3 prints as the name, a blank and 3.
  if (!labels.empty()) {
    out_.push_back('{');
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) out_.push_back(',');
      out_.append(labels[i].first).append("=\"");
      AppendEscaped(&out_, labels[i].second, true);
      out_.push_back('"');
    }
    out_.push_back('}');
  }
  out_.push_back(' ');
  AppendNumber(&out_, value);
  out_.push_back('\n');
}

void Family::Add(const std::vector<std::string>& values, double delta) {
  std::lock_guard lock(mu_);
  // A series not seen before starts at 0 and exists from its first Add; until then Collect prints
  // no sample for it.
  values_[values] += delta;
}

void Family::Set(const std::vector<std::string>& values, double v) {
  std::lock_guard lock(mu_);
  values_[values] = v;
}

double Family::Get(const std::vector<std::string>& values) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(values);
  // Looks up with find, so asking for an unknown series returns 0 without creating it.
  return it == values_.end() ? 0 : it->second;
}

void Family::Collect(Exposition& e) const {
  std::lock_guard lock(mu_);
  e.Begin(name_, type_, help_);
  for (const auto& [vals, v] : values_) e.Sample(name_, Zip(labels_, vals), v);
}

void Histogram::Observe(const std::vector<std::string>& values, double v) {
  std::lock_guard lock(mu_);
  Series& s = series_[values];
  // A new series has no buckets yet. They are sized here, before the lock is released, because
  // Collect indexes counts for every bound.
  if (s.counts.empty()) s.counts.assign(buckets_.size(), 0);
  for (size_t i = 0; i < buckets_.size(); ++i) {
    // Only the first bucket that fits is raised: 0.03 goes to the 0.05 bucket, and a value equal
    // to a bound belongs to that bound. A value of 12 fits none of kDurationBuckets and shows only
    // in count and sum.
    if (v <= buckets_[i]) {
      ++s.counts[i];
      break;
    }
  }
  ++s.count;
  s.sum += v;
}

void Histogram::Collect(Exposition& e) const {
  std::lock_guard lock(mu_);
  e.Begin(name_, "histogram", help_);
  const std::string bucket = name_ + "_bucket";
  for (const auto& [vals, s] : series_) {
    Labels base = Zip(labels_, vals);
    uint64_t cum = 0;
    for (size_t i = 0; i < buckets_.size(); ++i) {
      // The format wants cumulative buckets, so the separate counts are summed here. Observations
      // of 0.03, 0.2 and 12 give 1 at 0.05, still 1 at 0.1, 2 from 0.25 up to 10, and 3 at +Inf.
      cum += s.counts[i];
      Labels l = base;
      std::string le;
      AppendNumber(&le, buckets_[i]);
      l.emplace_back("le", le);
      e.Sample(bucket, l, static_cast<double>(cum));
    }
    Labels inf = base;
    inf.emplace_back("le", "+Inf");
    // Taken from count rather than cum, so that it includes values above the last bound.
    e.Sample(bucket, inf, static_cast<double>(s.count));
    e.Sample(name_ + "_sum", base, s.sum);
    e.Sample(name_ + "_count", base, static_cast<double>(s.count));
  }
}

// Held through a shared pointer by Metrics, its collector and each recorder, so a recorder can
// still be called after the Metrics object is gone.
struct Metrics::Transactions {
  Family count{"nuv_db_transactions_total", "counter",
               "Database transactions ended, by name and outcome (ok or error).", {"name", "outcome"}};
  Histogram duration{"nuv_db_transaction_duration_seconds",
                     "Wall time of database transactions from begin to end, by name.", {"name"}, kDurationBuckets};
};

Metrics::Metrics()
    : requests_("nuv_http_requests_total", "counter",
                "HTTP requests completed, by bounded method, matched route pattern and numeric status code.",
                {"method", "route", "code"}),
      duration_("nuv_http_request_duration_seconds",
                "Wall time of HTTP requests, by bounded method and matched route pattern.", {"method", "route"},
                kDurationBuckets),
      transactions_(std::make_shared<Transactions>()) {
  // Collectors run in the order they are added, which is also the order of the output. Those that
  // capture this tie the list to this object, so it must not be copied or moved elsewhere.
  collectors_.push_back([this](Exposition& e) { duration_.Collect(e); });
  collectors_.push_back([this](Exposition& e) {
    e.Begin("nuv_http_requests_in_flight", "gauge", "HTTP requests currently being served.");
    e.Sample("nuv_http_requests_in_flight", {}, static_cast<double>(in_flight_.load()));
  });
  collectors_.push_back([this](Exposition& e) { requests_.Collect(e); });
  collectors_.push_back([t = transactions_](Exposition& e) {
    t->count.Collect(e);
    t->duration.Collect(e);
  });
  collectors_.push_back(CollectProcess);
}

std::function<void(std::string_view, bool, double)> Metrics::TransactionRecorder() {
  return [t = transactions_](std::string_view name, bool ok, double seconds) {
    std::string n(name);
    // The name is copied into this key first; only the next line may move it away.
    t->count.Add({n, ok ? "ok" : "error"}, 1);
    t->duration.Observe({std::move(n)}, seconds);
  };
}

void Metrics::AddConnectionsRejected(std::function<int64_t()> rejected) {
  std::lock_guard lock(mu_);
  // The function is called at scrape time, after Expose has released mu_, so whatever it reads
  // must stay alive as long as this object can be scraped.
  collectors_.push_back([rejected = std::move(rejected)](Exposition& e) {
    e.Begin("nuv_http_connections_rejected_total", "counter",
            "Connections closed at once because the connection cap was reached.");
    e.Sample("nuv_http_connections_rejected_total", {}, static_cast<double>(rejected()));
  });
}

void Metrics::AddDBPool(std::function<PoolStats()> stats) {
  std::lock_guard lock(mu_);
  collectors_.push_back([stats = std::move(stats)](Exposition& e) {
    // Fetched once per scrape, so all the figures below come from the same call.
    PoolStats s = stats();
    auto one = [&](const char* name, const char* type, const char* help, double v) {
      e.Begin(name, type, help);
      e.Sample(name, {}, v);
    };
    one("nuv_db_connections_open", "gauge", "Open database connections.", static_cast<double>(s.open));
    one("nuv_db_connections_in_use", "gauge", "Database connections currently in use.", static_cast<double>(s.in_use));
    one("nuv_db_connections_idle", "gauge", "Idle database connections.", static_cast<double>(s.idle));
    one("nuv_db_wait_count_total", "counter",
        "Times a database connection request waited for an available connection.", static_cast<double>(s.wait_count));
    one("nuv_db_wait_duration_seconds_total", "counter", "Total time spent waiting for available database connections.",
        s.wait_seconds);
  });
}

void Metrics::AddMail(std::shared_ptr<MailSource> source) {
  std::lock_guard lock(mu_);
  collectors_.push_back([source = std::move(source)](Exposition& e) {
    // One deadline covers both queries: if the first takes 4 seconds, the second has about 1 left.
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    bool failed = false;
    auto deliveries = source->MetricsMailDeliveries(ctx);
    if (deliveries.ok()) {
      // The family is begun only after a successful read, so a failed query leaves it out of the
      // scrape instead of reporting zeros.
      e.Begin("nuv_mail_deliveries", "gauge", "Mail deliveries in each fixed outbox state.");
      for (const auto& r : *deliveries) e.Sample("nuv_mail_deliveries", {{"state", r.state}}, static_cast<double>(r.count));
      e.Begin("nuv_mail_delivery_oldest_due_age_seconds", "gauge",
              "Age of the oldest next-attempt time in each fixed delivery state. Scheduled future retries report 0.");
      for (const auto& r : *deliveries) {
        // A negative age means the next attempt lies ahead: -120 is reported as 0.
        e.Sample("nuv_mail_delivery_oldest_due_age_seconds", {{"state", r.state}},
                 r.oldest_due_age_seconds < 0 ? 0 : r.oldest_due_age_seconds);
      }
    } else {
      failed = true;
    }
    auto dispatches = source->MetricsMailDispatches(ctx);
    if (dispatches.ok()) {
      e.Begin("nuv_mail_dispatches", "gauge", "Mail dispatches in each fixed outbox state.");
      for (const auto& r : *dispatches) e.Sample("nuv_mail_dispatches", {{"state", r.state}}, static_cast<double>(r.count));
    } else {
      failed = true;
    }
    cancel();
    e.Begin("nuv_app_db_up", "gauge", "1 when the last scrape read the application database successfully.");
    // One failed query is enough for 0, even when the other one's figures were printed above.
    e.Sample("nuv_app_db_up", {}, failed ? 0 : 1);
  });
}

void Metrics::AddSandbox(std::function<std::pair<std::string, bool>()> status) {
  std::lock_guard lock(mu_);
  collectors_.push_back([status = std::move(status)](Exposition& e) {
    // Asked again on each scrape, so a change of mechanism appears as a series with a different
    // label.
    auto [mechanism, confined] = status();
    e.Begin("nuv_sandbox_confined", "gauge",
            "1 when document rendering runs under an OS-level sandbox. The mechanism label names the backend, or why "
            "there is none.");
    e.Sample("nuv_sandbox_confined", {{"mechanism", mechanism}}, confined ? 1 : 0);
  });
}

// Maps any method a client may send to a fixed set, so that clients cannot create series without
// end. The match is case-sensitive: "get" becomes "other". The returned view points at a literal,
// not at the argument, and stays valid after the request.
std::string_view MethodLabel(std::string_view m) {
  for (std::string_view k : {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE", "OPTIONS"}) {
    if (m == k) return k;
  }
  return "other";
}

void SetRoute(http::Request& req, std::string_view pattern) {
  // An empty pattern leaves the route untouched, and Middleware reports a route still empty at the
  // end as "other".
  if (pattern.empty()) return;
  req.route = std::string(router::PatternPath(pattern));
}

http::Handler RouteMiddleware(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    // Has to run inside Middleware, which clears the route before calling inward and reads it
    // afterwards; req.pattern must be filled in by this point.
    SetRoute(req, req.pattern);
    next(w, req);
  };
}

http::Handler Metrics::Middleware(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    const auto start = req.CountedFrom(std::chrono::steady_clock::now());
    in_flight_.fetch_add(1);
    // A destructor lowers the gauge, so it comes down even when next throws. Such a request
    // reaches neither the counter nor the histogram, as the lines after next are skipped.
    struct Lower {
      std::atomic<int64_t>& g;
      ~Lower() { g.fetch_sub(1); }
    } lower{in_flight_};
    req.route.clear();
    // The wrapper stands in for the writer so that the status can be read back once next returns.
    http::StatusWriter sw(w);
    next(sw, req);
    const std::string_view method = MethodLabel(req.method);
    const std::string_view route = req.route.empty() ? std::string_view("other") : std::string_view(req.route);
    // A client that left takes precedence over whatever status the handler wrote.
    const int status = http::ClientClosed(req.ctx) ? http::kStatusClientClosed : sw.status();
    // The label values go into lists kept per thread, whose strings keep
    // their room: a series seen before costs no allocation.
    thread_local std::vector<std::string> request_key(3), duration_key(2);
    // Filled only after next has returned, with every slot overwritten, so no label from an
    // earlier request on this thread remains.
    request_key[0].assign(method);
    request_key[1].assign(route);
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
    // Sixteen characters hold any 32-bit int; a failed conversion would give an empty label.
    request_key[2].assign(digits, ec == std::errc() ? end : digits);
    requests_.Add(request_key, 1);
    duration_key[0].assign(method);
    duration_key[1].assign(route);
    duration_.Observe(duration_key, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
}

std::string Metrics::Expose() {
  std::vector<std::function<void(Exposition&)>> cs;
  {
    std::lock_guard lock(mu_);
    // Collectors run on a copy, outside the lock, because one may take seconds (the mail queries
    // have up to 5) and would otherwise block the Add functions and other scrapes.
    cs = collectors_;
  }
  Exposition e;
  for (auto& c : cs) c(e);
  return e.text();
}

http::Handler Metrics::Handler() {
  return [this](http::ResponseWriter& w, http::Request&) {
    std::string text = Expose();
    w.header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    w.WriteHeader(200);
    (void)w.Write(text);
  };
}

namespace {

// The text of a small file of /proc (opened close-on-exec); empty when it
// cannot be read.
std::string ReadProcFile(const char* path) {
  std::string text;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  // Files in /proc do not announce their length, so it reads until 0 comes back. The size check
  // stops the loop once 1 MiB is held.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0 && text.size() < (1 << 20);) {
    if (n < 0 && errno == EINTR) continue;
    // Other errors end the loop, and the text read so far is returned.
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// Reads everything afresh and keeps no state between scrapes. A source that cannot be read costs
// only its own figures: without a usable stat line, the CPU, memory, start time and thread
// families are left out.
void CollectProcess(Exposition& e) {
  std::istringstream stat(ReadProcFile("/proc/self/stat"));
  std::string line;
  std::getline(stat, line);
  // Fields after the command name (which may hold blanks) start at field 3.
  size_t close = line.rfind(')');
  if (close != std::string::npos) {
    // The last parenthesis is used because the name may contain some itself. In "12 (a) b) S 1" it
    // is the one before S, and skipping two characters starts the split at S.
    std::istringstream in(line.substr(close + 2));
    std::vector<std::string> f;
    std::string x;
    while (in >> x) f.push_back(x);
    // f[0] is field 3 (state); utime is field 14, stime 15, starttime 22,
    // vsize 23, rss 24.
    auto field = [&](int n) { return n - 3 < static_cast<int>(f.size()) ? std::stod(f[n - 3]) : 0.0; };
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    e.Begin("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
    // Both times are in clock ticks: 250 user and 150 system ticks at 100 per second make 4
    // seconds.
    e.Sample("process_cpu_seconds_total", {}, (field(14) + field(15)) / ticks);
    e.Begin("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    e.Sample("process_virtual_memory_bytes", {}, field(23));
    e.Begin("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    // The kernel gives this figure in pages: 2000 pages of 4096 bytes are 8192000 bytes.
    e.Sample("process_resident_memory_bytes", {}, field(24) * page);
    double btime = 0;
    std::istringstream ps(ReadProcFile("/proc/stat"));
    std::string key;
    while (ps >> key) {
      if (key == "btime") {
        ps >> btime;
        break;
      }
      // Drops the rest of a line that is not wanted, so that the next key read is again the first
      // word of a line.
      std::getline(ps, line);
    }
    e.Begin("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    // Field 22 counts ticks since boot and btime is the boot time in unix seconds: a btime of 1000
    // and 500 ticks at 100 per second give 1005.
    e.Sample("process_start_time_seconds", {}, btime + field(22) / ticks);
    e.Begin("process_threads", "gauge", "Number of OS threads in the process.");
    e.Sample("process_threads", {}, field(20));
  }
  int fds = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* ent = readdir(d)) {
      // Skips the "." and ".." entries; descriptors are named by numbers.
      if (ent->d_name[0] != '.') ++fds;
    }
    closedir(d);
    --fds;  // the directory's own descriptor
  }
  e.Begin("process_open_fds", "gauge", "Number of open file descriptors.");
  e.Sample("process_open_fds", {}, fds);
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    e.Begin("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    // An unlimited value is reported as -1, since the raw constant would read as a huge real
    // limit.
    e.Sample("process_max_fds", {}, rl.rlim_cur == RLIM_INFINITY ? -1 : static_cast<double>(rl.rlim_cur));
  }
}

}  // namespace daze::metrics
