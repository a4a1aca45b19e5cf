// Element screenshots: a whole page of a layout, or the horizontal band of a
// page around one identified node, as PNG at 110 pixels per inch on opaque
// white. A probe query finds where the layout program placed the start and
// end marks of every node with an id; a second worker renders the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "print/render/layout.h"
#include "print/typst/job.h"

namespace daze::typst {

inline constexpr int kShotPpi = 110;
// The band reaches this far above the start mark and below the end mark.
inline constexpr double kBandMargin = 30;  // pt

struct Shot {
  std::string PNG;
  int Page = 0;   // the page shown, first 1
  int Pages = 0;  // the document's page count
};

// The probe record of the layout program.
struct Mark {
  std::string ID;
  std::string Edge;  // "start" or "end"
  int Page = 0;
  double Y = 0;  // pt from the top of the page
};
struct Probe {
  int Pages = 0;
  double Height = 0;  // pt
  std::vector<Mark> Marks;
};

// Reads the first JSON value of a probe answer; what follows is ignored.
Result<Probe> DecodeProbe(std::string_view answer);

// What to show: a page and a band of it in points.
struct Band {
  int Page = 0;
  double Top = 0, Bottom = 0;
};
// The whole of `page` for an empty id, else the band around the node `id`;
// the page clamped to the document. Fails "es gibt auf keiner Seite ein
// Element %q" when no mark of the node starts.
Result<Band> FindBand(const Probe& probe, const std::string& id, int page);

// The rows of a page's PNG from top to bottom (points at kShotPpi), drawn
// over opaque white; the whole page when the band holds no row.
Result<std::string> Crop(std::string_view png, double top, double bottom);

// Prepares the layout in probe mode, queries the marks, renders the page and
// crops it. The work directory is gone when the call returns.
Result<Shot> Screenshot(const Context& ctx, const Assets& assets, const Fonts& fonts, const std::string& id, int page,
                        const render::Layout& layout);

}  // namespace daze::typst
