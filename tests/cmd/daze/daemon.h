// The real daze executable started against the test cluster: one run with
// its standard error in a file, plain HTTP to it, and the fixture that
// writes its configuration.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ids/ids.h"
#include "testlib/answercheck.h"
#include "testlib/cloexecguard.h"
#include "testlib/dbtest.h"

namespace daze {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string Binary() {
  const char* dir = std::getenv("DAZE_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/src/cmd/daze/daze";
}

// A loopback port free now, for a server started later. It is taken below
// the kernel's range of ephemeral ports, which the outgoing connections of
// every test running beside this one draw from: a port the kernel handed out
// could be some client's by the time the server binds it. Falls back to the
// kernel's choice when that range leaves no room below it.
inline int FreePort() {
  auto bindable = [](int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ok ? static_cast<int>(ntohs(a.sin_port)) : 0;
  };
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  const int span = std::min(low - 1024, 16000);
  if (span > 1000) {
    static thread_local uint64_t state =
        static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 200; ++attempt) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const int port = low - 1 - static_cast<int>((state >> 33) % static_cast<uint64_t>(span));
      if (int got = bindable(port)) return got;
    }
  }
  return bindable(0);
}

// A socket connected to 127.0.0.1:port whose reads give up after a minute,
// with a receive buffer of `rcvbuf` bytes when that is above 0; -1 when the
// connection fails.
inline int DialLoopback(int port, int rcvbuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on 127.0.0.1:port with the extra header lines and the body;
// the whole answer, "" when the connection fails. Gives up on an answer
// after a minute.
inline std::string Send(int port, const std::string& method, const std::string& path,
                        const std::string& extra = "", const std::string& body = "") {
  int fd = DialLoopback(port);
  if (fd < 0) return "";
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extra;
  if (!body.empty() || method == "POST" || method == "PUT") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  (void)::write(fd, req.data(), req.size());
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  ::close(fd);
  // Every answer is checked against the response the contract declares.
  if (std::string m = answercheck::MismatchOfRaw(method, path, out); !m.empty()) {
    ADD_FAILURE() << "answer against the contract: " << m;
  }
  return out;
}

// "GET path" with the extra header lines: the whole answer.
inline std::string GetRaw(int port, const std::string& path, const std::string& extra = "") {
  return Send(port, "GET", path, extra);
}

// "GET path": the status line and body.
inline std::string Get(int port, const std::string& path, const std::string& extra = "") {
  std::string out = GetRaw(port, path, extra);
  auto eol = out.find("\r\n");
  auto body = out.find("\r\n\r\n");
  if (eol == std::string::npos || body == std::string::npos) return out;
  return out.substr(0, eol) + "|" + out.substr(body + 4);
}

// The statements that store an employee "Berger" (with contact details)
// employed from `starts`, an SQL date expression, for 480 minutes Monday to
// Friday.
inline std::vector<std::string> EmployeeRows(const std::string& employee, const std::string& starts) {
  const std::string details = ids::New(), contact = ids::New();
  return {
      "INSERT INTO contact_details (id, created_at, updated_at) VALUES ('" + details + "', now(), now())",
      "INSERT INTO contact (id, last_name, contact_details_id, created_at, updated_at) VALUES ('" + contact +
          "', 'Berger', '" + details + "', now(), now())",
      "INSERT INTO employee (id, contact_id, created_at, updated_at) VALUES ('" + employee + "', '" + contact +
          "', now(), now())",
      "INSERT INTO employment_period (id, employee_id, starts_on, ends_on, minutes_mon, minutes_tue, minutes_wed, "
      "minutes_thu, minutes_fri, reference_minutes_per_week, workload_percent, created_at, updated_at) VALUES ('" +
          ids::New() + "', '" + employee + "', " + starts +
          ", NULL, 480, 480, 480, 480, 480, 2400, 100, now(), now())",
  };
}

// The body of "PUT /v1/org/settings" for an office in Vienna (1010, AT).
inline constexpr std::string_view kViennaSettings =
    R"({"orgName":"Berger Bau","orgStreet":null,"orgPostalCode":"1010","orgCity":"Wien",)"
    R"("orgCountry":"AT","orgVatId":null,"orgEndpointScheme":null,"orgEndpointId":null,)"
    R"("orgPhone":null,"orgEmail":null,"orgWeb":null,"orgIban":null,"orgBic":null,)"
    R"("mcpEnabled":false,"contactsSharingEnabled":false})";

// The state letter of a process ('Z' for one that ended and waits for its
// parent) and its parent; state 0 when there is no such process.
struct ProcState {
  char state = 0;
  pid_t parent = 0;
};
inline ProcState StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(line.substr(close + 1));
  ProcState out;
  rest >> out.state >> out.parent;
  return out;
}

