// Tests of the HTTP server on a loopback port: keep-alive framing, expect-continue and
// refusals, slow handlers, time limits, shutdown, hijacked and inline answers, the log.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/logging/logging.h"
#include "net/httpserver/requestlog.h"
#include "net/httpserver/server.h"
#include "rawclient.h"
#include "testserver.h"

namespace daze::httpserver {
namespace {

using daze::testing::RawClient;
using daze::testing::Eventually;
using daze::testing::StartServer;
using namespace std::chrono_literals;

// Holds every /slow request until a test lets them go; the bound only ends a
// stuck test.
std::atomic<bool> slow_release{false};


// Routes on the path without its query: `/hello?q=a%20b` still lands on `/hello`. Each branch
// gives one kind of answer that the tests below check, and anything unlisted gets a 404 with a
// body. The only state it shares with a test is `slow_release`.
http::Handler TestHandler() {
  return [](http::ResponseWriter& w, http::Request& r) {
    if (r.raw_path == "/hello") {
      w.header().Set("Content-Type", "text/plain");
      // The value carries a CR LF that would start a second header if it were sent as is. The
      // first test expects each of the two characters to come out as a space, giving `a  Injected:
      // yes` on one line.
      w.header().Set("X-Bad", "a\r\nInjected: yes");
      (void)w.Write("hi " + r.method + " " + r.segments.back() + " " + std::string(r.query.Get("q")));
    } else if (r.raw_path == "/echo") {
      w.header().Set("Content-Type", "application/octet-stream");
      (void)w.Write(r.body.memory());
    } else if (r.raw_path == "/big") {
      // Two writes of 102400 bytes make a 204800-byte body. Answered from the pool, the first test
      // expects it chunked, with no length known up front.
      std::string chunk(100 * 1024, 'x');
      (void)w.Write(chunk);
      (void)w.Write(chunk);
    } else if (r.raw_path == "/empty") {
      w.WriteHeader(204);
    } else if (r.raw_path == "/slow") {
      // The result of the wait is dropped, so the answer is written even if the bound runs out.
      Eventually([] { return slow_release.load(); });
      (void)w.Write("slow");
    } else if (r.raw_path == "/throw") {
      throw std::runtime_error("boom");
    } else {
      w.WriteHeader(404);
      (void)w.Write("nope\n");
    }
  };
}

TEST(HttpServer, KeepAliveFramingAndHeaders) {
  auto s = StartServer(TestHandler());
  RawClient c(s->Addresses()[0]);
  ASSERT_TRUE(c.ok());
  // Both requests go out in one send, so the server has to keep the bytes that follow the first
  // head and answer them next, in order.
  c.Send("GET /hello?q=a%20b HTTP/1.1\r\nHost: x\r\n\r\nHEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string r1 = c.ReadResponse();
  EXPECT_TRUE(r1.starts_with("HTTP/1.1 200 OK\r\n")) << r1;
  // `hi GET hello a b` is 16 bytes: the `%20` has been decoded to one space before the handler
  // sees it.
  EXPECT_NE(r1.find("Content-Length: 16\r\n"), std::string::npos) << r1;
  EXPECT_NE(r1.find("X-Bad: a  Injected: yes\r\n"), std::string::npos) << r1;
  EXPECT_NE(r1.find("\r\nDate: "), std::string::npos);
  EXPECT_TRUE(r1.ends_with("\r\n\r\nhi GET hello a b")) << r1;
  std::string r2 = c.ReadResponse(500);
  EXPECT_TRUE(r2.starts_with("HTTP/1.1 200 OK\r\n")) << r2;
  EXPECT_TRUE(r2.ends_with("\r\n\r\n")) << r2;  // HEAD: no body
  // With HEAD and no query the handler writes `hi HEAD hello ` and that is 14 bytes, the trailing
  // space included.
  EXPECT_NE(r2.find("Content-Length: 14\r\n"), std::string::npos) << r2;  // but the length of a GET

  c.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string big = c.ReadResponse();
  EXPECT_NE(big.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  // Counting starts at the blank line so that header text cannot add to it. Chunk size lines are
  // hexadecimal and hold no `x`, so the count is right whether or not the framing is still in the
  // string.
  EXPECT_EQ(std::count(big.begin() + big.find("\r\n\r\n"), big.end(), 'x'), 200 * 1024);

  c.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde");
  EXPECT_TRUE(c.ReadResponse().ends_with("\r\n\r\nabcde"));

  c.Send("DELETE /empty HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string e = c.ReadResponse();
  EXPECT_TRUE(e.starts_with("HTTP/1.1 204 No Content\r\n")) << e;
  // HTTP allows no Content-Length on a 204, so its absence is checked along with the status.
  EXPECT_EQ(e.find("Content-Length"), std::string::npos);

  // Earlier requests on this connection left it open; this one asks for the close, and the server
  // must both announce it and do it.
  c.Send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(c.ReadResponse().find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(c.WaitClosed());
}

TEST(HttpServer, ExpectContinueAndRefusals) {
  // Time limits far beyond the test: a connection that closes was closed by
  // its refusal.
  auto s = StartServer(TestHandler(), {.header_timeout = 1h, .idle_timeout = 1h, .max_header_bytes = 4096, .max_body_bytes = 10});
  {
    RawClient c(s->Addresses()[0]);
    c.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    // The exact comparison shows that only the interim answer arrives while the body is still
    // unsent.
    EXPECT_EQ(c.ReadUntil([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }),
              "HTTP/1.1 100 Continue\r\n\r\n");
    c.Clear();
    c.Send("xyz");
    std::string r = c.ReadResponse();
    EXPECT_TRUE(r.find("HTTP/1.1 200 OK") != std::string::npos && r.ends_with("xyz")) << r;
  }
  // Each request breaks one rule: a malformed request line, a target without a leading slash, a
  // bad percent escape, a header of 5000 bytes against the limit of 4096, or a body over 10 bytes.
  // The chunked case declares no length up front; its chunk size `b` is 11, one byte too many.
  struct Case {
    std::string request;
    const char* status_line;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET nope HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n", "HTTP/1.1 413 Request Entity Too Large\r\n"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nb\r\nhello world\r\n0\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\r\n"},
      // A declared 2 GiB body is refused before a body byte is sent; the 413
      // replaces the 100.
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2147483648\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large\r\n"},
  };
  for (const auto& cs : cases) {
    // Every refusal ends its connection, so each case needs a fresh one.
    RawClient c(s->Addresses()[0]);
    c.Send(cs.request);
    std::string r = c.ReadResponse();
    EXPECT_TRUE(r.starts_with(cs.status_line)) << cs.request.substr(0, 40) << " => " << r;
    // The 413 answers are also compared by the end of their JSON body, whose detail text names the
    // configured limit of 10.
    if (r.starts_with("HTTP/1.1 413")) {
      EXPECT_TRUE(r.ends_with("\"code\":\"payload_too_large\",\"detail\":\"request body exceeds 10 bytes\","
                              "\"status\":413,\"title\":\"Payload too large\",\"type\":\"about:blank\"}\n"))
          << r;
    }
    EXPECT_TRUE(c.WaitClosed(30000)) << cs.request.substr(0, 40);
  }
}

// With a single I/O thread, a handler that ran on it would stall every other connection. The held
// `/slow` request would then keep `/hello` from being answered.
TEST(HttpServer, SlowHandlersDoNotBlockOthersAndExceptionsAnswer500) {
  auto s = StartServer(TestHandler(), {.io_threads = 1, .workers = 4});
  // The flag is shared between tests and may still be true from an earlier one, so it must be
  // cleared before `/slow` is sent.
  slow_release = false;
  RawClient slow(s->Addresses()[0]);
  slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waiting for the count makes sure the slow request is in progress before the fast one is sent;
  // otherwise the fast answer would prove nothing.
  ASSERT_TRUE(Eventually([&] { return s->InFlight() == 1; }));
  // The fast request is answered while the slow one is still held.
  RawClient fast(s->Addresses()[0]);
  fast.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(fast.ReadResponse(60000).starts_with("HTTP/1.1 200"));
  // The condition is never met and the wait is zero, so this just returns what has arrived so far,
  // which must be nothing.
  EXPECT_EQ(slow.ReadUntil([](const std::string&) { return false; }, 0), "");
  slow_release = true;
  EXPECT_TRUE(slow.ReadResponse(60000).ends_with("slow"));

  RawClient t(s->Addresses()[0]);
  t.Send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(t.ReadResponse().starts_with("HTTP/1.1 500 Internal Server Error\r\n"));
  // After an exception the connection is closed, unlike after an ordinary answer.
  EXPECT_TRUE(t.WaitClosed());
}

TEST(HttpServer, TimeoutsAndGracefulShutdown) {
  auto s = StartServer(TestHandler(), {.header_timeout = 200ms, .idle_timeout = 300ms});
  // Closed by a time limit of the server (which one is no matter here).
  RawClient partial(s->Addresses()[0]);
  // The head stops in the middle of a header name, so the request never becomes complete and no
  // handler can answer it.
  partial.Send("GET /hello HTTP/1.1\r\nHo");
  EXPECT_TRUE(partial.WaitClosed(30000));

  RawClient idle(s->Addresses()[0]);
  idle.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(idle.ReadResponse().starts_with("HTTP/1.1 200"));
  EXPECT_TRUE(idle.WaitClosed(30000));  // idle timeout

  // Copied now because `Addresses()` is empty after the shutdown, while the last check still needs
  // somewhere to connect.
  const std::string addr = s->Addresses()[0];
  slow_release = false;
  RawClient busy(addr);
  // Sends nothing at all, so it has no request in progress for the shutdown to wait for.
  RawClient waiting(s->Addresses()[0]);
  busy.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(Eventually([&] { return s->InFlight() == 1; }));
  auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
  // `std::launch::async` makes the shutdown start at once on its own thread; a deferred call would
  // not run until `get()`, and `wait_for` would report deferred instead of timeout. The lambda
  // keeps its own copy of `ctx` but refers to `s`, which must outlive the call.
  auto down = std::async(std::launch::async, [&, ctx = ctx] { return s->Shutdown(ctx); });
  // The shutdown waits for /slow, which is held until released.
  EXPECT_EQ(down.wait_for(50ms), std::future_status::timeout);
  // The idle connection is closed once the shutdown has begun; only then is
  // /slow released, so its answer is written while the server is stopping.
  EXPECT_TRUE(waiting.WaitClosed(30000));
  slow_release = true;
  // A result that tests false means no error: the shutdown finished within its 60 seconds, after
  // `/slow` was answered.
  EXPECT_FALSE(down.get());
  std::string r = busy.ReadResponse();
  EXPECT_TRUE(r.ends_with("slow")) << r;
  // The client did not ask for a close; the server announces it because it is stopping.
  EXPECT_NE(r.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(s->Addresses().empty());
  RawClient after(addr);
  EXPECT_FALSE(after.ok());
}

TEST(HttpServer, HijackedConnectionsAndManyBlockedHandlers) {
  // Atomic because log lines are written from the threads that run handlers while the test reads
  // the count.
  std::atomic<int> log_lines{0};
  // The writer is set for the whole process and refers to a local variable, so it has to be taken
  // out again before the test returns.
  logging::SetWriter([&](std::string_view) { ++log_lines; });
  auto s = StartServer(RequestLog([](http::ResponseWriter& w, http::Request& r) {
                   if (r.raw_path != "/ws") return (void)w.Write("plain");
                   auto conn = w.Hijack();
                   if (!conn.ok()) return w.WriteHeader(500);
                   // A connection can be taken over once; a second attempt is refused, and the
                   // first owner goes on using it.
                   EXPECT_TRUE(Is(w.Hijack().error(), http::ErrNotSupported));
                   auto ctx = Context::Background();
                   (void)(*conn)->Write(ctx, "HTTP/1.1 101 Switching Protocols\r\n\r\n");
                   char buf[64];
                   while (true) {
                     auto n = (*conn)->Read(ctx, buf, sizeof buf);
                     // The context has no deadline, so the loop ends only on a failed read or a
                     // count of zero. Leaving it lets the handler return, and that is when the
                     // request is logged.
                     if (!n.ok() || *n == 0) break;
                     (void)(*conn)->Write(ctx, "echo:" + std::string(buf, *n));
                   }
                 }),
                 {.workers = 2});
  // More long-lived sockets than handler threads: a connection taken over
  // holds no place in the pool.
  std::vector<std::unique_ptr<RawClient>> socks;
  for (int i = 0; i < 6; ++i) {
    socks.push_back(std::make_unique<RawClient>(s->Addresses()[0]));
    // `first` travels right behind the request head, so bytes the server has already read past the
    // head must reach the handler through the hijacked connection. If they were lost, the echo
    // would never come.
    socks.back()->Send("GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\nfirst");
  }
  for (auto& c : socks) {
    std::string got = c->ReadUntil([](const std::string& b) { return b.find("echo:first") != std::string::npos; });
    EXPECT_EQ(got, "HTTP/1.1 101 Switching Protocols\r\n\r\necho:first");
  }
  // All six sockets are still open here, against two workers, and an ordinary request must still
  // find a free one.
  RawClient plain(s->Addresses()[0]);
  plain.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(plain.ReadResponse().ends_with("plain"));
  socks[0]->Send("again");
  EXPECT_NE(socks[0]->ReadUntil([](const std::string& b) { return b.find("echo:again") != std::string::npos; })
                .find("echo:again"),
            std::string::npos);
  int before = log_lines.load();
  socks.clear();  // the handlers see the end of their streams and return
  // Waiting for at least six lets the loop end if there are too many lines; the exact comparison
  // after it then catches a socket logged twice.
  Eventually([&] { return log_lines.load() >= before + 6; });
  EXPECT_EQ(log_lines.load(), before + 6);  // each socket logged once when its handler returned
  logging::SetWriter(nullptr);
}

TEST(HttpServer, InlineAnswersNeedNoHandlerThread) {
  // The only handler thread is held, with nothing allowed to queue; the
  // requests chosen for inline answers are still served, whole, on the
  // connection's I/O thread.
  std::mutex mu;
  // `release` is guarded by `mu`, while `held` is atomic because the test polls it without the
  // lock. The handler refers to all of these, so they are declared before `s` and destroyed after
  // it.
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> held{false};
  auto s = StartServer(
      [&](http::ResponseWriter& w, http::Request& r) {
        if (r.raw_path == "/probe") return (void)w.Write("alive");
        // The two writes add up to 204800 bytes. An inline answer is expected with a
        // Content-Length for the whole of it, where the same writes from the pool in the first
        // test come out chunked.
        if (r.raw_path == "/large") {
          // More than one buffer, with a flush between: still one framed answer.
          std::string chunk(100 * 1024, 'x');
          (void)w.Write(chunk);
          (void)w.Flush();
          (void)w.Write(chunk);
          return;
        }
        // An inline answer cannot take over the connection. The refused attempt must leave the
        // writer usable, so that `kept` is still sent as a normal response.
        if (r.raw_path == "/takeover") {
          EXPECT_TRUE(Is(w.Hijack().error(), http::ErrNotSupported));
          return (void)w.Write("kept");
        }
        // Set before blocking, so that once the test sees it, the only worker is known to be
        // occupied.
        held = true;
        std::unique_lock lock(mu);
        // The predicate covers spurious wakeups as well as a release that comes before the wait
        // starts.
        cv.wait(lock, [&] { return release; });
        (void)w.Write("done");
      },
      {.workers = 1,
       .queue = 0,
       .answer_inline = [](std::string_view method, std::string_view target) {
         // The choice is made from method and target alone: GET `/probe` is answered inline, while
         // POST `/probe` and GET `/block` go to the pool.
         return method == "GET" && target != "/block";
       }});
  const std::string addr = s->Addresses()[0];
  RawClient blocked(addr);
  blocked.Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  // Polls for up to 6000 times 10 ms, one minute, and stops as soon as the handler has started.
  for (int i = 0; i < 6000 && !held; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(held);

  RawClient c(addr);
  for (int round = 0; round < 2; ++round) {  // kept alive between inline answers
    c.Send("GET /probe HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string r = c.ReadResponse();
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
    EXPECT_TRUE(r.ends_with("\r\n\r\nalive")) << r;
  }
  c.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string large = c.ReadResponse();
  EXPECT_NE(large.find("Content-Length: 204800\r\n"), std::string::npos);
  // The 4 is the length of the blank line sequence, so what remains is the body, which must match
  // the announced length.
  EXPECT_EQ(large.size() - large.find("\r\n\r\n") - 4, 204800u);
  c.Send("GET /takeover HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(c.ReadResponse().ends_with("kept"));
  // What is not chosen still goes to the (full) pool.
  c.Send("POST /probe HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  // The worker is busy and the queue holds nothing, so the request is refused at once instead of
  // waiting for `/block` to end.
  EXPECT_TRUE(c.ReadResponse().starts_with("HTTP/1.1 503 "));
  {
    // Changing the flag under the mutex keeps the change from falling between the handler's check
    // and its sleep, where the notification would be missed.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(blocked.ReadResponse().ends_with("done"));
}

TEST(HttpServer, ListenPlans) {
  struct Case {
    const char* listen;
    bool loopback;
    std::vector<std::string> required, optional;
    bool fails = false;
    bool loopback_default = false;
  } cases[] = {
      // Without authentication the metrics listener stays on loopback unless
      // a host is named.
      {":9095", false, {"127.0.0.1:9095"}, {"[::1]:9095"}, false, true},
      {"0.0.0.0:9095", false, {"0.0.0.0:9095"}, {}, false, true},
      {":8080", true, {"127.0.0.1:8080"}, {"[::1]:8080"}},
      {":8080", false, {"0.0.0.0:8080"}, {"[::]:8080"}},
      {"127.0.0.1:9", true, {"127.0.0.1:9"}, {}},
      {"localhost:9", true, {"127.0.0.1:9"}, {}},
      {"[::1]:9", true, {"[::1]:9"}, {}},
      {"10.0.0.5:9", false, {"10.0.0.5:9"}, {}},
      {"10.0.0.5:9", true, {}, {}, true},
      {"0.0.0.0:9", true, {}, {}, true},
      {"nohost", true, {}, {}, true},
  };
  for (const auto& c : cases) {
    auto p = PlanListen(c.listen, c.loopback, c.loopback_default);
    ASSERT_EQ(p.ok(), !c.fails) << c.listen;
    // A failed plan has no address lists to compare.
    if (!p.ok()) continue;
    EXPECT_EQ(p->required, c.required) << c.listen;
    EXPECT_EQ(p->optional, c.optional) << c.listen;
  }
  // An address with three parts must come back as an error from `Listen` itself, not only from the
  // planning step.
  EXPECT_FALSE(Server::Listen({.listen = {"1.2.3:80"}}, TestHandler()).ok());
}

TEST(RequestLog, SkipRedactAndLine) {
  // Successful probes are skipped but a 503 from `/readyz` is logged. Under `/assets/` a 200 is
  // skipped unless its type is HTML: `text/html; charset=utf-8` is logged, while `text/htm` falls
  // short of the match and is skipped. A 304 alone is no reason to skip, as `/` shows.
  struct Skip {
    const char* path;
    int status;
    const char* type;
    bool skip;
  } skips[] = {
      {"/readyz", 200, "text/plain", true},   {"/readyz", 503, "text/plain", false},
      {"/livez", 304, "", true},              {"/assets/app.js", 200, "text/javascript", true},
      {"/assets/x", 404, "text/plain", false}, {"/assets/x", 200, "text/html; charset=utf-8", false},
      {"/assets/x", 200, "text/htm", true},   {"/x", 302, "", false},
      {"/", 304, "", false},                  {"/v1/projects", 200, "application/json", false},
  };
  for (const auto& s : skips) EXPECT_EQ(SkipRequestLog(s.path, s.status, s.type), s.skip) << s.path << s.status;

  // The segment after the share's id is replaced and the rest of the path kept. With no such
  // segment nothing changes, and `/shared` must not be taken for `/share`.
  EXPECT_EQ(RedactedPath("/share/abc/s3cret/api"), "/share/abc/[redacted]/api");
  EXPECT_EQ(RedactedPath("/share/abc/s3cret"), "/share/abc/[redacted]");
  EXPECT_EQ(RedactedPath("/share/abc"), "/share/abc");
  EXPECT_EQ(RedactedPath("/shared/a/b/c"), "/shared/a/b/c");
  // Keys are compared by case and sorted by byte value, so `LIMIT` comes before `limit`. The
  // 70-character value is cut to 64, the token is reduced to its length, and the pair with the bad
  // escape is left out.
  EXPECT_EQ(RedactedQuery("limit=10&token=abcd&LIMIT=5&sort=" + std::string(70, 's') + "&bad=%zz"),
            "map[LIMIT:[5] limit:[10] sort:[" + std::string(64, 's') + "...(truncated)] token:[[redacted len=4]]]");

  std::vector<std::string> lines;
  logging::SetWriter([&](std::string_view l) { lines.emplace_back(l); });
  http::Handler h = RequestLog([](http::ResponseWriter& w, http::Request& r) {
    if (r.raw_path == "/readyz") return (void)w.Write("ok");
    w.WriteHeader(201);
    // The first status wins: the log line below must show 201, not 500.
    w.WriteHeader(500);
  });
  // Two requests but one line expected: `/readyz` answers 200 and is skipped, even though it is a
  // POST here.
  for (const char* target : {"/readyz", "/share/i/sec/api?secret=xyz&limit=2"}) {
    auto req = http::Request::Make("POST", target);
    req->headers.Set("User-Agent", "curl/8");
    http::Recorder rec;
    h(rec, *req);
  }
  // Restored before the `ASSERT_EQ`, which returns from the test on failure and would otherwise
  // leave a writer pointing at the destroyed `lines`.
  logging::SetWriter(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  // Path and query are both redacted in the same line: `sec` disappears from the path, and `xyz`
  // is reduced to its length, 3.
  EXPECT_NE(lines[0].find(R"(level=INFO msg="request completed" method=POST path=/share/i/[redacted]/api )"
                          R"(query="map[limit:[2] secret:[[redacted len=3]]]" status=201 duration_ms=0 user_agent=curl/8)"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace daze::httpserver
