// Large bodies wait for the gate's word on the header section, and spooled
// bodies share one ledger of free space.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "net/httpserver/server.h"
#include "rawclient.h"
#include "testserver.h"

namespace daze::httpserver {
namespace {

using daze::testing::Eventually;
using daze::testing::RawClient;
using daze::testing::StartServer;

std::string GateStatusLine(const std::string& r) { return r.substr(0, r.find("\r\n")); }

// The answer to a head that asked for 100 Continue: that interim line (taken
// from the buffer), or the final answer.
std::string AnswerToHead(RawClient& c) {
  std::string r = c.ReadUntil([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; });
  if (r.starts_with("HTTP/1.1 100 ")) {
    c.Clear();
    return GateStatusLine(r);
  }
  return c.ReadResponse();
}

// A directory for spooled bodies, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/daze-gate-XXXXXX";
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

TEST(BodyGate, LargeBodiesAreReadOnlyAfterTheGatePassedTheirHeader) {
  std::atomic<int> gated{0}, served{0};
  Options opts;
  opts.body_limit = [](std::string_view, std::string_view target) {
    if (target == "/small-limit") return BodyLimit{.max = 1000};
    return BodyLimit{.max = 1 << 20};
  };
  opts.gate_body_above = 1000;
  // Refuses a request without the key, before anything of its body.
  opts.body_gate = [&](http::ResponseWriter& w, http::Request& r) {
    ++gated;
    EXPECT_EQ(r.body.size(), 0u);
    if (r.headers.Get("X-Key") == "open") return;
    w.header().Set("Content-Type", "application/problem+json");
    w.header().Set("WWW-Authenticate", "Bearer");
    w.WriteHeader(401);
    (void)w.Write(R"({"status":401})");
  };
  auto s = StartServer(
      [&](http::ResponseWriter& w, http::Request& r) {
        ++served;
        auto all = r.body.ReadAll(uint64_t{1} << 30);
        (void)w.Write("got " + std::to_string(all.ok() ? all->size() : 0));
      },
      opts);
  const std::string addr = s->Addresses()[0];
  const std::string big(5000, 'b');
  std::string chunked_big;
  for (size_t i = 0; i < big.size(); i += 1000) chunked_big += fmt::format("3e8\r\n{}\r\n", big.substr(i, 1000));
  chunked_big += "0\r\n\r\n";

  struct Case {
    const char* name;
    std::string head;  // up to and with the blank line
    std::string body;  // sent after an answer to the head (100 Continue) only
    bool asks_gate;
    std::string want;  // the status line, or the answer's end
  };
  const Case cases[] = {
      {"declared, no key", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n", big,
       true, "HTTP/1.1 401 Unauthorized"},
      {"chunked, no key", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n",
       chunked_big, true, "HTTP/1.1 401 Unauthorized"},
      {"declared, key", "POST /up HTTP/1.1\r\nHost: x\r\nX-Key: open\r\nContent-Length: 5000\r\nExpect: 100-continue\r\n\r\n",
       big, true, "got 5000"},
      {"chunked, key",
       "POST /up HTTP/1.1\r\nHost: x\r\nX-Key: open\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n",
       chunked_big, true, "got 5000"},
      // A declared small body is read as ever: its handler runs the checks.
      {"small, no key", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", "0123456789", false, "got 10"},
      // A limit at the threshold never waits for the gate.
      {"small limit, chunked", "POST /small-limit HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "a\r\n0123456789\r\n0\r\n\r\n", false, "got 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int gated_before = gated.load(), served_before = served.load();
    RawClient client(addr);
    client.Send(c.head);
    std::string r;
    if (c.head.find("Expect: 100-continue") != std::string::npos) {
      r = AnswerToHead(client);
      if (r == "HTTP/1.1 100 Continue") {
        client.Send(c.body);
        r = client.ReadResponse();
      }
    } else {
      client.Send(c.body);
      r = client.ReadResponse();
    }
    EXPECT_EQ(gated.load() - gated_before, c.asks_gate ? 1 : 0);
    if (c.want.starts_with("HTTP/")) {
      EXPECT_EQ(GateStatusLine(r), c.want) << r;
      EXPECT_NE(r.find("WWW-Authenticate: Bearer\r\n"), std::string::npos) << r;
      EXPECT_TRUE(r.ends_with(R"({"status":401})")) << r;
      EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos) << r;
      EXPECT_TRUE(client.WaitClosed());
      EXPECT_EQ(served.load(), served_before);
    } else {
      EXPECT_TRUE(r.ends_with(c.want)) << r;
      EXPECT_EQ(served.load() - served_before, 1);
    }
  }
}

TEST(BodyGate, SpooledBodiesShareOneLedgerOfFreeSpace) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  constexpr uint64_t kMB = 1000000;
  // The file system claims 1000 MB free whatever is written; 100 MB stay
  // free, so 900 MB may be promised in all.
  auto reserve = std::make_shared<SpoolReserve>([](int, uint64_t* avail) {
    *avail = 1000 * kMB;
    return true;
  });
  std::atomic<int> served{0};
  Options opts;
  opts.body_limit = [](std::string_view, std::string_view) {
    return BodyLimit{.max = uint64_t{1} << 40, .spool = true, .keep_free = 100 * kMB};
  };
  opts.temp_dir = dir.path;
  opts.spool_reserve = reserve;
  auto s = StartServer(
      [&](http::ResponseWriter& w, http::Request& r) {
        ++served;
        (void)w.Write("got " + std::to_string(r.body.size()));
      },
      opts);
  const std::string addr = s->Addresses()[0];
  auto head = [](uint64_t length) {
    return fmt::format("POST /restore HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\nExpect: 100-continue\r\n\r\n",
                       length);
  };

  // Two uploads that each fit the free space alone: the second is refused
  // before a byte, since the first was promised its whole length.
  std::optional<RawClient> first(addr), third;
  first->Send(head(600 * kMB));
  EXPECT_EQ(AnswerToHead(*first), "HTTP/1.1 100 Continue");
  EXPECT_EQ(reserve->promised(), 600 * kMB);
  {
    RawClient second(addr);
    second.Send(head(600 * kMB));
    std::string r = AnswerToHead(second);
    EXPECT_EQ(GateStatusLine(r), "HTTP/1.1 413 Request Entity Too Large") << r;
    EXPECT_NE(r.find("would leave less than 100000000 bytes of free space"), std::string::npos) << r;
  }
  // What is left still takes a smaller one, and a chunked body is promised
  // room as it comes.
  third.emplace(addr);
  third->Send(head(300 * kMB));
  EXPECT_EQ(AnswerToHead(*third), "HTTP/1.1 100 Continue");
  {
    RawClient fourth(addr);
    fourth.Send("POST /restore HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n");
    std::string r = fourth.ReadResponse();
    EXPECT_EQ(GateStatusLine(r), "HTTP/1.1 413 Request Entity Too Large") << r;
  }
  // An upload that goes away gives its promise back; a finished one keeps
  // nothing promised (its bytes are on the disk).
  first.reset();
  EXPECT_TRUE(Eventually([&] { return reserve->promised() == 300 * kMB; })) << reserve->promised();
  {
    RawClient fifth(addr);
    fifth.Send("POST /restore HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n");
    EXPECT_TRUE(fifth.ReadResponse().ends_with("got 5"));
    RawClient sixth(addr);
    sixth.Send(head(3));
    EXPECT_EQ(AnswerToHead(sixth), "HTTP/1.1 100 Continue");
    sixth.Send("xyz");
    EXPECT_TRUE(sixth.ReadResponse().ends_with("got 3"));
  }
  EXPECT_EQ(served.load(), 2);
  EXPECT_TRUE(Eventually([&] { return reserve->promised() == 300 * kMB; })) << reserve->promised();
  third.reset();
  EXPECT_TRUE(Eventually([&] { return reserve->promised() == 0; })) << reserve->promised();
  s.reset();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

}  // namespace
}  // namespace daze::httpserver
