// Real local mail servers for the mail transport tests: aiosmtpd (SMTP) and
// Dovecot (IMAP), each started per test from a private temporary directory
// on free loopback ports above 20000, under the user nobody when the tests
// run as root, and stopped by PID with the object (the directory goes too).
//
// Every server presents a certificate for localhost and 127.0.0.1 signed by
// a test CA (ca_file()); other_ca_file() is a CA that signed nothing the
// servers present.
//
//   auto smtp = mailtest::SMTPServer::Start({.rcpt = {{"b@example.com", "550 5.1.1 no such user"}}});
//   ... send to 127.0.0.1:(*smtp)->port() with trust file (*smtp)->ca_file() ...
//   auto stored = (*smtp)->Messages();
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::mailtest {

// The user every server knows.
inline constexpr const char* kUser = "sender@example.com";
inline constexpr const char* kPassword = "s3cret pass";

struct Process;

// A private directory with the test CA, a second CA and the server's
// certificate; owned by the user the servers run as.
class Workdir {
 public:
  // With `certs`, the CAs and the server certificate are made in it.
  static Result<std::unique_ptr<Workdir>> Make(std::string_view prefix, bool certs = true);
  ~Workdir();
  const std::string& path() const { return path_; }
  std::string ca_file() const { return path_ + "/ca.pem"; }
  std::string other_ca_file() const { return path_ + "/other-ca.pem"; }
  std::string cert_file() const { return path_ + "/server.pem"; }
  std::string key_file() const { return path_ + "/server.key"; }
  // Writes a file (made readable and writable for the servers).
  Error Write(const std::string& name, std::string_view content) const;
  // Hands everything below the directory to the servers' user.
  void HandOver() const;

 private:
  std::string path_;
};

struct SMTPOptions {
  bool starttls = true;                     // offer STARTTLS (required before AUTH and mail)
  bool smtputf8 = true;                     // offer SMTPUTF8; without it only ASCII commands are taken
  std::string auth = "both";                // "both" (PLAIN and LOGIN), "login-lower" ("AUTH login"), "none"
  std::string auth_reply;                   // every AUTH answered with this reply
  bool any_password = false;                // kUser logs in with any password
  std::map<std::string, std::string> mail;  // MAIL FROM address -> reply
  std::map<std::string, std::string> rcpt;  // RCPT TO address -> reply
  std::map<std::string, std::string> rcpt_first;  // RCPT TO address -> reply to its first RCPT only
  bool hold = false;                        // DATA waits until Release()
  bool auth_hold = false;                   // AUTH waits until Release()
};

struct StoredMessage {
  std::string bytes;  // as received, dot-stuffing removed
  json::Value envelope;  // {"from", "to", "options"}
};

class SMTPServer {
 public:
  static Result<std::unique_ptr<SMTPServer>> Start(SMTPOptions opts = {});
  ~SMTPServer();

  int port() const { return port_; }          // STARTTLS (or plain when not offered)
  int tls_port() const { return tls_port_; }  // implicit TLS
  std::string ca_file() const { return dir_->ca_file(); }
  std::string other_ca_file() const { return dir_->other_ca_file(); }

  std::vector<StoredMessage> Messages() const;
  // Every command seen: {"cmd": "AUTH"|"MAIL"|"RCPT"|"RSET"|"DATA-command"|"DATA", ...}.
  std::vector<json::Value> Events() const;
  // Whether a held DATA has been received whole; Release lets a held DATA
  // or AUTH answer.
  bool DataReceived() const;
  void Release() const;

 private:
  SMTPServer() = default;
  std::unique_ptr<Workdir> dir_;
  std::unique_ptr<Process> proc_;
  int port_ = 0, tls_port_ = 0;
};

struct IMAPOptions {
  bool sent_special_use = true;  // the Sent mailbox is marked \Sent
  bool special_use_cap = true;   // SPECIAL-USE among the capabilities after login
};

// A message as Python's imaplib fetched it back.
struct Copy {
  std::vector<std::string> flags;  // without the session flag \Recent
  std::string internal_date;       // "dd-Mon-yyyy hh:mm:ss +zzzz", in the server's zone
  SysTime at;                      // the internal date as an instant
  std::string bytes;
};

class IMAPServer {
 public:
  static Result<std::unique_ptr<IMAPServer>> Start(IMAPOptions opts = {});
  ~IMAPServer();

  int port() const { return port_; }          // plain and STARTTLS
  int tls_port() const { return tls_port_; }  // implicit TLS
  std::string ca_file() const { return dir_->ca_file(); }

  // The messages of a mailbox of kUser.
  Result<std::vector<Copy>> Copies(const std::string& mailbox) const;

 private:
  IMAPServer() = default;
  std::unique_ptr<Workdir> dir_;
  std::unique_ptr<Process> proc_;
  int port_ = 0, tls_port_ = 0;
};

// A relay on a loopback port in front of a server's plain listener: every
// line the server sends has each old text replaced by its new one, and
// every byte the client sends is recorded. With `tls`, clients reach it over
// TLS with the test CA's certificate for localhost and 127.0.0.1.
class Relay {
 public:
  static Result<std::unique_ptr<Relay>> Start(int target,
                                              std::vector<std::pair<std::string, std::string>> rewrite = {},
                                              bool tls = false);
  ~Relay();
  int port() const { return port_; }
  std::string ca_file() const { return dir_->ca_file(); }
  std::string ClientBytes() const;

 private:
  Relay() = default;
  std::unique_ptr<Workdir> dir_;
  std::unique_ptr<Process> proc_;
  int port_ = 0;
};

// A loopback listener that accepts connections and never says a word.
class SilentListener {
 public:
  static Result<std::unique_ptr<SilentListener>> Start();
  ~SilentListener();
  int port() const { return port_; }

 private:
  SilentListener() = default;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace daze::mailtest
