// The carried contract as a value: its text parsed, every $ref checked to point
// inside the document (outside ones fail), and the path cleaning beside it.
#include "api/apigen/swagger.h"

#include <vector>

namespace daze::apigen {
namespace {

// Follows a JSON pointer ("/components/schemas/Audit") from `root`.
const json::Value* Follow(const json::Value& root, std::string_view pointer) {
  const json::Value* v = &root;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const size_t end = pointer.find('/');
    std::string_view raw = pointer.substr(0, end);
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    std::string token;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token.push_back(raw[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        token.push_back(raw[i]);
      }
    }
    if (v->is_object()) {
      v = v->Find(token);
    } else if (v->is_array()) {
      size_t idx = 0;
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      for (char c : token) {
        if (c < '0' || c > '9' || idx > v->size()) return nullptr;
        idx = idx * 10 + static_cast<size_t>(c - '0');
      }
      if (idx >= v->size()) return nullptr;
      v = &v->At(idx);
    } else {
      return nullptr;
    }
    if (v == nullptr) return nullptr;
  }
  return v;
}

// `names` is set for a map of names (properties, paths, components), whose
// keys are never keywords.
Error ResolveAll(const json::Value& root, const json::Value& v, bool names = false) {
  if (const json::Array* a = v.as_array()) {
    for (const json::Value& e : *a) DAZE_RETURN_IF_ERROR(ResolveAll(root, e));
    return {};
  }
  const json::Object* o = v.as_object();
  if (o == nullptr) return {};
  for (const json::Member& m : *o) {
    if (!names && m.key == "$ref" && m.value.is_string()) {
      const std::string& ref = *m.value.as_string();
      const size_t hash = ref.find('#');
      const std::string_view location = std::string_view(ref).substr(0, hash);
      if (!location.empty()) {
        // No further documents are carried: every outside reference fails.
        return Errorf("path not found: {}", CleanPath(location));
      }
      const std::string_view pointer =
          hash == std::string::npos ? std::string_view() : std::string_view(ref).substr(hash + 1);
      if (Follow(root, pointer) == nullptr) return Errorf("bad reference {}: no such member", ref);
      continue;
    }
    // Extensions and literal values are data, not part of the document's
    // structure: a "$ref" member inside them is no reference.
    if (!names && (m.key.rfind("x-", 0) == 0 || m.key == "enum" || m.key == "default")) continue;
    DAZE_RETURN_IF_ERROR(ResolveAll(root, m.value, !names && m.key == "properties"));
  }
  return {};
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." segments kept in an unrooted path
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

Result<json::Value> LoadDocument(std::string_view text) {
  Result<json::Value> doc = json::Parse(text);
  if (!doc) return doc.error();
  DAZE_RETURN_IF_ERROR(ResolveAll(*doc, *doc));
  return doc;
}

Result<json::Value> GetSwagger() { return LoadDocument(ContractText()); }

}  // namespace daze::apigen
