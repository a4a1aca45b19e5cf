// Request bodies by operation: the policy over the shipped contract, and the
// policy applied by a real server on a loopback socket.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/json/json.h"
#include "frame/chain.h"
#include "frame/frame.h"
#include "net/httpserver/public.h"
#include "net/httpserver/rawclient.h"
#include "net/httpserver/testserver.h"

namespace daze::frame::test {
namespace {

using daze::testing::Eventually;
using daze::testing::RawClient;

// The operation's path with every wildcard filled.
std::string Target(std::string_view path) {
  // The index jumps to the closing brace and the loop's own step moves past it, so
  // "/v1/companies/{id}" becomes "/v1/companies/7". Each opening brace in the path must have its
  // closing one, because the result of find is used unchecked.
  std::string target;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '{') {
      target += "7";
      i = path.find('}', i);
    } else {
      target += path[i];
    }
  }
  return target;
}

TEST(BodyLimits, EveryOperationByItsBody) {
  // The table names each operation once.
  std::set<std::string_view> named;
  for (const fileBody& f : fileBodies()) {
    EXPECT_TRUE(named.insert(f.Operation).second) << f.Operation;
    // Read this as an equivalence: an archive entry has a PartLimit of 0, and a multipart entry
    // has one above 0. An entry that mixes the two makes both sides equal and fails.
    EXPECT_NE(f.PartLimit == 0, !f.Archive) << f.Operation;
  }
  std::set<std::string_view> seen;
  for (const apigen::Operation* op : apigen::Routes()) {
    const bool multipart = op->body == apigen::BodyKind::kMultipart;
    const bool archive = op->body == apigen::BodyKind::kZip;
    const fileBody* entry = nullptr;
    for (const fileBody& f : fileBodies()) {
      if (f.Operation == op->id) entry = &f;
    }
    if (entry) seen.insert(op->id);
    const std::string target = Target(op->path);
    // The policy gets the request target as the client sent it, so the absolute form with a scheme
    // and host must lead to the same limit as the bare path.
    for (const std::string& t : {target, "http://h" + target}) {
      http::BodyLimit l = apiBodyLimit(op->method, t);
      if (multipart) {
        // This has to be an ASSERT, since the lines below dereference the entry.
        ASSERT_NE(entry, nullptr) << op->id << " has a multipart body and no entry";
        EXPECT_FALSE(entry->Archive) << op->id;
        EXPECT_EQ(l.max, entry->PartLimit + kFormFraming) << op->id;
        EXPECT_FALSE(l.spool) << op->id;
      } else if (archive) {
        ASSERT_NE(entry, nullptr) << op->id << " has an archive body and no entry";
        EXPECT_TRUE(entry->Archive) << op->id;
        EXPECT_EQ(l.max, kArchiveBodyLimit) << op->id;
        EXPECT_TRUE(l.spool) << op->id;
        EXPECT_EQ(l.keep_free, kArchiveKeepFree) << op->id;
      } else {
        // The reverse direction: an entry left behind for an operation whose body is no longer a
        // file fails here.
        EXPECT_EQ(entry, nullptr) << op->id << " has no file body";
        EXPECT_EQ(l.max, kJSONBodyLimit) << op->id;
        EXPECT_FALSE(l.spool) << op->id;
      }
      EXPECT_FALSE(l.cut) << op->id;
    }
  }
  // If no route matched an entry, for instance because the ids differ in spelling, the loop could
  // pass without having checked a single file limit.
  EXPECT_FALSE(seen.empty());

  // The figures of the operations in place, and what is no operation.
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  // Sizes are mostly written out instead of taken from the constants, so a changed constant shows
  // up here. The GET row shows that the method counts as well as the path, the query in the
  // contacts row is ignored, and a target with a broken escape falls back to the JSON limit like
  // an unknown path.
  struct Case {
    const char* method;
    const char* target;
    uint64_t max;
    bool spool;
  } cases[] = {
      {"POST", "/v1/admin/restore", uint64_t{32} << 30, true},
      {"GET", "/v1/admin/restore", kJSONBodyLimit, false},
      {"PUT", "/v1/companies/x/photo", 6 * kMiB, false},
      {"PUT", "/v1/contacts/x/photo?companyId=y", 6 * kMiB, false},
      {"POST", "/v1/feedback", 6 * kMiB, false},
      {"POST", "/v1/bank/statements", 17 * kMiB, false},
      {"POST", "/v1/imports/x/files", 33 * kMiB, false},
      {"PATCH", "/v1/companies/x", 8 * kMiB, false},
      {"POST", "/v1/no-such-operation", 8 * kMiB, false},
      {"POST", "/v1/%zz", 8 * kMiB, false},
  };
  for (const auto& c : cases) {
    http::BodyLimit l = apiBodyLimit(c.method, c.target);
    EXPECT_EQ(l.max, c.max) << c.method << " " << c.target;
    EXPECT_EQ(l.spool, c.spool) << c.method << " " << c.target;
  }
}

