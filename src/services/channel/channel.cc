// Release versions split and checked, the registry's listing fetched with
// bounded answers, the newest release of a channel, checksums and signatures.
#include "services/channel/channel.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

#include "base/core/base64.h"
#include "base/core/text.h"
#include "base/json/json.h"
#include "net/http/http.h"

namespace daze::channel {

const Error ErrNoRelease = Error::New("no published release for channel");

namespace {

constexpr std::string_view kDefaultPlatform = "linux-amd64";
constexpr size_t kSummaryLimit = 256;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Splits <channel>-<10 digits>-<7..40 lower hex>; false when it is not one.
bool SplitVersion(std::string_view v, std::string_view* channel, std::string_view* commit) {
  // Parsed from the right because the channel may hold dashes: "my-app-1234567890-abcdef0" splits
  // into "my-app" and "abcdef0".
  size_t dash = v.rfind('-');
  if (dash == std::string_view::npos) return false;
  std::string_view c = v.substr(dash + 1);
  if (c.size() < 7 || c.size() > 40 || !std::all_of(c.begin(), c.end(), IsLowerHex)) return false;
  // Has to come before the subtractions below, which would wrap on a short name. The shortest
  // prefix, "a-1234567890", puts the last dash at 12 and the one before the timestamp at 1.
  if (dash < 12) return false;  // at least one channel byte, a dash and the timestamp
  std::string_view ts = v.substr(dash - 10, 10);
  if (!std::all_of(ts.begin(), ts.end(), IsDigit) || v[dash - 11] != '-') return false;
  // Either output may be null. The views point into v and live no longer than it does; on false
  // neither has been written.
  if (channel) *channel = v.substr(0, dash - 11);
  if (commit) *commit = c;
  return true;
}

bool IsDigest(std::string_view s) { return s.size() == 64 && std::all_of(s.begin(), s.end(), IsLowerHex); }

std::string StatusText(int status) {
  std::string_view reason = http::StatusText(status);
  return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// The trimmed base URL, checked: configured, owner and package set, and
// https (plain http only to a loopback address).
Result<std::string> Base(const GenericPackages& g) {
  // Trailing slashes go because the callers append paths that begin with one. A value of nothing
  // but slashes ends up empty and counts as not configured.
  std::string_view b = TrimSpace(g.base_url);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  if (b.empty()) return Error::New("generic package registry URL is not configured");
  // Blank names are refused here, before they could leave an empty segment in a URL.
  if (TrimSpace(g.owner).empty() || TrimSpace(g.package).empty()) {
    return Errorf("generic package needs owner and name, got {}/{}", Quote(g.owner), Quote(g.package));
  }
  auto u = httpclient::ParseURL(b);
  if (!u.ok()) return Wrapf(u.error(), "generic package registry URL {}", Quote(b));
  std::string scheme = ToLowerASCII(u->scheme);
  if (!(scheme == "https" || (scheme == "http" && httpclient::IsLoopbackIP(u->Hostname())))) {
    return Errorf("generic package registry URL {} must be https (plain http only to a loopback address)",
                  Quote(u->Origin()));
  }
  return std::string(b);
}

std::shared_ptr<const httpclient::Client> ClientOf(const GenericPackages& g) {
  if (g.client) return g.client;
  static const auto fallback =
      std::make_shared<const httpclient::Client>(httpclient::Options{.timeout = std::chrono::minutes(5)});
  return fallback;
}

httpclient::Pairs Headers(const GenericPackages& g) {
  httpclient::Pairs h{{"Accept", "application/json"}};
  // A blank token adds no header at all, so the request goes out anonymously.
  if (std::string_view t = TrimSpace(g.token); !t.empty()) h.emplace_back("Authorization", fmt::format("token {}", t));
  return h;
}

// GET of a small answer: at most `limit` bytes of the body are kept.
Result<httpclient::Response> Fetch(const GenericPackages& g, const Context& ctx, std::string url, size_t limit) {
  httpclient::Response kept;
  httpclient::Request req{.method = "GET", .url = std::move(url), .headers = Headers(g)};
  req.on_body = [&kept, limit](int, std::string_view piece) {
    // The body never grows past limit, so this cannot wrap. With a limit of 4096 and 4000 bytes
    // held, a piece of 200 adds 96, sets truncated and stops. A body of exactly limit bytes is not
    // marked.
    size_t room = limit - kept.body.size();
    kept.body.append(piece.substr(0, room));
    if (piece.size() > room) {
      kept.truncated = true;
      return false;
    }
    return true;
  };
  auto res = ClientOf(g)->Do(ctx, req);
  if (!res.ok()) return res.error();
  // The callback collected the body, so it is moved into the response together with the mark that
  // it was cut.
  res->body = std::move(kept.body);
  res->truncated = kept.truncated;
  return res;
}

// A listing page holds 50 short entries; anything near this is not one.
constexpr size_t kMaxListBody = 4 << 20;

}  // namespace

std::string BodySummary(std::string_view body) {
  std::string out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < body.size()) {
    while (i < body.size() && space(body[i])) ++i;
    size_t start = i;
    while (i < body.size() && !space(body[i])) ++i;
    // White space at the end of the body leaves an empty last word, which must not add a blank.
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(body.substr(start, i - start));
    }
  }
  if (out.size() > kSummaryLimit) {
    // Trimmed again because the cut may fall right after a word and leave its blank in front of
    // the dots.
    return std::string(TrimSpace(std::string_view(out).substr(0, kSummaryLimit))) + "... (truncated)";
  }
  return out;
}

