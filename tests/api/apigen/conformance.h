// Compares an API contract document with the fixture tables, row by row.
//
// The fixture (testdata/*.tsv) holds, for every operation, the facts the
// neighbouring tables state: route and security, parameters, body, answers,
// gate and connector annotation; and the members of response schemas that
// are optional although required. A cell "?" is not fixed by those tables
// and is not compared.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "api/apigen/runtime.h"
#include "base/json/json.h"
#include "support.h"

namespace daze::apigen::test {

struct Fixture {
  Table operations;   // operation method path security
  Table parameters;   // operation order place name field type required default
  Table bodies;       // operation media schema required
  Table answers;      // operation status media headers schema type kind
  Table optional;     // schema members
  Table gates;        // operation claim capability resource narrows public
  Table connector;    // operation tool action record sideEffect requiredScope responseMedia concurrency keyParameters fixedParameters searchResult
};
Fixture ReadFixture(const std::string& dir);

struct Conformance {
  std::vector<std::string> failures;  // "<operation>: <column>: want ..., got ..."
  std::vector<std::string> pending;   // operations (or schemas) not in the document yet
  std::vector<std::string> pending_connector;  // operations whose annotations are not checked yet
};
Conformance Compare(const json::Value& doc, const Fixture& fx);

// Compares the generated rows of a contract (Routes()) with the fixture: route
// order, parameter specs with their record fields and types, request object
// fields, body kind, response types and gates. Operations without a row are
// pending.
Conformance CompareRows(std::span<const Operation* const> routes, const Fixture& fx);

}  // namespace daze::apigen::test