// The route a refusal of the transport is labelled with: every operation's
// own, whatever its body, and none for what is no operation.
TEST(APIRoutes, EveryOperationByItsPattern) {
  for (const apigen::Operation* op : apigen::Routes()) {
    const std::string target = Target(op->path);
    for (const std::string& t : {target, target + "?limit=1", "http://h" + target}) {
      // The result is the pattern with its wildcards, not the path that was sent:
      // "/v1/companies/7?limit=1" gives "/v1/companies/{id}".
      EXPECT_EQ(apiRoute(op->method, t), op->path) << op->id << " " << t;
    }
  }
  EXPECT_EQ(apiRoute("POST", "/v1/admin/restore"), "/v1/admin/restore");
  EXPECT_EQ(apiRoute("PATCH", "/v1/companies/x"), "/v1/companies/{id}");
  for (const char* target : {"/v1/no-such-operation", "/v1/%zz", "/share/a/b/projection", "/"}) {
    EXPECT_EQ(apiRoute("POST", target), "") << target;
  }
  // A known path with a method it does not declare is no operation either.
  EXPECT_EQ(apiRoute("DELETE", "/v1/admin/restore"), "");
}

// Descriptors of this process open on files in `dir` (unlinked ones too).
int OpenFilesIn(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  // Each entry here is a link to the open file. For an unlinked file Linux appends " (deleted)" to
  // the old path, which a prefix test still matches.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    // Server threads may close a descriptor between the listing and the read of its link; such an
    // entry is skipped.
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(e.path(), link_ec);
    if (!link_ec && target.string().starts_with(dir + "/")) ++n;
  }
  return n;
}

// The head must end with the line break of its last header and without the blank line, because the
// function adds one more header and then the blank line itself. The piece size must not be 0, or
// the loop would not advance.
std::string Chunked(std::string_view head, const std::string& body, size_t piece) {
  std::string req(head);
  req += "Transfer-Encoding: chunked\r\n\r\n";
  // A body of 300000 bytes in pieces of 70000 becomes four chunks marked 11170 and a last one of
  // 20000 bytes marked 4e20, as chunk sizes are hexadecimal. An empty body sends just the closing
  // zero chunk.
  for (size_t i = 0; i < body.size(); i += piece) {
    std::string_view p = std::string_view(body).substr(i, piece);
    req += fmt::format("{:x}\r\n", p.size());
    req += p;
    req += "\r\n";
  }
  return req + "0\r\n\r\n";
}

std::string Problem(const std::string& response, std::string_view member) {
  auto doc = json::Parse(response.substr(response.find("\r\n\r\n") + 4));
  // An empty string for a body that is no JSON object turns a wrong answer into a plain mismatch
  // in the caller's EXPECT_EQ.
  if (!doc || !doc->is_object()) return "";
  return std::string(doc->Get(member).string_or(""));
}

// The public server's body policy with the API's limits on a loopback port;
// bodies held in memory only up to the JSON limit, from a budget that holds
// one such body and no more; files in a private directory.
class LoopbackBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/daze-bodies-XXXXXX";
    // mkdtemp replaces the six X characters in the string's own buffer, so the name may be copied
    // to dir_ only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // With the 8 MiB limit this makes 8388608 + 65536 = 8454144 bytes, enough for one full JSON
    // body plus some slack but not for a second.
    budget_ = std::make_shared<httpserver::BodyBudget>(kJSONBodyLimit + (64 << 10));
    httpserver::Options opts;
    opts.body_limit = [](std::string_view method, std::string_view target) {
      return httpserver::PublicBodyLimit(method, target, apiBodyLimit);
    };
    opts.memory_body_bytes = kJSONBodyLimit + (64 << 10);
    opts.body_budget = budget_;
    opts.temp_dir = dir_;
    server_ = daze::testing::StartServer(
        [this](http::ResponseWriter& w, http::Request& r) {
          ++calls_;
          auto all = r.body.ReadAll(uint64_t{1} << 30);
          std::lock_guard lock(mu_);
          body_ = all.ok() ? *all : "read failed";
          in_file_ = r.body.in_file();
          files_during_ = OpenFilesIn(dir_);
          budget_during_ = budget_->used();
          (void)w.Write("ok");
        },
        std::move(opts));
    ASSERT_NE(server_, nullptr);
    addr_ = server_->Addresses()[0];
  }
  void TearDown() override {
    // The server goes before the directory, because its handler writes into this fixture and its
    // spooled bodies live in dir_.
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  std::shared_ptr<httpserver::BodyBudget> budget_;
  std::unique_ptr<httpserver::Server> server_;
  std::string addr_;
  // Atomic, since a test reads it without taking mu_. The guarded values below describe the last
  // request that reached the handler.
  std::atomic<int> calls_{0};
  std::mutex mu_;
  std::string body_;
  bool in_file_ = false;
  int files_during_ = 0;
  uint64_t budget_during_ = 0;
};

