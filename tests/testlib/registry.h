// The generic package registry of the tests (registry.py) as a child process
// on a loopback port, plain http or TLS with a certificate made for it, and
// what a publisher puts there: release archives, digest sidecars and their
// Ed25519 signatures. The server ends with the object, and on its own when
// the test process dies (it watches its standard input).
//
//   auto keys = registry::NewKeys();
//   auto reg = registry::Registry::Start(dir, registry::Tls::kOn);
//   (*reg)->Publish("acme", "daze", "dev-1712345678-abc1234", archive_path, *keys);
//   std::string url = (*reg)->URL();   // "https://127.0.0.1:<port>"
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "testlib/proctest.h"

namespace daze::registry {

// An Ed25519 key pair: the public key as base64 of its 32 bytes, the private
// key as PEM.
struct Keys {
  std::string public_b64;
  std::string private_pem;
};
Result<Keys> NewKeys();
// base64 of the Ed25519 signature over `data`.
Result<std::string> Sign(const Keys& keys, const std::string& data);

// Writes a gzip-compressed tar at `out` (entry forms: registry.py).
Error MakeArchive(const std::string& out, const std::vector<std::string>& specs);
// The SHA-256 of a file as 64 lower-case hex digits.
Result<std::string> FileDigest(const std::string& path);

enum class Tls { kOff, kOn };

class Registry {
 public:
  // Serves `root` (made when missing); with TLS, root/tls holds the
  // certificate (for 127.0.0.1) that trust_file() names.
  static Result<std::unique_ptr<Registry>> Start(const std::string& root, Tls tls);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // "http(s)://127.0.0.1:<port>".
  std::string URL() const;
  int port() const { return server_->port(); }
  const std::string& root() const { return root_; }
  const std::string& trust_file() const { return trust_file_; }

  // The listing pages of an owner: page N holds the entries given.
  Error SetPage(const std::string& owner, int page, const std::string& json_array) const;
  // Every page not set by SetPage.
  Error SetEveryPage(const std::string& owner, const std::string& json_array) const;
  // A file of a version of a package.
  Error PutFile(const std::string& owner, const std::string& package, const std::string& version,
                const std::string& name, const std::string& content) const;
  // The archive as <package>-linux-amd64.tar.gz with its sidecar
  // ("<digest>  <name>\n") and the sidecar's signature; page 1 of the owner's
  // listing names the version.
  Error Publish(const std::string& owner, const std::string& package, const std::string& version,
                const std::string& archive, const Keys& keys) const;

  // The paths requested so far, in order.
  std::vector<std::string> Requests() const;

 private:
  Registry() = default;
  std::unique_ptr<proctest::Server> server_;
  std::string root_;
  std::string trust_file_;
};

}  // namespace daze::registry
