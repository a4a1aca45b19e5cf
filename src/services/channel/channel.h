// The release channel: finds the newest published release of one channel in
// a generic package registry and resolves it to what a download needs (the
// archive's name, URL and SHA-256). It only reads the registry.
//
// Release versions are named <channel>-<ten-digit timestamp>-<commit>, the
// commit 7 to 40 lower-case hex digits; the channel may hold dashes. The
// archive's digest comes from the sidecar <archive>.sha256, which is trusted
// only when <archive>.sha256.sig (base64 of an Ed25519 signature over the
// sidecar's exact bytes) verifies against the configured public key.
//
//   channel::GenericPackages reg{.base_url = ..., .owner = "acme", .package = "daze",
//                                .signing_key = key, .client = client};
//   auto rel = reg.Latest(ctx, "dev");   // rel->url, rel->digest
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "net/httpclient/httpclient.h"

namespace daze::channel {

// Pages of the listing read at most, entries asked for per page.
inline constexpr int kMaxPages = 200;
inline constexpr int kPageSize = 50;
// Bytes of a refused answer read into its error, and of a sidecar.
inline constexpr size_t kMaxErrorBody = 4096;

// Latest found no version of the channel ("no published release for
// channel: <channel>" wraps it).
extern const Error ErrNoRelease;

struct Release {
  std::string package;
  std::string channel;
  std::string version;
  std::string archive;  // <package>-<platform>.tar.gz
  std::string url;
  std::string digest;  // 64 lower-case hex digits
};

struct GenericPackages {
  std::string base_url;  // surrounding white space and trailing "/" dropped
  std::string owner;
  std::string package;
  std::string token;  // blank: anonymous
  // Ed25519 public key of the publisher, base64 of its 32 bytes.
  std::string signing_key;
  // Absent: a client with a 5-minute limit per request.
  std::shared_ptr<const httpclient::Client> client;
  std::string platform;  // empty: "linux-amd64"

  // <base>/api/packages/<owner>/generic/<package>/<version>/<file>, each
  // part escaped as one path segment.
  Result<std::string> DownloadURL(std::string_view version, std::string_view file) const;
  // Every non-blank version of the package, ascending as byte strings.
  Result<std::vector<std::string>> ListVersions(const Context& ctx) const;
  // The newest release of the channel, resolved.
  Result<Release> Latest(const Context& ctx, std::string_view channel) const;
  // The release of one version name, its digest read and its signature checked.
  Result<Release> Resolve(const Context& ctx, std::string_view version) const;
};

// The channel and commit parts of a version name; "" when it is not one.
std::string ReleaseChannel(std::string_view version);
std::string ReleaseCommit(std::string_view version);

// The digest of a sidecar's text: a bare digest or "<digest>  <file>", any
// letter case, lower-cased. Exposed for the tests.
Result<std::string> ParseChecksum(std::string_view version, std::string_view body);

// White space runs as one blank, ends dropped, cut at 256 bytes with
// "... (truncated)".
std::string BodySummary(std::string_view body);

// Whether the public key (base64 of 32 bytes) verifies the signature (base64
// of 64 bytes, surrounding white space allowed) over `data`.
bool VerifySignature(std::string_view public_key_b64, std::string_view data, std::string_view signature_b64);
// A public key that is base64 of 32 bytes; else "release signing key is not
// an Ed25519 public key (base64 of 32 bytes)".
Error CheckSigningKey(std::string_view public_key_b64);

}  // namespace daze::channel