TEST_F(LoopbackBodies, ChunkedBodyCrossingTheLimitIsRefusedWithinItsBudget) {
  // 64 MiB of JSON text in 1 MiB chunks: the server stops reading at the
  // 8 MiB limit and answers 413, never holding more than the budget (which
  // would have answered 503).
  const std::string body(uint64_t{64} << 20, ' ');
  const std::string req =
      Chunked("POST /v1/companies HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n", body, 1 << 20);
  RawClient c(addr_);
  ASSERT_TRUE(c.ok());
  // The request is sent from its own thread because the server stops reading partway: a blocking
  // send of 64 MiB on this thread could wait forever while nobody reads the answer.
  std::thread sender([&] { c.Send(req); });
  std::string r = c.ReadResponse();
  sender.join();
  EXPECT_TRUE(r.starts_with("HTTP/1.1 413 ")) << r.substr(0, 200);
  EXPECT_EQ(Problem(r, "code"), "payload_too_large");
  EXPECT_EQ(Problem(r, "detail"), fmt::format("request body exceeds {} bytes", kJSONBodyLimit));
  EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(c.WaitClosed());
  // The refusal comes while the body is being read, before the handler would be called.
  EXPECT_EQ(calls_.load(), 0);
  // The budget is given back on the server's side, possibly after the client has read the answer,
  // hence the wait.
  EXPECT_TRUE(Eventually([&] { return budget_->used() == 0; }));

  // A body just within the limit is taken, from memory.
  RawClient ok(addr_);
  // Exactly the limit, which is therefore inclusive: eight chunks of 1 MiB pass.
  const std::string fits(kJSONBodyLimit, ' ');
  ok.Send(Chunked("POST /v1/companies HTTP/1.1\r\nHost: x\r\n", fits, 1 << 20));
  EXPECT_TRUE(ok.ReadResponse().starts_with("HTTP/1.1 200 OK"));
  std::lock_guard lock(mu_);
  EXPECT_EQ(body_.size(), fits.size());
  EXPECT_FALSE(in_file_);
}

TEST_F(LoopbackBodies, RestoreArchiveIsSpooledToAFileGoneAfterItsRequest) {
  std::string archive(300000, 'z');
  // Changing every 89th byte makes lost or swapped chunks visible in the comparison: offset 0
  // holds 'a', 89 holds 'l' and 178 holds 'w'.
  for (size_t i = 0; i < archive.size(); i += 89) archive[i] = static_cast<char>('a' + i % 26);
  const std::string head = "POST /v1/admin/restore HTTP/1.1\r\nHost: x\r\nContent-Type: application/zip\r\n";
  struct Case {
    const char* name;
    std::string request, body;
    std::string after_continue;  // sent once the 100 has come
  } cases[] = {
      {"declared, small", head + "Content-Length: 10\r\n\r\n" + archive.substr(0, 10), archive.substr(0, 10), ""},
      {"chunked", Chunked(head, archive, 70000), archive, ""},
      {"declared with 100-continue", head + "Content-Length: 300000\r\nExpect: 100-continue\r\n\r\n", archive,
       archive},
  };
  for (const auto& c : cases) {
    RawClient conn(addr_);
    conn.Send(c.request);
    if (!c.after_continue.empty()) {
      EXPECT_EQ(conn.ReadUntil([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }),
                "HTTP/1.1 100 Continue\r\n\r\n");
      // The interim answer must be dropped from the buffer, or ReadResponse would take it for the
      // final one.
      conn.Clear();
      conn.Send(c.after_continue);
    }
    std::string r = conn.ReadResponse();
    EXPECT_TRUE(r.ends_with("\r\n\r\nok")) << c.name << ": " << r.substr(0, 200);
    {
      std::lock_guard lock(mu_);
      // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 bytes.
      EXPECT_TRUE(body_ == c.body) << c.name;
      EXPECT_TRUE(in_file_) << c.name;
      EXPECT_EQ(files_during_, 1) << c.name;
      // A spooled body takes nothing from the memory budget.
      EXPECT_EQ(budget_during_, 0u) << c.name;
    }
    EXPECT_TRUE(Eventually([&] { return OpenFilesIn(dir_) == 0; })) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << c.name;
  }

  // Beyond 32 GiB the archive is refused before a byte of it is sent; the
  // 413 takes the place of the 100.
  RawClient big(addr_);
  // One byte over the limit is merely declared, so the test needs no large body.
  big.Send(head + fmt::format("Content-Length: {}\r\nExpect: 100-continue\r\n\r\n", kArchiveBodyLimit + 1));
  std::string r = big.ReadResponse();
  EXPECT_TRUE(r.starts_with("HTTP/1.1 413 ")) << r.substr(0, 200);
  EXPECT_EQ(Problem(r, "detail"), fmt::format("request body exceeds {} bytes", kArchiveBodyLimit));
  EXPECT_TRUE(big.WaitClosed());
  EXPECT_EQ(OpenFilesIn(dir_), 0);
}

}  // namespace
}  // namespace daze::frame::test
