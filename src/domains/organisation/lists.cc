// The office-maintained lists: trades and roles, activities, project
// statuses and protocol categories, each read as a whole and replaced as a
// whole.
#include "base/core/errors.h"
#include "base/core/text.h"
#include "domains/organisation/organisation.h"
#include "domains/organisation/orgstore/orgstore.h"
#include "frame/helpers.h"
#include "frame/answers.h"

namespace daze::organisation {

namespace {

// One list as the database keeps it.
struct lookupList {
  // The key under which ListEntries reads the list and ReplaceList replaces it. The four lists
  // below need distinct codes: a replace deletes each stored entry of its code that was not
  // submitted, so two lists sharing one code would remove each other's entries.
  std::string_view Code;
  // Used by a replace alone, which ensures the group row under this name before it writes the
  // entries; the readers pass on the code and nothing else.
  std::string_view Name;
};
constexpr lookupList kTrades{"trade", "Trades and roles"};
constexpr lookupList kActivities{"activity", "Activity"};
constexpr lookupList kProjectStatuses{"project_status", "Project Status"};
constexpr lookupList kProtocolCategories{"protocol_category", "Protocol Category"};

// One submitted entry; `Code` empty stores none.
struct lookupEntry {
  std::string ID;
  std::string Name;
  int64_t SortOrder = 0;
  std::string Code;
  bool Open = false;
};

// Makes an empty code and an absent one the same in both directions: a replace stores none for an
// empty code, and a read answers none for a stored empty one. A plain string converts to the
// optional parameter, so "A1" comes back as "A1" and an empty text as nullopt.
std::optional<std::string> codeOrNone(const std::optional<std::string>& code) {
  if (!code || code->empty()) return std::nullopt;
  return code;
}

template <class Item>
std::vector<lookupEntry> entriesOf(const std::vector<Item>& items) {
  std::vector<lookupEntry> out;
  out.reserve(items.size());
  for (const Item& it : items) {
    lookupEntry e{.ID = it.Id, .Name = it.Name, .SortOrder = it.SortOrder};
    // Chosen at compile time from the item type. An item with an Open member gives its flag and
    // leaves Code empty; one without it gives its code and leaves Open false. An item type with
    // both members would take the first branch, and its code would not reach the store.
    if constexpr (requires { it.Open; }) {
      e.Open = it.Open;
    } else {
      e.Code = it.Code.value_or("");
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Replaces the list in one transaction (orgstore::ReplaceList); any
// refusal rolls the whole replace back.
problem::Refusal replaceList(frame::Frame& s, const Context& ctx, const lookupList& list,
                             const std::vector<lookupEntry>& entries) {
  // The entries are copied into the store's own types before the transaction opens, so the
  // transaction holds database work and the mapping of its errors only.
  orgstore::ListReplacement replacement{.Code = std::string(list.Code), .Name = std::string(list.Name)};
  replacement.Entries.reserve(entries.size());
  for (const lookupEntry& e : entries) {
    replacement.Entries.push_back(
        {.ID = e.ID, .Name = e.Name, .SortOrder = e.SortOrder, .Code = codeOrNone(e.Code), .Open = e.Open});
  }
  // The bool carries no information, since success is the value true; what counts after the call
  // is whether a problem came back.
  problem::OrProblem<bool> done =
      frame::withTxValue<bool>(s, ctx, [&](const orgstore::sql::Queries& q) -> problem::OrProblem<bool> {
        Error err = orgstore::ReplaceList(ctx, q.db(), replacement);
        if (!err) return problem::OrProblem<bool>(true);
        // The entry that the store attached to its error. It is null for errors returned without
        // one, such as a failure to ensure the group row, so both branches that quote its id test
        // it first.
        const orgstore::ListEntry* entry = As<orgstore::ListEntry>(err);
        if (entry && Is(err, orgstore::ErrEntryElsewhere)) {
          return frame::refused<bool>(
              problem::Validation("id " + Quote(entry->ID) + " already belongs to another lookup list"));
        }
        if (entry && Is(err, orgstore::ErrEntryInUse)) {
          return frame::refused<bool>(
              problem::Conflict("cannot remove " + Quote(entry->ID) + ": it is still used by existing records"));
        }
        // The rejected entry's error wraps the database's own cause, so it goes to FromError
        // whole. Errors that match none of the three kinds are answered as internal.
        if (Is(err, orgstore::ErrEntryRejected)) return frame::refused<bool>(problem::FromError(err));
        return frame::refused<bool>(problem::Internal(err));
      });
  // An empty Refusal means the list was replaced; the callers test the result as a condition.
  if (!done.ok()) return std::move(done).problem();
  return {};
}

// The entries of a list with their codes, in list order.
template <class Item>
problem::OrProblem<std::vector<Item>> listWithCodes(frame::Frame& s, const Context& ctx, const lookupList& list) {
  auto rows = orgstore::ListEntries(ctx, *s.DB, std::string(list.Code));
  if (!rows.ok()) return problem::Internal(rows.error());
  std::vector<Item> out;
  out.reserve(rows->size());
  for (const orgstore::sql::ListLookupValuesRow& r : *rows) {
    // Item needs the members Code, Id, Name and SortOrder declared in this order, as designated
    // initialisers demand. Project statuses are answered with Open and without a code, so
    // ListProjectStatuses has a loop of its own.
    out.push_back(Item{.Code = codeOrNone(r.Code), .Id = r.ID, .Name = r.Name, .SortOrder = r.SortOrder});
  }
  return out;
}

// Neither type can be deduced from the arguments, so each caller names both: the response to send
// and the item that its entries become.
template <class Response, class Item>
apigen::Reply listReply(frame::Frame& s, const Context& ctx, const lookupList& list) {
  auto items = listWithCodes<Item>(s, ctx, list);
  if (!items.ok()) return frame::answer(items.problem());
  // The optional is engaged even when the list has no entries, so an empty list is passed on as a
  // present, empty vector.
  return frame::reply<Response>(std::optional<std::vector<Item>>(items.value()));
}

}  // namespace

apigen::Reply API::ListTrades(const Context& ctx, apigen::ListTradesRequestObject&) {
  return listReply<apigen::ListTrades200JSONResponse, apigen::LookupItem>(srv_, ctx, kTrades);
}

apigen::Reply API::ListActivities(const Context& ctx, apigen::ListActivitiesRequestObject&) {
  return listReply<apigen::ListActivities200JSONResponse, apigen::LookupItem>(srv_, ctx, kActivities);
}

apigen::Reply API::ListProtocolCategories(const Context& ctx, apigen::ListProtocolCategoriesRequestObject&) {
  return listReply<apigen::ListProtocolCategories200JSONResponse, apigen::ProtocolCategory>(srv_, ctx,
                                                                                             kProtocolCategories);
}

apigen::Reply API::ListProjectStatuses(const Context& ctx, apigen::ListProjectStatusesRequestObject&) {
  auto rows = orgstore::ProjectStatuses(ctx, *srv_.DB);
  if (!rows.ok()) return frame::answer(problem::Internal(rows.error()));
  std::vector<apigen::ProjectStatus> out;
  out.reserve(rows->size());
  for (const orgstore::sql::ListProjectStatusesRow& r : *rows) {
    out.push_back({.Id = r.ID, .Name = r.Name, .Open = r.IsOpen, .SortOrder = r.SortOrder});
  }
  return frame::reply<apigen::ListProjectStatuses200JSONResponse>(std::optional(std::move(out)));
}

// The body is the whole list, so an entry left out is a request to delete it. An empty body keeps
// nothing and asks for the removal of each stored trade, which fails as a whole if one of them is
// still used. The three other replace operations work the same way on their own lists.
apigen::Reply API::ReplaceTrades(const Context& ctx, apigen::ReplaceTradesRequestObject& request) {
  if (problem::Refusal p = replaceList(srv_, ctx, kTrades, entriesOf(request.Body)))
    return frame::answer(std::move(*p));
  return apigen::ReplaceTrades204Response{};
}

apigen::Reply API::ReplaceActivities(const Context& ctx, apigen::ReplaceActivitiesRequestObject& request) {
  if (problem::Refusal p = replaceList(srv_, ctx, kActivities, entriesOf(request.Body)))
    return frame::answer(std::move(*p));
  return apigen::ReplaceActivities204Response{};
}

apigen::Reply API::ReplaceProjectStatuses(const Context& ctx, apigen::ReplaceProjectStatusesRequestObject& request) {
  if (problem::Refusal p = replaceList(srv_, ctx, kProjectStatuses, entriesOf(request.Body)))
    return frame::answer(std::move(*p));
  return apigen::ReplaceProjectStatuses204Response{};
}

apigen::Reply API::ReplaceProtocolCategories(const Context& ctx,
                                                apigen::ReplaceProtocolCategoriesRequestObject& request) {
  if (problem::Refusal p = replaceList(srv_, ctx, kProtocolCategories, entriesOf(request.Body)))
    return frame::answer(std::move(*p));
  return apigen::ReplaceProtocolCategories204Response{};
}

}  // namespace daze::organisation
