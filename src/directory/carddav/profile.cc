// The configuration profile that installs the address book on a device,
// plain or signed as PKCS#7.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

#include "base/ids/ids.h"
#include "directory/carddav/carddav.h"
#include "directory/carddav/xml.h"

namespace daze::carddav {

namespace {

// Works out the host a device should connect to, writes the CardDAV account as a property list and
// can sign it. KeepProfileRequestHost puts the host of a profile request into its context,
// ProfileRequestHostOf reads it back further down the handler chain, and ProfileHost picks the
// first usable host among its three sources. Profile gives plain XML text, which SignProfile wraps
// into DER bytes. The OpenSSL objects there are held by the smart pointers below, so each early
// return releases them.
std::string key(std::string_view k) { return "<key>" + std::string(k) + "</key>"; }
// The value is escaped here, while key writes its argument as it is and must be given plain names.
std::string str(std::string_view v) { return "<string>" + EscapeXML(v) + "</string>"; }

// The release function is a template argument, so the deleter holds no state and the call is fixed
// at compile time.
template <class T, void (*Free)(T*)>
struct freer {
  void operator()(T* p) const { Free(p); }
};
using bioPtr = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;
using x509Ptr = std::unique_ptr<X509, freer<X509, X509_free>>;
using keyPtr = std::unique_ptr<EVP_PKEY, freer<EVP_PKEY, EVP_PKEY_free>>;
using pkcs7Ptr = std::unique_ptr<PKCS7, freer<PKCS7, PKCS7_free>>;
// Frees the certificates along with the stack, so the stack owns whatever has been pushed to it.
// The wrapper is needed because freer takes a function of one argument.
void freeChain(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using chainPtr = std::unique_ptr<STACK_OF(X509), freer<STACK_OF(X509), freeChain>>;

// Reports the oldest error in OpenSSL's queue and clears the rest, so that a later failure on this
// thread is not described by a leftover. With an empty queue the message is just the step's name.
Error sslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  char buf[256] = {};
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Errorf("profile: {}{}{}", what, code ? ": " : "", buf);
}

}  // namespace

std::string HostOf(std::string_view web) {
  web = TrimSpace(web);
  if (const size_t scheme = web.find("://"); scheme != std::string_view::npos) web.remove_prefix(scheme + 3);
  const size_t end = web.find_first_of("/?#");
  if (end != std::string_view::npos) web = web.substr(0, end);
  if (const size_t at = web.rfind('@'); at != std::string_view::npos) web.remove_prefix(at + 1);
  // A bracketed IPv6 address has colons of its own, so a text with "]" is not cut; "[::1]" stays
  // whole.
  if (const size_t colon = web.rfind(':'); colon != std::string_view::npos && web.find(']') == std::string_view::npos) {
    web = web.substr(0, colon);
  }
  return std::string(web);
}

std::string ProfileHost(std::string_view public_host, std::string_view org_web, std::string_view request_host) {
  for (std::string_view source : {public_host, org_web, request_host}) {
    if (std::string host = HostOf(source); !host.empty()) return host;
  }
  return "";
}

namespace {
constexpr std::string_view kProfilePath = "/v1/sync/dav/carddav-profile";
// A type of its own, because the context value is looked up by type.
struct profileRequestHost {
  std::string Host;
};
}  // namespace

http::Handler KeepProfileRequestHost(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, http::Request& req) {
    // The comparison is exact, so other paths pass through with their context unchanged. This
    // wrapper must run before the handler that calls ProfileRequestHostOf.
    if (req.Path() == kProfilePath) req.ctx = WithValue(req.ctx, profileRequestHost{req.host});
    next(w, req);
  };
}

// Empty when no host was kept, which ProfileHost skips like any other empty source.
std::string ProfileRequestHostOf(const Context& ctx) {
  const profileRequestHost* h = ctx.Value<profileRequestHost>();
  return h ? h->Host : std::string();
}

