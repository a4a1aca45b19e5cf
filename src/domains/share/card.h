// The share preview card: the record of the built-in card template for a
// firm's name and a tagline, and its print job (one PNG page).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "print/builtins/print_records.h"
#include "print/printer/printer.h"

namespace daze::share {

// The longest firm name a card prints, in characters.
inline constexpr size_t kCardNameLimit = 50;

// Cuts `text` to at most n characters (Unicode code points): a longer text
// keeps its first n - 1 characters without trailing blanks and gets "…".
std::string truncate(std::string_view text, size_t n);

// The card of a firm's name and a tagline: the name trimmed and cut to
// kCardNameLimit, branded unless it is empty or the product word, and the
// size flag of the trimmed name's length before the cut.
builtins::Card card(std::string_view name, std::string_view tagline);

// The built-in card template and theme with the card as record, printed as a
// PNG of the one page.
Result<printer::Job> cardJob(const builtins::Card& c);

}  // namespace daze::share