std::string ReleaseChannel(std::string_view version) {
  std::string_view ch;
  return SplitVersion(version, &ch, nullptr) ? std::string(ch) : std::string();
}

std::string ReleaseCommit(std::string_view version) {
  std::string_view c;
  return SplitVersion(version, nullptr, &c) ? std::string(c) : std::string();
}

Result<std::string> ParseChecksum(std::string_view version, std::string_view body) {
  std::string_view t = TrimSpace(body);
  // Takes the text up to the first blank, or all of it when there is none. A file name after the
  // digest is ignored, not compared with the archive's name.
  std::string digest = ToLowerASCII(TrimSpace(t.substr(0, t.find(' '))));
  if (!IsDigest(digest)) {
    return Errorf("release checksum for {} is not a sha256 digest: {}", version, BodySummary(body));
  }
  return digest;
}

Error CheckSigningKey(std::string_view public_key_b64) {
  auto raw = base64::DecodeStd(TrimSpace(public_key_b64));
  // Tests only the form of the key. It gives a misconfigured key its own message, where
  // VerifySignature would just return false.
  if (!raw || raw->size() != 32) {
    return Error::New("release signing key is not an Ed25519 public key (base64 of 32 bytes)");
  }
  return {};
}

bool VerifySignature(std::string_view public_key_b64, std::string_view data, std::string_view signature_b64) {
  auto key = base64::DecodeStd(TrimSpace(public_key_b64));
  auto sig = base64::DecodeStd(TrimSpace(signature_b64));
  // Undecodable text and wrong lengths count as a failed verification, so the caller has one
  // outcome to handle.
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(key->data()), key->size());
  if (!pkey) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Ed25519 takes the whole message in one call and has no separate digest, hence the null digest
  // type and no update step. Only 1 means verified; OpenSSL reports errors with other values, so
  // the result is compared and not used as a truth value.
  bool ok = md && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  return ok;
}

Result<std::string> GenericPackages::DownloadURL(std::string_view version, std::string_view file) const {
  DAZE_ASSIGN_OR_RETURN(std::string b, Base(*this));
  return fmt::format("{}/api/packages/{}/generic/{}/{}/{}", b, http::PathEscape(owner), http::PathEscape(package),
                     http::PathEscape(version), http::PathEscape(file));
}

// Returns the complete list or an error, never a part: a missing page could hide the newest
// release from Latest.
Result<std::vector<std::string>> GenericPackages::ListVersions(const Context& ctx) const {
  DAZE_ASSIGN_OR_RETURN(std::string b, Base(*this));
  std::vector<std::string> versions;
  for (int page = 1; page <= kMaxPages; ++page) {
    std::string url = fmt::format("{}/api/v1/packages/{}?type=generic&q={}&page={}&limit={}", b,
                                  http::PathEscape(owner), http::QueryEscape(package), page, kPageSize);
    auto res = Fetch(*this, ctx, std::move(url), kMaxListBody);
    if (!res.ok()) return Wrap(res.error(), "list generic packages");
    // Looked at before truncated, so a long error page is reported by its status and not by its
    // size.
    if (res->status != 200) {
      return Errorf("list generic packages: {}: {}", StatusText(res->status),
                    BodySummary(std::string_view(res->body).substr(0, kMaxErrorBody)));
    }
    if (res->truncated) return Errorf("list generic packages: the answer exceeds {} bytes", kMaxListBody);
    auto doc = json::Parse(res->body);
    if (!doc.ok()) return Wrap(doc.error(), "list generic packages");
    const json::Array* entries = doc->as_array();
    if (!entries) return Errorf("list generic packages: the answer is a JSON {}, not an array", doc->kind_name());
    for (const json::Value& e : *entries) {
      const std::string* name = e.Get("name").as_string();
      const std::string* version = e.Get("version").as_string();
      // The query is only a search, so entries of other packages are dropped by an exact
      // comparison of the name.
      if (name && *name == package && version && !TrimSpace(*version).empty()) versions.push_back(*version);
    }
    // Counts all entries of the page, not just the matching ones, since a page full of other
    // packages does not end the listing. With 100 entries, pages 1 and 2 are full and the empty
    // page 3 ends the loop.
    if (entries->size() < static_cast<size_t>(kPageSize)) {
      std::sort(versions.begin(), versions.end());
      return versions;
    }
  }
  return Errorf("list generic packages: more than {} pages", kMaxPages);
}

