// The client against a scripted server on a loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/core/errors.h"
#include "net/httpclient/httpclient.h"

namespace daze::httpclient {
namespace {

using namespace std::chrono_literals;

// Accepts connections one after another; for each request read, `answer`
// gives the raw bytes to send back, or nullopt to keep the connection open
// without answering until the server stops.
class ScriptedServer {
 public:
  using Answer = std::function<std::optional<std::string>(const std::string& request)>;

  // The port is left at zero, so the system picks a free one and getsockname reads it back for
  // URL(). The socket listens before the constructor returns, so a client may connect at once and
  // wait in the backlog until Loop accepts it.
  explicit ScriptedServer(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started in the body, when all members exist: thread_ is declared before mu_, requests_ and
    // stalled_, which Loop uses.
    thread_ = std::thread([this] { Loop(); });
  }
  // The flag is set before the shutdown, which wakes a blocked accept; on Linux close alone would
  // not. The join keeps the members alive until Loop has returned. A stalled connection ends when
  // its client hangs up, so the client's call has to be over by then.
  ~ScriptedServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> Requests() {
    // Returns a copy made under the lock, because Loop appends to the list on its own thread.
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  // Fulfilled once a request has arrived that is left unanswered.
  std::future<void> Stalled() { return stalled_.get_future(); }

 private:
  // Serves one connection at a time and one request on each, then closes it. While a request is
  // stalled, no other connection is accepted.
  void Loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // npos means that the end of the headers has not been seen yet, so the total length is still
      // unknown.
      size_t need = std::string::npos;
      while (need == std::string::npos || req.size() < need) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        size_t end = req.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
          size_t cl = req.find("Content-Length: ");
          // The whole request is the headers, the four bytes of the blank line and the body. With
          // the header end found at 100 and "Content-Length: 5", need is 109. The 16 skips
          // "Content-Length: ", and stoul stops at the line end. The test cl < end keeps the same
          // words inside a body from counting.
          need = end + 4 + (cl != std::string::npos && cl < end ? std::stoul(req.substr(cl + 16)) : 0);
        }
      }
      {
        std::lock_guard<std::mutex> l(mu_);
        // Recorded before the answer goes out, so a test that has its response also finds the
        // request in Requests().
        requests_.push_back(req);
      }
      std::optional<std::string> out = answer_(req);
      if (!out) {
        // Signalled after the request is recorded. The loop below then reads until the client
        // closes its end, without sending anything.
        stalled_.set_value();
        while (!stop_ && ::read(c, buf, sizeof buf) > 0) {
        }
      } else {
        (void)::write(c, out->data(), out->size());
      }
      ::close(c);
    }
  }

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it on the test's thread while Loop reads it on the
  // server's.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  // A promise gives its future once and can be set once, so a server may leave only one request
  // unanswered; a second set_value would throw.
  std::promise<void> stalled_;
};

// The extra text must be whole header lines, each with its own line end, since the blank line
// follows directly. "Connection: close" matches Loop, which closes after each answer.
std::string Reply(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

TEST(Client, PostsAFormAndReadsTheAnswer) {
  ScriptedServer srv([](const std::string&) { return Reply(201, R"({"ok":true})", "X-Answer: yes\r\n"); });
  Client c;
  // The fields are given out of order and with "b" twice. They are expected sorted by name, with
  // the two values of "b" in the order given.
  auto res = c.PostForm(Context::Background(), srv.URL("/token?a=1"),
                        {{"redirect_uri", "https://x/cb?a=1&b=2"}, {"code", "a b"}, {"b", "2"}, {"b", "1"}},
                        {{"Accept", "application/json"}});
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(res->Header("x-answer"), "yes");
  EXPECT_FALSE(res->truncated);
  ASSERT_EQ(srv.Requests().size(), 1u);
  std::string req = srv.Requests()[0];
  EXPECT_TRUE(req.starts_with("POST /token?a=1 HTTP/1.1\r\n")) << req;
  EXPECT_NE(req.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("Accept: application/json\r\n"), std::string::npos) << req;
  // The blank line is part of the expected ending, so the match covers the entire body. A space is
  // sent as "+", and the "&" and "=" inside the redirect value are escaped, so they cannot split
  // the field.
  EXPECT_TRUE(req.ends_with("\r\n\r\nb=2&b=1&code=a+b&redirect_uri=https%3A%2F%2Fx%2Fcb%3Fa%3D1%26b%3D2")) << req;
}

TEST(Client, FollowsNoRedirect) {
  ScriptedServer srv([](const std::string&) { return Reply(302, "", "Location: /elsewhere\r\n"); });
  auto res = Client().Get(Context::Background(), srv.URL("/start"));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->Header("Location"), "/elsewhere");
  // A single request shows that /elsewhere was not fetched; the 302 itself comes back as a normal
  // result, not as an error.
  EXPECT_EQ(srv.Requests().size(), 1u);
}

