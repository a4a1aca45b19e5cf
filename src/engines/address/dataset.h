// The address dataset: the prebaked index of streets and places, opened once,
// and the suggestions that complete what a user typed into one address field.
//
//   auto ds = address::Dataset::Open(cfg.storage.address_db);  // nullptr: none
//   auto items = (*ds)->Suggest(ctx, {.Text = "Hauptstr 12, 1010 Wien"});
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"

namespace daze::addressindex {
class Index;
}  // namespace daze::addressindex

namespace daze::address {

struct Query {
  std::string Text;     // what was typed
  std::string Country;  // optional ISO 3166-1 alpha-2 filter
  int Limit = 0;        // 0 or less: 8; at most 20
};

struct Suggestion {
  std::string Kind;        // "street" or "place"
  std::string Label;       // primary display line
  std::string Detail;      // secondary display line
  std::string StreetLine;  // street and house number
  std::string Street;
  std::string HouseNumber;
  std::string PostalCode;
  std::string City;
  std::string Country;  // code

  bool operator==(const Suggestion&) const = default;
};

class Dataset {
 public:
  // Opens the dataset at the path: a file, or a directory holding
  // "address.idx". An empty path or one that names nothing gives no dataset
  // (nullptr) and no error.
  static Result<std::unique_ptr<Dataset>> Open(std::string_view path);

  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;
  ~Dataset();

  bool Available() const { return ix_ != nullptr; }
  // The file opened, the attribution, the build time; "" when not open.
  std::string Path() const;
  std::string Attribution() const;
  std::string BuiltAt() const;
  // Source name to version; empty when not open.
  std::map<std::string, std::string> Sources() const;
  // Releases the index; the dataset then behaves as not open.
  Error Close();
  Error Ping(const Context&) const { return {}; }

  // The ranked suggestions for the query; empty when nothing matches, the
  // dataset is not open or the context has ended. Safe from many threads.
  std::vector<Suggestion> Suggest(const Context& ctx, const Query& q) const;

 private:
  Dataset() = default;
  std::unique_ptr<addressindex::Index> ix_;
  std::string path_, attribution_, builtAt_;
  std::map<std::string, std::string> sources_;
};

}  // namespace daze::address
