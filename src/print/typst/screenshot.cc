// The probe answer read into the marks of every node, the band of a page around
// one node found and cropped out of the page's PNG.
#include "print/typst/screenshot.h"

#include <algorithm>
#include <cstring>

#include "base/core/text.h"
#include "base/json/json.h"
#include "services/imageintake/codec.h"

namespace daze::typst {
namespace {

// Turns the probe's JSON answer into marks, picks the page and band to show, and cuts that band
// out of the rendered page. Screenshot drives the steps: the query runs first, since FindBand must
// settle the page before the engine is asked to render it. Positions stay in points until Crop
// converts them to pixel rows through Row. The three member readers treat a null member as zero or
// empty text but refuse a value of the wrong type. Each step's error is passed up and ends the
// call.
Result<int> IntMember(const json::Value& obj, std::string_view name) {
  const json::Value& v = obj[name];
  if (v.is_null()) return 0;
  std::optional<int64_t> n = v.as_int64();
  // The range is checked on the 64-bit value, because the cast below would otherwise change a
  // number such as 3000000000 silently.
  if (!n || *n < INT32_MIN || *n > INT32_MAX) return Errorf("{}: not an integer", name);
  return static_cast<int>(*n);
}

Result<double> NumberMember(const json::Value& obj, std::string_view name) {
  const json::Value& v = obj[name];
  if (v.is_null()) return 0.0;
  std::optional<double> d = v.as_double();
  if (!d) return Errorf("{}: not a number", name);
  return *d;
}

Result<std::string> TextMember(const json::Value& obj, std::string_view name) {
  const json::Value& v = obj[name];
  if (v.is_null()) return std::string();
  if (!v.is_string()) return Errorf("{}: not a string", name);
  return std::string(v.string_or(""));
}

Error ReadProbe(std::string_view answer, Probe* out) {
  json::ParseOptions opts;
  opts.first_value = true;
  DAZE_ASSIGN_OR_RETURN(json::Value v, json::Parse(answer, opts));
  if (!v.is_object()) return Error::New("not an object");
  DAZE_ASSIGN_OR_RETURN(out->Pages, IntMember(v, "pages"));
  DAZE_ASSIGN_OR_RETURN(out->Height, NumberMember(v, "height"));
  const json::Value& marks = v["marks"];
  // A null list is a valid answer without marks: a whole page can still be shown, while FindBand
  // fails for any non-empty id.
  if (marks.is_null()) return Error();
  if (!marks.is_array()) return Error::New("marks: not a list");
  for (const json::Value& m : *marks.as_array()) {
    if (!m.is_object()) return Error::New("marks: not an object");
    Mark mark;
    DAZE_ASSIGN_OR_RETURN(mark.ID, TextMember(m, "id"));
    DAZE_ASSIGN_OR_RETURN(mark.Edge, TextMember(m, "edge"));
    DAZE_ASSIGN_OR_RETURN(mark.Page, IntMember(m, "page"));
    DAZE_ASSIGN_OR_RETURN(mark.Y, NumberMember(m, "y"));
    // Appended only once its four members have been read; an error returns before this, and
    // DecodeProbe then drops the whole probe.
    out->Marks.push_back(std::move(mark));
  }
  return Error();
}

// The row of a point, truncated toward zero.
long Row(double pt) { return static_cast<long>(pt * kShotPpi / 72.0); }

}  // namespace

Result<Probe> DecodeProbe(std::string_view answer) {
  Probe p;
  if (Error err = ReadProbe(answer, &p)) return Wrap(err, "typst: decode probe");
  return p;
}

// With an id the page comes from its first start mark and the argument `page` is ignored. A start
// and end both at 36 pt give a band from 6 to 66 pt. The edges may lie outside the page here; Crop
// limits them to the rows there are.
Result<Band> FindBand(const Probe& probe, const std::string& id, int page) {
  Band band{page, 0, probe.Height};
  if (!id.empty()) {
    auto start = std::find_if(probe.Marks.begin(), probe.Marks.end(),
                              [&](const Mark& m) { return m.ID == id && m.Edge == "start"; });
    if (start == probe.Marks.end()) return Errorf("es gibt auf keiner Seite ein Element {}", Quote(id));
    // The first end from the start on that does not lie before it.
    const Mark* end = &*start;
    for (auto it = start; it != probe.Marks.end(); ++it) {
      if (it->ID == id && it->Edge == "end" &&
          (it->Page > start->Page || (it->Page == start->Page && it->Y >= start->Y))) {
        end = &*it;
        break;
      }
    }
    band.Page = start->Page;
    band.Top = start->Y - kBandMargin;
    // A node that ends on a later page keeps the bottom set at the top, the page height, so only
    // its part on the first page is shown.
    if (end->Page == start->Page) band.Bottom = end->Y + kBandMargin;
  }
  // The inner max keeps the upper limit at 1 or more, since std::clamp is undefined when the upper
  // limit is below the lower one.
  band.Page = std::clamp(band.Page, 1, std::max(probe.Pages, 1));
  return band;
}

Result<std::string> Crop(std::string_view png, double top, double bottom) {
  Result<imageintake::Image> page = imageintake::Decode(imageintake::Format::PNG, png);
  if (!page) return Wrap(page.error(), "typst: decode page");
  const long height = page->height();
  // A node near the top can give a negative edge: -10 pt is row -15, raised here to 0.
  long first = std::max(Row(top), 0L);
  // One past the last row, so the row holding the bottom edge is kept. A band from 6 to 66 pt
  // gives rows 9 to 100, 92 in all, if the page is that tall.
  long end = std::min(Row(bottom) + 1, height);
  if (end <= first) {  // no row: the whole page, on white all the same
    first = 0;
    end = height;
  }
  const int rows = static_cast<int>(end - first);
  // Takes the page's width and depth so that a row of the page, copied by its stride below, fits a
  // row of the band.
  imageintake::Image band = imageintake::Image::New(page->width(), rows, page->depth());
  imageintake::Image canvas = imageintake::Image::New(page->width(), rows);
  if (band.empty() || canvas.empty()) return Error::New("typst: encode crop: out of memory");
  for (int y = 0; y < rows; ++y) {
    std::memcpy(band.Row8(y), page->Row8(static_cast<int>(first) + y), page->stride());
  }
  // The white has to be down before the band is composited, so that transparent pixels show it.
  imageintake::Fill(canvas, 255, 255, 255, 255);
  imageintake::CompositeOver(canvas, band);
  Result<std::string> out = imageintake::EncodePNG(canvas);
  if (!out) return Wrap(out.error(), "typst: encode crop");
  return out;
}

Result<Shot> Screenshot(const Context& ctx, const Assets& assets, const Fonts& fonts, const std::string& id, int page,
                        const render::Layout& layout) {
  Result<WorkDir> dir = Prepare(assets, fonts, layout, false, true);
  if (!dir) return dir.error();
  const Compiler engine;
  const int64_t epoch = layout.Meta.Epoch;
  Result<std::string> answer = engine.Query(ctx, dir->path(), dir->Program(), epoch, "<nuv-probe>");
  if (!answer) return answer.error();
  Result<Probe> probe = DecodeProbe(*answer);
  if (!probe) return probe.error();
  Result<Band> band = FindBand(*probe, id, page);
  if (!band) return band.error();
  // Uses the same directory, program and epoch as the query, so the marks apply to the page
  // rendered here.
  Result<std::string> png = engine.Page(ctx, dir->path(), dir->Program(), band->Page, kShotPpi, epoch);
  if (!png) return png.error();
  Result<std::string> cropped = Crop(*png, band->Top, band->Bottom);
  if (!cropped) return cropped.error();
  return Shot{std::move(*cropped), band->Page, probe->Pages};
}

}  // namespace daze::typst
