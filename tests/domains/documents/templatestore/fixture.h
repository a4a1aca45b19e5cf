// Helpers of the template store tests: outcomes as text, the built-in
// templates as stored JSON with a marker, templates the store must accept.
// The template service's resolution tests stage their stored templates
// through the same helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../../invoicing/fixture.h"
#include "domains/documents/templatestore/templatestore.h"
#include "print/builtins/builtin.h"
#include "print/render/codec.h"

namespace daze::templatestoretest {

// The result as text: "ok" or the error's message.
template <class T>
std::string Outcome(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}
inline std::string Outcome(const Error& e) { return e ? e.message() : "ok"; }

// The built-in template of the kind as JSON, naming the theme and carrying
// a marker as its author.
inline std::string StoreTemplateJSON(const std::string& kind, const std::string& theme = "",
                                     const std::string& marker = "") {
  render::Template t = *builtins::Builtin(kind);
  t.Theme = theme;
  if (!marker.empty()) t.Meta.Author = {render::Lit{.Text = marker}};
  return *render::Marshal(t);
}

// A template the store must accept.
inline templatestore::sql::DocumentTemplate MustCreate(const Context& ctx, const templatestore::TemplateStore& store,
                                                      const std::string& kind, const std::string& name,
                                                      const std::string& json) {
  auto t = store.CreateTemplate(ctx, kind, name, json);
  EXPECT_TRUE(t.ok()) << t.error().message();
  return t.ok() ? *t : templatestore::sql::DocumentTemplate{};
}

}  // namespace daze::templatestoretest
