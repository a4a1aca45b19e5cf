// Printing and previews through real typesetting workers (this binary in
// worker mode), the PDFs read back with poppler: document previews with their
// live data, draft templates with and without block links, the fixed date of
// sample previews and of work-time statements, and the failures that are the
// template's or the caller's.
#include <gtest/gtest.h>

#include "../../invoicing/invoicestore/invoice_fixture.h"
#include "base/errors/errors.h"
#include "domains/documents/doccore/printable.h"
#include "domains/documents/doccore/templates.h"
#include "domains/protocols/protocolstore/sql/queries.h"
#include "domains/reckoning/worktimedoc/statement.h"
#include "print/builtins/builtin.h"
#include "print/builtins/themes.h"
#include "print/printer/printer.h"
#include "print/render/codec.h"
#include "testlib/typsttest.h"

namespace daze::doccore {
namespace {

using invoicemodel::InvoiceInput;
using invoicemodel::InvoiceRecord;
using invoicestore::InvoiceDB;
using invoicestore::Noon;
using typsttest::RunProgram;

std::string TemplateJSON(const std::string& kind, const std::string& theme = "") {
  render::Template t = *builtins::Builtin(kind);
  t.Theme = theme;
  return *render::Marshal(t);
}

class PrintDB : public InvoiceDB {
 protected:
  TemplateService svc() { return TemplateService(*pool_, &printer_); }

  // pdftotext of the bytes; pdfinfo with ISO dates; the URLs inside.
  std::string Run(const std::vector<std::string>& argv_head, const std::string& pdf) {
    typsttest::WorkDir w;
    const std::string path = w / "out.pdf";
    typsttest::WriteFile(path, pdf);
    std::vector<std::string> argv = argv_head;
    argv.push_back(path);
    if (argv_head[0] == "/usr/bin/pdftotext") argv.push_back("-");
    return RunProgram(argv).out;
  }
  std::string Text(const std::string& pdf) { return Run({"/usr/bin/pdftotext", "-layout"}, pdf); }
  std::string Created(const std::string& pdf) {
    const std::string info = Run({"/usr/bin/pdfinfo", "-isodates"}, pdf);
    const size_t at = info.find("CreationDate:");
    return at == std::string::npos ? info : info.substr(at, info.find('\n', at) - at);
  }
  std::string URLs(const std::string& pdf) { return Run({"/usr/bin/pdfinfo", "-url"}, pdf); }

  std::string NewProtocolDocument() {
    const std::string series = ids::New(), doc = NewDocument("protocol");
    Exec("INSERT INTO protocol_series (id, project_id, title, created_at, updated_at) VALUES ('" + series + "', '" +
         project_ + "', 'Baubesprechung', now(), now())");
    EXPECT_FALSE(protocolstore::sql::Queries(*pool_).InsertProtocol(
        ctx_, {.ID = ids::New(), .DocumentID = doc, .SeriesID = series, .SequenceNo = 1, .CreatedAt = At(0)}));
    return doc;
  }

  printer::Printer printer_{nullptr, {{builtins::MarkSHA(), std::string(builtins::MarkSVG())}}};
};

TEST_F(PrintDB, PreviewOfAnInvoiceWithItsData) {
  InvoiceInput in = Input();
  in.Lines = {{.Body = "Planung", .AmountCents = 100000, .VatBp = 2000}};
  const InvoiceRecord rec = MustIssue(Create(in).Invoice.ID, Noon(2025, 3, 1));
  auto pdf = svc().PreviewDocument(ctx_, rec.Document.ID);
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  const std::string text = Text(*pdf);
  for (const char* want : {"2025-0001", "1.000,00", "200,00", "1.200,00"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
  }
  EXPECT_NE(Created(*pdf).find("2025-03-01T00:00:00"), std::string::npos) << Created(*pdf);
  EXPECT_EQ(Outcome(svc().PreviewDocument(ctx_, ids::New())), "not found");
}

TEST_F(PrintDB, PreviewOfADraftTemplate) {
  const TemplatePreview plain{.DocType = "invoice", .Template = TemplateJSON("invoice")};
  auto a = svc().PreviewTemplate(ctx_, plain);
  ASSERT_TRUE(a.ok()) << a.error().message();
  auto b = svc().PreviewTemplate(ctx_, plain);
  ASSERT_TRUE(b.ok()) << b.error().message();
  EXPECT_EQ(Created(*a), Created(*b));
  EXPECT_NE(Created(*a).find("2025-06-15T15:06:40"), std::string::npos) << Created(*a);
  EXPECT_EQ(URLs(*a).find("nuv-block://"), std::string::npos) << URLs(*a);
  TemplatePreview linked = plain;
  linked.BlockLinks = true;
  auto c = svc().PreviewTemplate(ctx_, linked);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_NE(URLs(*c).find("nuv-block://"), std::string::npos) << URLs(*c);

  // A draft theme wins over the one the template names (here one that does
  // not exist).
  render::Theme draft = builtins::DefaultTheme();
  draft.Size = 11.5;
  TemplatePreview themed{.DocType = "invoice",
                         .Template = TemplateJSON("invoice", ids::New()),
                         .Theme = *render::Marshal(draft)};
  auto f = svc().previewFrozen(ctx_, themed);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(*render::Marshal(f->Theme), *render::Marshal(draft));
  EXPECT_EQ(f->Epoch, kSampleEpoch);
  themed.Theme.clear();
  EXPECT_EQ(Outcome(svc().previewFrozen(ctx_, themed)).substr(0, 35), "template is invalid: unknown theme ");

  // A document of another kind.
  const TemplatePreview wrong{.DocType = "invoice", .Template = TemplateJSON("invoice"),
                              .DocumentID = NewProtocolDocument()};
  EXPECT_EQ(Outcome(svc().PreviewTemplate(ctx_, wrong)),
            "validation failed: document is a \"protocol\", not a \"invoice\"");
}

TEST_F(PrintDB, ExpansionFailuresAreTheCallersAndStatementsKeepTheirDate) {
  // A record without the fields the template binds.
  const frozen f{.Template = *builtins::Builtin("invoice"), .Theme = builtins::DefaultTheme(), .Epoch = 0};
  auto out = svc().print(ctx_, false, f);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(Is(out.error(), errors::ErrValidation));
  EXPECT_NE(As<printer::ExpandError>(out.error()), nullptr);
  EXPECT_EQ(out.error().message().substr(0, 19), "validation failed: ");

  worktimedoc::Statement s;
  s.Month = "2026-06-01";
  s.StartsOn = "2026-06-01";
  s.EndsOn = "2026-06-30";
  Result<builtins::Worktime> record = worktimedoc::Record(s);
  ASSERT_TRUE(record.ok()) << record.error().message();
  const Printable statement{.Kind = "worktime", .Record = *record, .Epoch = 0};
  auto one = svc().printPrintable(ctx_, false, statement);
  ASSERT_TRUE(one.ok()) << one.error().message();
  auto two = svc().printPrintable(ctx_, false, statement);
  ASSERT_TRUE(two.ok()) << two.error().message();
  EXPECT_EQ(Created(*one), Created(*two));
  EXPECT_NE(Created(*one).find("1970-01-01T00:00:00"), std::string::npos) << Created(*one);
}

}  // namespace
}  // namespace daze::doccore
