// The card's firm name cut to its limit at a character boundary with an
// ellipsis, the card record, and its print job as one PNG page.
#include "domains/share/card.h"

#include "base/core/text.h"
#include "print/builtins/builtin.h"
#include "print/builtins/themes.h"
#include "print/schema/schema.h"

namespace daze::share {

namespace {

// The byte offset of every character's first byte.
std::vector<size_t> characterStarts(std::string_view s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); i++) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::string truncate(std::string_view text, size_t n) {
  const std::vector<size_t> starts = characterStarts(text);
  if (starts.size() <= n) return std::string(text);
  std::string_view kept = n == 0 ? std::string_view() : text.substr(0, starts[n - 1]);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
  return std::string(kept) + "\u2026";
}

builtins::Card card(std::string_view name, std::string_view tagline) {
  const std::string_view trimmed = TrimSpace(name);
  builtins::Card c = builtins::CardFor(trimmed, tagline);
  c.Name.V = truncate(trimmed, kCardNameLimit);
  return c;
}

Result<printer::Job> cardJob(const builtins::Card& c) {
  DAZE_ASSIGN_OR_RETURN(render::Template tmpl, builtins::Builtin("card"));
  DAZE_ASSIGN_OR_RETURN(render::Record record, schema::ToRecord(c));
  return printer::Job{.Template = std::move(tmpl),
                      .Theme = builtins::CardTheme(),
                      .Record = std::move(record),
                      .Epoch = 0,
                      .Preview = false,
                      .Format = typst::Format::PNG};
}

}  // namespace daze::share
