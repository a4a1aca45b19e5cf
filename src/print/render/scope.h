// Paths and the scopes they are resolved against.
//
// A path is one or more field names separated by "."; its first segment may
// instead name a loop variable, and "name.#index" is the 1-based number of
// that variable's current item.
//
//   scope s{.data = &record};
//   scope inner = s.with("item", line, 3, 10);
//   Result<Value> amount = inner.need("item.amount");
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "print/render/value.h"

namespace daze::render {

using Path = std::string;

// One loop variable.
struct binding {
  std::string name;  // may be empty (never found by a path)
  Value value;       // the current item
  int index = 0;     // 1-based number of the current item
  int count = 0;     // items of the loop
};

// What a path resolves against: the document's record and the loop
// variables in force, outermost first. Immutable: with() makes a new scope.
struct scope {
  // The result of a lookup: found is false when the path leads to nothing.
  struct Found {
    Value value;
    bool found = false;
  };

  const Record* data = nullptr;  // outlives the scope; nullptr: no fields
  std::vector<binding> vars;

  // A new scope with the same data and the variable added innermost.
  scope with(std::string name, Value value, int index, int count) const;
  // Fails only for a malformed path or one that runs through a value that is
  // not a record ("path %q: %s is not a record").
  Result<Found> lookup(std::string_view path) const;
  // lookup, and a path leading to nothing (a loop variable over an absent
  // list element included) fails "path %q is missing".
  Result<Value> need(std::string_view path) const;
};

// The segments of a path; fails "empty path" or "path %q has an empty segment".
Result<std::vector<std::string_view>> splitPath(std::string_view path);

}  // namespace daze::render
