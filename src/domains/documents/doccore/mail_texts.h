// The default subject, body and attachment name of a document's mail, in
// German or (for the language "en" exactly) English. Pure functions of the
// document's owner row.
#pragma once

#include <string>
#include <string_view>

#include "data/dbx/handle.h"
#include "domains/documents/docbase/document.h"

namespace daze::doccore {

// Revision 2 or later, or revision 1 with a correction started.
bool correctedDocument(const docbase::sql::GetDocumentOwnerRow& doc);
// The type's label ("Rechnung"/"Invoice", "Protokoll"/"Minutes"; an unknown
// type "Dokument"/"Document").
std::string docTypeLabel(const docbase::sql::GetDocumentOwnerRow& doc, bool english);
std::string germanArticle(const docbase::sql::GetDocumentOwnerRow& doc);
std::string correctionLabel(const docbase::sql::GetDocumentOwnerRow& doc);

// Label, number, "Korrektur", then the meeting title or else the stored
// subject, joined by " · ".
std::string defaultMailSubject(const docbase::sql::GetDocumentOwnerRow& doc);
// Salutation, the one sentence naming the attachment, closing; CR LF lines.
std::string defaultMailBody(const docbase::sql::GetDocumentOwnerRow& doc);
// "<number>_<German label>", unsanitised; a protocol without a number of its
// own takes its meeting title ("<series> Nr. <n>") instead.
std::string attachmentBase(const docbase::sql::GetDocumentOwnerRow& doc);
// attachmentBase sanitised, then ".pdf".
std::string attachmentName(const docbase::sql::GetDocumentOwnerRow& doc);
// A-Z, a-z, 0-9, "-" and "_" kept, every other character one "_", then "_"
// trimmed from both ends.
std::string sanitizeFilename(std::string_view name);

}  // namespace daze::doccore
