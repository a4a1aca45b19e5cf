// The argument and inverse records as JSON: readers over the JSON kernel's
// field readers that take what they know and ignore the rest, and the
// writers of the inverses.
#include <fmt/format.h>

#include "base/json/fields.h"
#include "domains/voice/protocoltools/protocoltools.h"
#include "services/llm/llm.h"

namespace daze::protocoltools {

namespace {

// Applied once, in read. Nested readers pass their errors up bare, so the prefix does not pile up.
Error misunderstood(const Error& why) { return Wrap(why, "the arguments were not understood"); }

// Reads members of one object through the kernel's readers; the first
// mismatch is kept, in the wording the model is shown.
class Reader {
 public:
  // The object is held by reference and must outlive the reader. The prefix is the path so far
  // with its trailing dot: "after." makes a bad status show up as "after.status".
  Reader(const json::Value& obj, std::string prefix) : obj_(obj), prefix_(std::move(prefix)) {}

  void text(std::string_view key, std::string& out) { field(key, &out, "a string"); }
  void optText(std::string_view key, std::optional<std::string>& out) { field(key, &out, "a string"); }
  void flag(std::string_view key, bool& out) { field(key, &out, "a boolean"); }
  void optInt(std::string_view key, std::optional<int64_t>& out) { field(key, &out, "an integer"); }
  // Bypasses find on purpose of keeping null: an explicit null is copied as a value, and the
  // member is read even after an earlier mismatch. A missing key leaves `out` as it was.
  void any(std::string_view key, json::Value& out) {
    if (const json::Value* v = obj_.Find(key)) out = *v;
  }
  // Each element of an array under `key` read by `each`.
  template <class T, class Each>
  void list(std::string_view key, std::vector<T>& out, Each each) {
    const json::Value* v = find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return fail(key, "an array", *v);
    // The array replaces what `out` held. A missing or null key returns earlier and leaves it
    // untouched.
    out.clear();
    size_t i = 0;
    (void)json::ReadEach(*v, [&](const json::Value& el) -> Error {
      // With an empty prefix and key "responsibles", the first element gets the path
      // "responsibles[0]", and a bad date inside it is reported as "responsibles[0].dueDate".
      std::string path = fmt::format("{}{}[{}]", prefix_, key, i++);
      // The assignment both keeps the error in err_ and returns it to ReadEach, whose own result
      // can therefore be dropped. Elements read before the bad one stay in `out`.
      if (!el.is_object()) return err_ = json::FieldKindError(path, el, "an object");
      Reader r(el, path + ".");
      T t{};
      each(r, t);
      if (r.err_) return err_ = r.err_;
      out.push_back(std::move(t));
      return Error();
    });
  }
  template <class T, class Each>
  void optList(std::string_view key, std::optional<std::vector<T>>& out, Each each) {
    // Tells "not recorded" from "recorded as empty": a missing or null key leaves `out` unset,
    // while [] sets it to an empty vector. On a mismatch `out` is not assigned.
    const json::Value* v = find(key);
    if (v == nullptr) return;
    std::vector<T> got;
    list(key, got, each);
    if (!err_) out = std::move(got);
  }
  template <class Each>
  void object(std::string_view key, Each each) {
    // `each` does not run for a missing or null key, which is how an optional nested record stays
    // unset.
    const json::Value* v = find(key);
    if (v == nullptr) return;
    if (!v->is_object()) return fail(key, "an object", *v);
    Reader r(*v, prefix_ + std::string(key) + ".");
    each(r);
    if (r.err_) err_ = r.err_;
  }
  const Error& err() const { return err_; }

