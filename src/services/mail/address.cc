// Addresses normalised and checked, a recipient's label, and the recipients
// split into those a send reaches and the blank, malformed and duplicate ones.
#include "services/mail/address.h"

#include <set>

#include <fmt/format.h>

#include "base/core/text.h"
#include "base/core/unicode.h"

namespace daze::mail {

// Trims addresses, checks their form and sorts a recipient list into sendable entries and
// problems. PartitionRecipients drives the rest: it takes the label first, then tests for blank,
// malformed and duplicate in that order, so an entry gets at most one problem. The lower-cased
// form made here serves only as the key for spotting duplicates; the address that goes out keeps
// its letter case.
std::string NormalizeEmail(std::string_view email) { return ToLowerSimple(TrimUnicodeSpace(email)); }

bool ValidEmail(std::string_view email) {
  // All checks below run on the trimmed view, and lengths count bytes, so a non-ASCII letter uses
  // up more than one of the 254.
  const std::string_view s = TrimUnicodeSpace(email);
  if (s.empty() || s.size() > 254) return false;
  const size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) return false;
  if (s.find('@', at + 1) != std::string_view::npos) return false;
  if (at > 64) return false;
  const std::string_view domain = s.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string_view::npos) {
    return false;
  }
  for (const char ch : s) {
    // Where char is signed, bytes from 0x80 up are negative and would fall under the `c <= 32`
    // test; the cast keeps UTF-8 letters acceptable.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 32 || c == 127 || c == '<' || c == '>' || c == ',' || c == ';' || c == '"') return false;
  }
  return true;
}

std::string RecipientLabel(const Recipient& r) {
  if (auto name = TrimUnicodeSpace(r.Address.Name); !name.empty()) return std::string(name);
  if (auto email = TrimUnicodeSpace(r.Address.Email); !email.empty()) return std::string(email);
  return "A recipient with no name or address";
}

RecipientPartition PartitionRecipients(const std::vector<Recipient>& recipients) {
  RecipientPartition out;
  std::set<std::string> taken;
  for (const Recipient& r : recipients) {
    const std::string address(TrimUnicodeSpace(r.Address.Email));
    const std::string label = RecipientLabel(r);
    if (address.empty()) {
      out.Problems.push_back({r, "blank",
                              label +
                                  " has no email address on file, so this send skips them. Add one to the contact "
                                  "and send again; they stay on the distribution list either way."});
      continue;
    }
    if (!ValidEmail(address)) {
      out.Problems.push_back(
          {r, "malformed",
           fmt::format("{} is recorded as {}, which is not a usable email address, so this send skips them. "
                       "Correct it on the contact and send again.",
                       label, Quote(address))});
      continue;
    }
    if (!taken.insert(NormalizeEmail(address)).second) {
      out.Problems.push_back(
          {r, "duplicate", fmt::format("{} appears more than once on the distribution list; {} is addressed once.",
                                       label, address)});
      continue;
    }
    // The copy takes the trimmed address, while the problem entries above carry the recipient
    // untouched.
    Recipient sendable = r;
    sendable.Address.Email = address;
    out.Sendable.push_back(std::move(sendable));
  }
  return out;
}

}  // namespace daze::mail
