// Paths split into their segments and looked up in a scope: loop variables
// before the record, "#index" of a loop item, and missing against not a record.
#include "print/render/scope.h"

#include "base/core/text.h"

namespace daze::render {

Result<std::vector<std::string_view>> splitPath(std::string_view path) {
  if (path.empty()) return Error::New("empty path");
  std::vector<std::string_view> segs;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string_view seg = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (seg.empty()) return Errorf("path {} has an empty segment", Quote(path));
    segs.push_back(seg);
    if (dot == std::string_view::npos) return segs;
    start = dot + 1;
  }
}

scope scope::with(std::string name, Value value, int index, int count) const {
  scope s;
  s.data = data;
  s.vars.reserve(vars.size() + 1);
  s.vars.insert(s.vars.end(), vars.begin(), vars.end());
  s.vars.push_back(binding{std::move(name), std::move(value), index, count});
  return s;
}

Result<scope::Found> scope::lookup(std::string_view path) const {
  Result<std::vector<std::string_view>> segs = splitPath(path);
  if (!segs.ok()) return segs.error();
  const std::vector<std::string_view>& s = *segs;

  const binding* var = nullptr;
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
    if (it->name == s[0]) {
      var = &*it;
      break;
    }
  }
  if (var && s.size() == 2 && s[1] == "#index") return Found{Number{.Units = var->index}, true};

  Value cur;
  const Record* rec = data;
  size_t next = 0;
  if (var) {
    cur = var->value;
    rec = cur.As<Record>();
    next = 1;
  }
  static const Record kEmpty;
  if (!var && !rec) rec = &kEmpty;
  for (size_t i = next; i < s.size(); ++i) {
    if (!rec) {
      // The segments that led here: from the first up to the one before s[i].
      std::string_view led = path.substr(0, static_cast<size_t>(s[i].data() - path.data()) - 1);
      return Errorf("path {}: {} is not a record", Quote(path), led);
    }
    auto f = rec->Fields.find(s[i]);
    if (f == rec->Fields.end() || f->second.absent()) return Found{};
    cur = f->second;
    rec = cur.As<Record>();
  }
  return Found{std::move(cur), true};
}

Result<Value> scope::need(std::string_view path) const {
  Result<Found> f = lookup(path);
  if (!f.ok()) return f.error();
  // A loop variable over an absent list element is found but holds nothing:
  // it leads to nothing as well.
  if (!f->found || f->value.absent()) return Errorf("path {} is missing", Quote(path));
  return std::move(f->value);
}

}  // namespace daze::render
