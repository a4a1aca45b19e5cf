// Which items and entries of a protocol one viewer sees, and the stable key
// of every distinct visible set. Pure: the callers read the items, entries
// and audiences themselves.
//
//   protocolvis::Viewer v = protocolvis::ViewerInAudiences({all_id, site_id});
//   protocolvis::Projection p = protocolvis::Project(items, entries, v, all_id);
//   std::string key = protocolvis::KeyFor(p);  // names the printed variant
//
// Ids are compared as exact text; an empty audience id is seen only by a
// full viewer.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace daze::protocolvis {

// Who looks at a protocol. A full viewer sees everything; the zero viewer
// sees nothing.
class Viewer {
 public:
  bool Full = false;

  // Full, or a non-empty id the viewer belongs to.
  bool Sees(std::string_view audience_id) const;
  // The viewer's audience ids, ascending (Full is not consulted).
  std::vector<std::string> AudienceIDs() const;

 private:
  friend Viewer ViewerInAudiences(const std::vector<std::string>& ids);
  std::unordered_set<std::string> audiences_;
};

// A non-full viewer in every non-empty audience of the list.
Viewer ViewerInAudiences(const std::vector<std::string>& ids);

struct Item {
  std::string ID;
  std::string AudienceID;  // empty: none of its own
};

struct Entry {
  std::string ID;
  std::string ItemID;
  std::string AudienceID;  // empty: the item's
};

// The visible items and entries for one viewer; immutable once built.
class Projection {
 public:
  Projection() = default;

  bool Item(std::string_view id) const { return items_.contains(std::string(id)); }
  bool Entry(std::string_view id) const { return entries_.contains(std::string(id)); }
  // Copies of the ids, ascending.
  std::vector<std::string> ItemIDs() const { return itemIDs_; }
  std::vector<std::string> EntryIDs() const { return entryIDs_; }

 private:
  friend Projection fromSets(std::unordered_set<std::string> items, std::unordered_set<std::string> entries);
  friend std::string KeyFor(const Projection& p);

  std::unordered_set<std::string> items_;
  std::unordered_set<std::string> entries_;
  std::vector<std::string> itemIDs_;
  std::vector<std::string> entryIDs_;
};

// The projection of the items and entries for the viewer. An item or entry
// without an audience takes the default one (the project's "all"
// audience). An entry is visible when the viewer sees its item's audience
// and its own; an item with entries is visible when one of its entries is,
// an item without entries when its audience is seen. The first of repeated
// item ids decides; entries of unlisted items are ignored.
Projection Project(const std::vector<Item>& items, const std::vector<Entry>& entries, const Viewer& viewer,
                   std::string_view default_audience);

// A projection holding exactly these ids (a stored variant's lists).
Projection ProjectionFromIDs(const std::vector<std::string>& item_ids, const std::vector<std::string>& entry_ids);

// The variant key: lower-case hex SHA-256 of "protocolvis/v1\nitems\n",
// every visible item id with a line feed, "entries\n" and every visible
// entry id with a line feed, both in ascending order. Stored keys depend on
// these bytes never changing.
std::string KeyFor(const Projection& p);

}  // namespace daze::protocolvis
