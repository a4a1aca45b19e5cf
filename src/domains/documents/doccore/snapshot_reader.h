// Reading a stored issued snapshot into its typed members: the JSON
// kernel's field readers (base/json/fields.h) plus the snapshot's own rules.
// Objects and list elements that are null or missing read as empty objects,
// instants are RFC 3339 texts, and the first failure is kept while the rest
// of the reads are skipped. The envelope (snapshot.cc) and the kinds' parts
// read with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/clock.h"
#include "base/core/error.h"
#include "base/json/fields.h"
#include "base/json/json.h"

namespace daze::doccore {

class snapshotReader {
 public:
  const Error& err() const { return err_; }

  // Member `key` into a text, number, boolean or integer field.
  template <class T>
  void Field(const json::Value& obj, std::string_view key, T* out) {
    if (!err_) err_ = json::ReadField(obj, key, out);
  }
  // Member `key` when present and not null.
  template <class T>
  void Optional(const json::Value& obj, std::string_view key, std::optional<T>* out) {
    Field(obj, key, out);
  }
  void Instant(const json::Value& obj, std::string_view key, SysTime* out);
  // The object member, or an empty object.
  const json::Value& Object(const json::Value& obj, std::string_view key);
  // The object member, or null when missing or null.
  const json::Value* OptionalObject(const json::Value& obj, std::string_view key);
  // Calls item(element) for each element of a list member, each an object
  // (a null element an empty one).
  template <class Fn>
  void Each(const json::Value& obj, std::string_view key, Fn&& item) {
    const json::Value* v = obj.Find(key);
    if (v == nullptr || err_) return;
    Fail(Wrap(json::ReadEach(*v,
                             [&](const json::Value& el) -> Error {
                               if (el.is_null()) {
                                 item(json::Value::EmptyObject());
                               } else if (!el.is_object()) {
                                 return json::TypeError(el, "object");
                               } else {
                                 item(el);
                               }
                               return std::exchange(err_, Error());
                             }),
              key));
  }
  // Keeps `err` when it is the first failure.
  void Fail(const Error& err) {
    if (!err_ && err) err_ = err;
  }

 private:
  Error err_;
};

}  // namespace daze::doccore
