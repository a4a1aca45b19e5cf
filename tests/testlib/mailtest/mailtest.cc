// The local mail servers' processes: directories with certificates, free ports, the
// Python SMTP scripts and Dovecot, as nobody when root; a relay; a port that never speaks.
#include "testlib/mailtest/mailtest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/core/base64.h"
#include "base/core/context.h"
#include "sandbox/proc/proc.h"
#include "testlib/testpaths.h"

namespace daze::mailtest {

namespace fs = std::filesystem;

namespace {

// Python's and Dovecot's start-up take a while on a loaded machine.
constexpr auto kStartLimit = std::chrono::seconds(60);

// The effective user decides several things together: where Workdir puts its directory, whether
// HandOver changes owners, whether Process goes through runuser, and which user Dovecot is
// configured for. These must agree, or a server running as nobody could not use its own files.
bool RunningAsRoot() { return ::geteuid() == 0; }

struct Owner {
  uid_t uid;
  gid_t gid;
};

// Falls back to 65534 for both ids when the system has no passwd entry for "nobody".
Owner Nobody() {
  const passwd* pw = ::getpwnam("nobody");
  return pw ? Owner{pw->pw_uid, pw->pw_gid} : Owner{65534, 65534};
}

// Runs a tool to its end in `dir`, so relative file names in `argv` resolve there. `argv[0]` must
// be present and is the program's path; the environment holds nothing but PATH. The tool's output
// goes into the error text.
Error RunTool(const std::vector<std::string>& argv, const std::string& dir) {
  proc::Command cmd{.path = argv[0], .args = {argv.begin() + 1, argv.end()}, .env = {"PATH=/usr/bin:/bin"}, .dir = dir};
  proc::Outcome out = proc::Run(Context::Background(), cmd);
  if (out.err) return Errorf("mailtest: {}: {}: {}", argv[0], out.err.message(), out.output);
  return {};
}

// A free loopback port above 20000 (it may be taken before the server binds
// it; the start is then tried again).
int FreePort() {
  // Seeded once per process from random_device, so test binaries running side by side do not walk
  // through the same sequence of ports.
  static std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> dist(20001, 60999);
  for (int i = 0; i < 200; i++) {
    const int port = dist(rng);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is the whole test: a port in use makes bind fail and another is drawn. The socket
    // never listens and is closed at once, which leaves the port for the server to bind.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return port;
  }
  // 0 stands for "none found" after 200 draws.
  return 0;
}

// Probes by connecting and hanging up at once. True means something listens on the port; the
// server sees the probe as a client that leaves without a word.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened reads as an empty string, not as an error. Events, ClientBytes and
// the Dovecot failure text depend on this when the server has not written its file yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// A server process in a process group of its own, started through runuser
// when we are root. Its standard input is a pipe: closing it ends servers
// that watch it; the group is sent SIGTERM, then SIGKILL.
struct Process {
  // Also the id of the process group, since the child calls setpgid(0, 0). As root this is
  // runuser's pid, not the server's; see Server().
  pid_t pid = -1;
  int in = -1;   // our end of its standard input
  int out = -1;  // our end of its standard output