TEST(Client, CutsTheBodyAtTheCap) {
  ScriptedServer srv([](const std::string& req) {
    size_t n = req.find("GET /big") == 0 ? 300000 : 1000;
    return Reply(200, std::string(n, 'x'));
  });
  // The cap is met from both sides: 300000 bytes are cut to 1000 and flagged, while a body of
  // exactly 1000 is complete and must not be flagged.
  Client c({.max_body = 1000});
  auto big = c.Get(Context::Background(), srv.URL("/big"));
  ASSERT_TRUE(big.ok()) << big.error().message();
  EXPECT_EQ(big->body, std::string(1000, 'x'));
  EXPECT_TRUE(big->truncated);
  auto exact = c.Get(Context::Background(), srv.URL("/exact"));
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->body.size(), 1000u);
  EXPECT_FALSE(exact->truncated);
}

TEST(Client, HandsTheBodyToItsReceiverPastTheCap) {
  ScriptedServer srv([](const std::string& req) {
    return req.find("GET /gone") == 0 ? Reply(404, "no such file") : Reply(200, std::string(300000, 'x'));
  });
  Client c({.max_body = 1000});
  // Zero stands for a receiver that takes everything, 1000 for one that stops once it has that
  // many bytes.
  for (size_t stop_after : {size_t{0}, size_t{1000}}) {
    SCOPED_TRACE(stop_after);
    size_t got = 0;
    int seen_status = 0;
    Request req{.url = srv.URL("/big")};
    req.on_body = [&](int status, std::string_view piece) {
      seen_status = status;
      got += piece.size();
      // Returning false ends the exchange early, which is reported as a truncated result and not
      // as an error.
      return stop_after == 0 || got < stop_after;
    };
    auto res = c.Do(Context::Background(), req);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(seen_status, 200);
    EXPECT_TRUE(res->body.empty());
    if (stop_after == 0) {
      EXPECT_EQ(got, 300000u);
      EXPECT_FALSE(res->truncated);
    } else {
      // At least, not exactly: the receiver gets whole pieces, so the one that reaches 1000 may go
      // beyond it.
      EXPECT_GE(got, stop_after);
      EXPECT_TRUE(res->truncated);
    }
  }
  std::string body;
  Request gone{.url = srv.URL("/gone")};
  // The receiver is also given the body of a 404, and the status passed with each piece lets it
  // tell an error text from the file. Pieces are appended because the text may arrive in several.
  gone.on_body = [&](int status, std::string_view piece) {
    EXPECT_EQ(status, 404);
    body.append(piece);
    return true;
  };
  auto res = c.Do(Context::Background(), gone);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(body, "no such file");
}

