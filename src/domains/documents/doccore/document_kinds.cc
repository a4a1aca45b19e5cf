// The registry of kinds as a list: a kind registered (replacing one of its type),
// looked up by type, and the error for a type without one.
#include "domains/documents/doccore/document_kinds.h"

#include <utility>

namespace daze::doccore {

namespace {

std::vector<registeredKind>& registry() {
  static std::vector<registeredKind> kinds;
  return kinds;
}

}  // namespace

bool registerDocumentKind(registeredKind kind) {
  for (registeredKind& k : registry()) {
    if (k.Type == kind.Type) {
      k = std::move(kind);
      return true;
    }
  }
  registry().push_back(std::move(kind));
  return true;
}

const registeredKind* findDocumentKind(std::string_view type) {
  for (const registeredKind& k : registry()) {
    if (k.Type == type) return &k;
  }
  return nullptr;
}

Error unregisteredKind(std::string_view type) {
  return Errorf("document type {} has no registered kind", Quote(type));
}

const std::vector<registeredKind>& documentKinds() { return registry(); }

}  // namespace daze::doccore
