// Remote texts cleaned: white space collapsed, known and any other addresses
// redacted, the text cut to its limit; an error's message cleaned the same way.
#include "services/mail/redact.h"

#include <re2/re2.h>

#include "base/core/text.h"

namespace daze::mail {

namespace {

// Cleans text in steps whose order matters, driven by SanitizeRemote. Known addresses go before
// the general address pattern, because only RedactKnownAddress also removes a bare local part or
// domain, which it takes from the known address. The cut comes last, so that it cannot split an
// address before the patterns have seen it whole. Replacements of caller-supplied text share
// ReplaceCaseless, which takes a ready pattern, so its callers quote their text first.
constexpr size_t kRemoteLimit = 200;
constexpr std::string_view kAddressMarker = "[address redacted]";
constexpr std::string_view kPartMarker = "[redacted]";

const RE2& AddressPattern() {
  static const RE2 re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})");
  return re;
}

const RE2& SpacePattern() {
  static const RE2 re(R"(\s+)");
  return re;
}

// A rewrite string that RE2 inserts as written (backslashes are its escapes).
std::string LiteralRewrite(std::string_view s) {
  std::string out;
  for (char c : s) {
    // In a rewrite string a backslash and a digit insert a match group; doubled, the text \1 goes
    // in as those two characters.
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string ReplaceCaseless(std::string_view text, const std::string& pattern, std::string_view repl) {
  RE2::Options opts;
  opts.set_case_sensitive(false);
  opts.set_log_errors(false);
  const RE2 re(pattern, opts);
  std::string out(text);
  if (!re.ok()) return out;
  RE2::GlobalReplace(&out, re, LiteralRewrite(repl));
  return out;
}

}  // namespace

std::string ReplaceFold(std::string_view text, std::string_view old, std::string_view repl) {
  // An empty pattern matches at every position and would scatter `repl` through the text.
  if (old.empty()) return std::string(text);
  return ReplaceCaseless(text, RE2::QuoteMeta(old), repl);
}

std::string ReplaceWordFold(std::string_view text, std::string_view old, std::string_view repl) {
  if (old.empty()) return std::string(text);
  // With the word boundaries, "info" is replaced in "info@" but not in "information".
  return ReplaceCaseless(text, "\\b" + RE2::QuoteMeta(old) + "\\b", repl);
}

std::string RedactKnownAddress(std::string_view text, std::string_view address) {
  std::string_view a = TrimSpace(address);
  while (!a.empty() && (a.front() == '<' || a.front() == '>')) a.remove_prefix(1);
  while (!a.empty() && (a.back() == '<' || a.back() == '>')) a.remove_suffix(1);
  a = TrimSpace(a);
  if (a.empty()) return std::string(text);
  std::string out = ReplaceFold(text, a, kAddressMarker);
  if (const size_t at = a.find('@'); at != std::string_view::npos) {
    const std::string_view local = a.substr(0, at);
    const std::string_view domain = a.substr(at + 1);
    if (local.size() > 2) out = ReplaceWordFold(out, local, kPartMarker);
    if (domain.size() >= 3) out = ReplaceWordFold(out, domain, kPartMarker);
  }
  return out;
}

std::string TruncateRunes(std::string_view text, size_t limit) {
  size_t i = 0;
  for (size_t n = 0; i < text.size(); ++n) {
    // Tested only while bytes remain, so a text of exactly `limit` characters comes back without
    // the suffix.
    if (n == limit) return std::string(text.substr(0, i)) + "...(truncated)";
    uint32_t r;
    const size_t len = DecodeRune(text, i, &r);
    // `i` counts bytes and `n` characters; stepping at least one byte keeps the loop moving.
    i += len == 0 ? 1 : len;
  }
  return std::string(text);
}

std::string SanitizeRemote(std::string_view text, const std::vector<std::string>& known) {
  std::string s(text);
  RE2::GlobalReplace(&s, SpacePattern(), " ");
  s = std::string(TrimSpace(s));
  if (s.empty()) return s;
  for (const std::string& address : known) s = RedactKnownAddress(s, address);
  RE2::GlobalReplace(&s, AddressPattern(), LiteralRewrite(kAddressMarker));
  return TruncateRunes(s, kRemoteLimit);
}

std::string SafeError(const Error& err) {
  if (!err) return "";
  return SanitizeRemote(err.message());
}

}  // namespace daze::mail