std::string Profile(const ProfileAccount& a) {
  const std::string description = a.Description.empty() ? std::string("Contacts") : a.Description;
  // The account and the profile around it each need an identifier of their own. Both are new on
  // each call, so two profiles made for the same account differ.
  const std::string account_uuid = ids::New(), profile_uuid = ids::New();
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      "\n"
      R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"
      "\n<plist version=\"1.0\">\n<dict>\n";
  // The inner dictionary is the account. The keys written after the array closes describe the
  // profile itself, which is why names such as PayloadUUID occur twice.
  out += key("PayloadContent") + "\n<array>\n<dict>\n";
  out += key("CardDAVAccountDescription") + str(description) + "\n";
  out += key("CardDAVHostName") + str(a.Host) + "\n";
  out += key("CardDAVPort") + "<integer>443</integer>\n";
  out += key("CardDAVPrincipalURL") + str(kPrincipalPath) + "\n";
  out += key("CardDAVUseSSL") + "<true/>\n";
  out += key("CardDAVUsername") + str(a.Username) + "\n";
  // The password stands in the text as it is, and signing does not encrypt it, so the result has
  // to be handled as a secret in both forms.
  out += key("CardDAVPassword") + str(a.Password) + "\n";
  out += key("PayloadDescription") + str("CardDAV account " + description) + "\n";
  out += key("PayloadDisplayName") + str(description) + "\n";
  out += key("PayloadIdentifier") + str("carddav.account." + account_uuid) + "\n";
  out += key("PayloadType") + str("com.apple.carddav.account") + "\n";
  out += key("PayloadUUID") + str(account_uuid) + "\n";
  out += key("PayloadVersion") + "<integer>1</integer>\n";
  out += "</dict>\n</array>\n";
  out += key("PayloadDisplayName") + str(description) + "\n";
  out += key("PayloadIdentifier") + str("carddav.profile." + profile_uuid) + "\n";
  out += key("PayloadRemovalDisallowed") + "<false/>\n";
  out += key("PayloadType") + str("Configuration") + "\n";
  out += key("PayloadUUID") + str(profile_uuid) + "\n";
  out += key("PayloadVersion") + "<integer>1</integer>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

// Reads certificate and key from PEM files, adds the chain if a path is given, and returns the
// signed message in DER. PKCS7_sign fails when the key does not belong to the certificate.
Result<std::string> SignProfile(std::string_view profile, const std::string& cert_path, const std::string& key_path,
                                const std::string& chain_path) {
  bioPtr cert_file(BIO_new_file(cert_path.c_str(), "r"));
  if (!cert_file) return sslError("reading the certificate");
  x509Ptr cert(PEM_read_bio_X509(cert_file.get(), nullptr, nullptr, nullptr));
  if (!cert) return sslError("reading the certificate");
  bioPtr key_file(BIO_new_file(key_path.c_str(), "r"));
  if (!key_file) return sslError("reading the key");
  // Without a password callback OpenSSL asks at the terminal for the password of an encrypted key,
  // so a server needs an unencrypted one here.
  keyPtr pkey(PEM_read_bio_PrivateKey(key_file.get(), nullptr, nullptr, nullptr));
  if (!pkey) return sslError("reading the key");
  chainPtr chain(sk_X509_new_null());
  if (!chain) return sslError("allocating the chain");
  if (!chain_path.empty()) {
    bioPtr chain_file(BIO_new_file(chain_path.c_str(), "r"));
    if (!chain_file) return sslError("reading the chain");
    while (X509* c = PEM_read_bio_X509(chain_file.get(), nullptr, nullptr, nullptr)) {
      // A successful push hands the certificate to the stack; after a failed one it is still ours
      // to free.
      if (!sk_X509_push(chain.get(), c)) {
        X509_free(c);
        return sslError("reading the chain");
      }
    }
    // Running out of certificates leaves a "no start line" error in the queue. As sslError reports
    // the oldest entry, a failure in signing would otherwise show this one.
    ERR_clear_error();  // the end of the file
    // A chain that was asked for but is empty is an error, not a signature without the
    // intermediate certificates.
    if (sk_X509_num(chain.get()) == 0) return Error::New("profile: the chain holds no certificate");
  }
  // The buffer refers to the profile's bytes without copying them, so they must stay valid until
  // signing is done.
  bioPtr in(BIO_new_mem_buf(profile.data(), static_cast<int>(profile.size())));
  if (!in) return sslError("buffering the profile");
  // PKCS7_BINARY keeps the bytes from being rewritten as text with CRLF line ends. As
  // PKCS7_DETACHED is not set, the profile is embedded in the signed message.
  pkcs7Ptr signed_data(PKCS7_sign(cert.get(), pkey.get(), chain.get(), in.get(), PKCS7_BINARY));
  if (!signed_data) return sslError("signing");
  bioPtr out(BIO_new(BIO_s_mem()));
  if (!out || i2d_PKCS7_bio(out.get(), signed_data.get()) != 1) return sslError("encoding");
  char* data = nullptr;
  // The pointer leads into memory the BIO owns, so the bytes are copied before it is released. The
  // length is needed because DER may contain zero bytes.
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace daze::carddav
