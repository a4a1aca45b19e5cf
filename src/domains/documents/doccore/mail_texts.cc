// The mail texts' parts: the type's label and article, whether a document is a
// correction, subject and body in either language, and the attachment's file name.
#include "domains/documents/doccore/mail_texts.h"

#include "base/core/text.h"
#include "base/doctype/doctype.h"

namespace daze::doccore {

namespace {

// The match is exact and case-sensitive: "EN", "en-GB" or an empty language all give the German
// texts.
bool english(const docbase::sql::GetDocumentOwnerRow& doc) { return doc.Language == "en"; }

// Changes A-Z only, so the bytes of multi-byte UTF-8 characters pass through whole. It serves the
// English body, where the label stands mid-sentence; German labels keep their capital.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A number that is set but empty counts as none; otherwise the subject would gain an empty part
// and the file name would start with "_".
bool hasNumber(const docbase::sql::GetDocumentOwnerRow& doc) { return doc.Number && !doc.Number->empty(); }

}  // namespace

// Revision 0 is never a correction, even with CorrectionStartedAt set: nothing earlier exists that
// the mail could replace.
bool correctedDocument(const docbase::sql::GetDocumentOwnerRow& doc) {
  return doc.Revision >= 2 || (doc.Revision == 1 && doc.CorrectionStartedAt.has_value());
}

std::string docTypeLabel(const docbase::sql::GetDocumentOwnerRow& doc, bool in_english) {
  auto [info, ok] = doctype::For(doc.DocType);
  if (!ok) return in_english ? "Document" : "Dokument";
  return in_english ? info.LabelEnglish : info.Label;
}

// The fallback "das" agrees with "Dokument", the label docTypeLabel gives for the same unknown
// type.
std::string germanArticle(const docbase::sql::GetDocumentOwnerRow& doc) {
  auto [info, ok] = doctype::For(doc.DocType);
  return ok ? info.Article : "das";
}

std::string correctionLabel(const docbase::sql::GetDocumentOwnerRow& doc) {
  return english(doc) ? "Correction" : "Korrektur";
}

// A corrected German invoice numbered 17 with the subject "Umbau" gives "Rechnung · 17 · Korrektur
// · Umbau". Missing parts drop out together with their separator, because add writes the separator
// in front of each part.
std::string defaultMailSubject(const docbase::sql::GetDocumentOwnerRow& doc) {
  std::string out = docTypeLabel(doc, english(doc));
  auto add = [&out](std::string_view part) { out.append(" · ").append(part); };
  if (hasNumber(doc)) add(*doc.Number);
  if (correctedDocument(doc)) add(correctionLabel(doc));
  if (!doc.MeetingTitle.empty()) {
    add(doc.MeetingTitle);
  } else if (doc.Subject) {
    // A subject of nothing but blanks is trimmed to empty and adds no part.
    std::string_view subject = TrimSpace(*doc.Subject);
    if (!subject.empty()) add(subject);
  }
  return out;
}

std::string defaultMailBody(const docbase::sql::GetDocumentOwnerRow& doc) {
  if (english(doc)) {
    std::string what = lower(docTypeLabel(doc, true));
    if (correctedDocument(doc)) what = "corrected " + what + ", replacing the version sent earlier";
    return "Dear Sir or Madam,\r\n\r\nplease find the " + what + " attached.\r\n\r\nKind regards\r\n";
  }
  const std::string label = docTypeLabel(doc, false);
  std::string what = germanArticle(doc) + " " + label;
  if (correctedDocument(doc)) {
    // The sentence needs the accusative, and "korrigierte" fits only after "die" or "das". A
    // masculine type would need "den korrigierten", so adding one means changing this wording too.
    what = germanArticle(doc) + " korrigierte " + label + " anstelle der zuvor gesendeten Fassung";
  }
  return "Sehr geehrte Damen und Herren,\r\n\r\nim Anhang finden Sie " + what +
         ".\r\n\r\nMit freundlichen Grüßen\r\n";
}

// The label is German even when the mail is English, and a number wins over a meeting title. The
// result may hold blanks, slashes or umlauts, so it goes through sanitizeFilename before it serves
// as a file name.
std::string attachmentBase(const docbase::sql::GetDocumentOwnerRow& doc) {
  std::string base = docTypeLabel(doc, false);
  if (hasNumber(doc)) return *doc.Number + "_" + base;
  // A protocol is known by its series and its number in the series, as its
  // print heading names it.
  if (!doc.MeetingTitle.empty()) return doc.MeetingTitle + "_" + base;
  return base;
}

std::string attachmentName(const docbase::sql::GetDocumentOwnerRow& doc) {
  // The extension is added after sanitising, which would turn its dot into "_".
  return sanitizeFilename(attachmentBase(doc)) + ".pdf";
}

// Runs of replaced characters are not collapsed: "Prüfung Nr. 5" becomes "Pr_fung_Nr__5", with one
// "_" for the two-byte "ü" and two for the dot and the blank.
std::string sanitizeFilename(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      // An ASCII character or the first byte of a longer one: one "_" per
      // character, its continuation bytes add nothing.
      out += '_';
    }
  }
  const size_t first = out.find_first_not_of('_');
  // Empty input, or input with no character kept, ends here; substr would throw on a start of
  // npos.
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

}  // namespace daze::doccore
