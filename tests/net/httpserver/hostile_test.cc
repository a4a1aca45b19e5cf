// The transport against hostile peers: every case over a real socket, and
// the server still answering afterwards.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "net/httpserver/server.h"
#include "rawclient.h"
#include "testserver.h"

namespace daze::httpserver {
namespace {

using daze::testing::Eventually;
using daze::testing::RawClient;
using daze::testing::StartServer;
using namespace std::chrono_literals;

std::string StatusLine(const std::string& r) { return r.substr(0, r.find("\r\n")); }

// Takes the connection over, writes `hello` and reads until the peer closes.
void HoldSocket(http::ResponseWriter& w, std::string_view hello) {
  auto conn = w.Hijack();
  if (!conn.ok()) return w.WriteHeader(500);
  (void)(*conn)->Write(Context::Background(), hello);
  char b[16];
  while (true) {
    auto n = (*conn)->Read(Context::Background(), b, sizeof b);
    if (!n.ok() || *n == 0) return;
  }
}

// Answers "<method> <path> <host> <body size>"; counts its calls.
struct Echo {
  std::atomic<int> calls{0};
  http::Handler Handler() {
    return [this](http::ResponseWriter& w, http::Request& r) {
      ++calls;
      (void)w.Write(r.method + " " + r.Path() + " " + r.host + " " + std::to_string(r.body.size()));
    };
  }
};

TEST(Hostile, MalformedAndOversizedRequestsAreRefusedAndTheServerLives) {
  Echo echo;
  auto s = StartServer(echo.Handler());
  const std::string big(70000, 'a');
  std::string many_fields = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 300; ++i) many_fields += "X-" + std::to_string(i) + ": 1\r\n";
  std::string many_trailers = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
  for (int i = 0; i < 300; ++i) many_trailers += "T-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"long field value", "GET / HTTP/1.1\r\nHost: x\r\nX: " + big + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"long field name", "GET / HTTP/1.1\r\nHost: x\r\n" + big + ": 1\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"too many fields", many_fields + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"long trailer",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nT: " + big + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"too many trailers", many_trailers + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"long chunk line", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + big + "\r\na\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"coding xchunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"coding identity", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"chunked then gzip", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"gzip then chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"coding with length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"no host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"long method", std::string(33, 'G') + " / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"huge method", std::string(5000, 'G') + " / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"method not a token", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"version 2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"declared body over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\n" + big + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
  };
  for (const auto& c : cases) {
    RawClient conn(s->Addresses()[0]);
    conn.Send(c.request);
    std::string r = conn.ReadResponse();
    EXPECT_EQ(StatusLine(r), c.status) << c.name;
    EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(conn.WaitClosed()) << c.name;
  }
  EXPECT_EQ(echo.calls.load(), 0);

  // A body behind an unknown coding is never read as the next request.
  RawClient smuggle(s->Addresses()[0]);
  smuggle.Send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusLine(smuggle.ReadResponse()), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(smuggle.ReadResponse(500), "");
  EXPECT_EQ(echo.calls.load(), 0);

  // What passes: the longest method, HTTP/1.0 without a Host, an absolute
  // target (path, query and host taken from it), a chunked body.
  struct Pass {
    std::string request;
    std::string body;
  } passes[] = {
      {std::string(32, 'G') + " /a HTTP/1.1\r\nHost: x\r\n\r\n", std::string(32, 'G') + " /a x 0"},
      {"GET /a HTTP/1.0\r\n\r\n", "GET /a  0"},
      {"GET http://other.example/livez?q=1 HTTP/1.1\r\nHost: x\r\n\r\n", "GET /livez other.example 0"},
      {"POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\nT: 1\r\n\r\n",
       "POST /c x 3"},
  };
  for (const auto& p : passes) {
    RawClient conn(s->Addresses()[0]);
    conn.Send(p.request);
    std::string r = conn.ReadResponse();
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << p.request.substr(0, 40) << " => " << r;
    EXPECT_TRUE(r.ends_with("\r\n\r\n" + p.body)) << r;
  }
}

