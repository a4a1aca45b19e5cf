// Global search: the app's search boxes. The search over the firm's records
// (which kinds the caller may find: the enabled modules choose the types and
// document kinds, the finance claim or the management of a project the
// invoices; the index service's hits in their API form) and the address
// suggestions while an address is typed (the prebaked address dataset the
// frame opened at start, and the parse of the typed text).
//
// This folder holds the operation adapters of the contract's parts
// "search" and "address"; ranking, matching and display texts are the
// index service's (search), parsing and suggesting the address packages'
// (address).
//
//   srv.AttachAdapter<globalsearch::API>();  // as globalsearch::Attach does
#pragma once

#include <string_view>

#include "api/apigen/parts/address.h"
#include "api/apigen/parts/search.h"
#include "frame/frame.h"
#include "net/http/http.h"

namespace daze::globalsearch {

// The search operations over the frame's pool, configuration and address
// dataset.
class API final : public apigen::SearchServer, public apigen::AddressServer {
 public:
  explicit API(frame::Frame& srv) : srv_(srv) {}
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  DAZE_APIGEN_SEARCH_OPERATIONS   // search.cc
  DAZE_APIGEN_ADDRESS_OPERATIONS  // addresses.cc

 private:
  frame::Frame& srv_;
};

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

// Serves the parts "search" and "address" on the server with an API that
// the server keeps.
void Attach(frame::Frame& srv);

}  // namespace daze::globalsearch
