// Tests of binding paths and scopes: paths split into segments, loop variables found
// before a record's fields, and where a needed value is missing.
#include <gtest/gtest.h>

#include <string>

#include "print/render/scope.h"

namespace daze::render {
namespace {

// Only the dot splits a path: spaces, dashes and "#" stay inside a segment, so "a b.c-d" gives "a
// b" and "c-d". An empty path has its own message, while an empty segment at the start, in the
// middle or at the end fails the whole path, with the path quoted in full.
TEST(Paths, SplitIntoSegments) {
  struct Case {
    const char* path;
    const char* want;  // segments joined with "|", or "error: " and the message
  } cases[] = {
      {"a", "a"},
      {"customer.name", "customer|name"},
      {"item.#index", "item|#index"},
      {"a b.c-d", "a b|c-d"},
      {"", "error: empty path"},
      {"a..b", "error: path \"a..b\" has an empty segment"},
      {".a", "error: path \".a\" has an empty segment"},
      {"a.", "error: path \"a.\" has an empty segment"},
      {".", "error: path \".\" has an empty segment"},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string_view>> segs = splitPath(c.path);
    std::string got;
    if (!segs.ok()) {
      got = "error: " + segs.error().message();
    } else {
      // The "|" goes in once got has text, so "customer.name" becomes "customer|name". An empty
      // first segment would leave no mark here, but the cases expect an error for it instead.
      for (std::string_view s : *segs) got += (got.empty() ? "" : "|") + std::string(s);
    }
    EXPECT_EQ(got, c.want) << c.path;
  }
}

// Keeps three outcomes apart: an error, nothing found, and a found value as JSON. A variable whose
// value is absent still counts as found and prints "null", so it can't be mistaken for "not
// found".
std::string Show(const Result<scope::Found>& f) {
  if (!f.ok()) return "error: " + f.error().message();
  if (!f->found) return "not found";
  Result<std::string> json = MarshalValue(f->value);
  return json.ok() ? *json : "error: " + json.error().message();
}

Record ScopeRec(std::initializer_list<std::pair<const std::string, Value>> fields) {
  Record r;
  r.Fields = fields;
  return r;
}

TEST(Scopes, LookupResolvesVariablesBeforeFields) {
  // "amount" stands here and in item with different values, 5 and 100, so the output tells which
  // record answered. "nothing" has a name but no value, and lookup reports it as not found. The
  // "#index" field shows that a path of "#index" alone is an ordinary field name, even inside a
  // loop.
  const Record data = ScopeRec({
      {"customer", ScopeRec({{"name", Text{"Acme"}}})},
      {"title", Text{"Offer"}},
      {"nothing", Value()},
      {"#index", Text{"a field"}},
      {"amount", Money{5}},
  });
  const Record item = ScopeRec({{"amount", Money{100}}, {"sub", ScopeRec({})}});
  // The scope holds a pointer to data, so the record must stay alive while the scope is used.
  const scope top{.data = &data};
  // The two numbers are the element's index and the loop's count, so "item.#index" yields 3.
  const scope loop = top.with("item", item, 3, 5);
  const scope shadow = loop.with("customer", ScopeRec({{"name", Text{"Inner"}}}), 1, 1);
  // Both variables are called "customer"; lookup takes the one added last, "Innermost".
  const scope inner = shadow.with("customer", ScopeRec({{"name", Text{"Innermost"}}}), 2, 2);
  const scope absent_item = top.with("gap", Value(), 1, 1);
  const scope unnamed = top.with("", Text{"x"}, 1, 1);
  const Record text_customer = ScopeRec({{"customer", Text{"Hans"}}});
  const scope texts{.data = &text_customer};
  const scope nodata;

  struct Case {
    const char* name;
    const scope& s;
    const char* path;
    const char* want;
  } cases[] = {
      {"field", top, "title", "{\"t\":\"text\",\"v\":\"Offer\"}"},
      {"nested field", top, "customer.name", "{\"t\":\"text\",\"v\":\"Acme\"}"},
      {"missing field", top, "customer.street", "not found"},
      {"missing record", top, "supplier.name", "not found"},
      {"field without value", top, "nothing", "not found"},
      {"through a field without value", top, "nothing.name", "not found"},
      {"field names are case-sensitive", top, "Title", "not found"},
      {"through a text", top, "title.x", "error: path \"title.x\": title is not a record"},
      {"through money", top, "amount.cents", "error: path \"amount.cents\": amount is not a record"},
      {"malformed", top, "customer..name", "error: path \"customer..name\" has an empty segment"},
      {"#index outside a loop", top, "item.#index", "not found"},
      {"#index alone is a field", loop, "#index", "{\"t\":\"text\",\"v\":\"a field\"}"},
      {"#index of the variable", loop, "item.#index", "{\"t\":\"number\",\"v\":{\"units\":3,\"scale\":0}}"},
      {"#index as third segment", loop, "item.sub.#index", "not found"},
      {"#index after two segments", loop, "item.#index.x", "not found"},
      {"the variable itself", loop, "item",
       "{\"t\":\"record\",\"v\":{\"amount\":{\"t\":\"money\",\"v\":100},\"sub\":{\"t\":\"record\",\"v\":{}}}}"},
      {"field of the variable", loop, "item.amount", "{\"t\":\"money\",\"v\":100}"},
      {"through the variable's money", loop, "item.amount.cents",
       "error: path \"item.amount.cents\": item.amount is not a record"},
      {"fields stay visible in a loop", loop, "customer.name", "{\"t\":\"text\",\"v\":\"Acme\"}"},
      {"a variable hides the field", shadow, "customer.name", "{\"t\":\"text\",\"v\":\"Inner\"}"},
      {"an inner variable hides an outer", inner, "customer.name", "{\"t\":\"text\",\"v\":\"Innermost\"}"},
      {"outer variables stay visible", inner, "item.#index", "{\"t\":\"number\",\"v\":{\"units\":3,\"scale\":0}}"},
      {"with leaves the scope it was called on", top, "customer.name", "{\"t\":\"text\",\"v\":\"Acme\"}"},
      {"an absent item is found", absent_item, "gap", "null"},
      {"past an absent item", absent_item, "gap.x", "error: path \"gap.x\": gap is not a record"},
      {"an unnamed variable is never found", unnamed, "title", "{\"t\":\"text\",\"v\":\"Offer\"}"},
      {"text field", texts, "customer.name", "error: path \"customer.name\": customer is not a record"},
      {"no record", nodata, "x", "not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(c.s.lookup(c.path)), c.want) << c.name;
  EXPECT_TRUE(top.vars.empty());
  EXPECT_EQ(loop.vars.size(), 1u);
  // These are item and the two customers: a variable of the same name is added and does not
  // replace the older one, and the newest is last. The scopes that with was called on keep their
  // own sizes.
  EXPECT_EQ(inner.vars.size(), 3u);
  EXPECT_EQ(inner.vars.back().count, 2);
}

// need passes the errors of lookup on unchanged and turns "not found" into an error that names the
// path. So "customer.name" is "missing" in an empty record, but "customer is not a record" where
// customer is a text.
TEST(Scopes, NeedFailsWhereLookupFindsNothing) {
  const Record data = ScopeRec({{"customer", Text{"Hans"}}, {"title", Text{"Offer"}}});
  const Record empty;
  struct Case {
    const Record* data;
    const char* path;
    const char* want;
  } cases[] = {
      {&data, "title", "{\"t\":\"text\",\"v\":\"Offer\"}"},
      {&empty, "customer.name", "error: path \"customer.name\" is missing"},
      {&data, "customer.name", "error: path \"customer.name\": customer is not a record"},
      {&data, "", "error: empty path"},
  };
  // A loop variable over an absent list element leads to nothing.
  const scope absent_item = scope{.data = &data}.with("gap", Value(), 1, 1);
  // lookup alone finds "gap" and gives null, yet need treats the absent value as missing.
  EXPECT_EQ(absent_item.need("gap").error().message(), "path \"gap\" is missing");
  for (const Case& c : cases) {
    Result<Value> v = scope{.data = c.data}.need(c.path);
    std::string got = v.ok() ? MarshalValue(*v).value() : "error: " + v.error().message();
    EXPECT_EQ(got, c.want) << c.path;
  }
}

}  // namespace
}  // namespace daze::render
