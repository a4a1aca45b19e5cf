// What the statement generator knows about each statement and model, for the
// check that prepares every statement against a migrated database.
#pragma once

#include <string_view>
#include <vector>

namespace daze::dbx {

struct CatalogField {
  std::string_view name;
  std::string_view type;  // annotation type after aliases ("text", "bigint", ...)
  std::string_view cls;   // C++ codec class ("text", "int64", "any", ...)
  bool nullable;
};

struct CatalogStatement {
  std::string_view name;
  std::string_view kind;   // "one", "many", "exec", "execrows"
  std::string_view where;  // file:line
  std::string_view sql;    // as sent
  std::vector<CatalogField> params;
  std::vector<CatalogField> columns;
};

struct CatalogModel {
  std::string_view name;
  std::string_view table;
  std::string_view where;
  std::vector<CatalogField> columns;
};

}  // namespace daze::dbx