  static Result<std::unique_ptr<Process>> Start(std::vector<std::string> argv, const std::string& dir) {
    // As root the command becomes, for example, `runuser -u nobody -- /usr/bin/python3 script
    // config.json`. `argv` is taken by value, so the caller's list stays as it was.
    if (RunningAsRoot()) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
    // Close-on-exec matters here: a second server started later would otherwise inherit our write
    // end of this one's standard input, and closing `in` would no longer give the first server an
    // end of file.
    int pin[2], pout[2];
    if (::pipe2(pin, O_CLOEXEC) != 0) return Error::New("mailtest: pipe failed");
    if (::pipe2(pout, O_CLOEXEC) != 0) {
      ::close(pin[0]);
      ::close(pin[1]);
      return Error::New("mailtest: pipe failed");
    }
    // execv wants a null-terminated array of mutable pointers. They point into the strings of
    // `argv`, which must not change from here on.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child, setpgid makes the group id equal to the pid, which the kill(-pid) calls in the
    // destructor rely on. PR_SET_PDEATHSIG ends the child when the thread that forked it goes
    // away. dup2 clears close-on-exec on descriptors 0 and 1, so these survive the exec while the
    // original pipe ends close. Exit status 126 means the directory could not be entered, 127 that
    // the program could not be run.
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(pin[0], 0);
      ::dup2(pout[1], 1);
      // Opened before the exec, so as root it is still root that opens the log. Appending keeps
      // what earlier writers put there; if the open fails, standard error stays the test's own.
      const int log = ::open((dir + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (log >= 0) ::dup2(log, 2);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(pin[0]);
    ::close(pout[1]);
    // The parent has just closed its copies of the child's ends. Were pout[1] still open here,
    // ReadLine would never see an end of file when the server dies.
    auto p = std::make_unique<Process>();
    p->pid = pid;
    p->in = pin[1];
    p->out = pout[0];
    // Checked after `p` has taken over both pipe ends, so its destructor closes them; with a pid
    // of -1 it returns before sending any signal.
    if (pid < 0) return Error::New("mailtest: fork failed");
    return p;
  }

  // With WNOHANG, waitpid returns 0 while the child exists and has not exited.
  bool Alive() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

  // A line on its standard output ("ready"), waiting at most kStartLimit.
  Result<std::string> ReadLine() const {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + kStartLimit;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      // Waits in slices of 200 ms, so the deadline is looked at about five times a second even if
      // the server prints nothing.
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out, buf, sizeof buf);
      // End of file means the server closed its output, usually by exiting. Leaving the loop
      // reports that at once instead of after the full limit.
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    if (line.find('\n') == std::string::npos) return Error::New("mailtest: server did not start");
    // The line comes without its newline: "ready\n" gives "ready". Anything read after the newline
    // is dropped.
    return line.substr(0, line.find('\n'));
  }

  // Polls every 10 ms and looks at least once, even with a limit of zero. True means the exit
  // status has been collected, so the pid must not be waited for again.
  bool Reaped(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // The server itself: runuser's child when it runs through runuser (a
  // signal to runuser would hold it two seconds before it passes it on).
  pid_t Server() const {
    if (!RunningAsRoot()) return pid;
    // The kernel lists the children's pids separated by spaces, and the first one is taken. If the
    // list is empty, the signal goes to `pid` itself.
    std::istringstream in(ReadFile(fmt::format("/proc/{}/task/{}/children", pid, pid)));
    pid_t child = 0;
    return in >> child ? child : pid;
  }

  // Ends the server in steps: end of file on its input with 300 ms to react, then SIGTERM with ten
  // seconds, then SIGKILL for the whole group. The last kill also reaches helpers that outlived a
  // server which ended in good order.
  ~Process() {
    if (in >= 0) ::close(in);  // servers that watch their input end now
    if (out >= 0) ::close(out);
    if (pid <= 0) return;
    if (!Reaped(std::chrono::milliseconds(300))) {
      ::kill(Server(), SIGTERM);
      if (!Reaped(std::chrono::seconds(10))) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return;
      }
    }
    ::kill(-pid, SIGKILL);  // anything of the group still left
  }
};

Result<std::unique_ptr<Workdir>> Workdir::Make(std::string_view prefix, bool certs) {
  // Servers started as nobody must reach their directory, which a test
  // binary's private temporary folder (mode 0700) does not allow: as root
  // the directory goes straight into /tmp.
  std::string path = "/tmp/" + std::string(prefix) + "XXXXXX";
  if (RunningAsRoot()) {
    // mkdtemp replaces the six X's inside `path` itself, so afterwards `path` names the new
    // directory, which has mode 0700 until the chmod below.
    if (::mkdtemp(path.data()) == nullptr) return Errorf("mailtest: mkdtemp {}: {}", path, std::strerror(errno));
  } else {
    auto made = proc::MakeTempDir(prefix);
    if (!made.ok()) return made.error();
    path = std::move(*made);
  }
  // From here the object owns the directory: each early return below destroys `w` and with it the
  // directory and any half-made certificates.
  std::unique_ptr<Workdir> w(new Workdir());
  w->path_ = path;
  ::chmod(w->path_.c_str(), 0755);
  if (!certs) return w;
  const std::string& d = w->path_;
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // Makes a new P-256 key and, depending on `extra`, a request or a certificate. -nodes leaves the
  // key unencrypted, so a server can load it without a passphrase.
  auto req = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {"/usr/bin/openssl", "req"};
    argv.insert(argv.end(), ec.begin(), ec.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunTool(argv, d);
  };
  const std::vector<std::string> ca_ext = {"-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                           "keyUsage=critical,keyCertSign,cRLSign"};
  // -x509 turns the request into a self-signed certificate. This is the CA a client has to trust
  // to accept server.pem.
  auto ca = ca_ext;
  ca.insert(ca.begin(), {"-x509", "-days", "2", "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=daze test CA"});
  DAZE_RETURN_IF_ERROR(req(ca));
  // A second root that signs nothing here. A client that trusts just this one must reject
  // server.pem.
  auto other = ca_ext;
  other.insert(other.begin(),
               {"-x509", "-days", "2", "-keyout", "other-ca.key", "-out", "other-ca.pem", "-subj", "/CN=other CA"});
  DAZE_RETURN_IF_ERROR(req(other));
  DAZE_RETURN_IF_ERROR(req({"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"}));
  DAZE_RETURN_IF_ERROR(w->Write("server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                              "extendedKeyUsage=serverAuth\n"));
  // The CA signs the request made above. The extensions come from server.ext, as `openssl x509
  // -req` does not take them from the request by default.
  DAZE_RETURN_IF_ERROR(RunTool({"/usr/bin/openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
                                "ca.key", "-CAcreateserial", "-days", "2", "-out", "server.pem", "-extfile",
                                "server.ext"},
                               d));
  return w;
}

Workdir::~Workdir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

Error Workdir::Write(const std::string& name, std::string_view content) const {
  const std::string p = path_ + "/" + name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  // Closed before the check, so that a failure while flushing the last bytes, such as a full disk,
  // also shows in the stream's state.
  out.close();
  if (!out) return Errorf("mailtest: write {}", p);
  return {};
}

// Gives the directory and everything now in it to nobody. Files written later belong to root
// again, so this has to follow the last Write before a server starts, and Release calls it once
// more. Without root it does nothing.
void Workdir::HandOver() const {
  if (!RunningAsRoot()) return;
  const Owner o = Nobody();
  std::error_code ec;
  ::chown(path_.c_str(), o.uid, o.gid);
  for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    ::lchown(it->path().c_str(), o.uid, o.gid);
  }
}

// Starts one of the Python scripts with its configuration written into the
// directory, and waits for its "ready".
Result<std::unique_ptr<Process>> StartScript(const Workdir& dir, const std::string& script, const json::Value& cfg) {
  // The configuration must be on disk and handed over before the process starts, since the script
  // gets its path as an argument. On any failure after the start, `p` goes out of scope and its
  // destructor ends the script.
  DAZE_RETURN_IF_ERROR(dir.Write("config.json", json::Encode(cfg).value()));
  dir.HandOver();
  auto p = Process::Start({"/usr/bin/python3", script, dir.path() + "/config.json"}, dir.path());
  if (!p.ok()) return p.error();
  auto line = (*p)->ReadLine();
  if (!line.ok()) return line.error();
  if (*line != "ready") return Errorf("mailtest: {} said {}", script, *line);
  return std::move(*p);
}

// ---- SMTP ----

Result<std::unique_ptr<SMTPServer>> SMTPServer::Start(SMTPOptions opts) {
  Error last;
  // A port can be taken between FreePort and the script's own bind, so a failed start is tried
  // three times, each with a new directory and new ports. Failing to make the directory is
  // returned at once.
  for (int attempt = 0; attempt < 3; attempt++) {
    std::unique_ptr<SMTPServer> s(new SMTPServer());
    auto dir = Workdir::Make("daze-smtp-");
    if (!dir.ok()) return dir.error();
    s->dir_ = std::move(*dir);
    s->port_ = FreePort();
    s->tls_port_ = FreePort();
    json::Object mail, rcpt, rcpt_first;
    for (auto& [k, v] : opts.mail) mail.push_back({k, v});
    for (auto& [k, v] : opts.rcpt) rcpt.push_back({k, v});
    for (auto& [k, v] : opts.rcpt_first) rcpt_first.push_back({k, v});
    json::Object cfg{{"dir", s->dir_->path()},
                     {"port", static_cast<int64_t>(s->port_)},
                     {"tls_port", static_cast<int64_t>(s->tls_port_)},
                     {"cert", s->dir_->cert_file()},
                     {"key", s->dir_->key_file()},
                     {"starttls", opts.starttls},
                     {"smtputf8", opts.smtputf8},
                     {"auth", opts.auth},
                     {"users", json::Object{{kUser, kPassword}}},
                     {"mail", mail},
                     {"rcpt", rcpt},
                     {"rcpt_first", rcpt_first}};
    // The optional keys are left out altogether when their option is off, rather than sent as
    // empty or false.
    if (!opts.auth_reply.empty()) cfg.push_back({"auth_reply", opts.auth_reply});
    if (opts.any_password) cfg.push_back({"any_password", true});
    // Both holds name the same file, the one Release() creates, so a single call serves either.
    if (opts.hold) cfg.push_back({"hold", s->dir_->path() + "/release"});
    if (opts.auth_hold) cfg.push_back({"auth_hold", s->dir_->path() + "/release"});
    auto p = StartScript(*s->dir_, testpaths::Source("tests/testlib/mailtest/smtpserver.py"), cfg);
    if (p.ok()) {
      s->proc_ = std::move(*p);
      return s;
    }
    last = p.error();
  }
  return last;
}

SMTPServer::~SMTPServer() {
  // The process ends first because it works inside the directory; removing that earlier would pull
  // the files from under a running server.
  proc_.reset();
  dir_.reset();
}

std::vector<StoredMessage> SMTPServer::Messages() const {
  std::vector<StoredMessage> out;
  for (int n = 1;; n++) {
    // Files are numbered from 1 with four digits: the first message is messages/0001.eml with its
    // envelope in messages/0001.json. The first number without a .json ends the list, so a gap
    // would hide what follows it.
    const std::string stem = fmt::format("{}/messages/{:04}", dir_->path(), n);
    if (!fs::exists(stem + ".json")) break;
    StoredMessage m;
    m.bytes = ReadFile(stem + ".eml");
    // An envelope that does not parse becomes a null value; the message is still listed.
    m.envelope = json::Parse(ReadFile(stem + ".json")).value_or(json::Value());
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<json::Value> SMTPServer::Events() const {
  std::vector<json::Value> out;
  std::istringstream in(ReadFile(dir_->path() + "/events.jsonl"));
  for (std::string line; std::getline(in, line);) {
    // One JSON value per line. A line that does not parse is skipped, which covers a last line the
    // server is still writing.
    if (auto v = json::Parse(line); v.ok()) out.push_back(*v);
  }
  return out;
}

bool SMTPServer::DataReceived() const { return fs::exists(dir_->path() + "/data-received"); }

void SMTPServer::Release() const {
  (void)dir_->Write("release", "");
  // The new file would belong to root in a root run, so the directory is handed over again. A
  // failed write is not reported.
  dir_->HandOver();
}

// ---- IMAP ----

Result<std::unique_ptr<IMAPServer>> IMAPServer::Start(IMAPOptions opts) {
  Error last;
  for (int attempt = 0; attempt < 3; attempt++) {
    std::unique_ptr<IMAPServer> s(new IMAPServer());
    auto dir = Workdir::Make("daze-imap-");
    if (!dir.ok()) return dir.error();
    s->dir_ = std::move(*dir);
    s->port_ = FreePort();
    s->tls_port_ = FreePort();
    const std::string& d = s->dir_->path();
    for (const char* sub : {"run", "state", "home"}) fs::create_directories(d + "/" + sub);
    // The doubled braces are fmt's escape: the line reads user:{PLAIN}password followed by empty
    // fields, the passwd-file form that the passdb below looks up.
    DAZE_RETURN_IF_ERROR(s->dir_->Write("passwd", fmt::format("{}:{{PLAIN}}{}::::::\n", kUser, kPassword)));
    const std::string user = RunningAsRoot() ? "nobody" : ::getpwuid(::geteuid())->pw_name;
    std::string group = "nogroup";
    if (!RunningAsRoot()) group = std::to_string(::getegid());
    // Doubled braces come out single. The `<` before the certificate paths makes Dovecot read the
    // value from the file. The empty chroot settings are needed because Dovecot does not run as
    // root here, and chroot requires that. `auto = create` makes Sent exist without a client
    // creating it.
    std::string conf = fmt::format(R"(base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
protocols = imap
listen = 127.0.0.1
default_internal_user = {user}
default_login_user = {user}
default_internal_group = {group}
ssl = yes
ssl_cert = <{d}/server.pem
ssl_key = <{d}/server.key
disable_plaintext_auth = no
auth_mechanisms = plain login
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/passwd
}}
userdb {{
  driver = static
  args = uid={user} gid={group} home={d}/home/%u
}}
mail_location = maildir:~/Maildir
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Sent {{
    {special}
    auto = create
  }}
}}
service imap-login {{
  chroot =
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls_port}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
)",
                               fmt::arg("d", d), fmt::arg("user", user), fmt::arg("group", group),
                               fmt::arg("special", opts.sent_special_use ? "special_use = \\Sent" : ""),
                               fmt::arg("port", s->port_), fmt::arg("tls_port", s->tls_port_));
    // Replaces the advertised capabilities with a fixed list that lacks SPECIAL-USE. This is
    // separate from sent_special_use, which decides whether Sent carries the \Sent attribute.
    if (!opts.special_use_cap) {
      conf += "imap_capability = IMAP4rev1 LITERAL+ SASL-IR LOGIN-REFERRALS ID ENABLE IDLE NAMESPACE UIDPLUS "
              "CHILDREN\n";
    }
    DAZE_RETURN_IF_ERROR(s->dir_->Write("dovecot.conf", conf));
    s->dir_->HandOver();
    // -F keeps Dovecot in the foreground; otherwise it would detach, and the pid held by Process
    // would be that of a launcher that has already exited.
    auto p = Process::Start({"/usr/sbin/dovecot", "-F", "-c", d + "/dovecot.conf"}, d);
    if (!p.ok()) return p.error();
    s->proc_ = std::move(*p);
    const auto until = std::chrono::steady_clock::now() + kStartLimit;
    // Dovecot prints no "ready" line, so readiness is both ports accepting. If it exits early, for
    // instance because a port was taken, the loop ends without waiting out the limit.
    while (std::chrono::steady_clock::now() < until && s->proc_->Alive()) {
      if (Accepts(s->port_) && Accepts(s->tls_port_)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The log has to be read here, as the directory is deleted with `s` at the end of this round.
    last = Errorf("mailtest: dovecot did not start: {}", ReadFile(d + "/dovecot.log"));
  }
  return last;
}

IMAPServer::~IMAPServer() {
  proc_.reset();
  dir_.reset();
}

Result<std::vector<Copy>> IMAPServer::Copies(const std::string& mailbox) const {
  // Reads the mailbox over IMAP as a client would. The read-only select and BODY.PEEK leave the
  // flags untouched, and \Recent is dropped because it belongs to the session, not the message. A
  // mailbox that cannot be selected gives an empty list, just like an empty one. Message bytes
  // travel as base64, since JSON cannot carry arbitrary bytes.
  static constexpr const char* kScript = R"py(
import base64, datetime, imaplib, json, re, sys
port, user, password, mailbox = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
c = imaplib.IMAP4("127.0.0.1", port)
c.login(user, password)
typ, data = c.select('"%s"' % mailbox, readonly=True)
out = []
if typ == "OK" and int(data[0]) > 0:
    typ, data = c.fetch("1:*", "(FLAGS INTERNALDATE BODY.PEEK[])")
    for item in data:
        if not isinstance(item, tuple):
            continue
        head = item[0].decode()
        flags = re.search(r"FLAGS \(([^)]*)\)", head).group(1).split()
        date = re.search(r'INTERNALDATE "([^"]*)"', head).group(1)
        at = datetime.datetime.strptime(date, "%d-%b-%Y %H:%M:%S %z").timestamp()
        out.append({"flags": [f for f in flags if f != "\\Recent"], "date": date, "at": int(at),
                    "bytes": base64.b64encode(item[1]).decode()})
c.logout()
print(json.dumps(out))
)py";
  // After -c, Python puts "-c" in sys.argv[0], so the port is sys.argv[1]. Standard error is kept
  // apart so that a warning cannot spoil the JSON in `output`.
  proc::Command cmd{.path = "/usr/bin/python3",
                    .args = {"-c", kScript, std::to_string(port_), kUser, kPassword, mailbox},
                    .env = {},
                    .separate_errors = true};
  proc::Outcome out = proc::Run(Context::Background(), cmd);
  if (out.err) return Errorf("mailtest: imaplib: {}: {}", out.err.message(), out.errors);
  auto v = json::Parse(out.output);
  if (!v.ok()) return v.error();
  std::vector<Copy> copies;
  for (const json::Value& m : *v->as_array()) {
    Copy c;
    for (const json::Value& f : *m["flags"].as_array()) c.flags.emplace_back(f.string_or(""));
    c.internal_date = m["date"].string_or("");
    // The same moment as internal_date, in seconds since 1970: "17-Jan-2024 02:00:00 +0200" gives
    // 1705449600, midnight UTC.
    c.at = SysTime(std::chrono::seconds(m["at"].as_int64().value_or(0)));
    c.bytes = base64::DecodeStd(m["bytes"].string_or("")).value_or("");
    copies.push_back(std::move(c));
  }
  return copies;
}

// ---- a rewriting relay ----

Result<std::unique_ptr<Relay>> Relay::Start(int target, std::vector<std::pair<std::string, std::string>> rewrite,
                                            bool tls) {
  Error last;
  for (int attempt = 0; attempt < 3; attempt++) {
    std::unique_ptr<Relay> r(new Relay());
    // Certificates are made just for a TLS relay, which spares a plain one the openssl runs.
    auto dir = Workdir::Make("daze-relay-", tls);
    if (!dir.ok()) return dir.error();
    r->dir_ = std::move(*dir);
    r->port_ = FreePort();
    json::Array pairs;
    // Sent as an array of two-element arrays, which keeps the caller's order and allows the same
    // text to appear twice.
    for (auto& [a, b] : rewrite) pairs.push_back(json::Array{a, b});
    json::Object cfg{{"port", static_cast<int64_t>(r->port_)},
                     {"target", static_cast<int64_t>(target)},
                     {"rewrite", pairs},
                     {"log", r->dir_->path() + "/client.log"}};
    if (tls) {
      cfg.push_back({"cert", r->dir_->cert_file()});
      cfg.push_back({"key", r->dir_->key_file()});
    }
    auto p = StartScript(*r->dir_, testpaths::Source("tests/testlib/mailtest/relay.py"), cfg);
    if (p.ok()) {
      r->proc_ = std::move(*p);
      return r;
    }
    last = p.error();
  }
  return last;
}

Relay::~Relay() {
  proc_.reset();
  dir_.reset();
}

std::string Relay::ClientBytes() const { return ReadFile(dir_->path() + "/client.log"); }

// ---- a listener that never speaks ----

Result<std::unique_ptr<SilentListener>> SilentListener::Start() {
  // sin_port stays 0, so the kernel picks a free port and getsockname reports which one; no retry
  // is needed as the socket keeps it. Nothing calls accept, yet the kernel completes handshakes
  // for the backlog, so a client connects and then waits for a greeting that never comes.
  std::unique_ptr<SilentListener> l(new SilentListener());
  l->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(l->fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(l->fd_, 16) != 0 ||
      ::getsockname(l->fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return Error::New("mailtest: listen failed");
  }
  l->port_ = ntohs(a.sin_port);
  return l;
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace daze::mailtest
