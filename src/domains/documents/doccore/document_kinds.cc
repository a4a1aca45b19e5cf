// The registry of kinds as one table, filled once whole and read without a
// lock after: the list checked at registration, a kind looked up by type,
// and the error for a type without one.
#include "domains/documents/doccore/document_kinds.h"

#include <atomic>
#include <mutex>
#include <set>

namespace daze::doccore {

namespace {

// The table, written by the first registration that passes and never after;
// `filled` publishes it to the readers.
struct kindTable {
  std::mutex write;
  std::vector<const documentKind*> kinds;
  std::atomic<bool> filled{false};
};

kindTable& table() {
  static kindTable t;
  return t;
}

Error checkKinds(const std::vector<const documentKind*>& kinds) {
  std::set<std::string_view> types;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const documentKind* k = kinds[i];
    if (k == nullptr) return Errorf("document kinds: entry {} is no kind", i);
    const kindFacts& f = k->Facts();
    if (f.Type.empty()) return Errorf("document kinds: entry {} has no type", i);
    if (!types.insert(f.Type).second) return Errorf("document kinds: type {} registered twice", Quote(f.Type));
    if (f.Capability.empty()) return Errorf("document kind {} has no capability", Quote(f.Type));
    if (f.MailPurpose.empty()) return Errorf("document kind {} has no mail purpose", Quote(f.Type));
    if (f.SnapshotMember.empty() != f.ExtensionMissing.empty()) {
      return Errorf("document kind {}: a snapshot member and the conflict for a snapshot without it go together",
                    Quote(f.Type));
    }
  }
  return Error();
}

}  // namespace

Result<std::shared_ptr<const snapshotExtension>> documentKind::DecodeExtension(const json::Value&) const {
  return Errorf("document kind {} reads no snapshot extension", Quote(facts_.Type));
}

Error RegisterKinds(const std::vector<const documentKind*>& kinds) {
  DAZE_RETURN_IF_ERROR(checkKinds(kinds));
  kindTable& t = table();
  std::lock_guard<std::mutex> lock(t.write);
  if (t.filled.load(std::memory_order_acquire)) {
    if (t.kinds == kinds) return Error();
    return Error::New("document kinds: registered already with another list");
  }
  t.kinds = kinds;
  t.filled.store(true, std::memory_order_release);
  return Error();
}

const documentKind* findDocumentKind(std::string_view type) {
  for (const documentKind* k : documentKinds()) {
    if (k->Facts().Type == type) return k;
  }
  return nullptr;
}

Error unregisteredKind(std::string_view type) {
  return Errorf("document type {} has no registered kind", Quote(type));
}

const std::vector<const documentKind*>& documentKinds() {
  static const std::vector<const documentKind*> none;
  kindTable& t = table();
  return t.filled.load(std::memory_order_acquire) ? t.kinds : none;
}

}  // namespace daze::doccore
