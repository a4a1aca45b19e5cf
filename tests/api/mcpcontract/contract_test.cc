// The accepted contract: its model, canonical form and fingerprint; the
// normalization profiles; the shipped API document.
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "api/apigen/swagger.h"
#include "api/mcpcontract/mcpcontract.h"
#include "api/mcpcontract/vocabulary.h"
#include "support.h"
#include "testlib/testpaths.h"

namespace daze::mcpcontract {
namespace {

using test::J;
using test::Set;

// Computes the digest directly with OpenSSL, so fingerprints are compared with a result that does
// not come from the contract code. The 32 digest bytes become 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

// The pointer leads into the contract's own list, so the contract must outlive it. An unknown id
// gives nullptr, which callers check before use or rule out by their fixture.
const Operation* Find(const Contract& c, std::string_view id) {
  for (const Operation& op : c.operations()) {
    if (op.OperationID == id) return &op;
  }
  return nullptr;
}

// Returns the first match only. A component reached at two places in an answer has two mappings
// with the same pointer, and a test that needs both must walk the list itself.
const FieldMapping* FindField(const std::vector<FieldMapping>& list, std::string_view pointer) {
  for (const FieldMapping& m : list) {
    if (m.Pointer == pointer) return &m;
  }
  return nullptr;
}

// Turns the document into text first, so the parser runs on bytes as it would for a real document.
// A refusal is recorded and an empty contract returned; the caller's own assertions then fail in
// turn.
Contract MustParse(const json::Value& doc) {
  Result<Contract> c = ParseWithOptions(test::Text(doc), {});
  EXPECT_TRUE(c.ok()) << c.error().message();
  return c.ok() ? std::move(*c) : Contract();
}

TEST(Contract, AcceptsTheTestDocumentAndReadsItsOperations) {
  Contract c = MustParse(test::Fixture());
  std::vector<std::string> order;
  for (const Operation& op : c.operations()) order.push_back(op.Method + " " + op.Path);
  // Sorted by path and then by method, which puts GET before POST on the same path. The order does
  // not depend on how the document lists them.
  EXPECT_EQ(order, (std::vector<std::string>{"GET /v1/companies", "POST /v1/companies", "GET /v1/companies/{id}",
                                             "PATCH /v1/companies/{id}", "GET /v1/contacts/{id}", "GET /v1/search",
                                             "PUT /v1/themes/{id}", "GET /v1/time/days", "POST /v1/time/entries"}));

  // A fixed query value hides its parameter and keeps its JSON with the quotes.
  const Operation* days = Find(c, "ListTimeDays");
  ASSERT_NE(days, nullptr);
  ASSERT_EQ(days->Parameters.size(), 1u);
  EXPECT_TRUE(days->Parameters[0].Hidden);
  ASSERT_TRUE(days->Parameters[0].FixedValue.has_value());
  // FixedValue is JSON and not a bare text: the value self is kept as six characters, quotes
  // included.
  EXPECT_EQ(test::Text(*days->Parameters[0].FixedValue), R"("self")");

  // Header parameters sort before path ones; the concurrency header matched
  // although declared in lower case.
  const Operation* patch = Find(c, "PatchCompany");
  ASSERT_NE(patch, nullptr);
  ASSERT_EQ(patch->Parameters.size(), 2u);
  EXPECT_EQ(patch->Parameters[0].In, "header");
  EXPECT_EQ(patch->Parameters[1].Name, "id");
  // The parameter refers to a shared schema, yet its Schema holds the canonical text of that
  // schema itself, with the reference resolved.
  EXPECT_EQ(patch->Parameters[1].Schema, *Canonical(test::Fixture().Get("components").Get("schemas").Get("UUIDv7")));
  ASSERT_TRUE(patch->RequestBody.has_value());
  EXPECT_EQ(patch->RequestBody->Media[0].MediaType, "application/merge-patch+json");

  // Field mappings of an answer: a component's own pointer, the data pointer
  // through the list and the value pointer, sorted by pointer.
  const Operation* list = Find(c, "ListCompanies");
  ASSERT_NE(list, nullptr);
  const FieldMapping* addressee = FindField(list->ResponseFields, "#/components/schemas/Company/properties/addressee");
  ASSERT_NE(addressee, nullptr);
  EXPECT_EQ(addressee->DataPointer, "/items/*/addressee/name");
  const FieldMapping* display = FindField(list->ResponseFields, "#/components/schemas/Addressee/properties/address");
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->Display, "{street}, {city}");
  EXPECT_TRUE(std::is_sorted(list->ResponseFields.begin(), list->ResponseFields.end(),
                             [](const FieldMapping& a, const FieldMapping& b) { return a.Pointer < b.Pointer; }));

