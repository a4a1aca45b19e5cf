// A table test's grid over the parameters of a list's statements, held to
// the package's catalogue. Each dimension names the statement parameters it
// fills, as the catalogue names them (sql::CatalogStatements()), and holds
// the values the test gives them; Walk runs the test's body once for every
// combination. Covers holds the grid to a named statement: its parameters
// must be exactly the ones the dimensions fill (less those the statement
// does not take, named by the caller), so a parameter added to a statement
// fails the test until the grid gives it values.
//
//   dbtest::ParamGrid<Case> grid;
//   grid.Dim<int>("Limit,Offset", {...}, [](Case& c, const Window& w) { ... })
//       .Dim<std::optional<std::string>>("Q", {std::nullopt, "%a%"}, [](Case& c, const auto& v) { c.q = v; });
//   EXPECT_EQ(grid.Covers(sql::CatalogStatements(), "ListThings"), "");
//   grid.Walk(Case{}, [&](const Case& c) { ... });
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data/dbx/catalog.h"

namespace daze::dbtest {

template <class Case>
class ParamGrid {
 public:
  // A dimension that fills the parameters `names` (comma-separated) with
  // each of `values` in turn.
  template <class V>
  ParamGrid& Dim(std::string_view names, std::vector<V> values, std::function<void(Case&, const V&)> set) {
    std::vector<std::function<void(Case&)>> setters;
    setters.reserve(values.size());
    auto shared = std::make_shared<std::vector<V>>(std::move(values));
    for (size_t i = 0; i < shared->size(); ++i) {
      setters.push_back([shared, i, set](Case& c) { set(c, (*shared)[i]); });
    }
    std::stringstream in{std::string(names)};
    std::vector<std::string> split;
    for (std::string part; std::getline(in, part, ',');) split.push_back(part);
    dims_.push_back(dim{std::move(split), std::move(setters)});
    return *this;
  }

  // Runs f once for each combination of the dimensions' values, each set
  // on a copy of `base`; the number of combinations.
  size_t Walk(const Case& base, const std::function<void(const Case&)>& f) const {
    size_t n = 0;
    walk(0, base, f, n);
    return n;
  }

  // The parameters the dimensions fill, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const dim& d : dims_) out.insert(out.end(), d.names.begin(), d.names.end());
    std::sort(out.begin(), out.end());
    return out;
  }

  // "" when the parameters of the catalogue's statement `statement` are
  // exactly those the dimensions fill, less `not_taken`; else what differs.
  std::string Covers(const std::vector<dbx::CatalogStatement>& catalog, std::string_view statement,
                     const std::vector<std::string>& not_taken = {}) const {
    auto st = std::find_if(catalog.begin(), catalog.end(),
                           [&](const dbx::CatalogStatement& s) { return s.name == statement; });
    if (st == catalog.end()) return "no statement " + std::string(statement) + " in the catalogue";
    std::set<std::string> want;
    for (const dbx::CatalogField& f : st->params) want.emplace(f.name);
    std::set<std::string> given;
    for (const std::string& name : Names()) {
      if (std::find(not_taken.begin(), not_taken.end(), name) == not_taken.end()) given.insert(name);
    }
    std::string out;
    for (const std::string& name : want) {
      if (!given.contains(name)) out += " " + name + " is a parameter of " + std::string(statement) + " the grid gives no values;";
    }
    for (const std::string& name : given) {
      if (!want.contains(name)) out += " " + name + " is in the grid but no parameter of " + std::string(statement) + ";";
    }
    return out;
  }

 private:
  struct dim {
    std::vector<std::string> names;
    std::vector<std::function<void(Case&)>> setters;
  };

  void walk(size_t at, const Case& c, const std::function<void(const Case&)>& f, size_t& n) const {
    if (at == dims_.size()) {
      f(c);
      ++n;
      return;
    }
    for (const auto& set : dims_[at].setters) {
      Case next = c;
      set(next);
      walk(at + 1, next, f, n);
    }
  }

  std::vector<dim> dims_;
};

}  // namespace daze::dbtest
