// Filler text for protocol item bodies and invoice texts, and the rich-text
// blocks that carry it. The builders only draw from the random source; the
// writers send what was built.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "cmd/seed/rng.h"

namespace daze::seed {

class ApiClient;

// n filler words, the first capitalised, no punctuation.
std::string LoremRun(Rng& rng, int n);
// min to max words.
std::string LoremFragment(Rng& rng, int min, int max);
// Sentences of 7 to 19 words until at least min to max words are written.
std::string LoremParagraph(Rng& rng, int min, int max);

json::Value TextBlock(std::vector<json::Value> runs);
json::Value Run(std::string text, bool bold = false);
// A bullet or numbered list box of one text block per entry.
json::Value ListBlock(bool ordered, const std::vector<std::string>& entries);
// An item body (a box of blocks), or none for the server's default.
std::optional<json::Value> ProtocolItemBody(Rng& rng);
std::vector<json::Value> LoremProseBody(Rng& rng);
std::vector<json::Value> LoremListBody(Rng& rng);

// Writes an item's body, or reads its block once so the server gives it the
// default body.
Error WriteItemBody(const Context& ctx, const ApiClient& client, const std::string& item_id,
                    const std::optional<json::Value>& body);
// One text block per text that is not blank, in order.
Error SeedDocumentContentBlocks(const Context& ctx, const ApiClient& client, const std::string& document_id,
                                const std::vector<std::string>& texts);

}  // namespace daze::seed
