// The archive of renderings: the frozen inputs of every print of an issued
// revision (whole document or audience variant) and the PDF once printed.
//
// The archive of an issued revision runs in a transaction of its own (its
// reads pipelined); every other statement runs on its own on the pool. Two
// opens of one rendering at once both print and both attach; identical
// bytes share one blob file and one blob row, and the last attachment stays.
#include "base/core/errors.h"
#include "base/errors/errors.h"
#include "base/ids/ids.h"
#include "base/json/writer.h"
#include "base/logging/logging.h"
#include "data/blob/blobrows/blobrows.h"
#include "data/dbx/tx.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/document.h"
#include "domains/documents/doccore/printable.h"
#include "domains/documents/doccore/templates.h"
#include "print/printer/printer.h"
#include "print/render/codec.h"
#include "print/render/expand.h"
#include "print/typst/job.h"

namespace daze::doccore {

namespace {

// Turns printables into rendering rows and rows into PDF bytes. The ArchiveIssued functions freeze
// the inputs and insert a row without a PDF, while ArchiveAndRender prints at once and inserts the
// row with its PDF. OpenArchivedVariant finds a row by document, revision and variant key, serves
// the stored file if it can, and otherwise decodes the frozen inputs, prints them again and tries
// to keep the result. The empty variant key stands for the whole document.
constexpr std::string_view kPDFContentType = "application/pdf";

std::string jsonStrings(const std::vector<std::string>& list) {
  std::string out;
  json::Writer(&out).Strings(list);
  return out;
}

}  // namespace

// Reverses the encoding insertRendering does: the record was stored as a render value, the
// template and theme through the plain codec, the epoch as its number. Each decoding failure names
// the part it came from.
Result<frozen> decodeFrozen(std::string_view record, std::string_view template_json, std::string_view theme_json,
                            int64_t epoch) {
  frozen f;
  Result<render::Value> value = render::UnmarshalValue(record);
  if (!value.ok()) return Wrap(value.error(), "decode frozen record");
  // A render value can hold other kinds than a record, and a null pointer is the sign of that. The
  // pointer reaches into value, hence the copy into f.
  const render::Record* rec = value->As<render::Record>();
  if (rec == nullptr) return Errorf("frozen record is a {}", render::String(value->Kind()));
  f.Record = *rec;
  if (Error err = render::Unmarshal(template_json, &f.Template)) return Wrap(err, "decode frozen template");
  if (Error err = render::Unmarshal(theme_json, &f.Theme)) return Wrap(err, "decode frozen theme");
  f.Epoch = epoch;
  return f;
}

// Encodes all three inputs before the insert, so one that cannot be encoded leaves no row. The
// digest and blob id are empty for a rendering not yet printed. The renderer key stamped here is
// what OpenArchivedVariant later compares to tell whether a re-print may fill this row.
Error TemplateService::insertRendering(const Context& ctx, dbx::DBTX& db, const std::string& document_id,
                                       int64_t revision,
                                       const std::string& variant_key, const frozen& f,
                                       const std::vector<std::string>& asset_shas,
                                       const std::vector<std::string>& font_shas,
                                       const std::optional<std::string>& pdf_sha256,
                                       const std::optional<std::string>& blob_id) const {
  Result<std::string> record = render::MarshalValue(render::Value(f.Record));
  if (!record.ok()) return Wrap(record.error(), "encode frozen record");
  Result<std::string> tpl = render::Marshal(f.Template);
  if (!tpl.ok()) return Wrap(tpl.error(), "encode frozen template");
  Result<std::string> theme = render::Marshal(f.Theme);
  if (!theme.ok()) return Wrap(theme.error(), "encode frozen theme");
  const SysTime now = Now();
  return sql::Queries(db).InsertRenderedDocument(ctx, {.ID = ids::New(),
                                                     .DocumentID = document_id,
                                                     .Revision = revision,
                                                     .VariantKey = variant_key,
                                                     .RendererVersion = std::string(printer::kRendererKey),
                                                     .Record = std::move(*record),
                                                     .Template = std::move(*tpl),
                                                     .Theme = std::move(*theme),
                                                     .Epoch = f.Epoch,
                                                     .AssetShas = jsonStrings(asset_shas),
                                                     .FontShas = jsonStrings(font_shas),
                                                     .PdfSha256 = pdf_sha256,
                                                     .BlobID = blob_id,
                                                     .CreatedAt = now,
                                                     .UpdatedAt = now});
}

// The digest is set in every result; the blob id stays empty without a blob store, and callers
// then record the digest alone. With a store, the file is written before its row is looked up or
// created, so a failed write adds no row naming a missing file.
Result<storedPDF> TemplateService::storePDF(const Context& ctx, std::string_view pdf) const {
  storedPDF out{.Sha256 = blob::Sha256Hex(pdf)};
  if (!blobs_) return out;
  Result<blob::PutResult> put = blobs_->Put(ctx, pdf);
  if (!put.ok()) return put.error();
  Result<blobrows::sql::Blob> row = blobrows::RowBySha256(ctx, pool_, out.Sha256);
  if (row.ok()) {
    out.BlobID = row->ID;
    return out;
  }
  // Only a missing row leads on to creating one; any other error says nothing about whether the
  // row exists.
  if (!Is(row.error(), ErrNoRows)) return row.error();
  Result<blobrows::sql::Blob> created = blobrows::CreateRow(ctx, pool_, {.ID = ids::New(),
                                                                         .Sha256 = out.Sha256,
                                                                         .SizeBytes = static_cast<int64_t>(pdf.size()),
                                                                         .ContentType = std::string(kPDFContentType),
                                                                         .CreatedAt = Now()});
  // Another call may have created the row for the same bytes between the lookup and this insert;
  // its row is then found and used. If there is still none, the insert's own error is the one
  // reported.
  if (!created.ok()) {
    Result<blobrows::sql::Blob> again = blobrows::RowBySha256(ctx, pool_, out.Sha256);
    if (!again.ok()) return created.error();
    created = std::move(again);
  }
  out.BlobID = created->ID;
  return out;
}

Error TemplateService::archive(const Context& ctx, const dbx::Handle& q, const std::string& document_id,
                               int64_t revision, const std::string& variant_key, const Printable& p) const {
  Result<frozen> f = freeze(ctx, q, p);
  if (!f.ok()) return f.error();
  // Expanded only to learn which pictures the layout uses; printing waits
  // for the first request of the PDF.
  Result<render::Layout> layout = render::Expand(f->Template, f->Theme, f->Record);
  if (!layout.ok()) {
    // Inputs that cannot be laid out are refused now and not at the first print. The error wraps
    // both the validation error and the layout's, so callers can match either.
    return Error::Wrapping(errors::ErrValidation.message() + ": " + layout.error().message(),
                           {errors::ErrValidation, layout.error()});
  }
  // Nothing has been printed, so all built-in fonts are recorded instead of those a print reports,
  // and the two empty optionals mean that there is no PDF yet.
  return insertRendering(ctx, q.db(), document_id, revision, variant_key, *f, printer::Pictures(*layout),
                         typst::SHAs(typst::BuiltinFonts()), std::nullopt, std::nullopt);
}

// Prints first and inserts last, so a failed print leaves no row. Unlike in the keep functions
// below, a failure to store or record the PDF fails the whole call.
Result<std::string> TemplateService::archiveAndRender(const Context& ctx, const std::string& document_id,
                                                      int64_t revision, const std::string& variant_key,
                                                      const Printable& p) const {
  Result<frozen> f = freeze(ctx, dbx::Handle(pool_), p);
  if (!f.ok()) return f.error();
  std::vector<std::string> assets, fonts;
  Result<std::string> pdf = printWithDigests(ctx, *f, &assets, &fonts);
  if (!pdf.ok()) return pdf.error();
  Result<storedPDF> stored = storePDF(ctx, *pdf);
  if (!stored.ok()) return stored.error();
  DAZE_RETURN_IF_ERROR(
      insertRendering(ctx, pool_, document_id, revision, variant_key, *f, assets, fonts, stored->Sha256,
                      stored->BlobID));
  return std::move(*pdf);
}

Error TemplateService::ArchiveIssued(const Context& ctx, const std::string& document_id, int64_t revision) const {
  // Reading the issued revision, freezing it and inserting the row all go through q, so they share
  // the one transaction.
  return dbx::InTx(ctx, pool_, {.name = "document.archive", .pipelined = true}, [&](const dbx::Handle& q) -> Error {
    Result<Printable> p = issuedPrintable(ctx, q, document_id, revision);
    if (!p.ok()) return p.error();
    return archive(ctx, q, document_id, revision, "", *p);
  });
}

Error TemplateService::ArchiveIssuedProtocolVariant(const Context& ctx, const std::string& document_id,
                                                    int64_t revision, const std::string& variant_key,
                                                    const std::vector<std::string>& item_ids,
                                                    const std::vector<std::string>& entry_ids) const {
  // The item and entry ids only choose what goes into the printable and are not stored as such. A
  // later open finds the variant by its key, so the key must tell the selections of one revision
  // apart.
  Result<Printable> p =
      DocumentService(pool_).BuildIssuedPrintableVariant(ctx, document_id, revision, item_ids, entry_ids);
  if (!p.ok()) return p.error();
  return archive(ctx, dbx::Handle(pool_), document_id, revision, variant_key, *p);
}

Result<std::string> TemplateService::ArchiveAndRender(const Context& ctx, const std::string& document_id,
                                                      int64_t revision) const {
  Result<Printable> p = DocumentService(pool_).BuildIssuedPrintable(ctx, document_id, revision);
  if (!p.ok()) return p.error();
  return archiveAndRender(ctx, document_id, revision, "", *p);
}

// Gives no error back: the caller already holds the printed bytes, so a failure to keep them is
// logged and does not spoil its answer.
void TemplateService::keepRenderedPDF(const Context& ctx, const std::string& rendering_id,
                                      std::string_view pdf) const {
  Result<storedPDF> stored = storePDF(ctx, pdf);
  if (!stored.ok()) {
    logging::Warn("storing the rendered PDF failed; the next request renders it again",
                  {{"rendering_id", logging::Value(rendering_id)}, logging::Err(stored.error())});
    return;
  }
  Error err = sql::Queries(pool_).SetRenderedDocumentBlob(
      ctx, {.ID = rendering_id, .PdfSha256 = stored->Sha256, .BlobID = stored->BlobID, .UpdatedAt = Now()});
  if (err) {
    logging::Warn("recording the rendered PDF failed; the next request renders it again",
                  {{"rendering_id", logging::Value(rendering_id)}, logging::Err(err)});
  }
}

// Same inputs, new row: f is encoded again and insertRendering stamps the current renderer key,
// while the older row keeps the key it was made with.
void TemplateService::keepNewRendering(const Context& ctx, const std::string& document_id, int64_t revision,
                                       const std::string& variant_key, const frozen& f, const std::string& pdf,
                                       const std::vector<std::string>& asset_shas,
                                       const std::vector<std::string>& font_shas) const {
  Error err;
  Result<storedPDF> stored = storePDF(ctx, pdf);
  if (!stored.ok()) {
    err = stored.error();
  } else {
    err = insertRendering(ctx, pool_, document_id, revision, variant_key, f, asset_shas, font_shas, stored->Sha256,
                          stored->BlobID);
  }
  if (err) {
    logging::Warn("recording a new rendering failed; the next request renders it again",
                  {{"document_id", logging::Value(document_id)},
                   {"revision", logging::Value(revision)},
                   {"variant_key", logging::Value(variant_key)},
                   logging::Err(err)});
  }
}

Result<ArchivedPDF> TemplateService::OpenArchivedVariant(const Context& ctx, const std::string& document_id,
                                                         int64_t revision, const std::string& variant_key) const {
  const sql::Queries q(pool_);
  Result<sql::GetRenderedDocumentRow> row =
      q.GetRenderedDocument(ctx, {.DocumentID = document_id, .Revision = revision, .VariantKey = variant_key});
  if (!row.ok()) return Is(row.error(), ErrNoRows) ? errors::ErrNotFound : row.error();

  // The stored file; any failure on the way falls through to a re-print.
  if (blobs_ && row->BlobID) {
    // The blob row gives both the digest the file is opened by and the size, so answering needs no
    // read of the content.
    if (Result<blobrows::sql::Blob> b = blobrows::RowByID(ctx, q.db(), *row->BlobID); b.ok()) {
      if (Result<blob::Reader> file = blobs_->Open(ctx, b->Sha256); file.ok()) {
        return ArchivedPDF{.File = std::move(*file), .Size = b->SizeBytes};
      }
    }
  }

  if (!row->Record || !row->Template || !row->Theme) {
    return errors::Detailf(errors::ErrNotFound, "rendering {} was archived without its inputs", row->ID);
  }
  Result<frozen> f = decodeFrozen(*row->Record, *row->Template, *row->Theme, row->Epoch);
  if (!f.ok()) return f.error();
  std::vector<std::string> assets, fonts;
  Result<std::string> pdf = printWithDigests(ctx, *f, &assets, &fonts);
  if (!pdf.ok()) return pdf.error();
  // A row stamped with the current key gets its PDF in place. A row stamped K1 that is opened
  // while kRendererKey is K2 stays as it is, and the PDF goes into a new row stamped K2.
  if (row->RendererVersion == printer::kRendererKey) {
    keepRenderedPDF(ctx, row->ID, *pdf);
  } else {
    keepNewRendering(ctx, document_id, revision, variant_key, *f, *pdf, assets, fonts);
  }
  // Taken before the move: the initialisers run in order, so the size would otherwise be read from
  // a string already moved from.
  const int64_t size = static_cast<int64_t>(pdf->size());
  return ArchivedPDF{.Bytes = std::move(*pdf), .Size = size};
}

Result<std::string> TemplateService::RenderArchivedVariant(const Context& ctx, const std::string& document_id,
                                                           int64_t revision, const std::string& variant_key) const {
  Result<ArchivedPDF> pdf = OpenArchivedVariant(ctx, document_id, revision, variant_key);
  if (!pdf.ok()) return pdf.error();
  // OpenArchivedVariant fills one of the two: the file when a stored one opened, else the bytes it
  // just printed.
  if (!pdf->File) return std::move(pdf->Bytes);
  Result<std::string> bytes = pdf->File->ReadAll();
  // Closed whether or not the read succeeded; the read's result, error included, is returned
  // after.
  pdf->File->Close();
  return bytes;
}

}  // namespace daze::doccore