TEST(Hostile, BodiesAreCutSpilledOrRefusedByBudget) {
  auto budget = std::make_shared<BodyBudget>(100000);
  std::mutex mu;
  std::string seen;
  auto s = StartServer(
      [&](http::ResponseWriter& w, http::Request& r) {
        auto all = r.body.ReadAll(uint64_t{1} << 30);
        std::lock_guard lock(mu);
        seen = all.ok() ? *all : "read failed";
        (void)w.Write(std::string(r.body.in_file() ? "file " : "memory ") + std::to_string(r.body.size()));
      },
      {.body_limit =
           [](std::string_view, std::string_view target) {
             if (target == "/cut") return BodyLimit{.max = 1000, .cut = true};
             return BodyLimit{.max = 1 << 20};
           },
       .memory_body_bytes = 90000,
       .body_budget = budget});
  const std::string addr = s->Addresses()[0];
  auto body_of = [](size_t n) {
    std::string b(n, 'x');
    for (size_t i = 0; i < n; i += 97) b[i] = static_cast<char>('a' + i % 26);
    return b;
  };

  // Over the cutting limit: the handler gets the first bytes, and the
  // connection closes after the answer.
  {
    RawClient c(addr);
    std::string body = body_of(5000);
    c.Send("PUT /cut HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + body);
    std::string r = c.ReadResponse();
    EXPECT_TRUE(r.ends_with("memory 1000")) << r;
    EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos);
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, body.substr(0, 1000));
  }
  // Beyond memory_body_bytes a body goes to a temporary file, declared or
  // chunked, and draws nothing from the budget.
  for (bool chunked : {false, true}) {
    RawClient c(addr);
    std::string body = body_of(300000);
    if (chunked) {
      std::string req = "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (size_t i = 0; i < body.size(); i += 70000) {
        std::string piece = body.substr(i, 70000);
        req += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
      }
      c.Send(req + "0\r\n\r\n");
    } else {
      c.Send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + body);
    }
    std::string r = c.ReadResponse();
    EXPECT_TRUE(r.ends_with("file 300000")) << chunked << " " << r.substr(0, 200);
    std::lock_guard lock(mu);
    EXPECT_TRUE(seen == body) << chunked;
  }
  EXPECT_TRUE(Eventually([&] { return budget->used() == 0; }));

  // A held body takes most of the budget: the next one is refused with 503
  // and Retry-After before it is read; once the first is served, bodies
  // are taken again.
  RawClient holder(addr);
  holder.Send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 80000\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(holder.ReadUntil([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }),
            "HTTP/1.1 100 Continue\r\n\r\n");
  holder.Clear();
  EXPECT_EQ(budget->used(), 80000u);
  {
    RawClient c(addr);
    c.Send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 80000\r\n\r\n");
    std::string r = c.ReadResponse();
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 503 Service Unavailable") << r;
    EXPECT_NE(r.find("Retry-After: 1\r\n"), std::string::npos) << r;
  }
  holder.Send(body_of(80000));
  EXPECT_TRUE(holder.ReadResponse().ends_with("memory 80000"));
  EXPECT_TRUE(Eventually([&] { return budget->used() == 0; }));
  {
    RawClient c(addr);
    c.Send("POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 80000\r\n\r\n" + body_of(80000));
    EXPECT_TRUE(c.ReadResponse().ends_with("memory 80000"));
  }
}