  // The document-wide list carries core flags and the annotations in walk order.
  const FieldMapping* audit = FindField(c.fields(), "#/components/schemas/Audit");
  ASSERT_NE(audit, nullptr);
  // The optional must hold false. An empty one would mean that the document says nothing about the
  // flag.
  EXPECT_EQ(audit->Core, std::optional<bool>(false));
  // Despite the variable's name, this is the mapping of Theme's audit property.
  const FieldMapping* version = FindField(c.fields(), "#/components/schemas/Theme/properties/audit");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->DataPointer, "/updatedAt");
  EXPECT_EQ(c.metadata().records.at("contacts").key.parentFields, std::vector<std::string>{"company"});
}

// Edits that the parser accepts, each with what it reads from them.
TEST(Contract, ReadsParametersBodiesAndAnswers) {
  // In a JSON pointer `~1` stands for a slash inside a member name, so these lead through "paths"
  // to the member "/v1/companies/{id}" or "/v1/companies" and then to "get".
  const std::string GC = "/paths/~1v1~1companies~1{id}/get";
  const std::string LC = "/paths/~1v1~1companies/get";
  // `edit` changes a fresh copy of the test document, and `check` looks at the contract parsed
  // from it. An ASSERT inside `check` leaves that lambda alone, so the remaining rows still run.
  struct Row {
    std::string name;
    std::function<void(json::Value&)> edit;
    std::function<void(const Contract&)> check;
  };
  // In the first row the path item and the operation both declare "limit" in the query. One
  // parameter must remain, with the operation's integer schema and not the shared empty one, and
  // its description "  own  " trimmed to "own". In the cycle row Company contains itself, so
  // resolving the reference without a stop would not end.
  const std::vector<Row> rows = {
      {"operation parameter overrides the path item's",
       [&](json::Value& d) {
         Set(d, "/paths/~1v1~1companies/parameters", J(R"([{"name":"limit","in":"query","description":"shared","schema":{}}])"));
         Set(d, LC + "/parameters/0/description", J(R"("  own  ")"));
       },
       [](const Contract& c) {
         const Operation* op = Find(c, "ListCompanies");
         ASSERT_EQ(op->Parameters.size(), 1u);
         EXPECT_EQ(op->Parameters[0].Description, "own");
         EXPECT_EQ(op->Parameters[0].Schema, R"({"type":"integer"})");
       }},
      {"a description beside a reference wins",
       [&](json::Value& d) {
         Set(d, "/components/parameters/ID/schema", J(R"({"$ref":"#/components/schemas/UUIDv7","description":"mine"})"));
       },
       [](const Contract& c) {
         const Operation* op = Find(c, "GetCompany");
         ASSERT_EQ(op->Parameters.size(), 1u);
         EXPECT_EQ(op->Parameters[0].Schema, R"({"description":"mine","format":"uuid","type":"string","x-nuv-mcp-internal":true})");
       }},
      {"a response cycle stays a reference",
       [](json::Value& d) {
         Set(d, "/components/schemas/Company/properties/parent", J(R"({"$ref":"#/components/schemas/Company"})"));
       },
       [](const Contract& c) {
         const Operation* op = Find(c, "GetCompany");
         ASSERT_EQ(op->ResponseSchemas.size(), 1u);
         EXPECT_NE(op->ResponseSchemas[0].Schema.find(R"("parent":{"$ref":"#/components/schemas/Company"})"),
                   std::string::npos);
         // The walk stops at the repeated reference: one mapping per field.
         EXPECT_EQ(std::count_if(op->ResponseFields.begin(), op->ResponseFields.end(),
                                 [](const FieldMapping& m) { return m.Pointer == "#/components/schemas/Company/properties/id"; }),
                   1);
       }},
      {"a component property named through a list",
       [](json::Value& d) {
         Set(d, "/components/schemas/Company/properties/name",
             J(R"({"type":"string","x-nuv-mcp-field":{"record":"companies","role":"effective_key","keyField":"name"}})"));
       },
       [](const Contract& c) {
         const FieldMapping* m = FindField(Find(c, "ListCompanies")->ResponseFields, "#/components/schemas/Company/properties/name");
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(m->DataPointer, "/items/*/name");
       }},
      {"the same component at two data pointers is recorded twice",
       [](json::Value& d) {
         Set(d, "/components/schemas/CompanyList/properties/first", J(R"({"$ref":"#/components/schemas/Company"})"));
       },
       [](const Contract& c) {
         std::vector<std::string> data;
         for (const FieldMapping& m : Find(c, "ListCompanies")->ResponseFields) {
           if (m.Pointer == "#/components/schemas/Company/properties/id") data.push_back(m.DataPointer);
         }
         std::sort(data.begin(), data.end());
         EXPECT_EQ(data, (std::vector<std::string>{"/first/id", "/items/*/id"}));
       }},
      {"json before merge patch; a 204 without content beside the 200",
       [&](json::Value& d) {
         Set(d, "/paths/~1v1~1companies~1{id}/patch/requestBody/content/application~1json", J(R"({"schema":{"type":"object"}})"));
         Set(d, GC + "/responses/204", J(R"({"description":"none"})"));
         Set(d, "/components/schemas/Addressee/properties/address/x-nuv-mcp-display", J(R"("}{")"));
       },
       [](const Contract& c) {
         const Operation* op = Find(c, "PatchCompany");
         ASSERT_EQ(op->RequestBody->Media.size(), 2u);
         EXPECT_EQ(op->RequestBody->Media[0].MediaType, "application/json");
       }},
      {"a template preview reads through POST",
       [](json::Value& d) {
         Set(d, "/paths/~1v1~1companies/post/x-nuv-mcp",
             J(R"({"record":"themes","action":"get","tool":"nuv_template_preview","requiredScope":"nuv:read",
                  "sideEffect":"none","responseMedia":["application/json"],"concurrency":{"mode":"none"}})"));
       },
       [](const Contract& c) { EXPECT_EQ(Find(c, "CreateCompany")->Annotation.action, "get"); }},
      {"members matched ignoring letter case; null members empty",
       [&](json::Value& d) {
         Set(d, LC + "/x-nuv-mcp/Record", J(R"("companies")"));
         Set(d, LC + "/x-nuv-mcp/searchResult", json::Value());
       },
       [](const Contract& c) { EXPECT_FALSE(Find(c, "ListCompanies")->Annotation.searchResult.has_value()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from its own document, so edits do not add up and the rows can be reordered.
    json::Value doc = test::Fixture();
    row.edit(doc);
    Result<Contract> c = ParseWithOptions(test::Text(doc), {});
    // Unlike a failed check, a refused document ends the whole test, because there is no contract
    // to look at.
    ASSERT_TRUE(c.ok()) << c.error().message();
    row.check(*c);
  }
}

TEST(Contract, CanonicalFormAndFingerprint) {
  const std::string doc = test::Text(test::Fixture());
  Contract c = MustParse(test::Fixture());
  // The fingerprint covers the canonical bytes and not the text that was parsed, which is why the
  // reformatted document below keeps it.
  EXPECT_EQ(c.Fingerprint(), Sha256Hex(c.CanonicalJSON()));
  EXPECT_EQ(c.Fingerprint().size(), 64u);

  // Whitespace and member order do not change the bytes.
  json::Value reordered = test::Fixture();
  // Turns round the top-level members only. The canonical form sorts them again, so this must not
  // show in the bytes.
  std::reverse(reordered.as_object()->begin(), reordered.as_object()->end());
  std::string spaced = "\n " + test::Text(reordered) + " \n";
  Result<Contract> again = ParseWithOptions(spaced, {});
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->CanonicalJSON(), c.CanonicalJSON());
  EXPECT_EQ(again->Fingerprint(), c.Fingerprint());

  // Literals kept, HTML characters escaped, escapes of other text resolved.
  json::Value edited = test::Fixture();
  Set(edited, "/x-canonical", J(R"({"b":1.50,"a":"<&>","c":"caf\u00e9","d":1E+2})"));
  Result<Contract> e = ParseWithOptions(test::Text(edited), {});
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_NE(e->CanonicalJSON().find(R"("x-canonical":{"a":"\u003c\u0026\u003e","b":1.50,"c":"café","d":1E+2})"),
            std::string::npos);
  // Even an extra member at the top level, which no operation uses, makes a different fingerprint.
  EXPECT_NE(e->Fingerprint(), c.Fingerprint());
  // Canonical takes any JSON value, so the same rules hold for a fragment that is no contract at
  // all.
  Result<std::string> small = Canonical(J(R"({"b":1.50,"a":"<&>"})"));
  EXPECT_EQ(*small, R"({"a":"\u003c\u0026\u003e","b":1.50})");
}

TEST(Normalizer, ProfilesAreNamedAndChecked) {
  Result<Normalizer> builtin = NewNormalizer();
  ASSERT_TRUE(builtin.ok());
  for (const char* name : {"exact", "identifier", "german_name"}) EXPECT_TRUE(builtin->HasProfile(name)) << name;
  // Profile names are matched with regard to letter case, so "Exact" is a different, unknown name.
  EXPECT_FALSE(builtin->HasProfile("Exact"));

  // The profile is filled by position: the first, second and last values are what the messages
  // call Unicode normalization, case handling and German transliteration. Reordering the struct's
  // members would silently change what a row tests.
  struct Row {
    std::string name;
    NormalizationProfile profile;
    std::string error;  // empty: accepted
  };
  // The first two rows use an acceptable profile, so the name alone is at fault. In the "latin"
  // row NFKC and "fold" are valid, which leaves the transliteration as the one possible error.
  // "nfc" shows that values too are matched by letter case.
  const std::vector<Row> rows = {
      {"exact", {"NFC", "preserve", false, false, "none"}, R"(normalization profile "exact" is reserved)"},
      {"   ", {"NFC", "preserve", false, false, "none"}, "normalization profile name must not be blank"},
      {"loose", {"NFD", "lower", true, false, "none"},
       R"(normalization profile "loose": unknown Unicode normalization "NFD")"},
      {"loose", {"none", "upper", true, false, "none"}, R"(normalization profile "loose": unknown case handling "upper")"},
      {"loose", {"nfc", "lower", true, false, "none"}, R"(normalization profile "loose": unknown Unicode normalization "nfc")"},
      {"loose", {"NFKC", "fold", true, true, "latin"},
       R"(normalization profile "loose": unknown German transliteration "latin")"},
      {"loose", {"none", "lower", false, true, "none"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + row.error);
    Result<Normalizer> n = NewNormalizer({{row.name, row.profile}});
    if (row.error.empty()) {
      ASSERT_TRUE(n.ok()) << n.error().message();
      EXPECT_TRUE(n->HasProfile(row.name));
      continue;
    }
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error().message(), row.error);
  }
  // The profile's own fault stays recognisable under the name.
  Result<Normalizer> n = NewNormalizer({{"loose", {"NFD", "lower", true, false, "none"}}});
  ASSERT_FALSE(n.ok());
  // The outer message names the profile; the single cause below it holds the bare fault without
  // that prefix.
  ASSERT_EQ(n.error().causes().size(), 1u);
  EXPECT_EQ(n.error().causes()[0].message(), R"(unknown Unicode normalization "NFD")");
}

// The document the executable carries, without its server list.
json::Value Shipped() {
  Result<json::Value> doc = apigen::GetSwagger();
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  // A failed read gives back a null value after recording the failure, since a helper that returns
  // a value cannot use ASSERT.
  if (!doc.ok()) return {};
  doc->Erase("servers");
  return std::move(*doc);
}

// Expects "paths" and each path item to be an object. It stops at the first annotated member, and
// a document without annotations gives false, which lets the acceptance test skip itself.
bool HasAnnotatedOperation(const json::Value& doc) {
  for (const json::Member& path : *doc.Get("paths").as_object()) {
    for (const json::Member& op : *path.value.as_object()) {
      if (op.value.Contains("x-nuv-mcp")) return true;
    }
  }
  return false;
}

TEST(ShippedContract, CanonicalBytesAreTheEmbeddedOnes) {
  // The system's encoder writes the embedded document byte for byte.
  Result<json::Value> embedded = json::Parse(apigen::ContractText());
  ASSERT_TRUE(embedded.ok());
  // The embedded text must already be in canonical form, so parsing and encoding it again changes
  // nothing. An edit that leaves members unsorted or adds whitespace fails here, even if the JSON
  // means the same.
  EXPECT_EQ(*Canonical(*embedded), apigen::ContractText());
}

TEST(ShippedContract, MetadataFitsTheTestOperations) {
  // The shipped records, tools and scopes carry the test document's
  // annotated operations and field annotations.
  json::Value doc = test::Fixture();
  // Replaces the test document's top-level block and leaves its operations and schemas alone. A
  // shipped record, tool or scope that these still name must therefore exist, or parsing fails.
  Set(doc, "/x-nuv-mcp", Shipped().Get("x-nuv-mcp"));
  Result<Contract> c = ParseWithOptions(test::Text(doc), {});
  ASSERT_TRUE(c.ok()) << c.error().message();
  // The counts are fixed on purpose of comparison: adding or removing a shipped record or tool
  // means changing the number here as well.
  EXPECT_EQ(c->metadata().records.size(), 60u);
  EXPECT_EQ(c->metadata().tools.size(), 9u);
}

TEST(ShippedContract, IsAccepted) {
  json::Value doc = Shipped();
  // Without an annotated operation there is nothing to accept yet, so the test is reported as
  // skipped and not as failed.
  if (!HasAnnotatedOperation(doc)) GTEST_SKIP() << "no annotated operation authored yet";
  Result<Contract> c = ParseWithOptions(test::Text(doc), {});
  ASSERT_TRUE(c.ok()) << c.error().message();
  // The contract was built from text and the right side from the value in memory. Equal bytes show
  // that parsing adds nothing to the document and drops nothing from it.
  EXPECT_EQ(c->CanonicalJSON(), *Canonical(doc));
  EXPECT_EQ(c->Fingerprint(), Sha256Hex(c->CanonicalJSON()));
}

TEST(ShippedContract, CanonicalBytesPassTheValidators) {
  Result<std::string> bytes = Canonical(Shipped());
  ASSERT_TRUE(bytes.ok());
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char dir[] = "/tmp/mcpcontract-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/openapi.json";
  // Binary mode keeps the bytes exactly as Canonical made them, and the unnamed stream closes the
  // file before the command starts.
  std::ofstream(file, std::ios::binary) << *bytes;
  // The single quotes keep a path with spaces in one piece, and errors go into the same output, so
  // they appear in the failure message.
  const std::string command = "bash '" + testpaths::Source("tools/contractcheck/check.sh") + "' '" + file + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // Stays -1 if the command cannot be started. The last check then fails, but the file and
  // directory are still removed first.
  int status = -1;
  if (pipe != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    status = pclose(pipe);
  }
  // The file has to go before its directory, as rmdir refuses one that is not empty. Both go
  // before the check, so a failing validator leaves nothing behind.
  unlink(file.c_str());
  rmdir(dir);
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace daze::mcpcontract
