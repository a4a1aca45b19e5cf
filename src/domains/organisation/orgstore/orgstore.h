// The office-maintained lists (trades and roles, activities, project
// statuses, protocol categories) in the tables lookup_group (the lists) and
// lookup_value (their entries). The organisation operations read them with
// ListEntries and replace them with ReplaceList; the packages that read them
// for their own checks and forms go through the other entry points.
//
//   Result<int64_t> n = orgstore::CountActiveTrade(ctx, *srv.DB, role_id);
//
// Errors of the database come back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/dbx/dbx.h"
#include "domains/organisation/orgstore/sql/queries.h"

namespace daze::orgstore {

// The project statuses in list order.
Result<std::vector<sql::ListProjectStatusesRow>> ProjectStatuses(const Context& ctx, dbx::DBTX& db);

// 1 when `id` is an active entry of the trades and roles, else 0.
Result<int64_t> CountActiveTrade(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The list with this code (ErrNoRows when there is none) and its entries in
// list order.
Result<sql::GetLookupGroupRow> LookupGroup(const Context& ctx, dbx::DBTX& db, const std::string& code);
Result<std::vector<sql::ListLookupCategoriesRow>> LookupEntries(const Context& ctx, dbx::DBTX& db,
                                                                const std::string& group_code);

// 1 when `id` is an entry of any list, else 0.
Result<int64_t> CountLookupValue(const Context& ctx, dbx::DBTX& db, const std::string& id);

// The activities in list order.
Result<std::vector<sql::ListActivitiesRow>> Activities(const Context& ctx, dbx::DBTX& db);

// The protocol categories in list order.
Result<std::vector<sql::ListProtocolCategoriesRow>> ProtocolCategories(const Context& ctx, dbx::DBTX& db);

// The entries of the list with this code, their codes included, in list
// order.
Result<std::vector<sql::ListLookupValuesRow>> ListEntries(const Context& ctx, dbx::DBTX& db,
                                                          const std::string& group_code);

// Why ReplaceList refused the replacement. Each carries the ListEntry of
// the entry concerned (As<ListEntry>), and its text is the cause's text.
// ErrEntryElsewhere: the id already belongs to another list.
// ErrEntryRejected: the database refused to write the entry (the cause
// wrapped unchanged).
// ErrEntryInUse: a stored entry left out of the submission is still
// referenced by other records.
extern const Error ErrEntryElsewhere;
extern const Error ErrEntryRejected;
extern const Error ErrEntryInUse;

// One entry of a list as submitted; Code absent stores none.
struct ListEntry {
  std::string ID;
  std::string Name;
  int64_t SortOrder = 0;
  std::optional<std::string> Code;
  bool Open = false;
};

// A whole list: the group (created when missing) and its entries.
struct ListReplacement {
  std::string Code;
  std::string Name;
  std::vector<ListEntry> Entries;
};

// Replaces the list inside the caller's transaction `tx`: every entry
// written, then every stored entry the submission leaves out deleted, each
// deletion in a savepoint of its own. On an error the caller rolls `tx`
// back; other errors of the database come back unchanged.
Error ReplaceList(const Context& ctx, dbx::DBTX& tx, const ListReplacement& list);

}  // namespace daze::orgstore
