// The printer: the template engine's entry for the rest of the system. A job
// (template, theme, record, document date, preview flag, format) is expanded
// into a layout, its pictures are loaded from the printer's static assets or
// its asset store, and one render job turns layout, pictures and the
// built-in fonts into a PDF/A-2b file or a PNG of page 1.
//
//   printer::Printer p(printer::BlobOpener(store), statics);
//   Result<printer::Print> out = p.Print(ctx, job);
//
// A printer never changes after it is built; any number of threads may use
// it. Nothing is cached between jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "data/blob/blob.h"
#include "print/render/layout.h"
#include "print/render/template.h"
#include "print/render/theme.h"
#include "print/render/value.h"
#include "print/typst/compiler.h"
#include "print/typst/job.h"
#include "print/typst/screenshot.h"

namespace daze::printer {

// What archived renderings record as the renderer that made them: the
// engine's version and the layout program's generation. A change of engine,
// fonts or layout program changes the PDFs and must change this key.
inline constexpr std::string_view kRendererKey = "typst-0.14.2/layout-3";

// Opens a picture's bytes by its SHA. Must be safe for concurrent use.
using Opener = std::function<Result<blob::Reader>(const Context& ctx, const std::string& sha)>;

// The blob store's Open.
Opener BlobOpener(blob::Store store);

// A picture is read whole into memory; a larger one fails the job.
inline constexpr int64_t kMaxAssetBytes = int64_t{64} << 20;

struct Job {
  render::Template Template;
  render::Theme Theme;
  render::Record Record;
  int64_t Epoch = 0;  // the document date, seconds since 1970-01-01 00:00 UTC; 0 without a date
  bool Preview = false;  // link every node with an id ("nuv-block://" and the id)
  typst::Format Format = typst::Format::PDF;
};

struct Print {
  std::string Bytes;                // the PDF, or the PNG of page 1 at 72 pixels per inch
  std::vector<std::string> Assets;  // the SHAs of the pictures the layout places, each once, ascending
  std::vector<std::string> Fonts;   // the SHAs of the fonts handed to the engine, in the built-in list's order
};

// The payload of a failed expansion: a fault of template, theme or record
// rather than of rendering. The error's text is the cause's, and the cause
// stays available to Is and As.
struct ExpandError {
  Error Err;
};

// The probe document Warm prints: one paragraph with the text "warm", the
// default theme, an empty record, epoch 0, PDF.
const Job& WarmJob();

// The SHAs of the layout's pictures (headers, footers, body; inside boxes and
// grid cells), each once, ascending.
std::vector<std::string> Pictures(const render::Layout& layout);

class Printer {
 public:
  // `assets` may be empty (no asset store); `statics` are consulted first.
  Printer(Opener assets, typst::Assets statics) : assets_(std::move(assets)), static_(std::move(statics)) {}

  Result<printer::Print> Print(const Context& ctx, const Job& job) const;
  // The whole page `page` for an empty id, else the band around the node
  // `id`; the job's Preview and Format play no part.
  Result<typst::Shot> Screenshot(const Context& ctx, const std::string& id, int page, const Job& job) const;
  // Prints a one-paragraph document with the default theme and drops it:
  // expansion, the sandbox, a worker and the engine, once before real prints.
  Error Warm(const Context& ctx) const;

 private:
  struct Expanded {
    render::Layout layout;
    std::vector<std::string> pictures;
    typst::Assets assets;
  };
  Result<Expanded> Prepare(const Context& ctx, const Job& job) const;
  Result<typst::Assets> Load(const Context& ctx, const std::vector<std::string>& shas) const;
  Result<std::string> Read(const Context& ctx, const std::string& sha) const;

  Opener assets_;
  typst::Assets static_;
};

}  // namespace daze::printer
