#include "testlib/testbroker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "httpclient/httpclient.h"
#include "testlib/testpaths.h"

namespace daze::testbroker {

namespace {

// Python's start-up and three RSA keys take a while on a loaded machine.
constexpr int kStartLimitMs = 120'000;

}  // namespace

Result<std::unique_ptr<Broker>> Broker::Start(std::string issuer, std::string audience) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Error::New("testbroker: pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Error::New("testbroker: pipe failed");
  }
  std::vector<std::string> args = {"/usr/bin/python3", testpaths::Source("tests/testlib/testbroker.py"), "--audience", audience};
  if (!issuer.empty()) {
    args.push_back("--issuer");
    args.push_back(issuer);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::unique_ptr<Broker> b(new Broker());
  b->pid_ = pid;
  b->stdin_ = in[1];
  b->audience_ = audience;
  if (pid < 0) {
    ::close(out[0]);
    return Error::New("testbroker: fork failed");
  }

  std::string line;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (line.find('\n') == std::string::npos) return Error::New("testbroker: did not start");
  b->port_ = std::stoi(line);
  b->issuer_ = issuer.empty() ? b->URL("") : issuer;
  return b;
}

Broker::~Broker() {
  if (stdin_ >= 0) ::close(stdin_);
  if (pid_ <= 0) return;
  for (int i = 0; i < 250; i++) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string Broker::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

Result<json::Value> Broker::Call(std::string_view method, std::string_view path, const std::string& body) const {
  httpclient::Client c({.timeout = std::chrono::seconds(60)});
  auto res = c.Do(Context::Background(), {.method = std::string(method),
                                          .url = URL(path),
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = body});
  if (!res) return res.error();
  if (res->status != 200) return Errorf("testbroker: {} {}: status {}: {}", method, path, res->status, res->body);
  return json::Parse(res->body);
}

Result<json::Value> Broker::Control(const json::Value& body) const { return Call("POST", "/control", json::Encode(body).value()); }

Result<std::string> Broker::Assertion(const json::Value& identity, std::string_view mode) const {
  auto v = Call("POST", "/assertion", json::Encode(json::Object{{"identity", identity}, {"mode", mode}}).value());
  if (!v) return v.error();
  return std::string(v->Get("assertion").string_or(""));
}

Result<json::Value> Broker::Stats() const { return Call("GET", "/stats", ""); }

Broker* Shared() {
  static std::unique_ptr<Broker> broker = [] {
    auto b = Broker::Start();
    if (!b) std::fprintf(stderr, "testbroker: %s\n", b.error().message().c_str());
    return b ? std::move(*b) : nullptr;
  }();
  return broker.get();
}

json::Value Person(std::string sub, std::string email, std::string name, std::string provider) {
  return json::Object{{"sub", std::move(sub)},
                      {"provider", std::move(provider)},
                      {"email", std::move(email)},
                      {"email_verified", true},
                      {"name", std::move(name)}};
}

}  // namespace daze::testbroker
