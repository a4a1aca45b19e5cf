// Bank statement imports through the daemon: a file of thousands of lines
// is written in sets and read again as duplicates, and only two imports run
// at once (the next waits briefly, then answers 503 with Retry-After).
#include <future>

#include "daemon.h"
#include "data/dbx/dbx.h"
#include "testlib/pgtest.h"
#include "testlib/wait.h"

namespace daze {
namespace {

constexpr std::string_view kImportAccount = "AT611904300234573201";

// An MT940 export of `lines` credits; each line unique unless `twins`, in
// which case after the first line they come in identical pairs (two
// payments alike), one pair across the first two sets of 2,000 lines.
std::string Mt940File(int lines, bool twins = false) {
  std::string out = ":20:STARTUMS\r\n:25:" + std::string(kImportAccount) + "\r\n:28C:1/1\r\n:60F:C240101EUR0,00\r\n";
  const char* mark = twins ? "P" : "R";
  for (int i = 0; i < lines; ++i) {
    const int n = twins ? (i + 1) / 2 : i;
    out += fmt::format(":61:2403{:02d}C{},{:02d}NTRF{}{}\r\n:86:Zahlung {}\r\n", 1 + n % 28, 1 + n % 900, n % 100,
                       mark, n, n);
  }
  return out + "-\r\n";
}


std::string UploadStatement(int port, const std::string& file) {
  const std::string body =
      "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"m.sta\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      file + "\r\n--b0undary--\r\n";
  return Send(port, "POST", "/v1/bank/statements", "Content-Type: multipart/form-data; boundary=b0undary\r\n", body);
}

std::string AnswerBody(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? answer : answer.substr(at + 4);
}

TEST_F(DaemonTest, BankImportsAreWrittenInSetsAndTakeTurns) {
  Daemon d(Config(), Env());
  ASSERT_TRUE(d.WaitFor("msg=listening")) << d.Log();
  const std::string on = Send(port_, "PUT", "/v1/org/config", "Content-Type: application/json\r\n",
                              R"({"capabilities":{"invoicing":true}})");
  ASSERT_TRUE(on.starts_with("HTTP/1.1 200 ")) << on;

  // Sets of lines: every line once, then all of them again as duplicates;
  // identical lines of one file are two payments, across the sets too.
  struct Case {
    const char* name;
    std::string file;
    const char* want;
  };
  const Case cases[] = {
      {"unique lines", Mt940File(4500), R"({"accepted":4500,"duplicates":0,"format":"mt940"})"},
      {"the same again", Mt940File(4500), R"({"accepted":0,"duplicates":4500,"format":"mt940"})"},
      {"pairs", Mt940File(4101, true), R"({"accepted":4101,"duplicates":0,"format":"mt940"})"},
  };
  for (const Case& c : cases) {
    const std::string answer = UploadStatement(port_, c.file);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << c.name << "\n" << answer;
    EXPECT_EQ(AnswerBody(answer), std::string(c.want) + "\n") << c.name;
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM bank_transaction"), "8601");

  // Two imports held by a lock on the table; the third waits for a turn,
  // then is turned away; once the lock goes, both finish.
  auto pool = dbtest::OpenPool(*db_);
  ASSERT_TRUE(pool.ok()) << pool.error().message();
  auto tx = (*pool)->Begin(Context::Background());
  ASSERT_TRUE(tx.ok()) << tx.error().message();
  ASSERT_TRUE((*tx)->Exec(Context::Background(), "LOCK TABLE bank_transaction IN EXCLUSIVE MODE").ok());
  std::vector<std::future<std::string>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::async(std::launch::async, [this, i] { return UploadStatement(port_, Mt940File(50 + i)); }));
    ASSERT_TRUE(testwait::Eventually([&] {
      return Scalar("SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = 'bank_transaction'::regclass") ==
             std::to_string(i + 1);
    }));
  }
  const std::string busy = UploadStatement(port_, Mt940File(10));
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503 ")) << busy;
  EXPECT_NE(busy.find("\r\nRetry-After: 5\r\n"), std::string::npos) << busy;
  EXPECT_NE(AnswerBody(busy).find("\"code\":\"busy\""), std::string::npos) << busy;
  ASSERT_FALSE((*tx)->Rollback(Context::Background()));
  for (auto& f : held) {
    const std::string answer = f.get();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  }
  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Log();
}

}  // namespace
}  // namespace daze
