// A job from template to file: the layout expanded, its pictures read from the
// static assets or the asset store, rendered or screenshotted; the warm-up job.
#include "print/printer/printer.h"

#include <set>

#include "base/core/errors.h"
#include "print/builtins/themes.h"
#include "print/render/expand.h"

namespace daze::printer {
namespace {

// Walks down through boxes and grid cells, as pictures can sit at any depth; a cell is itself a
// list of nodes. The set drops repeats and keeps the SHAs sorted, which Pictures relies on. A new
// kind of node that holds others needs a branch here, or its pictures won't be loaded.
void Collect(const render::Seq<render::LNode>& nodes, std::set<std::string>& out) {
  for (const render::LNode& n : nodes) {
    if (const auto* p = n.As<render::Picture>()) {
      out.insert(p->SHA);
    } else if (const auto* b = n.As<render::Box>()) {
      Collect(b->Children, out);
    } else if (const auto* g = n.As<render::Grid>()) {
      if (g->Head) {
        for (const render::LCell& cell : g->Head->Cells) Collect(cell, out);
      }
      for (const render::GridRow& row : g->Rows) {
        for (const render::LCell& cell : row.Cells) Collect(cell, out);
      }
    }
  }
}

// The rows of a record's lists and tables, nested ones too: each prints as
// one block at least.
int64_t Rows(const render::Value& v);
// A record adds nothing for itself, just what its fields hold.
int64_t Rows(const render::Record& r) {
  int64_t n = 0;
  for (const auto& [name, field] : r.Fields) n += Rows(field);
  return n;
}
// A list counts its items plus what is nested in them: three items, one of them a record with a
// list of two, make 3 + 2 = 5. Plain values count 0.
int64_t Rows(const render::Value& v) {
  if (const auto* r = v.As<render::Record>()) return Rows(*r);
  int64_t n = 0;
  if (const auto* l = v.As<render::List>()) {
    for (const render::Value& item : l->Items) n += 1 + Rows(item);
  } else if (const auto* t = v.As<render::Table>()) {
    for (const std::vector<render::Value>& row : t->Rows) {
      n += 1;
      for (const render::Value& cell : row) n += Rows(cell);
    }
  }
  return n;
}

// A record with more rows than a layout may have blocks is refused before
// it is expanded: its layout could only be refused after.
Error WithinBlocks(const render::Record& record) {
  const int64_t most = typst::CurrentLimits().max_blocks;
  // A limit of zero or less switches this check off.
  if (most <= 0) return Error();
  const int64_t rows = Rows(record);
  // A record with exactly as many rows as the limit still passes.
  if (rows <= most) return Error();
  return NewTooLarge(fmt::format(
      "the document is too large to print: its record holds {} rows (invoice lines, protocol items and their "
      "entries), at most {} are printed (print.max_blocks)",
      rows, most));
}

}  // namespace

const Job& WarmJob() {
  // Built on first use, which the language makes safe across threads, and never deleted, so the
  // reference stays valid even while the program shuts down.
  static const Job* job = [] {
    render::TPara para;
    para.Spans.push_back(render::Lit{.Text = "warm"});
    auto* j = new Job();
    j->Template.Body.push_back(std::move(para));
    j->Theme = builtins::DefaultTheme();
    return j;
  }();
  return *job;
}

Opener BlobOpener(blob::Store store) {
  return [store = std::move(store)](const Context& ctx, const std::string& sha) { return store.Open(ctx, sha); };
}

std::vector<std::string> Pictures(const render::Layout& layout) {
  std::set<std::string> shas;
  for (const auto* nodes : {&layout.FirstHeader, &layout.FirstFooter, &layout.Header, &layout.Footer, &layout.Body}) {
    Collect(*nodes, shas);
  }
  return {shas.begin(), shas.end()};
}

Result<std::string> Printer::Read(const Context& ctx, const std::string& sha) const {
  // `assets_` must not be empty here, as calling an empty std::function throws; Load checks this
  // before it calls.
  Result<blob::Reader> in = assets_(ctx, sha);
  if (!in) return Wrapf(in.error(), "printer: open asset {}", sha);
  std::string out;
  char buf[65536];
  for (;;) {
    Result<size_t> n = in->Read(buf, sizeof buf);
    if (!n) {
      in->Close();
      return Wrapf(n.error(), "printer: read asset {}", sha);
    }
    if (*n == 0) break;
    // Tested before the append, so `out` never grows past the limit; a picture of exactly 64 MiB
    // passes. The message spells the size out and has to change along with kMaxAssetBytes.
    if (static_cast<int64_t>(out.size() + *n) > kMaxAssetBytes) {
      in->Close();
      return Errorf("printer: read asset {}: asset larger than 64 MiB", sha);
    }
    out.append(buf, *n);
  }
  in->Close();
  return out;
}

Result<typst::Assets> Printer::Load(const Context& ctx, const std::vector<std::string>& shas) const {
  typst::Assets out;
  for (const std::string& sha : shas) {
    if (auto it = static_.find(sha); it != static_.end()) {
      out.emplace(sha, it->second);
      continue;
    }
    // A printer without a store still serves jobs whose pictures are all static; the first one
    // that isn't fails the job.
    if (!assets_) return Errorf("printer: asset {} requested without an asset store", sha);
    // Never asked of the store: the render's pre-check reports it missing.
    if (!blob::ValidKey(sha)) continue;
    Result<std::string> bytes = Read(ctx, sha);
    if (!bytes) return bytes.error();
    out.emplace(sha, std::move(*bytes));
  }
  return out;
}

Result<Printer::Expanded> Printer::Prepare(const Context& ctx, const Job& job) const {
  if (Error err = WithinBlocks(job.Record)) return err;
  Result<render::Layout> layout = render::Expand(job.Template, job.Theme, job.Record);
  if (!layout) {
    const Error& cause = layout.error();
    return Error::WithPayload(cause.message(), ExpandError{cause}, {cause});
  }
  Expanded e{std::move(*layout), {}, {}};
  e.layout.Meta.Epoch = job.Epoch;
  // Taken from the expanded layout, not from the template: pictures in branches that were not
  // chosen are neither read nor reported.
  e.pictures = Pictures(e.layout);
  Result<typst::Assets> assets = Load(ctx, e.pictures);
  if (!assets) return assets.error();
  e.assets = std::move(*assets);
  return e;
}

// Failures keep their kind: one from expansion carries ExpandError, while one from loading or
// rendering is passed on as it is. The result type is written `printer::Print` because inside the
// class `Print` means this method.
Result<Print> Printer::Print(const Context& ctx, const Job& job) const {
  Result<Expanded> e = Prepare(ctx, job);
  if (!e) return e.error();
  const typst::Fonts& fonts = typst::BuiltinFonts();
  Result<std::string> bytes = typst::Render(ctx, e->assets, fonts, job.Preview, job.Format, e->layout);
  if (!bytes) return bytes.error();
  return printer::Print{std::move(*bytes), std::move(e->pictures), typst::SHAs(fonts)};
}

Result<typst::Shot> Printer::Screenshot(const Context& ctx, const std::string& id, int page, const Job& job) const {
  Result<Expanded> e = Prepare(ctx, job);
  if (!e) return e.error();
  return typst::Screenshot(ctx, e->assets, typst::BuiltinFonts(), id, page, e->layout);
}

Error Printer::Warm(const Context& ctx) const {
  Result<printer::Print> out = Print(ctx, WarmJob());
  return out ? Error() : out.error();
}

}  // namespace daze::printer
