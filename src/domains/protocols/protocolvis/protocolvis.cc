// What a viewer sees of a protocol: audience membership, the projection of the
// visible items and entries, and the SHA-256 key of a visible set.
#include "domains/protocols/protocolvis/protocolvis.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace daze::protocolvis {

// A Full viewer passes before the id is looked at, even for an empty audience; for others an empty
// id means no audience and is refused.
bool Viewer::Sees(std::string_view audience_id) const {
  if (Full) return true;
  if (audience_id.empty()) return false;
  return audiences_.contains(std::string(audience_id));
}

// Sorted because the set's iteration order is unspecified; equal sets thus give equal lists.
std::vector<std::string> Viewer::AudienceIDs() const {
  std::vector<std::string> out(audiences_.begin(), audiences_.end());
  std::sort(out.begin(), out.end());
  return out;
}

Viewer ViewerInAudiences(const std::vector<std::string>& ids) {
  Viewer v;
  for (const std::string& id : ids) {
    if (!id.empty()) v.audiences_.insert(id);
  }
  return v;
}

// The sorted vectors are copied out before the sets are moved from; reversing these steps would
// leave them empty. KeyFor relies on the sorting.
Projection fromSets(std::unordered_set<std::string> items, std::unordered_set<std::string> entries) {
  Projection p;
  p.itemIDs_.assign(items.begin(), items.end());
  p.entryIDs_.assign(entries.begin(), entries.end());
  std::sort(p.itemIDs_.begin(), p.itemIDs_.end());
  std::sort(p.entryIDs_.begin(), p.entryIDs_.end());
  p.items_ = std::move(items);
  p.entries_ = std::move(entries);
  return p;
}

Projection Project(const std::vector<Item>& items, const std::vector<Entry>& entries, const Viewer& viewer,
                   std::string_view default_audience) {
  struct itemState {
    std::string_view audience;  // effective
    bool hasEntries = false;
    bool hasVisibleEntry = false;
  };
  // Keys and audiences are views into the caller's items and default_audience, so both must stay
  // alive and unchanged until the projection is built.
  std::unordered_map<std::string_view, itemState> state;
  state.reserve(items.size());
  std::vector<std::string_view> order;
  order.reserve(items.size());
  for (const Item& it : items) {
    // The first item with an id wins; a later duplicate's audience is ignored.
    if (state.contains(it.ID)) continue;
    state.emplace(it.ID, itemState{.audience = it.AudienceID.empty() ? default_audience : it.AudienceID});
    order.push_back(it.ID);
  }

  std::unordered_set<std::string> visibleEntries;
  visibleEntries.reserve(entries.size());
  for (const Entry& e : entries) {
    auto found = state.find(e.ItemID);
    if (found == state.end()) continue;
    itemState& item = found->second;
    // Set before the visibility check, so an item whose entries are all hidden is told apart from
    // one without entries.
    item.hasEntries = true;
    const std::string_view audience = e.AudienceID.empty() ? item.audience : std::string_view(e.AudienceID);
    // Both audiences must be seen: a viewer only in B misses an entry for B under an item for A.
    if (!viewer.Full && !(viewer.Sees(item.audience) && viewer.Sees(audience))) continue;
    visibleEntries.insert(e.ID);
    item.hasVisibleEntry = true;
  }

  std::unordered_set<std::string> visibleItems;
  visibleItems.reserve(order.size());
  for (std::string_view id : order) {
    const itemState& item = state.at(id);
    // Entries decide when there are any: an item for A whose sole entry is for B stays hidden from
    // a viewer only in A, but would show without that entry.
    const bool visible = item.hasEntries ? item.hasVisibleEntry : viewer.Sees(item.audience);
    if (visible) visibleItems.emplace(id);
  }
  return fromSets(std::move(visibleItems), std::move(visibleEntries));
}

Projection ProjectionFromIDs(const std::vector<std::string>& item_ids, const std::vector<std::string>& entry_ids) {
  return fromSets(std::unordered_set<std::string>(item_ids.begin(), item_ids.end()),
                  std::unordered_set<std::string>(entry_ids.begin(), entry_ids.end()));
}

std::string KeyFor(const Projection& p) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // SHA-256 over memory cannot fail short of allocation failure; the
  // digest below is then all zero rather than a crash.
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int len = 32;
  if (md && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1) {
    auto put = [&](std::string_view s) { EVP_DigestUpdate(md.get(), s.data(), s.size()); };
    // Each byte put here shapes the key, so changing a label or separator changes the keys of
    // unchanged sets. The section labels keep an id listed as an item distinct from the same id
    // listed as an entry.
    put("protocolvis/v1\n");
    put("items\n");
    for (const std::string& id : p.itemIDs_) {
      put(id);
      put("\n");
    }
    put("entries\n");
    for (const std::string& id : p.entryIDs_) {
      put(id);
      put("\n");
    }
    EVP_DigestFinal_ex(md.get(), digest, &len);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < 32; ++i) {
    // High half first: byte 0xa7 becomes "a7", and 32 bytes give 64 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace daze::protocolvis
