// Tests of the metrics: requests counted by method, route and status through the
// middleware, pool, mail and sandbox gauges, read over loopback by the Prometheus client.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "net/httpserver/server.h"
#include "net/metrics/metrics.h"
#include "net/router/router.h"
#include "testlib/cloexecguard.h"

namespace daze::metrics {
namespace {

// Feeds one Metrics object through its middleware, its transaction recorder and its pool, mail and
// sandbox sources, then checks the counters directly and the exported text as an independent
// parser reads it. Do runs a handler against an in-memory recorder, so the counted requests need
// no network; a server is started just for the scrape. The mail source is switched to failure
// after that scrape, and a second export shows what remains. Process figures are checked apart, in
// a thread that carries the guard on opens.
http::Response Do(const http::Handler& h, const std::string& method, const std::string& target) {
  auto req = http::Request::Make(method, target);
  http::Recorder rec;
  h(rec, *req);
  return rec.response();
}

class FakeMail : public MailSource {
 public:
  // Flipped by the test between two exports; both queries then return an error in place of rows.
  bool fail = false;
  Result<std::vector<MailDeliveryRow>> MetricsMailDeliveries(const Context&) override {
    if (fail) return Error::New("db down");
    // The last number of a row is the age of the oldest due entry in seconds. The -40 stands for
    // an entry not yet due and has to be exported as 0.
    return std::vector<MailDeliveryRow>{{"pending", 3, 12.5}, {"retry", 1, -40}};
  }
  Result<std::vector<MailDispatchRow>> MetricsMailDispatches(const Context&) override {
    if (fail) return Error::New("db down");
    return std::vector<MailDispatchRow>{{"queued", 2}};
  }
};

// Fetches /metrics over HTTP with the Prometheus client library's own
// parser and prints "name{labels} value" per sample, sorted.
std::string ParseWithPrometheusClient(const std::string& addr) {
  // The raw string is closed and reopened around `addr`, which puts the server's address into the
  // script's URL.
  std::string script = R"(
import sys, urllib.request
from prometheus_client.parser import text_string_to_metric_families
text = urllib.request.urlopen("http://)" + addr + R"(/metrics").read().decode()
out = []
for fam in text_string_to_metric_families(text):
    for s in fam.samples:
        labels = ",".join(f'{k}="{v}"' for k, v in sorted(s.labels.items()))
        out.append(f"{fam.type} {s.name}{{{labels}}} {s.value}")
print("\n".join(sorted(out)))
)";
  std::string path = ::testing::TempDir() + "/parse_metrics.py";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(path) << script;
  // Standard error is joined to the output, so a Python traceback appears in the failure message
  // below.
  FILE* p = popen(("/usr/bin/python3 " + path + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A parser that rejects the text raises an exception, Python exits with a nonzero status, and
  // pclose returns it.
  EXPECT_EQ(pclose(p), 0) << out;
  std::remove(path.c_str());
  return out;
}

// The process's figures read /proc through descriptors that no program
// started beside the read inherits: under a guard that refuses every open
// without close-on-exec they are all there.
TEST(Metrics, TheProcessFiguresOpenNothingAProgramInherits) {
  std::string text;
  bool guarded = false;
  std::thread reader([&] {
    guarded = cloexecguard::RefuseInheritableOpens(cloexecguard::Opens::kEvery);
    Exposition e;
    CollectProcess(e);
    text = e.text();
  });
  // The join orders the thread's writes to `text` and `guarded` before the reads below, so neither
  // needs a lock.
  reader.join();
  ASSERT_TRUE(guarded) << std::strerror(errno);
  for (const char* name : {"process_cpu_seconds_total", "process_resident_memory_bytes", "process_open_fds"}) {
    // The line feed before and the space after the name match a sample line, not its HELP or TYPE
    // line or a longer name.
    EXPECT_NE(text.find(std::string("\n") + name + " "), std::string::npos) << name << "\n" << text;
  }
  // The start time counts from the boot time of /proc/stat.
  const size_t at = text.find("\nprocess_start_time_seconds ");
  ASSERT_NE(at, std::string::npos) << text;
  // 28 skips the line feed, the 26 characters of the name and the space. A value above 1e9 can be
  // seconds since 1970 but not seconds since boot.
  EXPECT_GT(std::stod(text.substr(at + 28)), 1e9) << text;
}

TEST(Metrics, HttpMetricsParseWithPrometheusClient) {
  Metrics m;
  // The test keeps its own reference so that it can set `fail` after the metrics have taken the
  // source.
  auto mail = std::make_shared<FakeMail>();
  m.AddDBPool([] { return PoolStats{.open = 4, .in_use = 1, .idle = 3, .wait_count = 7, .wait_seconds = 0.25}; });
  m.AddMail(mail);
  m.AddSandbox([] { return std::make_pair(std::string("none"), false); });
  auto record = m.TransactionRecorder();
  record("invoice.issue", true, 0.02);
  // With durations 0.02 and 3, the cumulative buckets hold 1 at le="0.025" and 2 at le="5", and
  // the sum is 3.02.
  record("invoice.issue", false, 3);

  router::Router r;
  r.MustHandle("GET /livez", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("ok"); });
  // Two RouteMiddleware layers are nested, and the request must still be counted once. A pattern
  // set by the inner handler becomes the route label without its method; when it is cleared, the
  // label falls back to the outer "/v1/".
  r.MustHandle("/v1/", RouteMiddleware([](http::ResponseWriter& w, http::Request& req) {
    if (req.raw_path == "/v1/x/7") req.pattern = "GET /v1/x/{id}";
    else req.pattern.clear();
    RouteMiddleware([](http::ResponseWriter& w2, http::Request&) {
      w2.WriteHeader(201);
      // The first status is the one sent, so the request counts as 201 and not 500.
      w2.WriteHeader(500);
    })(w, req);
  }));
  http::Handler h = m.Middleware(r.AsHandler());
  // There is no router here, so no pattern is matched and the route label is "other".
  http::Handler bare = m.Middleware([](http::ResponseWriter& w, http::Request&) { (void)w.Write("x"); });
  Do(h, "GET", "/livez");
  Do(h, "GET", "/livez");
  EXPECT_EQ(Do(h, "GET", "/v1/x/7").status, 201);
  Do(h, "PROPFIND", "/v1/other");
  // Methods are matched by case: "get" is counted as "other", like PROPFIND above. This bounds the
  // number of label values.
  Do(bare, "get", "/whatever");
  EXPECT_EQ(m.requests().Get({"GET", "/livez", "200"}), 2);
  EXPECT_EQ(m.requests().Get({"GET", "/v1/x/{id}", "201"}), 1);
  EXPECT_EQ(m.requests().Get({"other", "/v1/", "201"}), 1);
  EXPECT_EQ(m.requests().Get({"other", "other", "200"}), 1);
  {
    http::Recorder rec;
    auto req = http::Request::Make("GET", "/");
    auto thrower = m.Middleware([](http::ResponseWriter&, http::Request&) { throw std::runtime_error("x"); });
    EXPECT_THROW(thrower(rec, *req), std::runtime_error);
  }
  // The gauge must come back to zero after a handler that threw, too.
  EXPECT_EQ(m.in_flight(), 0);

  // The exposition handler is served without the counting middleware, so the scrape does not
  // change the figures it reads.
  auto srv = httpserver::Server::Listen({.listen = {"127.0.0.1:0"}}, m.Handler());
  ASSERT_TRUE(srv.ok());
  (*srv)->Start();
  std::string parsed = ParseWithPrometheusClient((*srv)->Addresses()[0]);
  // Buckets are cumulative, so "+Inf" equals the count. The three process entries carry no value
  // because theirs differs from run to run.
  for (const char* want : {
           R"(counter nuv_http_requests_total{code="200",method="GET",route="/livez"} 2.0)",
           R"(counter nuv_http_requests_total{code="201",method="GET",route="/v1/x/{id}"} 1.0)",
           R"(counter nuv_http_requests_total{code="200",method="other",route="other"} 1.0)",
           R"(histogram nuv_http_request_duration_seconds_bucket{le="0.01",method="GET",route="/livez"} 2.0)",
           R"(histogram nuv_http_request_duration_seconds_bucket{le="+Inf",method="GET",route="/livez"} 2.0)",
           R"(histogram nuv_http_request_duration_seconds_count{method="GET",route="/livez"} 2.0)",
           R"(gauge nuv_http_requests_in_flight{} 0.0)",
           R"(gauge nuv_db_connections_open{} 4.0)",
           R"(counter nuv_db_wait_count_total{} 7.0)",
           R"(counter nuv_db_wait_duration_seconds_total{} 0.25)",
           R"(gauge nuv_mail_deliveries{state="pending"} 3.0)",
           R"(gauge nuv_mail_delivery_oldest_due_age_seconds{state="retry"} 0.0)",
           R"(gauge nuv_mail_dispatches{state="queued"} 2.0)",
           R"(gauge nuv_app_db_up{} 1.0)",
           R"(gauge nuv_sandbox_confined{mechanism="none"} 0.0)",
           R"(counter nuv_db_transactions_total{name="invoice.issue",outcome="ok"} 1.0)",
           R"(counter nuv_db_transactions_total{name="invoice.issue",outcome="error"} 1.0)",
           R"(histogram nuv_db_transaction_duration_seconds_bucket{le="0.025",name="invoice.issue"} 1.0)",
           R"(histogram nuv_db_transaction_duration_seconds_bucket{le="5",name="invoice.issue"} 2.0)",
           R"(histogram nuv_db_transaction_duration_seconds_count{name="invoice.issue"} 2.0)",
           R"(histogram nuv_db_transaction_duration_seconds_sum{name="invoice.issue"} 3.02)",
           "counter process_cpu_seconds_total{}",
           "gauge process_resident_memory_bytes{}",
           "gauge process_open_fds{}",
       }) {
    EXPECT_NE(parsed.find(want), std::string::npos) << want << "\n" << parsed;
  }
  mail->fail = true;
  // With failing mail queries the export still succeeds: nuv_app_db_up turns 0, the delivery
  // gauges are left out, and the pool gauges stay.
  std::string down = m.Expose();
  EXPECT_NE(down.find("nuv_app_db_up 0\n"), std::string::npos);
  EXPECT_EQ(down.find("nuv_mail_deliveries"), std::string::npos);
  EXPECT_NE(down.find("nuv_db_connections_open 4\n"), std::string::npos);
  EXPECT_NE(down.find("# HELP nuv_http_requests_total HTTP requests completed, by bounded method, matched route "
                      "pattern and numeric status code.\n# TYPE nuv_http_requests_total counter\n"),
            std::string::npos);
  (void)(*srv)->Shutdown(Context::Background());
}

}  // namespace
}  // namespace daze::metrics
