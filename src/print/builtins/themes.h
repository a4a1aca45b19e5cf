// The built-in themes: "default" for the letter-size documents, "worktime"
// for the work-time statement and "card" for share cards. Every call builds
// a new theme with new style maps, so callers may change what they get.
#pragma once

#include "print/render/codec.h"
#include "print/render/theme.h"

namespace daze::builtins {

render::Theme DefaultTheme();
render::Theme WorktimeTheme();
render::Theme CardTheme();

// The nine row styles of the letter-size themes; `subtotal_top` is the top
// inset of the "subtotal" and "sum" rows.
render::Map<render::RowStyleDef> TableRows(double subtotal_top);
// The row styles of the "worktime" theme.
render::Map<render::RowStyleDef> WorktimeRows();

}  // namespace daze::builtins
