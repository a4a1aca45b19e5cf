// Building record descriptors. Included only by the files that describe
// record types; each type gets one descriptor, built on first use:
//
//   DAZE_DESCRIBE(TPara, DAZE_COMMON(TPara, Base), DAZE_FIELD(TPara, Style), DAZE_FIELD(TPara, Spans))
//
// names the type "render.TPara" and its fields "Style" ("style") and
// "Spans" ("spans") after the common part's fields.
#pragma once

#include <initializer_list>
#include <string_view>

#include "print/render/codec.h"

namespace daze::render::detail {

template <class M>
struct MemberPtr;
template <class C, class V>
struct MemberPtr<V C::*> {
  using Class = C;
  using Type = V;
};

template <auto P>
void* At(void* r) {
  return &(static_cast<typename MemberPtr<decltype(P)>::Class*>(r)->*P);
}

struct FieldDecl {
  std::string_view declared;
  const Shape* shape;
  void* (*at)(void*);
  bool flatten = false;  // a common part whose fields stand in the record itself
  bool always = false;   // written even when zero
};

template <auto P>
FieldDecl F(std::string_view declared, bool always = false) {
  return {declared, &ShapeOf<typename MemberPtr<decltype(P)>::Type>::value, &At<P>, false, always};
}

template <auto P>
FieldDecl Common() {
  return {{}, &ShapeOf<typename MemberPtr<decltype(P)>::Type>::value, &At<P>, true, false};
}

// The type-independent part: member names, flattening, checks.
Descriptor BuildRecord(std::string_view name, Family family, std::initializer_list<FieldDecl> fields);

template <class T>
Descriptor MakeRecord(std::string_view name, std::initializer_list<FieldDecl> fields) {
  Family family = Family::kNone;
  if constexpr (requires { T::kFamily; }) family = T::kFamily;
  Descriptor r = BuildRecord(name, family, fields);
  r.make = []() -> void* { return new T(); };
  r.clone = [](const void* p) -> void* { return new T(*static_cast<const T*>(p)); };
  r.destroy = [](void* p) { delete static_cast<T*>(p); };
  return r;
}

}  // namespace daze::render::detail

// A field declared under the member's own name.
#define DAZE_FIELD(T, name) ::daze::render::detail::F<&T::name>(#name)
// The common part of a node, flattened into it.
#define DAZE_COMMON(T, name) ::daze::render::detail::Common<&T::name>()
// Describes a record type: DAZE_DESCRIBE(TPara, "render.TPara", fields...).
#define DAZE_DESCRIBE(T, ...)                                                      \
  const Descriptor& Describe(const T*) {                                               \
    static const Descriptor r = ::daze::render::detail::MakeRecord<T>("render." #T, {__VA_ARGS__}); \
    return r;                                                                      \
  }
