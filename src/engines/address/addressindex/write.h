// Writing an address index file (the build tool's side of index.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engines/address/addressindex/index.h"

namespace daze::addressindex {

// Everything a file holds, already numbered.
struct FileContent {
  std::vector<std::string> streets, cities;
  std::vector<std::string> zips;  // ascending byte order
  std::vector<Place> places;
  std::vector<Entry> entries;
  // Terms in ascending byte order without repeats, and per term its street
  // list and place list (entry numbers, ascending).
  std::vector<std::string> terms;
  std::vector<std::vector<uint32_t>> termStreets, termPlaces;
  std::vector<std::vector<uint32_t>> zipEntries;  // per postal code, ascending
  std::vector<std::pair<std::string, std::string>> meta;
  std::vector<std::string> countries;
};

// The bytes of the file.
std::string Encode(const FileContent& c);

}  // namespace daze::addressindex