TEST(Client, TimeLimitAndCancellationEndAStalledExchange) {
  {
    ScriptedServer srv([](const std::string&) { return std::nullopt; });
    // The server never answers, so only the 200 ms limit can end this call, and it must show up as
    // a NetError with its timeout flag set.
    auto res = Client({.timeout = 200ms}).Get(Context::Background(), srv.URL("/slow"));
    ASSERT_FALSE(res.ok());
    const NetError* ne = As<NetError>(res.error());
    ASSERT_NE(ne, nullptr) << res.error().message();
    EXPECT_TRUE(ne->timeout) << res.error().message();
  }
  {
    ScriptedServer srv([](const std::string&) { return std::nullopt; });
    auto stalled = srv.Stalled();
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Waits until the server holds the request, so the cancel hits an exchange under way and not
    // one yet to start. The 600 s limit below is far too long to end the call first.
    std::thread canceller([&, cancel = cancel] {
      stalled.wait();
      cancel();
    });
    auto res = Client({.timeout = 600s}).Get(ctx, srv.URL("/slow?secret=1"));
    // Joined before the assertions, because a failed ASSERT returns from the test and destroying a
    // joinable thread ends the process.
    canceller.join();
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(Is(res.error(), ErrCanceled)) << res.error().message();
    // The query may carry secrets, so the error text must not repeat it.
    EXPECT_EQ(res.error().message().find("secret"), std::string::npos) << res.error().message();
  }
}

TEST(Client, RefusesWhatItMayNotSend) {
  ScriptedServer srv([](const std::string&) { return Reply(200, ""); });
  // Replacing the first four characters swaps out "http" but keeps the live server's address. A
  // client that let such a scheme through could therefore reach the server and show up in
  // Requests().
  for (std::string url : {srv.URL("/x").replace(0, 4, "ftp"), std::string("file:///etc/passwd"),
                          std::string("http:///no-host"), srv.URL("/a\nb"), std::string("/relative"),
                          srv.URL("/").replace(0, 4, "gopher")}) {
    SCOPED_TRACE(url);
    auto res = Client().Get(Context::Background(), url);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(Is(res.error(), ErrBadRequest)) << res.error().message();
  }
  // A line break in a value would start a header line of its own, so the request is refused before
  // anything is sent.
  auto header = Client().Get(Context::Background(), srv.URL("/"), {{"X-Bad", "a\r\nInjected: 1"}});
  EXPECT_TRUE(!header.ok() && Is(header.error(), ErrBadRequest));
  EXPECT_TRUE(srv.Requests().empty());

  // Nobody listens on port 1.
  std::string closed = "http://127.0.0.1:1/";
  auto refused = Client().Get(Context::Background(), closed);
  ASSERT_FALSE(refused.ok());
  const NetError* ne = As<NetError>(refused.error());
  ASSERT_NE(ne, nullptr) << refused.error().message();
  // A refused connection is the same error type as a stalled one; the flag tells them apart.
  EXPECT_FALSE(ne->timeout);
}

