// Address suggestions of the API server: the dataset opened once at start.
#pragma once

#include <memory>
#include <string_view>

#include "address/dataset.h"
#include "apigen/api.h"
#include "http/http.h"

namespace daze::handlers {

// The dataset at the configured path, or none: an empty path or one that
// names nothing gives none quietly; a dataset that cannot be opened logs
// WARN "address suggestions disabled" and gives none.
std::shared_ptr<const address::Dataset> openAddressDataset(std::string_view path);

// The 200 answer of SuggestAddresses with "Cache-Control: private,
// max-age=30" set before the contract's writer runs.
class cachedSuggestions final : public apigen::Response {
 public:
  explicit cachedSuggestions(apigen::AddressSuggestionList body) { inner_.Body = std::move(body); }
  Error Visit(http::ResponseWriter& w) override;
  bool Serves(std::string_view operation) const override { return inner_.Serves(operation); }
  std::string_view TypeName() const override { return "cachedSuggestions"; }

 private:
  apigen::SuggestAddresses200JSONResponse inner_;
};

}  // namespace daze::handlers
