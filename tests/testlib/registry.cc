// A publisher's Ed25519 keys and signatures, archives and digests, and the registry
// script served from a directory on loopback, over plain http or TLS with its own cert.
#include "testlib/registry.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/core/base64.h"
#include "testlib/proctest.h"
#include "testlib/testpaths.h"

namespace daze::registry {
namespace {

namespace fs = std::filesystem;

// Lets a test act as a package publisher and serve the result from a child process. NewKeys,
// MakeArchive and Publish are the usual path: a key pair, an archive, then the archive with its
// digest and signature placed in the registry's directory. The C++ side and the Python child share
// only that directory: the setters write under list and files, and Requests reads back the log
// there. Registry therefore keeps no copy of what was published, and its setters can be const.
constexpr auto kStartLimit = std::chrono::milliseconds(120'000);

// Creates missing parent directories and replaces an existing file. The error from
// create_directories is dropped because the open then fails and the stream check reports it.
Error WriteFile(const fs::path& p, const std::string& content) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  // Closed before the check, so that a failure to flush the last bytes is reported too.
  out.close();
  if (!out) return Errorf("registry: write {}", p.string());
  return {};
}

std::string Script() { return testpaths::Source("tests/testlib/registry.py"); }

}  // namespace

Result<Keys> NewKeys() {
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  bool ok = kctx && EVP_PKEY_keygen_init(kctx) == 1 && EVP_PKEY_keygen(kctx, &pkey) == 1;
  // Freed on both paths before ok is tested; OpenSSL accepts a null context here.
  EVP_PKEY_CTX_free(kctx);
  if (!ok) return Error::New("registry: key generation failed");
  Keys k;
  unsigned char pub[32];
  size_t len = sizeof pub;
  // Gives the bare 32 key bytes without any ASN.1 wrapping, which become 44 base64 characters.
  EVP_PKEY_get_raw_public_key(pkey, pub, &len);
  k.public_b64 = base64::EncodeStd(std::string_view(reinterpret_cast<char*>(pub), len));
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the PEM is written unencrypted, so Sign can load it without a
  // prompt.
  PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so it must be copied before BIO_free.
  k.private_pem.assign(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(pkey);
  return k;
}

Result<std::string> Sign(const Keys& keys, const std::string& data) {
  // The BIO reads the PEM in place without copying it, so keys must outlive it, as it does here.
  BIO* bio = BIO_new_mem_buf(keys.private_pem.data(), static_cast<int>(keys.private_pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!pkey) return Error::New("registry: bad private key");
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 hashes the message itself: the digest argument has to be null, and the data must go
  // through the one-shot EVP_DigestSign instead of update calls. The signature is 64 bytes, or 88
  // base64 characters.
  bool ok = EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  if (!ok) return Error::New("registry: signing failed");
  return base64::EncodeStd(std::string_view(reinterpret_cast<char*>(sig), len));
}

Error MakeArchive(const std::string& out, const std::vector<std::string>& specs) {
  std::vector<std::string> argv = {"/usr/bin/python3", Script(), "archive", out};
  argv.insert(argv.end(), specs.begin(), specs.end());
  proctest::Outcome o = proctest::RunProgram(argv);
  if (o.status != 0) return Errorf("registry: archive {}: {}", out, o.err);
  return {};
}

Result<std::string> FileDigest(const std::string& path) {
  proctest::Outcome o = proctest::RunProgram({"/usr/bin/sha256sum", path});
  // sha256sum prints the 64 hex digits first and then the file name; the length check keeps a
  // short output from being taken for a digest.
  if (o.status != 0 || o.out.size() < 64) return Errorf("registry: sha256sum {}: {}", path, o.err);
  return o.out.substr(0, 64);
}

Result<std::unique_ptr<Registry>> Registry::Start(const std::string& root, Tls tls) {
  std::error_code ec;
  fs::create_directories(root, ec);
  std::unique_ptr<Registry> r(new Registry());
  r->root_ = root;
  std::vector<std::string> args = {"/usr/bin/python3", Script(), "serve", root};
  // The certificate has to exist before the server starts, because its paths are passed as
  // arguments. Setting trust_file_ is also what makes URL() say https.
  if (tls == Tls::kOn) {
    std::string dir = root + "/tls";
    fs::create_directories(dir, ec);
    proctest::Outcome o = proctest::RunProgram({"/usr/bin/python3", Script(), "cert", dir});
    if (o.status != 0) return Errorf("registry: test certificate: {}", o.err);
    r->trust_file_ = dir + "/cert.pem";
    args.push_back(dir + "/cert.pem");
    args.push_back(dir + "/key.pem");
  }
  auto server = proctest::Server::Start(args, kStartLimit);
  if (!server.ok()) return Wrap(server.error(), "registry");
  r->server_ = std::move(*server);
  return r;
}

// Destroying server_ closes the child's standard input and so ends it; the files under root stay.
Registry::~Registry() = default;

std::string Registry::URL() const {
  return fmt::format("{}://127.0.0.1:{}", trust_file_.empty() ? "http" : "https", port());
}

// SetPage("acme", 1, ...) writes root/list/acme/1.json. The text is stored as given, without a
// check that it is JSON.
Error Registry::SetPage(const std::string& owner, int page, const std::string& json_array) const {
  return WriteFile(fs::path(root_) / "list" / owner / (std::to_string(page) + ".json"), json_array);
}

Error Registry::SetEveryPage(const std::string& owner, const std::string& json_array) const {
  return WriteFile(fs::path(root_) / "list" / owner / "every.json", json_array);
}

Error Registry::PutFile(const std::string& owner, const std::string& package, const std::string& version,
                        const std::string& name, const std::string& content) const {
  return WriteFile(fs::path(root_) / "files" / owner / package / version / name, content);
}

// The listing is written last, so the version is announced only once its archive, sidecar and
// signature are in place. An error on the way returns early and leaves the files written so far.
Error Registry::Publish(const std::string& owner, const std::string& package, const std::string& version,
                        const std::string& archive, const Keys& keys) const {
  std::string name = package + "-linux-amd64.tar.gz";
  fs::path dir = fs::path(root_) / "files" / owner / package / version;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Overwriting lets a test publish the same version again. ec is reset by this call, so a
  // directory that could not be made shows up as a failed copy.
  fs::copy_file(archive, dir / name, fs::copy_options::overwrite_existing, ec);
  if (ec) return Errorf("registry: copy {}: {}", archive, ec.message());
  DAZE_ASSIGN_OR_RETURN(std::string digest, FileDigest(archive));
  std::string sidecar = digest + "  " + name + "\n";
  // The signature covers the whole sidecar text, final newline included, and thus both the digest
  // and the file name. The newline added to the .sig file below is not part of the signature.
  DAZE_ASSIGN_OR_RETURN(std::string sig, Sign(keys, sidecar));
  DAZE_RETURN_IF_ERROR(PutFile(owner, package, version, name + ".sha256", sidecar));
  DAZE_RETURN_IF_ERROR(PutFile(owner, package, version, name + ".sha256.sig", sig + "\n"));
  // Replaces page 1 with this single entry: a package published earlier for the same owner leaves
  // that page, though its files remain.
  return SetPage(owner, 1, fmt::format(R"([{{"name":"{}","version":"{}"}}])", package, version));
}

std::vector<std::string> Registry::Requests() const {
  // If the log can't be opened, the loop reads nothing and the result is empty.
  std::ifstream in(root_ + "/requests.log");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace daze::registry
