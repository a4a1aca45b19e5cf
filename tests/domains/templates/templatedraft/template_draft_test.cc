// Drafts of the template assistant over the template service and real
// typesetting workers (this binary in worker mode): problems with and
// without printing, the reference and screenshots.
#include <gtest/gtest.h>

#include "../../invoicing/invoicestore/invoice_fixture.h"
#include "base/errors/errors.h"
#include "domains/documents/templatestore/templatestore.h"
#include "domains/templates/templatedraft/templatedraft.h"
#include "print/builtins/builtin.h"
#include "print/builtins/themes.h"
#include "print/printer/printer.h"
#include "print/render/codec.h"

namespace daze::templatedraft {
namespace {

using invoicestore::InvoiceDB;

// The kind must be one that has a built-in template, since the result is dereferenced unchecked.
// An empty theme leaves the template without a named one.
std::string Builtin(const std::string& kind, const std::string& theme = "") {
  render::Template t = *builtins::Builtin(kind);
  t.Theme = theme;
  return *render::Marshal(t);
}

// Adds drafts to the invoice fixture, which supplies the database pool, the context and the
// invoices that a draft can be tied to.
class DraftDB : public InvoiceDB {
 protected:
  doccore::TemplateService svc() { return doccore::TemplateService(*pool_, &printer_); }
  const TemplateDraft& Draft(const std::string& kind, std::string document_id = "") {
    auto d = templatedraft::Draft(svc(), kind, std::move(document_id));
    EXPECT_TRUE(d.ok()) << d.error().message();
    // Keeps a share of the draft, so the returned reference lives as long as the fixture. Later
    // calls may grow the vector, but that moves only the pointers, not the drafts.
    drafts_.push_back(*d);
    return *drafts_.back();
  }
  std::vector<std::shared_ptr<const TemplateDraft>> drafts_;

  printer::Printer printer_{nullptr, {{builtins::MarkSHA(), std::string(builtins::MarkSVG())}}};
};

TEST_F(DraftDB, AnUnsupportedKindIsRefusedBeforeAnyOperation) {
  // The refusal comes from Draft itself, so no object exists on which to ask for problems or
  // screenshots.
  auto d = templatedraft::Draft(svc(), "worktime", "");
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(Is(d.error(), errors::ErrValidation));
  EXPECT_EQ(d.error().message(), "validation failed: unsupported docType \"worktime\"");
}

TEST_F(DraftDB, ProblemsWithAndWithoutPrinting) {
  const TemplateDraft& invoice = Draft("invoice");
  // The last argument chooses whether the template is also printed; false stops at the check.
  auto none = invoice.Problems(ctx_, Builtin("invoice"), false);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  const std::string unknown = ids::New();
  auto theme = invoice.Problems(ctx_, Builtin("invoice", unknown), false);
  ASSERT_TRUE(theme.ok()) << theme.error().message();
  // An unknown theme is a finding and not an error of the call. It concerns the whole template, so
  // its node is empty.
  ASSERT_EQ(theme->size(), 1u);
  EXPECT_EQ((*theme)[0].node, "");
  EXPECT_EQ((*theme)[0].msg, "unknown theme \"" + unknown + "\"");

  // A picture that cannot be loaded fails the print, not the check: one
  // problem without node carrying the failure's text.
  const std::string picture =
      R"({"body":[{"k":"picture","id":"logo","src":{"sha":")" + std::string(64, 'a') + R"("},"width":20,"height":20}]})";
  auto checked = invoice.Problems(ctx_, picture, false);
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  EXPECT_TRUE(checked->empty());
  auto printed = invoice.Problems(ctx_, picture, true);
  ASSERT_TRUE(printed.ok()) << printed.error().message();
  ASSERT_EQ(printed->size(), 1u);
  EXPECT_EQ((*printed)[0].node, "");
  EXPECT_FALSE((*printed)[0].msg.empty());

  // A protocol draft over an invoice document: the error, not a list.
  const TemplateDraft& wrong = Draft("protocol", Create(Input()).Document.ID);
  // The draft could be made despite the mismatch; the kind of the document is compared only when
  // the problems are asked for.
  auto err = wrong.Problems(ctx_, Builtin("protocol"), true);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(), "validation failed: document is a \"invoice\", not a \"protocol\"");
}

TEST_F(DraftDB, TheReferenceNamesFieldsFormatsThemesAndStyles) {
  const TemplateDraft& invoice = Draft("invoice");
  // Text that is no JSON still gets a full reference, styles included, so the assistant can look
  // things up while its template is broken.
  auto ref = invoice.Reference(ctx_, "{not json");
  ASSERT_TRUE(ref.ok()) << ref.error().message();
  EXPECT_FALSE(ref->Fields.empty());
  ASSERT_EQ(ref->Formats.size(), 4u);
  const std::vector<std::string> kinds = {ref->Formats[0].Kind, ref->Formats[1].Kind, ref->Formats[2].Kind,
                                          ref->Formats[3].Kind};
  EXPECT_EQ(kinds, (std::vector<std::string>{"money", "date", "duration", "bool"}));
  // Compares two truth values: the modifiers are empty for each kind except duration, which must
  // have some.
  for (const auto& f : ref->Formats) EXPECT_EQ(f.Modifiers.empty(), f.Kind != "duration") << f.Kind;
  // A lower bound, because stored themes can join the list. The default theme has to come first.
  ASSERT_GE(ref->Themes.size(), 3u);
  EXPECT_EQ(ref->Themes[0].ID, "default");
  ASSERT_TRUE(ref->Styles.has_value());
  EXPECT_TRUE(std::is_sorted(ref->Styles->Text.begin(), ref->Styles->Text.end()));
  EXPECT_NE(std::find(ref->Styles->Text.begin(), ref->Styles->Text.end(), "subject"), ref->Styles->Text.end());

  // A stored theme that was deleted names no styles.
  const templatestore::TemplateStore store(*pool_);
  auto stored = store.CreateTheme(ctx_, "Hausfarben", *render::Marshal(builtins::DefaultTheme()));
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  // Returns an error, so false means the theme was deleted. Its id stays usable as a name in the
  // template below.
  ASSERT_FALSE(store.DeleteTheme(ctx_, stored->ID));
  ref = invoice.Reference(ctx_, Builtin("invoice", stored->ID));
  ASSERT_TRUE(ref.ok()) << ref.error().message();
  // The deleted theme is not replaced by the default one: the styles are missing altogether, while
  // the formats, which do not depend on a theme, are still given.
  EXPECT_FALSE(ref->Styles.has_value());
  EXPECT_EQ(ref->Formats.size(), 4u);
}

TEST_F(DraftDB, ScreenshotsOfAPageAndAnElement) {
  const TemplateDraft& invoice = Draft("invoice");
  // No element and page 0 select the first page, which is reported as 1 because pages count from
  // one.
  auto page = invoice.Screenshot(ctx_, Builtin("invoice"), "", 0);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->Page, 1);
  EXPECT_GE(page->Pages, 1);
  EXPECT_EQ(page->PNG.substr(0, 4), "\x89PNG");
  // An element that is not in the template gives an error, not a picture of the whole page in its
  // place.
  auto missing = invoice.Screenshot(ctx_, Builtin("invoice"), "nowhere", 0);
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace daze::templatedraft
