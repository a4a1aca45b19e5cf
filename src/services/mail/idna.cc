// Addresses in the ASCII form every mail server takes: at internationalised
// domains: the domain as IDNA 2008 A-labels (libidn2, after the UTS #46
// mapping without transitional processing, so "ß" stays a letter of its own).
// Only this file sees libidn2's header.
#include <idn2.h>

#include <fmt/format.h>

#include "base/core/text.h"
#include "services/mail/address.h"
#include "services/mail/smtp.h"

namespace daze::mail {

namespace {

bool IsASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Result<std::string> ASCIIDomain(std::string_view email) {
  const std::string_view trimmed = TrimSpace(email);
  const size_t at = trimmed.rfind('@');
  if (at == std::string_view::npos || IsASCII(trimmed.substr(at + 1))) return std::string(email);
  const std::string domain(trimmed.substr(at + 1));
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    return MailFailure(ErrPermanent, fmt::format("the domain of {} has no valid ASCII form (IDNA 2008: {})",
                                                 Quote(trimmed), idn2_strerror(rc)));
  }
  std::string ascii = std::string(trimmed.substr(0, at + 1)) + out;
  idn2_free(out);
  return ascii;
}

Error ToASCIIDomain(Address* a) {
  auto ascii = ASCIIDomain(a->Email);
  if (!ascii.ok()) return ascii.error();
  a->Email = std::move(*ascii);
  return {};
}

Result<Message> WithASCIIDomains(const Message& msg) {
  Message out = msg;
  DAZE_RETURN_IF_ERROR(ToASCIIDomain(&out.From));
  for (Address& to : out.To) DAZE_RETURN_IF_ERROR(ToASCIIDomain(&to));
  if (out.ReplyTo && !TrimSpace(out.ReplyTo->Email).empty()) DAZE_RETURN_IF_ERROR(ToASCIIDomain(&*out.ReplyTo));
  return out;
}

Error CheckASCIILocalPart(std::string_view email, std::string_view server) {
  const std::string_view trimmed = TrimSpace(email);
  const size_t at = trimmed.rfind('@');
  if (IsASCII(at == std::string_view::npos ? trimmed : trimmed.substr(0, at))) return {};
  return MailFailure(ErrPermanent,
                     fmt::format("the local part of {} is not ASCII and {} announces no SMTPUTF8", Quote(trimmed), server));
}

}  // namespace daze::mail