// Nothing is normalised: "HTTP" and "Host" keep their case, and String() must give back the exact
// input. Whatever stands before the first colon is read as the scheme, so "host:8080" has the
// scheme "host" and the opaque part "8080".
TEST(URLs, SplitAsWritten) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* opaque;
    const char* userinfo;  // nullptr: none
    const char* host;
    const char* port;
    const char* path;
    const char* query;     // nullptr: none
    const char* fragment;  // nullptr: none
  } cases[] = {
      {"https://a.example:8443/p/q?x=1&y#top", "https", "", nullptr, "a.example", "8443", "/p/q", "x=1&y", "top"},
      {"HTTP://User:pw@Host/", "HTTP", "", "User:pw", "Host", "", "/", nullptr, nullptr},
      {"http://[::1]:9000/cb", "http", "", nullptr, "[::1]", "9000", "/cb", nullptr, nullptr},
      {"nuvapp://callback/done", "nuvapp", "", nullptr, "callback", "", "/done", nullptr, nullptr},
      {"nuvapp:callback", "nuvapp", "callback", nullptr, "", "", "", nullptr, nullptr},
      {"mailto:a@b.example?subject=x", "mailto", "a@b.example", nullptr, "", "", "", "subject=x", nullptr},
      {"/bare/path?q", "", "", nullptr, "", "", "/bare/path", "q", nullptr},
      {"host:8080", "host", "8080", nullptr, "", "", "", nullptr, nullptr},
      {"http://a.example#", "http", "", nullptr, "a.example", "", "", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = ParseURL(c.text);
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->opaque, c.opaque);
    EXPECT_EQ(u->userinfo, c.userinfo ? std::optional<std::string>(c.userinfo) : std::nullopt);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query, c.query ? std::optional<std::string>(c.query) : std::nullopt);
    EXPECT_EQ(u->fragment, c.fragment ? std::optional<std::string>(c.fragment) : std::nullopt);
    EXPECT_EQ(u->String(), c.text);
  }
  // In turn: a space in the host, a port that is not a number, an empty scheme, an escape without
  // hex digits, an unclosed bracket, and two control characters.
  for (const char* bad : {"http://a b/", "http://host:80x/", "://x", "http://a/%zz", "http://[::1/", "http://a/\x01",
                          "http://a\x7f/"}) {
    SCOPED_TRACE(bad);
    auto u = ParseURL(bad);
    ASSERT_FALSE(u.ok());
    EXPECT_TRUE(Is(u.error(), ErrBadRequest));
  }
}

TEST(URLs, LoopbackAddressesAreLiteralIPs) {
  for (const char* yes : {"127.0.0.1", "127.255.0.9", "::1", "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackIP(yes)) << yes;
  }
  // Names and the short form "127.1" do not count, nor does an address in brackets. ParseURL keeps
  // the brackets in its host, so they have to come off before the host is passed here.
  for (const char* no : {"localhost", "128.0.0.1", "::2", "10.0.0.1", "127.1", "", "[::1]", "::ffff:10.0.0.1"}) {
    EXPECT_FALSE(IsLoopbackIP(no)) << no;
  }
}

// A gate lets `limit` passes out at once, refuses one more at once with an
// error wrapping ErrBusy, and takes a pass back when it goes (also when it
// is moved or given over).
TEST(Gate, CapsPassesAndRefusesBeyond) {
  Gate gate("model calls", 2);
  auto a = gate.Enter();
  auto b = gate.Enter();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(gate.in_use(), 2);
  auto c = gate.Enter();
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(Is(c.error(), ErrBusy));
  EXPECT_EQ(c.error().message(), "model calls: too many calls in progress (at most 2 at once); try again shortly");
  {
    // The pass changes hands without being counted twice, and the emptied one in a gives nothing
    // back. When moved goes out of scope, only b's pass is left.
    Gate::Pass moved = std::move(*a);
    EXPECT_EQ(gate.in_use(), 2);
  }
  EXPECT_EQ(gate.in_use(), 1);
  auto d = gate.Enter();
  ASSERT_TRUE(d.ok());
  *b = std::move(*d);  // b's own pass goes back, d's is kept
  EXPECT_EQ(gate.in_use(), 1);
  // A limit of zero is raised to one, so that a gate can always let one caller in.
  EXPECT_EQ(Gate("x", 0).limit(), 1);

  // Many threads at once never hold more than the limit.
  Gate shared("holiday", 3);
  std::atomic<int> inside{0}, most{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        auto p = shared.Enter();
        if (!p.ok()) {
          refused++;
          continue;
        }
        // The pass p lives until the end of the round, after inside is lowered again. So inside
        // never exceeds the number of passes out, and a peak above 3 would be the gate's doing.
        const int now = ++inside;
        int seen = most.load();
        // Raises the peak without a lock. When the exchange fails, seen takes the current value:
        // with now at 3, another thread's 3 ends the loop, and a 2 makes it try again.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(shared.in_use(), 0);
}

}  // namespace
}  // namespace daze::httpclient
