// Stored templates, themes and assignments on a real database: the checks
// of every write, merge patches under the version stamp, lists and their
// order, the built-in themes, the templates a theme change would break, the
// scopes of assignments.
#include <gtest/gtest.h>

#include "base/errors/errors.h"
#include "domains/documents/templatestore/templatestore.h"
#include "fixture.h"
#include "print/builtins/themes.h"
#include "print/render/codec.h"

namespace daze::templatestore {
namespace {

using templatestoretest::Outcome;
using templatestoretest::StoreTemplateJSON;

// Callers pass the built-in default theme or a changed copy of it, for which encoding is expected
// to succeed.
std::string ThemeJSON(const render::Theme& t) { return *render::Marshal(t); }

// "subject:" and one "node|msg" line per problem, or the outcome.
std::string Problems(const Error& err) {
  // Problems found in a template or theme come as one error with a list, other failures as a plain
  // message, and the prefix "error: " keeps the two apart. Each problem starts on a new line, so a
  // search for "\nitems|" matches a node named exactly that, and a problem without a node gives a
  // line starting with "|".
  const errors::ProblemsError* pe = As<errors::ProblemsError>(err);
  if (pe == nullptr) return err ? "error: " + err.message() : "ok";
  std::string out = pe->subject + ":";
  for (const auto& p : pe->problems) out += "\n" + p.node + "|" + p.msg;
  return out;
}

// Adds the store and its stored rows to the documents fixture. The Must helpers report a failure
// without ending the test and then return an empty value.
class TemplateStoreDB : public documenttest::DocumentsTest {
 protected:
  // Builds a new store on the pool for each call, so whatever one call leaves for the next has
  // gone through the database.
  TemplateStore svc() { return TemplateStore(*pool_); }
  templatestore::sql::DocumentTemplate MustCreate(const std::string& kind, const std::string& name,
                                                  const std::string& json) {
    return templatestoretest::MustCreate(ctx_, svc(), kind, name, json);
  }
  Theme MustTheme(const std::string& name, const render::Theme& t) {
    auto th = svc().CreateTheme(ctx_, name, ThemeJSON(t));
    EXPECT_TRUE(th.ok()) << th.error().message();
    return th.ok() ? *th : Theme{};
  }
  // A company with a bare addressee.
  std::string NewCompany() {
    // The addressee is written first because the company row names it.
    const std::string addressee = ids::New(), id = ids::New();
    Exec("INSERT INTO addressee (id, created_at, updated_at) VALUES ('" + addressee + "', now(), now())");
    Exec("INSERT INTO company (id, addressee_id, created_at, updated_at) VALUES ('" + id + "', '" + addressee +
         "', now(), now())");
    return id;
  }
};

TEST_F(TemplateStoreDB, CreateChecksKindNameAndTemplate) {
  const Theme stored = MustTheme("Hausfarben", builtins::DefaultTheme());
  // "worktime" is the id of a built-in theme but not a kind of template. Name and template are
  // valid here, so the refusal can only be about the kind.
  EXPECT_EQ(Outcome(svc().CreateTemplate(ctx_, "worktime", "W", StoreTemplateJSON("invoice"))),
            "validation failed: unsupported docType \"worktime\"");
  EXPECT_EQ(Outcome(svc().CreateTemplate(ctx_, "invoice", "", StoreTemplateJSON("invoice"))),
            "validation failed: name is required");
  // For templates only the empty name is refused, and blanks are kept as they are. Themes are
  // stricter and refuse a name of blanks.
  EXPECT_EQ(MustCreate("invoice", "   ", StoreTemplateJSON("invoice")).Name, "   ");
  // Checked against the theme it names: the card theme lacks the letter's styles.
  auto card = svc().CreateTemplate(ctx_, "invoice", "Karte", StoreTemplateJSON("invoice", "card"));
  EXPECT_NE(Problems(card.error()).find("\nitems|unknown grid style \"table\""), std::string::npos)
      << Problems(card.error());
  // A stored theme is named by its id, a built-in one by its short name such as "card".
  EXPECT_EQ(MustCreate("invoice", "Haus", StoreTemplateJSON("invoice", stored.ID)).Name, "Haus");

  // A deleted stored theme is unknown.
  Exec("UPDATE document_theme SET deleted_at = now() WHERE id = '" + stored.ID + "'");
  auto gone = svc().CreateTemplate(ctx_, "invoice", "Haus", StoreTemplateJSON("invoice", stored.ID));
  // The unknown theme belongs to no node, so nothing stands before the "|".
  EXPECT_EQ(Problems(gone.error()), "template:\n|unknown theme \"" + stored.ID + "\"");
  // A list of problems also counts as a validation error, so callers can test for that without
  // knowing the list.
  EXPECT_TRUE(Is(gone.error(), errors::ErrValidation));

  // The body holds an element of an unknown kind, so the template cannot be decoded. That is
  // reported in the same form as the checks, as a single problem without a node.
  auto broken = svc().CreateTemplate(ctx_, "invoice", "X", R"({"k":"template","body":[{"k":"nope"}]})");
  const errors::ProblemsError* pe = As<errors::ProblemsError>(broken.error());
  ASSERT_NE(pe, nullptr) << Outcome(broken);
  EXPECT_EQ(pe->subject, "template");
  ASSERT_EQ(pe->problems.size(), 1u);
  EXPECT_EQ(pe->problems[0].node, "");
}

TEST_F(TemplateStoreDB, PatchMergesUnderTheVersionStamp) {
  render::Template titled_tpl = *builtins::Builtin("invoice");
  // The title is added so that the patch below has something to remove, next to the author, which
  // has to stay.
  titled_tpl.Meta.Title = {render::Lit{.Text = "Rechnung"}};
  const templatestore::sql::DocumentTemplate t = MustCreate("invoice", "Rechnung", *render::Marshal(titled_tpl));
  auto decoded = [](const std::string& json) {
    render::Template out;
    // Unmarshal returns an error that converts to true on failure, so false means the text was
    // decoded.
    EXPECT_FALSE(render::Unmarshal(json, &out));
    return out;
  };
  ASSERT_EQ(decoded(t.Template).Meta.Title.size(), 1u);
  // The stamp is the update time the caller claims to have loaded. Passing it explicitly lets the
  // test present current and outdated ones.
  auto patch = [&](const std::optional<std::string>& name, const std::optional<std::string>& p, SysTime stamp) {
    return svc().PatchTemplate(ctx_, t.ID, name, p, stamp);
  };
  // An array is valid JSON, but a merge patch that is not an object replaces the whole target, and
  // the result is no template. The cut-off text in the next case is not JSON at all and is refused
  // as a patch.
  EXPECT_EQ(Outcome(patch(std::nullopt, "[1,2]", t.UpdatedAt)).substr(0, 21), "template is invalid: ");
  EXPECT_EQ(Outcome(patch(std::nullopt, R"({"body":)", t.UpdatedAt)), "validation failed: invalid template merge patch");
  // An empty name is a request to clear it and is refused; leaving the name out keeps the stored
  // one.
  EXPECT_EQ(Outcome(patch("", std::nullopt, t.UpdatedAt)), "validation failed: name is required");
  EXPECT_EQ(Outcome(svc().PatchTemplate(ctx_, ids::New(), std::nullopt, std::nullopt, t.UpdatedAt)), "not found");
  EXPECT_EQ(svc().GetTemplate(ctx_, t.ID)->UpdatedAt, t.UpdatedAt);  // nothing written so far

  // {"meta":{"title":null}} removes the title only; {"body":null} the body.
  auto titled = patch(std::nullopt, R"({"meta":{"title":null}})", t.UpdatedAt);
  ASSERT_TRUE(titled.ok()) << titled.error().message();
  EXPECT_TRUE(decoded(titled->Template).Meta.Title.empty()) << titled->Template;
  EXPECT_EQ(decoded(titled->Template).Meta.Author.size(), 1u);
  EXPECT_FALSE(decoded(titled->Template).Body.empty());
  // Every write moves the stamp forward, so the next patch has to present the new one.
  EXPECT_GT(titled->UpdatedAt, t.UpdatedAt);
  auto bodiless = patch("Neu", R"({"body":null})", titled->UpdatedAt);
  ASSERT_TRUE(bodiless.ok()) << bodiless.error().message();
  EXPECT_TRUE(decoded(bodiless->Template).Body.empty());
  // A removed body is left out of the stored text, not written as an empty list.
  EXPECT_EQ(bodiless->Template.find("\"body\""), std::string::npos);
  EXPECT_EQ(bodiless->Name, "Neu");

  // The stale stamp, and a second patch presenting the stamp the first used.
  EXPECT_EQ(Outcome(patch(std::nullopt, std::nullopt, titled->UpdatedAt)),
            "conflict: template changed since it was loaded");
  // A patch without content is still a write and advances the stamp. That is why presenting the
  // same stamp once more is a conflict, even though the template did not change in between.
  auto again = patch(std::nullopt, std::nullopt, bodiless->UpdatedAt);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_GT(again->UpdatedAt, bodiless->UpdatedAt);
  EXPECT_TRUE(Is(patch(std::nullopt, std::nullopt, bodiless->UpdatedAt).error(), errors::ErrConflict));

  // Neither name nor patch: the stored template is written again in its
  // canonical form.
  Exec("UPDATE document_template SET template = jsonb_set(template, '{page,marginTop}', '20.000') WHERE id = '" +
       t.ID + "'");
  ASSERT_NE(svc().GetTemplate(ctx_, t.ID)->Template, again->Template);
  const SysTime before = svc().GetTemplate(ctx_, t.ID)->UpdatedAt;
  auto canon = patch(std::nullopt, std::nullopt, before);
  ASSERT_TRUE(canon.ok()) << canon.error().message();
  // The text is the same as before the detour, so the rewrite comes from decoding and encoding and
  // not from the stored bytes.
  EXPECT_EQ(canon->Template, again->Template);
  EXPECT_GT(canon->UpdatedAt, before);
}

TEST_F(TemplateStoreDB, ListGetDeleteAndTheProtocolTemplateCheck) {
  // Created in mixed order, so the expected lists cannot come about by the order of insertion.
  const auto pb = MustCreate("protocol", "B", StoreTemplateJSON("protocol"));
  const auto iz = MustCreate("invoice", "Z", StoreTemplateJSON("invoice"));
  const auto ia = MustCreate("invoice", "a", StoreTemplateJSON("invoice"));
  const auto pa = MustCreate("protocol", "A", StoreTemplateJSON("protocol"));
  // Gives the total and then the entries as kind/name, so "2: protocol/A protocol/B" checks the
  // count, the filter and the order at once. A failed list shows a total of -1.
  auto names = [&](const std::optional<std::string>& kind, const std::optional<std::string>& q) {
    auto page = svc().ListTemplates(ctx_, kind, q, 10, 0);
    EXPECT_TRUE(page.ok()) << page.error().message();
    std::string out = std::to_string(page.ok() ? page->Total : -1) + ":";
    if (page.ok()) {
      for (const auto& t : page->Items) out += " " + t.DocType + "/" + t.Name;
    }
    return out;
  };
  // Sorted by kind first and then by name with capitals ahead of small letters, which puts Z
  // before a.
  EXPECT_EQ(names(std::nullopt, std::nullopt), "4: invoice/Z invoice/a protocol/A protocol/B");
  // An empty kind means no filter, the same as leaving it out.
  EXPECT_EQ(names("", std::nullopt), "4: invoice/Z invoice/a protocol/A protocol/B");
  EXPECT_EQ(names("protocol", std::nullopt), "2: protocol/A protocol/B");
  // Letters match regardless of case, and % acts as a wildcard: neither name contains that sign,
  // yet both are found.
  EXPECT_EQ(names(std::nullopt, "A%"), "2: invoice/a protocol/A");
  EXPECT_EQ(Outcome(svc().ListTemplates(ctx_, "card", std::nullopt, 10, 0)),
            "validation failed: unsupported docType \"card\"");

  EXPECT_EQ(Outcome(svc().RequireProtocolTemplate(ctx_, pa.ID)), "ok");
  // A wrong kind and a missing template are both validation errors here, whereas GetTemplate
  // answers "not found" for a deleted one.
  EXPECT_EQ(Outcome(svc().RequireProtocolTemplate(ctx_, ia.ID)),
            "validation failed: template is not a protocol template");
  // The call returns an error value, so false means the deletion worked. From here on each
  // operation treats the template as absent, a second deletion included.
  ASSERT_FALSE(svc().DeleteTemplate(ctx_, pa.ID));
  EXPECT_EQ(Outcome(svc().RequireProtocolTemplate(ctx_, pa.ID)), "validation failed: template not found");
  EXPECT_EQ(Outcome(svc().GetTemplate(ctx_, pa.ID)), "not found");
  EXPECT_EQ(Outcome(svc().DeleteTemplate(ctx_, pa.ID)), "not found");
  EXPECT_EQ(Outcome(svc().UpdateTemplate(ctx_, pa.ID, "X", StoreTemplateJSON("protocol"))), "not found");
  EXPECT_EQ(names(std::nullopt, std::nullopt), "3: invoice/Z invoice/a protocol/B");

  // Replacing keeps the kind: a protocol template cannot become an invoice.
  EXPECT_NE(As<errors::ProblemsError>(svc().UpdateTemplate(ctx_, pb.ID, "B", StoreTemplateJSON("invoice")).error()),
            nullptr);
  auto renamed = svc().UpdateTemplate(ctx_, iz.ID, "Y", StoreTemplateJSON("invoice", "default"));
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  // A replacement changes name and content but keeps the creation time.
  EXPECT_EQ(renamed->CreatedAt, iz.CreatedAt);
  EXPECT_EQ(renamed->DocType, "invoice");
}

TEST_F(TemplateStoreDB, Themes) {
  auto listed = svc().ListThemes(ctx_);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::string got;
  for (const Theme& t : *listed) {
    // Adds "/stamped" only where a creation time is set. The built-in themes have none, so they
    // must show up without it.
    got += t.ID + "/" + t.Name + (t.Builtin ? "/builtin" : "") + (t.CreatedAt == SysTime{} ? "" : "/stamped") + " ";
  }
  EXPECT_EQ(got, "default/Standard/builtin worktime/Arbeitszeit/builtin card/Karte/builtin ");
  // Built-in ids are compared with case, while an empty id stands for the default theme.
  EXPECT_EQ(Outcome(svc().GetTheme(ctx_, "Default")), "not found: theme \"Default\"");
  EXPECT_EQ(svc().GetTheme(ctx_, "")->ID, "default");
  for (const std::string op : {"update", "delete"}) {
    // Neither the empty name nor the broken JSON is mentioned in the refusal, so the check for a
    // built-in theme comes before the look at the input.
    Error err = op == "update" ? svc().UpdateTheme(ctx_, "card", "", "not json").error()
                               : svc().DeleteTheme(ctx_, "card");
    EXPECT_EQ(Outcome(err), "validation failed: builtin theme \"card\" is read-only") << op;
  }

  // Names and the content styles.
  render::Theme bare = builtins::DefaultTheme();
  // Starts from an empty map and copies every text style except two, so that these are the only
  // fault of the theme.
  bare.Text = render::Map<render::TextStyleDef>::Empty();
  for (const auto& [name, style] : builtins::DefaultTheme().Text) {
    if (name != "muted" && name != "title") bare.Text[name] = style;
  }
  // Both missing styles are reported in one go, so a caller need not fix them one at a time.
  EXPECT_EQ(Outcome(svc().CreateTheme(ctx_, "Ohne", ThemeJSON(bare))),
            "theme is invalid: theme: text style \"title\" is missing; stored content uses it; theme: text style "
            "\"muted\" is missing; stored content uses it");
  EXPECT_EQ(Outcome(svc().CreateTheme(ctx_, "   ", ThemeJSON(builtins::DefaultTheme()))),
            "validation failed: name is required");
  EXPECT_EQ(Problems(svc().CreateTheme(ctx_, "X", R"({"nope":1})").error()).substr(0, 13), "theme:\ntheme|");
  const Theme haus = MustTheme(" Haus ", builtins::DefaultTheme());
  // The blanks around the name are stored as given; they only matter when nothing else is there.
  EXPECT_EQ(haus.Name, " Haus ");
  EXPECT_FALSE(haus.Builtin);

  // Any of the UUID forms finds it.
  std::string upper = haus.ID;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(svc().GetTheme(ctx_, "{" + upper + "}")->ID, haus.ID);
  EXPECT_EQ(svc().GetTheme(ctx_, "urn:uuid:" + haus.ID)->ID, haus.ID);

  // A replacement that drops the grid styles two templates use is refused
  // with their nodes, and nothing is written.
  const auto a = MustCreate("invoice", "Rechnung", StoreTemplateJSON("invoice", haus.ID));
  const auto b = MustCreate("invoice", "Teilrechnung", StoreTemplateJSON("invoice", haus.ID));
  render::Theme gridless = builtins::DefaultTheme();
  // The theme is valid in itself, but the invoice templates use its grid styles. The store
  // therefore has to check the templates naming the theme and not just the theme.
  gridless.Grid = {};
  auto refused = svc().UpdateTheme(ctx_, haus.ID, "Haus neu", ThemeJSON(gridless));
  const errors::ProblemsError* pe = As<errors::ProblemsError>(refused.error());
  ASSERT_NE(pe, nullptr) << Outcome(refused);
  EXPECT_EQ(pe->subject, "theme");
  ASSERT_FALSE(pe->problems.empty());
  // The first problem belongs to one template and the last to the other, so the check does not
  // stop at the first broken template.
  EXPECT_EQ(pe->problems.front().node.substr(0, 9), "Rechnung/") << Problems(refused.error());
  EXPECT_EQ(pe->problems.back().node.substr(0, 13), "Teilrechnung/") << Problems(refused.error());
  EXPECT_EQ(svc().GetTheme(ctx_, haus.ID)->Name, " Haus ");
  auto renamed = svc().UpdateTheme(ctx_, haus.ID, "Haus neu", ThemeJSON(builtins::DefaultTheme()));
  ASSERT_TRUE(renamed.ok()) << renamed.error().message();
  EXPECT_EQ(renamed->Name, "Haus neu");
  EXPECT_EQ(renamed->CreatedAt, haus.CreatedAt);

  // Named by two templates: not deleted until neither names it.
  EXPECT_EQ(Outcome(svc().DeleteTheme(ctx_, haus.ID)), "conflict: theme is named by 2 template(s)");
  ASSERT_FALSE(svc().DeleteTemplate(ctx_, a.ID));
  ASSERT_TRUE(svc().UpdateTemplate(ctx_, b.ID, "Teilrechnung", StoreTemplateJSON("invoice")).ok());
  EXPECT_EQ(Outcome(svc().DeleteTheme(ctx_, haus.ID)), "ok");
  EXPECT_EQ(Outcome(svc().GetTheme(ctx_, haus.ID)), "not found");
  EXPECT_EQ(Outcome(svc().UpdateTheme(ctx_, haus.ID, "X", ThemeJSON(builtins::DefaultTheme()))), "not found");

  // A stored row that no longer decodes fails the list.
  const Theme other = MustTheme("Anders", builtins::DefaultTheme());
  // The row is spoiled behind the store's back. A single such row fails the whole list, and the
  // message names it: 13 characters of "decode theme ", 36 of the id and the colon make the 50
  // compared.
  Exec("UPDATE document_theme SET theme = '{\"nope\": 1}' WHERE id = '" + other.ID + "'");
  EXPECT_EQ(Outcome(svc().ListThemes(ctx_)).substr(0, 50), "decode theme " + other.ID + ":");
}

TEST_F(TemplateStoreDB, Assignments) {
  const auto inv = MustCreate("invoice", "Rechnung", StoreTemplateJSON("invoice"));
  const auto prot = MustCreate("protocol", "Protokoll", StoreTemplateJSON("protocol"));
  // Deleted at once, so its id is well formed and once existed but must no longer be accepted.
  const auto gone = MustCreate("invoice", "Alt", StoreTemplateJSON("invoice"));
  ASSERT_FALSE(svc().DeleteTemplate(ctx_, gone.ID));
  const std::string project = NewProject(), company = NewCompany();
  // Cases run in order against the same tables, and those that succeed leave their assignment
  // behind for the checks after the loop.
  struct Case {
    const char* name;
    AssignmentInput in;
    // The first case uses ids that exist nowhere, yet the answer is about the scopes, so their
    // number is checked before any lookup. A case without company, project or category sets the
    // default of its kind.
    std::string want;
  } cases[] = {
      {"two scopes, nothing read", {.DocType = "invoice", .CompanyID = "x", .ProjectID = "y", .TemplateID = "z"},
       "validation failed: assignment can be scoped to a company, a project or a category, not several"},
      {"unsupported kind", {.DocType = "card", .TemplateID = inv.ID}, "validation failed: unsupported docType \"card\""},
      {"unknown category", {.DocType = "invoice", .CategoryID = "nope", .TemplateID = inv.ID},
       "validation failed: categoryId reference does not exist"},
      {"template of the other kind", {.DocType = "protocol", .TemplateID = inv.ID},
       "validation failed: template docType \"invoice\" does not match assignment \"protocol\""},
      {"deleted template", {.DocType = "invoice", .TemplateID = gone.ID}, "validation failed: template not found"},
      {"unknown template", {.DocType = "invoice", .TemplateID = ids::New()}, "validation failed: template not found"},
      {"invoice default", {.DocType = "invoice", .TemplateID = inv.ID}, "ok"},
      {"protocol default beside it", {.DocType = "protocol", .TemplateID = prot.ID}, "ok"},
      {"category of any lookup list", {.DocType = "protocol", .CategoryID = "trade:000", .TemplateID = prot.ID}, "ok"},
      {"project", {.DocType = "invoice", .ProjectID = project, .TemplateID = inv.ID}, "ok"},
      {"company", {.DocType = "invoice", .CompanyID = company, .TemplateID = inv.ID}, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(svc().CreateAssignment(ctx_, c.in)), c.want) << c.name;
  // A second invoice default is stopped by the database: 23505 is PostgreSQL's code for a unique
  // violation. The protocol default above was fine because each kind has its own.
  auto second = svc().CreateAssignment(ctx_, {.DocType = "invoice", .TemplateID = inv.ID});
  EXPECT_EQ(querytest::SqlState(second.error()), "23505") << Outcome(second);

  auto page = svc().ListAssignments(ctx_, 10, 0);
  ASSERT_TRUE(page.ok()) << page.error().message();
  // The five cases that ended in "ok"; the refused ones left no row.
  EXPECT_EQ(page->Total, 5);
  std::string order;
  for (const auto& a : page->Items) {
    // At most one scope is set on an assignment, so the order of these tests does not affect the
    // label.
    order += a.DocType + (a.ProjectID ? "/project" : a.CompanyID ? "/company" : a.CategoryID ? "/category" : "/default") + " ";
  }
  // Within a kind the default comes last, after the project, company or category assignments.
  EXPECT_EQ(order, "invoice/project invoice/company invoice/default protocol/category protocol/default ");

  // Refers into the page read above, so it keeps showing the values from before the updates below.
  // It is the project's invoice assignment.
  const templatestore::sql::TemplateAssignment& first = page->Items[0];
  EXPECT_EQ(Outcome(svc().UpdateAssignment(ctx_, first.ID, prot.ID)), "validation failed: template docType mismatch");
  // Read afresh from the database to see that the refused update changed nothing.
  EXPECT_EQ(svc().ListAssignments(ctx_, 1, 0)->Items[0].TemplateID, inv.ID);
  const auto other = MustCreate("invoice", "Andere", StoreTemplateJSON("invoice"));
  auto moved = svc().UpdateAssignment(ctx_, first.ID, other.ID);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(moved->TemplateID, other.ID);
  // An update exchanges the template only; the scope stays with the assignment.
  EXPECT_EQ(moved->ProjectID, first.ProjectID);
  EXPECT_EQ(Outcome(svc().UpdateAssignment(ctx_, ids::New(), other.ID)), "not found");
  EXPECT_EQ(Outcome(svc().DeleteAssignment(ctx_, ids::New())), "not found");
  EXPECT_EQ(Outcome(svc().DeleteAssignment(ctx_, first.ID)), "ok");
  // Deleting a template leaves the assignments naming it.
  ASSERT_FALSE(svc().DeleteTemplate(ctx_, inv.ID));
  // Five less the one just deleted. Two of the four, the company's and the invoice default, still
  // name the deleted template.
  EXPECT_EQ(svc().ListAssignments(ctx_, 10, 0)->Total, 4);
}

}  // namespace
}  // namespace daze::templatestore
