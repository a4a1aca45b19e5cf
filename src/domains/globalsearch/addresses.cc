// SuggestAddresses: suggestions from the prebaked address dataset and the
// parse of the typed text; nothing of the firm is read.
#include "domains/globalsearch/globalsearch.h"
#include "engines/address/address.h"
#include "engines/address/dataset.h"

namespace daze::globalsearch {

// Answers address suggestions while the user types, combining dataset matches with a parse of the
// same text. SuggestAddresses builds the body and wraps it in cachedSuggestions, whose Visit sets
// the cache header before the inner response writes, because headers must be in place before the
// body goes out.
Error cachedSuggestions::Visit(http::ResponseWriter& w) {
  w.header().Set("Cache-Control", "private, max-age=30");
  return inner_.Visit(w);
}

apigen::Reply API::SuggestAddresses(const Context& ctx, apigen::SuggestAddressesRequestObject& request) {
  const apigen::SuggestAddressesParams& p = request.Params;
  const address::Dataset* ds = srv_.addressDataset();
  std::vector<address::Suggestion> found;
  // Without a dataset the list stays empty and the request still succeeds. An omitted country is
  // passed as "" and an omitted limit as 0.
  if (ds) found = ds->Suggest(ctx, address::Query{p.Q, p.Country.value_or(""), p.Limit.value_or(0)});

  apigen::AddressSuggestionList out;
  // Set even when nothing was found, so the answer carries an empty list rather than no list.
  out.Items.emplace();
  out.Items->reserve(found.size());
  for (address::Suggestion& s : found) {
    out.Items->push_back(apigen::AddressSuggestion{
        .City = std::move(s.City),
        .Country = std::move(s.Country),
        .Detail = std::move(s.Detail),
        .HouseNumber = std::move(s.HouseNumber),
        .Kind = std::move(s.Kind),
        .Label = std::move(s.Label),
        .PostalCode = std::move(s.PostalCode),
        .Street = std::move(s.Street),
        .StreetLine = std::move(s.StreetLine),
    });
  }
  // Needs no dataset, so the typed text is split into parts either way.
  address::ParsedAddress parsed = address::Parse(p.Q);
  out.Parsed = apigen::AddressParts{
      .City = std::move(parsed.City),
      .Country = std::move(parsed.Country),
      .HouseNumber = std::move(parsed.HouseNumber),
      .PostalCode = std::move(parsed.PostalCode),
      .Street = std::move(parsed.Street),
  };
  out.DatasetAvailable = ds && ds->Available();
  out.Attribution = ds ? ds->Attribution() : std::string();
  return cachedSuggestions(std::move(out));
}

}  // namespace daze::globalsearch
