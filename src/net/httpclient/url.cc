// Parsing absolute URLs strictly (scheme, user information, host, port, escapes),
// their host, origin and text forms, and whether a host is a loopback address.
#include <arpa/inet.h>

#include <cstring>

#include "base/core/text.h"
#include "net/httpclient/httpclient.h"

namespace daze::httpclient {

namespace {

// Splits a URL text into its parts, refusing malformed ones, and joins the parts into text again.
// ParseURL cuts from the outside in: scheme, fragment, query, then authority and path, so each
// step sees only what the earlier ones left. ParseAuthority fills user information, host and port
// through its output pointer, and its failure ends the parse. IsLoopbackIP stands apart and needs
// a host without brackets, as Hostname gives it.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

Error Bad(std::string_view what, std::string_view text) {
  return Error::Wrapping(fmt::format("{}: {} {}", ErrBadRequest.message(), what, Quote(text)), {ErrBadRequest});
}

// Every "%" starts two hex digits.
bool EscapesValid(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Registered names and IPv4 addresses: unreserved, sub-delimiters and escapes.
bool HostCharsValid(std::string_view host) {
  for (char c : host) {
    if (IsAlpha(c) || IsDigit(c)) continue;
    // strchr also matches a zero byte, against the string's terminator; ParseURL has refused
    // control characters before this runs.
    if (std::strchr("-._~!$&'()*+,;=%", c) == nullptr) return false;
  }
  return EscapesValid(host);
}

// Empty passes: "h:" and "h" both end up with an empty port.
bool PortValid(std::string_view port) {
  for (char c : port) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

Error ParseAuthority(std::string_view auth, URL* u) {
  // The last "@" splits, and "@" is not among the characters allowed before it, so "a@b@h" is
  // refused.
  size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view ui = auth.substr(0, at);
    for (char c : ui) {
      if (!IsAlpha(c) && !IsDigit(c) && std::strchr("-._~!$&'()*+,;=%:", c) == nullptr) {
        return Bad("invalid user information in", auth);
      }
    }
    if (!EscapesValid(ui)) return Bad("invalid user information in", auth);
    u->userinfo = std::string(ui);
    auth.remove_prefix(at + 1);
  }
  std::string_view host = auth, port;
  if (auth.starts_with('[')) {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return Bad("missing ']' in host", auth);
    // The brackets stay in the host: "[::1]:80" gives "[::1]" and "80", which HostPort can join
    // again without ambiguity.
    host = auth.substr(0, close + 1);
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return Bad("invalid port after host", auth);
      port = rest.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!IsHex(c) && c != ':' && c != '.' && c != '%' && !IsAlpha(c) && !IsDigit(c) && c != '-' && c != '_' &&
          c != '~') {
        return Bad("invalid host", host);
      }
    }
  } else {
    // The last colon splits; "a:b:80" leaves "a:b" as the host, which HostCharsValid then refuses
    // for its colon.
    size_t colon = auth.rfind(':');
    if (colon != std::string_view::npos) {
      host = auth.substr(0, colon);
      port = auth.substr(colon + 1);
    }
    if (!HostCharsValid(host)) return Bad("invalid host", host);
  }
  if (!PortValid(port)) return Bad("invalid port", port);
  u->host = std::string(host);
  u->port = std::string(port);
  return Error();
}

}  // namespace

Result<URL> ParseURL(std::string_view text) {
  // Unsigned, because bytes from 0x80 up would be negative in a signed char and count as control
  // characters here.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return Bad("control character in URL", text);
  }
  URL u;
  std::string_view rest = text;

  // The scheme: a letter, then letters, digits, "+", "-", "."; a text that
  // starts otherwise has none.
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Bad("missing scheme in", text);
      u.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
    break;
  }

  // Cut before the query, so a "?" after the "#" stays in the fragment.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (!EscapesValid(*u.fragment)) return Bad("invalid escape in", text);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // "mailto:x" ends here: with an opaque part, authority and path stay unset, and String relies on
  // that.
  if (!u.scheme.empty() && !rest.empty() && rest[0] != '/') {
    u.opaque = std::string(rest);
    return u;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    // substr throws when started at npos, so a missing slash needs its own case, with an empty
    // path.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    u.has_authority = true;
    DAZE_RETURN_IF_ERROR(ParseAuthority(auth, &u));
  }
  if (!EscapesValid(rest)) return Bad("invalid escape in", text);
  u.path = std::string(rest);
  return u;
}

std::string URL::Hostname() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string URL::HostPort() const { return port.empty() ? host : host + ":" + port; }

std::string URL::Origin() const { return scheme + "://" + HostPort(); }

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (has_authority) {
      out += "//";
      if (userinfo) out += *userinfo + "@";
      out += HostPort();
    }
    out += path;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool IsLoopbackIP(std::string_view hostname) {
  std::string h(hostname);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) != 1) return false;
  static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(buf, kLoopback, 16) == 0) return true;
  return std::memcmp(buf, kMapped, 12) == 0 && buf[12] == 127;
}

}  // namespace daze::httpclient
