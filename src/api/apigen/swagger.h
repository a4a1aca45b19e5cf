// The API contract carried inside the executable.
//
//   Result<json::Value> doc = apigen::GetSwagger();   // a copy of its own
//   doc->Erase("servers");                            // the caller may change it
//
// The document is written by tools/apigen from the fragments in
// src/api/apigen/contract/ in canonical form (members sorted by the UTF-8 bytes of
// their keys, compact, numbers as written).
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/json/json.h"

namespace daze::apigen {

// The document's canonical JSON text (generated).
std::string_view ContractText();

// Parses the embedded document anew and returns it; every call yields a
// document of its own.
Result<json::Value> GetSwagger();

// Parses an OpenAPI document and resolves every reference in it (extensions
// and the literal values of `enum` and `default` aside): one into the document
// itself ("#/components/...") must name a member; one to another document
// fails with "path not found: " and its cleaned location, since this system
// carries no further documents.
Result<json::Value> LoadDocument(std::string_view text);

// A slash-separated path cleaned: doubled slashes, "." segments and a final
// slash removed, ".." segments resolved ("" becomes ".").
std::string CleanPath(std::string_view path);

}  // namespace daze::apigen
