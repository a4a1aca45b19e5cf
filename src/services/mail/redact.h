// Texts from mail servers and providers (SMTP and IMAP replies, error bodies
// of token endpoints and send interfaces) pass through SanitizeRemote before
// they enter an error, a log line or a stored delivery.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace daze::mail {

// White space collapsed to single blanks and trimmed; each known address (in
// order) redacted with RedactKnownAddress; every other e-mail address
// replaced by "[address redacted]"; cut to 200 characters plus
// "...(truncated)".
std::string SanitizeRemote(std::string_view text, const std::vector<std::string>& known = {});

// SanitizeRemote of the error's whole text; empty for no error.
std::string SafeError(const Error& err);

// `address` (trimmed, angle brackets removed) replaced in any letter case by
// "[address redacted]"; then its local part (longer than 2 bytes) and its
// domain (3 bytes or longer), each where it stands as a whole word, by
// "[redacted]".
std::string RedactKnownAddress(std::string_view text, std::string_view address);

// Every occurrence of `old`, in any letter case, replaced by `repl` inserted
// literally. ReplaceWordFold only replaces where `old` stands between ASCII
// word boundaries. Should the pattern not compile, the text comes back as it is.
std::string ReplaceFold(std::string_view text, std::string_view old, std::string_view repl);
std::string ReplaceWordFold(std::string_view text, std::string_view old, std::string_view repl);

// The first `limit` characters (code points; an ill-formed byte counts as
// one) followed by "...(truncated)" when the text is longer, else the text.
std::string TruncateRunes(std::string_view text, size_t limit);

}  // namespace daze::mail
