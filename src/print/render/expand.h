// Expansion: a template, a theme and one document's record become the page
// layout the typesetting worker draws. Loops are unrolled, conditions
// decided, values formatted, style names resolved, tables and rich-text
// content inserted and element ids made unique per loop item.
//
//   Result<render::Layout> l = render::Expand(tpl, theme, record);
//
// Expansion is pure (no file, database or clock) and keeps no state: the same
// inputs give the same layout, and any number of expansions run at once.
// An error reads "render: ", the step ("theme", "meta title", "body", ...),
// the ids of the enclosing template nodes outermost first, then the cause;
// the cause stays available to Is and As.
#pragma once

#include "base/core/error.h"
#include "print/render/layout.h"
#include "print/render/template.h"
#include "print/render/theme.h"
#include "print/render/value.h"

namespace daze::render {

// The layout's Meta.Epoch stays 0 for the caller to fill in.
Result<Layout> Expand(const Template& tpl, const Theme& theme, const Record& record);

}  // namespace daze::render