 private:
  // The value of the key; null and missing are nothing.
  const json::Value* find(std::string_view key) const {
    // After the first mismatch no further key is found, so later fields keep their values and the
    // first error is the one reported.
    if (err_) return nullptr;
    const json::Value* v = obj_.Find(key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }
  void fail(std::string_view key, std::string_view want, const json::Value& got) {
    if (!err_) err_ = json::FieldKindError(prefix_ + std::string(key), got, want);
  }
  // Member `key` (a plain or optional field) read by the kernel; a value of
  // another kind is "must be <want>".
  template <class T>
  void field(std::string_view key, T* out, std::string_view want) {
    const json::Value* v = find(key);
    // The kernel's own error serves only as a signal. The message is built anew with the full path
    // and the wanted kind, so {"title": 5} is reported against "title" as needing a string.
    if (v != nullptr && json::ReadField(obj_, key, out)) fail(key, want, *v);
  }

  const json::Value& obj_;
  std::string prefix_;
  Error err_;
};

// Parses `raw` (blank and null: the empty object) and hands the object to
// `fill`.
template <class Fill>
Error read(std::string_view raw, Fill fill) {
  auto v = llm::DecodeToolArguments(raw);
  if (!v.ok()) return misunderstood(v.error());
  Reader r(*v, "");
  // Fields read before a mismatch are already written to the caller's record, so a record must not
  // be used when decode returns an error. The reader refers to the parsed value `v`, which lives
  // until this function returns.
  fill(r);
  return r.err() ? misunderstood(r.err()) : Error{};
}

// Shared by the state before, at the top level of an item inverse, and the state under "after", so
// both must keep the same keys as toJSON of ItemState.
void readState(Reader& r, ItemState& s) {
  r.optText("title", s.title);
  r.optText("sectionRoleId", s.sectionRoleId);
  r.optText("audienceId", s.audienceId);
  r.text("status", s.status);
  r.optText("completedOn", s.completedOn);
  r.optInt("closedSequenceNo", s.closedSequenceNo);
}

void readName(Reader& r, ResponsibleName& n) {
  r.text("name", n.name);
  r.optText("dueDate", n.dueDate);
  r.optText("employeeId", n.employeeId);
  r.optText("companyId", n.companyId);
  r.optText("contactId", n.contactId);
  r.flag("allPartners", n.allPartners);
}

// Absent text is written as an explicit null instead of leaving the key out. The reader treats
// both alike, so the value reads back as absent.
json::Value opt(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

// An empty list is written as null, not []. Reader::list takes null as missing and leaves the
// vector empty, so the round trip holds for plain lists. A list that must tell empty from absent
// cannot use this.
json::Value names(const std::vector<ResponsibleName>& list) {
  if (list.empty()) return json::Value();
  json::Array out;
  for (const auto& n : list) out.push_back(toJSON(n));
  return out;
}

}  // namespace

Error decode(std::string_view raw, CreateItemArgs& out) {
  return read(raw, [&](Reader& r) {
    r.text("title", out.title);
    r.text("status", out.status);
    r.text("note", out.note);
  });
}

// Also fits a stored set_item_status request: {"itemId":"x","status":"done"} has no title key, so
// title stays empty.
Error decode(std::string_view raw, UpdateItemArgs& out) {
  return read(raw, [&](Reader& r) {
    r.text("itemId", out.itemId);
    r.text("title", out.title);
    r.text("status", out.status);
  });
}

Error decode(std::string_view raw, SetStatusArgs& out) {
  return read(raw, [&](Reader& r) {
    r.text("itemId", out.itemId);
    r.text("status", out.status);
  });
}

Error decode(std::string_view raw, AppendNoteArgs& out) {
  return read(raw, [&](Reader& r) {
    r.text("itemId", out.itemId);
    r.text("text", out.text);
  });
}

Error decode(std::string_view raw, SetResponsiblesArgs& out) {
  return read(raw, [&](Reader& r) {
    r.text("itemId", out.itemId);
    // The date is taken as plain text. Only its JSON kind is checked here, not its format.
    r.list("responsibles", out.responsibles, [](Reader& e, ResponsibleArg& a) {
      e.text("name", a.name);
      e.text("dueDate", a.dueDate);
    });
  });
}

Error decode(std::string_view raw, DeferItemArgs& out) {
  return read(raw, [&](Reader& r) { r.text("itemId", out.itemId); });
}

Error decode(std::string_view raw, ListItemsArgs& out) {
  return read(raw, [&](Reader& r) {
    r.text("query", out.query);
    r.text("status", out.status);
  });
}

Error decode(std::string_view raw, CreateItemInverse& out) {
  return read(raw, [&](Reader& r) {
    r.text("itemId", out.itemId);
    r.flag("raisedHere", out.raisedHere);
  });
}

Error decode(std::string_view raw, ItemInverse& out) {
  return read(raw, [&](Reader& r) {
    // The state before lies flat in the record itself, and only the state after is nested. A
    // record without "after" leaves out.after unset.
    readState(r, out.before);
    r.object("after", [&](Reader& a) {
      ItemState s;
      readState(a, s);
      out.after = std::move(s);
    });
  });
}

Error decode(std::string_view raw, NoteInverse& out) {
  return read(raw, [&](Reader& r) {
    r.text("itemId", out.itemId);
    // Read with `any` because a note body may be of any JSON kind, null included. For "after",
    // null and a missing key both end as null, which stands for not recorded.
    r.any("body", out.body);
    r.any("after", out.after);
  });
}

Error decode(std::string_view raw, ResponsibleState& out) {
  return read(raw, [&](Reader& r) {
    // A null written by names() for an empty list comes back here as an empty vector.
    r.list("names", out.names, readName);
    r.optText("entryAudienceId", out.entryAudienceId);
    // Needs optList, since an action that left nobody responsible differs from a record that never
    // noted the outcome.
    r.optList("after", out.after, readName);
  });
}

Error decode(std::string_view raw, DeferInverse& out) {
  return read(raw, [&](Reader& r) {
    r.text("itemId", out.itemId);
    r.list("responsibles", out.responsibles, readName);
    r.optText("entryAudienceId", out.entryAudienceId);
  });
}

json::Value toJSON(const CreateItemInverse& v) {
  return json::Object{{"itemId", v.itemId}, {"raisedHere", v.raisedHere}};
}

json::Value toJSON(const ItemState& v) {
  return json::Object{{"title", opt(v.title)},
                      {"sectionRoleId", opt(v.sectionRoleId)},
                      {"audienceId", opt(v.audienceId)},
                      {"status", v.status},
                      {"completedOn", opt(v.completedOn)},
                      {"closedSequenceNo", v.closedSequenceNo ? json::Value(*v.closedSequenceNo) : json::Value()}};
}

json::Value toJSON(const ItemInverse& v) {
  // Starts from the flat state and adds "after" to the same object, the layout that decode
  // expects.
  json::Value out = toJSON(v.before);
  if (v.after) out.Set("after", toJSON(*v.after));
  return out;
}

json::Value toJSON(const NoteInverse& v) {
  json::Value out = json::Object{{"itemId", v.itemId}, {"body", v.body}};
  // Left out when null, which reads back as the same null.
  if (!v.after.is_null()) out.Set("after", v.after);
  return out;
}

json::Value toJSON(const ResponsibleName& v) {
  return json::Object{{"name", v.name},
                      {"dueDate", opt(v.dueDate)},
                      {"employeeId", opt(v.employeeId)},
                      {"companyId", opt(v.companyId)},
                      {"contactId", opt(v.contactId)},
                      {"allPartners", v.allPartners}};
}

json::Value toJSON(const ResponsibleState& v) {
  json::Value out = json::Object{{"names", names(v.names)}, {"entryAudienceId", opt(v.entryAudienceId)}};
  // Written by hand instead of through names(), which would turn an empty list into null. Here {}
  // is kept as [] and reads back as a set but empty list, while an unset value leaves the key out.
  if (v.after) {
    json::Array after;
    for (const auto& n : *v.after) after.push_back(toJSON(n));
    out.Set("after", std::move(after));
  }
  return out;
}

json::Value toJSON(const DeferInverse& v) {
  return json::Object{
      {"itemId", v.itemId}, {"responsibles", names(v.responsibles)}, {"entryAudienceId", opt(v.entryAudienceId)}};
}

}  // namespace daze::protocoltools