// Writes the program `path`: a bubblewrap that runs the shell lines `held`
// when a run whose arguments hold the word `when` reaches it (a compile, or
// with "--spare" a spare worker), then confines the run with the real one
// (the sandbox's probe passes at once).
inline void WriteHeldBwrap(const std::string& path, const std::string& held, const std::string& when = "compile") {
  std::ofstream(path) << "#!/bin/sh\n"
                         "if [ \"$1\" = --version ]; then echo 'bubblewrap 0.8.0'; exit 0; fi\n"
                         "case \" $* \" in *\" "
                      << when << " \"*)\n"
                      << held << ";;\n"
                      << "esac\n"
                         "exec /usr/bin/bwrap \"$@\"\n";
  fs::permissions(path, fs::perms::owner_all);
}

// The processes whose parent is `parent`.
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t pid = std::atoi(it->path().filename().c_str());
    if (pid > 0 && StateOf(pid).parent == parent) out.push_back(pid);
  }
  return out;
}

// How the executable starts: as it is, or under a guard that fails every
// open of its own (and of the programs it starts) that may create a file
// and is not close-on-exec (testlib/cloexecguard.h).
enum class Guard { kNone, kCreatingOpens };

// One run of the executable with its standard error in a file.
class Daemon {
 public:
  Daemon(std::vector<std::string> args, std::map<std::string, std::string> env, Guard guard = Guard::kNone) {
    dir_ = fs::temp_directory_path() / ("daze-daemon-test-" + ids::New());
    fs::create_directories(dir_ / "tmp");
    log_ = (dir_ / "stderr.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(fd, 2);
      ::dup2(fd, 1);
      ::chdir(dir_.c_str());
      for (const char* v : {"NUV_DB", "NUV_SECRET_KEY", "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(v);
      ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv;
      std::string bin = Binary();
      argv.push_back(bin.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (guard == Guard::kCreatingOpens && !cloexecguard::RefuseInheritableOpens(cloexecguard::Opens::kCreating)) {
        ::_exit(126);
      }
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Daemon() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Log() const {
    std::ifstream f(log_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Waits until standard error holds `text`.
  bool WaitFor(const std::string& text, std::chrono::seconds limit = 60s) const {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The exit status, or -1 when it has not exited within the limit.
  int Wait(std::chrono::seconds limit = 60s) {
    auto until = Clock::now() + limit;
    while (status_ < 0 && Clock::now() < until) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }
  void Signal(int sig) const { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  const fs::path& dir() const { return dir_; }
  // Entries the process left in its temporary directory.
  int TempEntries() const {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir_ / "tmp")) n += e.exists();
    return n;
  }

 private:
  fs::path dir_;
  std::string log_;
  pid_t pid_ = -1;
  int status_ = -1;
};

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = dbtest::Migrated();
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(*db);
    port_ = FreePort();
    metrics_port_ = FreePort();
  }

  // Writes a configuration file and returns the arguments. Every file written
  // is removed after the test.
  std::vector<std::string> Config(const std::string& extra = "", const std::string& server_extra = "") {
    config_ = (fs::temp_directory_path() / ("daze-" + ids::New() + ".ini")).string();
    written_.push_back(config_);
    std::ofstream f(config_);
    f << "[server]\nlisten = 127.0.0.1:" << port_ << "\nmetrics_listen = 127.0.0.1:" << metrics_port_ << "\n"
      << server_extra << "\n"
      << extra;
    return {"-config", config_};
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& path : written_) fs::remove_all(path, ec);
  }

  std::map<std::string, std::string> Env(std::string dsn = "") {
    return {{"NUV_DB", dsn.empty() ? db_->Dsn() : dsn}};
  }

  std::string Scalar(const std::string& sql) {
    auto v = pgtest::QueryValue(db_->Dsn(), sql);
    return v ? *v : "error: " + v.error().message();
  }

  std::unique_ptr<pgtest::Database> db_;
  int port_ = 0, metrics_port_ = 0;
  std::string config_;  // the last file Config wrote
  std::vector<std::string> written_;
};

}  // namespace daze
