// The default subject, body and attachment name of a document's mail.
#include <gtest/gtest.h>

#include "domains/documents/docbase/document.h"
#include "domains/documents/doccore/mail_texts.h"

namespace daze::doccore {
namespace {

docbase::sql::GetDocumentOwnerRow Doc(std::string type, std::string language, std::optional<std::string> number = {},
                                      int64_t revision = 1) {
  docbase::sql::GetDocumentOwnerRow d;
  d.DocType = std::move(type);
  d.Language = std::move(language);
  d.Number = std::move(number);
  d.Revision = revision;
  return d;
}

TEST(MailTexts, Subjects) {
  struct Case {
    std::string name;
    docbase::sql::GetDocumentOwnerRow doc;
    std::string want;
  };
  auto with = [](docbase::sql::GetDocumentOwnerRow d, auto edit) {
    edit(d);
    return d;
  };
  const Case cases[] = {
      {"german invoice without number", Doc("invoice", "de"), "Rechnung"},
      {"empty number", Doc("invoice", "de", ""), "Rechnung"},
      {"EN is not English", Doc("invoice", "EN", "2025-0007"), "Rechnung · 2025-0007"},
      {"english correction", Doc("invoice", "en", "2025-0007", 2), "Invoice · 2025-0007 · Correction"},
      {"correction started on revision 1",
       with(Doc("protocol", "de", "P-3"), [](auto& d) { d.CorrectionStartedAt = SysTime(); }),
       "Protokoll · P-3 · Korrektur"},
      {"revision 0 with a correction started is none",
       with(Doc("protocol", "de", {}, 0), [](auto& d) { d.CorrectionStartedAt = SysTime(); }), "Protokoll"},
      {"stored subject trimmed", with(Doc("invoice", "de", "R-1"), [](auto& d) { d.Subject = "  Dach  "; }),
       "Rechnung · R-1 · Dach"},
      {"blank stored subject", with(Doc("invoice", "de"), [](auto& d) { d.Subject = "   "; }), "Rechnung"},
      {"meeting title beats the subject", with(Doc("protocol", "en"), [](auto& d) {
         d.Subject = "Dach";
         d.MeetingTitle = "Jour fixe Nr. 4";
       }),
       "Minutes · Jour fixe Nr. 4"},
      {"unknown type", Doc("offer", "en"), "Document"},
  };
  for (const Case& c : cases) EXPECT_EQ(defaultMailSubject(c.doc), c.want) << c.name;
}

TEST(MailTexts, Bodies) {
  EXPECT_EQ(defaultMailBody(Doc("invoice", "de")),
            "Sehr geehrte Damen und Herren,\r\n\r\nim Anhang finden Sie die Rechnung.\r\n\r\nMit freundlichen "
            "Grüßen\r\n");
  EXPECT_EQ(defaultMailBody(Doc("invoice", "EN")), defaultMailBody(Doc("invoice", "de")));
  EXPECT_EQ(defaultMailBody(Doc("protocol", "en")),
            "Dear Sir or Madam,\r\n\r\nplease find the minutes attached.\r\n\r\nKind regards\r\n");
  EXPECT_EQ(defaultMailBody(Doc("protocol", "en", {}, 2)),
            "Dear Sir or Madam,\r\n\r\nplease find the corrected minutes, replacing the version sent earlier "
            "attached.\r\n\r\nKind regards\r\n");
  EXPECT_EQ(defaultMailBody(Doc("protocol", "de", {}, 3)),
            "Sehr geehrte Damen und Herren,\r\n\r\nim Anhang finden Sie das korrigierte Protokoll anstelle der zuvor "
            "gesendeten Fassung.\r\n\r\nMit freundlichen Grüßen\r\n");
}

TEST(MailTexts, AttachmentNames) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "Rechnung.pdf"},
      {"RE 2025/17", "RE_2025_17_Rechnung.pdf"},
      {"///", "Rechnung.pdf"},
      {"Ä-1", "-1_Rechnung.pdf"},  // the umlaut becomes one "_", then trimmed
      {"2025-ü7", "2025-_7_Rechnung.pdf"},
  };
  for (const auto& [number, want] : cases) {
    EXPECT_EQ(attachmentName(Doc("invoice", "en", number)), want) << number.value_or("<none>");
  }
  // A protocol goes by its number when it has one, else by its meeting title.
  auto protocol = [](std::optional<std::string> number, std::string title) {
    docbase::sql::GetDocumentOwnerRow d = Doc("protocol", "en", std::move(number));
    d.MeetingTitle = std::move(title);
    return d;
  };
  const std::pair<docbase::sql::GetDocumentOwnerRow, std::string> protocols[] = {
      {protocol("P 1", "Jour fixe Nr. 4"), "P_1_Protokoll.pdf"},
      {protocol(std::nullopt, "Jour fixe Nr. 4"), "Jour_fixe_Nr__4_Protokoll.pdf"},
      {protocol("", "Baubesprechung Süd Nr. 12"), "Baubesprechung_S_d_Nr__12_Protokoll.pdf"},
      {protocol(std::nullopt, ""), "Protokoll.pdf"},
  };
  for (const auto& [doc, want] : protocols) EXPECT_EQ(attachmentName(doc), want) << doc.MeetingTitle;
  EXPECT_EQ(sanitizeFilename("__a b__"), "a_b");
  EXPECT_EQ(sanitizeFilename("äöü"), "");
}

}  // namespace
}  // namespace daze::doccore