TEST(Hostile, SpooledBodiesKeepTheirFreeSpace) {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/daze-spool-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  Echo echo;
  // The file system always has less than the limit asks to keep free, so
  // every spooled body is refused: declared at once, chunked at its first
  // piece; nothing is left in the directory.
  const uint64_t keep = uint64_t{1} << 62;
  auto s = StartServer(echo.Handler(), {.body_limit =
                                            [keep](std::string_view, std::string_view) {
                                              return BodyLimit{.max = 1 << 20, .spool = true, .keep_free = keep};
                                            },
                                        .temp_dir = dir});
  const std::string detail = fmt::format("request body would leave less than {} bytes of free space", keep);
  for (const std::string& req :
       {std::string("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"),
        std::string("POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n")}) {
    RawClient c(s->Addresses()[0]);
    c.Send(req);
    std::string r = c.ReadResponse();
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 413 Request Entity Too Large") << req;
    EXPECT_NE(r.find("\"detail\":\"" + detail + "\""), std::string::npos) << r;
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_EQ(echo.calls.load(), 0);
  s.reset();
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

TEST(Hostile, HeaderTimeoutFromTheConnectionIdleTimeoutBetweenRequests) {
  Echo echo;
  // The idle timeout never ends within a test run, so a close can only come
  // from the header timeout, and a connection that survives a pause longer
  // than the header timeout shows that timeout does not apply between requests.
  auto s = StartServer(echo.Handler(), {.header_timeout = 200ms, .idle_timeout = 1h});
  // A silent new connection is closed by the header timeout.
  RawClient silent(s->Addresses()[0]);
  EXPECT_TRUE(silent.WaitClosed(60000));
  // Between requests the idle timeout holds.
  RawClient kept(s->Addresses()[0]);
  kept.Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(kept.ReadResponse().ends_with("GET /1 x 0"));
  std::this_thread::sleep_for(700ms);
  kept.Send("GET /2 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(kept.ReadResponse().ends_with("GET /2 x 0"));
}

TEST(Hostile, ConnectionsBeyondTheCapAreClosedAtOnce) {
  auto s = StartServer(
      [](http::ResponseWriter& w, http::Request& r) {
        if (r.raw_path != "/ws") return (void)w.Write("ok");
        HoldSocket(w, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      },
      {.max_conns = 3});
  const std::string addr = s->Addresses()[0];
  // Two kept-alive connections and one taken over by its handler.
  std::vector<std::unique_ptr<RawClient>> held;
  for (const char* path : {"/ws", "/", "/"}) {
    held.push_back(std::make_unique<RawClient>(addr));
    held.back()->Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(held.back()->ReadResponse().starts_with("HTTP/1.1 200"));
  }
  RawClient over(addr);
  EXPECT_TRUE(over.WaitClosed());
  EXPECT_EQ(s->RejectedConnections(), 1);
  held.pop_back();
  EXPECT_TRUE(Eventually([&] {
    RawClient again(addr);
    again.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    return again.ReadResponse(1000).starts_with("HTTP/1.1 200");
  }));

  // Soft descriptor limit raised to the hard one, the cap below it.
  int cap = RaiseOpenFileLimit();
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(lim.rlim_cur, lim.rlim_max);
  }
  EXPECT_LT(static_cast<rlim_t>(cap), lim.rlim_cur);
  EXPECT_GT(cap, 0);
}

// The I/O timeout bounds the server's own reads and writes, not a handler:
// a streamed answer whose handler pauses longer between its pieces keeps
// its connection. Between requests the idle timeout holds, after an answer
// from a handler thread as after one given on the I/O thread.
TEST(Hostile, TimeLimitsBoundTheServersOwnReadsAndWritesOnly) {
  using namespace std::chrono_literals;
  httpserver::Options opts{.header_timeout = 1h, .idle_timeout = 1s, .io_timeout = 200ms};
  opts.answer_inline = [](std::string_view, std::string_view target) { return target == "/probe"; };
  auto s = StartServer(
      [](http::ResponseWriter& w, http::Request& r) {
        if (r.raw_path == "/probe") return (void)w.Write("alive");
        (void)w.Write("first,");
        (void)w.Flush();
        std::this_thread::sleep_for(1500ms);
        (void)w.Write("second");
      },
      opts);
  RawClient streamed(s->Addresses()[0]);
  streamed.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string r = streamed.ReadResponse(60000);
  EXPECT_TRUE(r.starts_with("HTTP/1.1 200")) << r;
  EXPECT_NE(r.find("second"), std::string::npos) << r;
  EXPECT_TRUE(streamed.WaitClosed());

  RawClient probed(s->Addresses()[0]);
  for (int i = 0; i < 3; i++) {
    probed.Send("GET /probe HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(probed.ReadResponse().ends_with("alive"));
  }
  EXPECT_TRUE(probed.WaitClosed());
}

TEST(Hostile, OneAddressHoldsOnlyItsShareOfTheConnections) {
  Echo echo;
  struct Case {
    const char* name;
    bool exempt_loopback;
    bool capped;
  };
  const Case cases[] = {{"counted", false, true}, {"loopback exempt", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = StartServer(echo.Handler(), {.max_conns = 100, .max_conns_per_address = 3, .exempt_loopback = c.exempt_loopback});
    const std::string addr = s->Addresses()[0];
    // Three silent connections from one address: a fourth from it is closed
    // at once when capped, one from another address is served.
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawClient>(addr, "127.0.0.2"));
    EXPECT_TRUE(Eventually([&] { return s->InFlight() == 0; }));
    {
      RawClient fourth(addr, "127.0.0.2");
      fourth.Send("GET /4 HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string r = fourth.ReadResponse();
      if (c.capped) {
        EXPECT_EQ(r, "");
        EXPECT_TRUE(fourth.WaitClosed());
      } else {
        EXPECT_TRUE(r.ends_with("GET /4 x 0")) << r;
      }
    }
    EXPECT_EQ(s->RejectedConnections(), c.capped ? 1 : 0);
    {
      RawClient other(addr, "127.0.0.3");
      other.Send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_TRUE(other.ReadResponse().ends_with("GET /other x 0"));
    }
    // A closed one makes room again.
    held.pop_back();
    EXPECT_TRUE(Eventually([&] {
      RawClient again(addr, "127.0.0.2");
      again.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
      return again.ReadResponse(1000).ends_with("GET /again x 0");
    }));
  }
  EXPECT_EQ(PerAddressCap(768), 192);
  EXPECT_EQ(PerAddressCap(20), 16);
  EXPECT_EQ(PerAddressCap(1 << 20), 256);
  EXPECT_EQ(LongAnswerCap(768), 96);
  EXPECT_EQ(LongAnswerCap(20), 16);
  EXPECT_EQ(LongAnswerCap(1 << 20), 512);
}

TEST(Hostile, HandlerPoolIsBoundedAndItsThreadsEnd) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> entered{0};
  auto s = StartServer(
      [&](http::ResponseWriter& w, http::Request& r) {
        if (r.raw_path == "/ws") return HoldSocket(w, "up");
        ++entered;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return release; });
        (void)w.Write("done");
      },
      {.workers = 2, .queue = 1, .worker_idle = 100ms});
  const std::string addr = s->Addresses()[0];
  // A taken-over connection holds no place: two handlers still run.
  RawClient ws(addr);
  ws.Send("GET /ws HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ws.ReadUntil([](const std::string& b) { return b == "up"; }), "up");
  std::vector<std::unique_ptr<RawClient>> c;
  for (int i = 0; i < 2; ++i) {
    c.push_back(std::make_unique<RawClient>(addr));
    c.back()->Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  EXPECT_TRUE(Eventually([&] { return entered.load() == 2; }));
  c.push_back(std::make_unique<RawClient>(addr));
  c.back()->Send("GET /queued HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(Eventually([&] { return s->InFlight() == 4; }));  // two running, one queued, the socket
  RawClient refused(addr);
  refused.Send("GET /refused HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string r = refused.ReadResponse();
  EXPECT_EQ(StatusLine(r), "HTTP/1.1 503 Service Unavailable") << r;
  EXPECT_NE(r.find("Retry-After: 1\r\n"), std::string::npos);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& x : c) EXPECT_TRUE(x->ReadResponse().ends_with("done"));
  EXPECT_EQ(entered.load(), 3);
  // Idle threads end; the one serving the socket stays until it closes.
  EXPECT_TRUE(Eventually([&] { return s->WorkerThreads() == 1; }));
}

TEST(Hostile, WorkForItsClientOnlyEndsWithTheClientsInput) {
  // A handler that asked for it has its request ended by the end of the
  // client's input as well, whether it asked before or after the input
  // ended; a handler that did not ask is the test above.
  enum class Leave { kReset, kHalfClose, kClose };
  struct Case {
    const char* name;
    Leave leave;
    bool ask_after;  // the handler asks only once the input has ended
  };
  const Case cases[] = {
      {"reset", Leave::kReset, false},
      {"half-close", Leave::kHalfClose, false},
      {"close", Leave::kClose, false},
      {"half-close, then asked", Leave::kHalfClose, true},
      {"close, then asked", Leave::kClose, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> outcome{0};  // 1: ended as by a client that left, 2: released
    std::atomic<bool> ask{!c.ask_after};
    std::atomic<bool> release{false};
    auto s = StartServer([&](http::ResponseWriter& w, http::Request& r) {
      while (!ask.load() && !release.load()) std::this_thread::sleep_for(1ms);
      http::EndWhenPeerLeaves(r.ctx);
      while (!release.load() && !r.ctx.WaitFor(10ms)) {
      }
      outcome = http::ClientClosed(r.ctx) ? 1 : 2;
      (void)w.Write("late");
    });
    std::optional<RawClient> client(s->Addresses()[0]);
    client->Send("GET /print HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(Eventually([&] { return s->InFlight() == 1; }));
    switch (c.leave) {
      case Leave::kReset: client->Reset(); break;
      case Leave::kHalfClose: client->ShutdownSend(); break;
      case Leave::kClose: client.reset(); break;
    }
    if (c.ask_after) {
      // Given time to see the end of input before the handler asks.
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(outcome.load(), 0);
      ask = true;
    }
    EXPECT_TRUE(Eventually([&] { return outcome.load() != 0; }));
    release = true;
    EXPECT_TRUE(Eventually([&] { return outcome.load() != 0; }));
    EXPECT_EQ(outcome.load(), 1);
    EXPECT_TRUE(Eventually([&] { return s->InFlight() == 0; }));
  }
}

TEST(Hostile, ContextEndsWhenTheClientGoesAway) {
  // How the client leaves while the handler runs: only a reset ends the
  // request; the end of its input (a half-close, as health checkers send,
  // or an orderly close) leaves the handler to finish and answer.
  enum class Leave { kReset, kHalfClose, kClose };
  struct Case {
    const char* name;
    Leave leave;
    bool cancelled;
  };
  const Case cases[] = {
      {"reset", Leave::kReset, true},
      {"half-close", Leave::kHalfClose, false},
      {"close", Leave::kClose, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> outcome{0};  // 1: cancelled by the client, 2: finished
    std::atomic<bool> release{false};
    auto s = StartServer([&](http::ResponseWriter& w, http::Request& r) {
      while (!release.load() && !r.ctx.WaitFor(10ms)) {
      }
      outcome = http::ClientClosed(r.ctx) ? 1 : 2;
      (void)w.Write("late");
    });
    std::optional<RawClient> client(s->Addresses()[0]);
    client->Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(Eventually([&] { return s->InFlight() == 1; }));
    switch (c.leave) {
      case Leave::kReset: client->Reset(); break;
      case Leave::kHalfClose: client->ShutdownSend(); break;
      case Leave::kClose: client.reset(); break;
    }
    if (c.cancelled) {
      EXPECT_TRUE(Eventually([&] { return outcome.load() != 0; }));
    } else {
      // Given time to see the end of input, the handler keeps running.
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(outcome.load(), 0);
      release = true;
      EXPECT_TRUE(Eventually([&] { return outcome.load() != 0; }));
    }
    EXPECT_EQ(outcome.load(), c.cancelled ? 1 : 2);
    if (c.leave == Leave::kHalfClose) {
      std::string r = client->ReadResponse();
      EXPECT_TRUE(r.starts_with("HTTP/1.1 200 OK\r\n")) << r;
      EXPECT_TRUE(r.ends_with("late")) << r;
      EXPECT_TRUE(client->WaitClosed());
    }
    EXPECT_TRUE(Eventually([&] { return s->InFlight() == 0; }));
  }
  std::atomic<int> outcome{0};
  // A pipelined next request does not count as going away.
  outcome = 0;
  std::atomic<bool> quick{false};
  auto s2 = StartServer([&](http::ResponseWriter& w, http::Request& r) {
    if (r.raw_path == "/slow") {
      outcome = r.ctx.WaitFor(300ms) ? 1 : 2;
    } else {
      quick = true;
    }
    (void)w.Write("ok");
  });
  RawClient p(s2->Addresses()[0]);
  p.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(p.ReadResponse().ends_with("ok"));
  EXPECT_TRUE(p.ReadResponse().ends_with("ok"));
  EXPECT_EQ(outcome.load(), 2);
  EXPECT_TRUE(quick.load());
}

}  // namespace
}  // namespace daze::httpserver
