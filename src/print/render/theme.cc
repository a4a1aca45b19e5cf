// The descriptors of the theme records: palette, text, row and grid styles,
// strokes and insets, in the order their JSON members are written.
#include "print/render/theme.h"

#include "print/render/describe.h"

namespace daze::render {

#define F(T, name) DAZE_FIELD(T, name)

DAZE_DESCRIBE(Palette, F(Palette, Ink), F(Palette, Muted), F(Palette, Faint), F(Palette, Rule))
DAZE_DESCRIBE(TextStyleDef, F(TextStyleDef, Size), F(TextStyleDef, Leading), F(TextStyleDef, Weight),
              F(TextStyleDef, Color), F(TextStyleDef, Italic), F(TextStyleDef, Underline))
DAZE_DESCRIBE(StrokeDef, F(StrokeDef, Width), F(StrokeDef, Color))
DAZE_DESCRIBE(Inset, F(Inset, Top), F(Inset, Bottom), F(Inset, X))
DAZE_DESCRIBE(RowStyleDef, F(RowStyleDef, Text), F(RowStyleDef, RuleAbove), F(RowStyleDef, RuleBelow),
              F(RowStyleDef, Inset))
DAZE_DESCRIBE(GridStyleDef, F(GridStyleDef, Head), F(GridStyleDef, Body), F(GridStyleDef, First),
              F(GridStyleDef, Last), F(GridStyleDef, ColumnGap), F(GridStyleDef, RowGap), F(GridStyleDef, Frame),
              F(GridStyleDef, BodyRule))
DAZE_DESCRIBE(Theme, F(Theme, Font), F(Theme, Size), F(Theme, Leading), F(Theme, Justify), F(Theme, ParSpacing),
              F(Theme, Palette), F(Theme, Header), F(Theme, Footer), F(Theme, Text), F(Theme, Row), F(Theme, Grid),
              F(Theme, Divider))

#undef F

}  // namespace daze::render
