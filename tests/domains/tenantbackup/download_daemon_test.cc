// Backup downloads whose clients read slowly, against the real executable
// with the default database pool: other requests are still answered while
// the downloads are open, and a download beyond the bound is refused busy.
#include <optional>
#include <random>

#include "../../cmd/daze/daemon.h"
#include "data/blob/blob.h"

namespace daze {
namespace {

// A client that asks for the backup, takes the answer's head and a few bytes
// and then reads nothing more.
class SlowReader {
 public:
  explicit SlowReader(int port) {
    // A small window, so that the server's writes wait for this client soon.
    fd_ = DialLoopback(port, 4096);
    if (fd_ < 0) return;
    const std::string req = "GET /v1/admin/backup HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (::write(fd_, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return;
    // The head and the first bytes of the body; for a refusal the whole
    // problem, which is short.
    char buf[512];
    while (head_.find("\r\n\r\n") == std::string::npos || head_.size() < head_.find("\r\n\r\n") + 8) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      head_.append(buf, static_cast<size_t>(n));
    }
  }
  ~SlowReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

  const std::string& head() const { return head_; }
  bool Status(std::string_view code) const { return head_.starts_with("HTTP/1.1 " + std::string(code) + " "); }
  // Reads the rest of the chunked answer: its whole body, or nullopt when
  // the server ended the connection before the last chunk.
  std::optional<std::string> ReadRest() {
    std::string in = head_.substr(head_.find("\r\n\r\n") + 4), body;
    size_t at = 0;
    auto need = [&](size_t n) {
      char buf[65536];
      while (in.size() < at + n) {
        ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got <= 0) return false;
        in.append(buf, static_cast<size_t>(got));
      }
      return true;
    };
    for (;;) {
      size_t eol;
      while ((eol = in.find("\r\n", at)) == std::string::npos) {
        if (!need(in.size() - at + 1)) return std::nullopt;
      }
      const size_t size = std::stoul(in.substr(at, eol - at), nullptr, 16);
      at = eol + 2;
      if (!need(size + 2)) return std::nullopt;
      if (size == 0) return body;
      body.append(in, at, size);
      at += size + 2;
      // What was taken goes, so the buffer stays small.
      in.erase(0, at);
      at = 0;
    }
  }

 private:
  int fd_ = -1;
  std::string head_;
};

class SlowDownloads : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    root_ = fs::temp_directory_path() / ("daze-slow-downloads-" + ids::New());
    fs::create_directories(root_ / "blobs");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
    DaemonTest::TearDown();
  }
  // Blobs, with their rows, of far more than the socket buffers between the
  // server and its clients hold.
  void FillStore() {
    blob::Store store((root_ / "blobs").string());
    std::mt19937_64 random(7);
    for (int i = 0; i < 3; ++i) {
      std::string& content = contents_.emplace_back(8 << 20, '\0');
      for (char& c : content) c = static_cast<char>(random());
      auto put = store.Put(Context::Background(), content);
      ASSERT_TRUE(put.ok()) << put.error().message();
      ASSERT_FALSE(pgtest::Exec(db_->Dsn(), fmt::format("INSERT INTO blob (id, sha256, size_bytes, created_at) VALUES "
                                                        "('{}', '{}', {}, now())",
                                                        ids::New(), put->key, content.size())));
    }
  }
  std::vector<std::string> Config() {
    return DaemonTest::Config("[storage]\nblob_dir = " + (root_ / "blobs").string() + "\n");
  }
  fs::path root_;
  std::vector<std::string> contents_;
};

TEST_F(SlowDownloads, OtherRequestsAreAnsweredWhileSlowClientsDownload) {
  ASSERT_NO_FATAL_FAILURE(FillStore());
  const std::vector<std::string>& contents = contents_;
  Daemon server(Config(), Env());
  ASSERT_TRUE(server.WaitFor("msg=listening")) << server.Log();

  // More readers than the pool has connections (four by default).
  constexpr int kReaders = 5;
  std::vector<std::unique_ptr<SlowReader>> readers;
  for (int i = 0; i < kReaders; ++i) readers.push_back(std::make_unique<SlowReader>(port_));
  int downloading = 0;
  for (const auto& r : readers) {
    if (r->Status("200")) {
      ++downloading;
    } else {
      // Beyond the bound: refused at once, never left waiting.
      EXPECT_TRUE(r->Status("503")) << r->head();
      EXPECT_NE(r->head().find("\"busy\""), std::string::npos) << r->head();
      EXPECT_NE(r->head().find("Retry-After:"), std::string::npos) << r->head();
    }
  }
  ASSERT_GE(downloading, 1) << server.Log();

  const std::string probe = Get(port_, "/v1/contacts?limit=5");
  EXPECT_TRUE(probe.starts_with("HTTP/1.1 200 ")) << probe << "\n" << server.Log();
  // The downloads were open all along: each archive arrives whole, the blobs
  // in it byte for byte.
  for (const auto& r : readers) {
    if (!r->Status("200")) continue;
    std::optional<std::string> body = r->ReadRest();
    ASSERT_TRUE(body.has_value()) << "a download was cut while its client paused\n" << server.Log();
    for (const std::string& content : contents) EXPECT_NE(body->find(content), std::string::npos);
  }
  readers.clear();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
}

// The bound itself: two downloads run at once, held open here by clients
// that stopped reading; a third and a fourth are refused at once with 503
// "busy", what to do next and a Retry-After. Once one of the two has
// finished, a download is taken again.
TEST_F(SlowDownloads, TwoDownloadsRunAtOnceAndAThirdIsRefusedBusy) {
  ASSERT_NO_FATAL_FAILURE(FillStore());
  Daemon server(Config(), Env());
  ASSERT_TRUE(server.WaitFor("msg=listening")) << server.Log();
  auto refusedBusy = [](const SlowReader& r) {
    EXPECT_TRUE(r.Status("503")) << r.head();
    EXPECT_NE(r.head().find("\"code\":\"busy\""), std::string::npos) << r.head();
    EXPECT_NE(r.head().find("2 backup downloads are in progress; try again once one has finished"), std::string::npos)
        << r.head();
    EXPECT_NE(r.head().find("Retry-After:"), std::string::npos) << r.head();
  };
  std::vector<std::unique_ptr<SlowReader>> open;
  for (int i = 0; i < 2; ++i) {
    open.push_back(std::make_unique<SlowReader>(port_));
    ASSERT_TRUE(open.back()->Status("200")) << open.back()->head() << "\n" << server.Log();
  }
  for (int i = 0; i < 2; ++i) refusedBusy(SlowReader(port_));

  std::optional<std::string> first = open[0]->ReadRest();
  ASSERT_TRUE(first.has_value()) << server.Log();
  for (const std::string& content : contents_) EXPECT_NE(first->find(content), std::string::npos);
  open[0].reset();
  // Its place comes free as its export ends, just after the last bytes.
  std::unique_ptr<SlowReader> next;
  for (int round = 0; round < 300; ++round) {
    next = std::make_unique<SlowReader>(port_);
    if (!next->Status("503")) break;
    refusedBusy(*next);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(next->Status("200")) << next->head() << "\n" << server.Log();
  for (SlowReader* r : {open[1].get(), next.get()}) {
    std::optional<std::string> body = r->ReadRest();
    ASSERT_TRUE(body.has_value()) << server.Log();
    for (const std::string& content : contents_) EXPECT_NE(body->find(content), std::string::npos);
  }
  open.clear();
  next.reset();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Log();
}

}  // namespace
}  // namespace daze
