// The address index builder: a table of streets and places to the bytes of
// an index file (src/engines/address/addressindex/index.h). See docs/address-index.md.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"

namespace daze::addrindex {

using MetaValues = std::vector<std::pair<std::string, std::string>>;

// Reads the TSV (country code, postal code, place, population, floor flag,
// street or empty for the place itself, count; "#" starts a comment line)
// and returns the index file. The meta values must hold "attribution".
Result<std::string> Build(std::string_view tsv, const MetaValues& meta);

// The TAB-separated fields of one row.
std::vector<std::string_view> Fields(std::string_view row);

}  // namespace daze::addrindex

namespace daze::addrindex {

// A deterministic table of about `entries` made-up streets and places built
// from syllables (benchmarks and trials): 50 streets a place, postal codes
// of AT, DE and CH.
std::string Synthetic(size_t entries);

}  // namespace daze::addrindex