Result<Release> GenericPackages::Latest(const Context& ctx, std::string_view channel) const {
  if (TrimSpace(channel).empty()) return Error::New("channel is empty");
  DAZE_ASSIGN_OR_RETURN(std::vector<std::string> versions, ListVersions(ctx));
  // Points into versions, which stays unchanged until Resolve has returned.
  const std::string* best = nullptr;
  for (const std::string& v : versions) {
    std::string_view ch;
    // Names that do not follow the version pattern are passed over without an error, and the
    // channel has to match exactly: "my-dev" is not "dev".
    if (!SplitVersion(v, &ch, nullptr) || ch != channel) continue;
    // Comparing bytes finds the newest because the channel is the same and the timestamp has a
    // fixed ten digits: "dev-1234567890-..." sorts below "dev-1234567891-...". On equal timestamps
    // the commit decides.
    if (!best || v > *best) best = &v;
  }
  // Wraps ErrNoRelease so that a caller can tell an empty channel from a registry that failed.
  if (!best) return Error::Wrapping(fmt::format("{}: {}", ErrNoRelease.message(), channel), {ErrNoRelease});
  return Resolve(ctx, *best);
}

Result<Release> GenericPackages::Resolve(const Context& ctx, std::string_view version) const {
  std::string_view ch;
  // The version and the key are checked before any request, so a configuration mistake shows
  // without touching the network.
  if (!SplitVersion(version, &ch, nullptr)) return Errorf("version {} does not carry a channel", Quote(version));
  if (TrimSpace(signing_key).empty()) {
    return Error::New("no release signing key is configured; an unsigned release is never installed");
  }
  DAZE_RETURN_IF_ERROR(CheckSigningKey(signing_key));
  Release r{.package = package, .channel = std::string(ch), .version = std::string(version)};
  // With package "daze" and no platform set this is "daze-linux-amd64.tar.gz"; the sidecar and its
  // signature add their suffixes to the same name.
  r.archive = fmt::format("{}-{}.tar.gz", package, platform.empty() ? kDefaultPlatform : std::string_view(platform));
  DAZE_ASSIGN_OR_RETURN(r.url, DownloadURL(version, r.archive));
  DAZE_ASSIGN_OR_RETURN(std::string sidecar_url, DownloadURL(version, r.archive + ".sha256"));

  auto sidecar = Fetch(*this, ctx, sidecar_url, kMaxErrorBody);
  if (!sidecar.ok()) return Wrap(sidecar.error(), "read release checksum");
  // A missing sidecar gets its own message with the status, before the signature is requested.
  if (sidecar->status != 200) {
    return Errorf("read release checksum {}: {}: {}", version, StatusText(sidecar->status),
                  BodySummary(sidecar->body));
  }
  auto sig = Fetch(*this, ctx, sidecar_url + ".sig", kMaxErrorBody);
  if (!sig.ok()) return Wrap(sig.error(), "read release signature");
  // The sidecar is trusted only as signed: a cut sidecar, a missing or
  // refused signature and a wrong one read alike.
  if (sidecar->truncated || sig->status != 200 || sig->truncated ||
      !VerifySignature(signing_key, sidecar->body, sig->body)) {
    return Errorf("release signature for {} does not verify", version);
  }
  // Parsed only after the signature over the same bytes has verified, so no digest is ever taken
  // from unsigned text. The check covers the body as received, white space included, so it must
  // not be trimmed earlier.
  DAZE_ASSIGN_OR_RETURN(r.digest, ParseChecksum(version, sidecar->body));
  return r;
}

}  // namespace daze::channel
