// The descriptors of the layout records: meta, page, styles, the node kinds and
// the span kinds, in the order their JSON members are written.
#include "print/render/layout.h"

#include "print/render/describe.h"

namespace daze::render {

#define F(T, name) DAZE_FIELD(T, name)

DAZE_DESCRIBE(Meta, F(Meta, Title), F(Meta, Author), F(Meta, Epoch))
// The layout program reads the page of every layout, so it is written even
// when zero.
DAZE_DESCRIBE(Layout, F(Layout, Meta), detail::F<&Layout::Page>("Page", /*always=*/true), F(Layout, FirstHeader),
              F(Layout, FirstFooter), F(Layout, Header), F(Layout, Footer), F(Layout, Body))
DAZE_DESCRIBE(Stroke, F(Stroke, Width), F(Stroke, Color))
DAZE_DESCRIBE(TextStyle, F(TextStyle, Font), F(TextStyle, Size), F(TextStyle, Leading), F(TextStyle, Weight),
              F(TextStyle, Color), F(TextStyle, Italic), F(TextStyle, Underline))
DAZE_DESCRIBE(RowStyle, F(RowStyle, RuleAbove), F(RowStyle, RuleBelow), F(RowStyle, Inset))
DAZE_DESCRIBE(GridColumn, F(GridColumn, Width), F(GridColumn, Align))
DAZE_DESCRIBE(GridRow, F(GridRow, Style), F(GridRow, Cells))

DAZE_DESCRIBE(Box, F(Box, ID), F(Box, Place), F(Box, Dir), F(Box, Gap), F(Box, Children))
DAZE_DESCRIBE(Para, F(Para, ID), F(Para, Place), F(Para, Justify), F(Para, Leading), F(Para, Spans))
DAZE_DESCRIBE(Picture, F(Picture, ID), F(Picture, Place), F(Picture, SHA), F(Picture, Width), F(Picture, Height),
              F(Picture, Fit))
DAZE_DESCRIBE(Divider, F(Divider, ID), F(Divider, Place), F(Divider, Stroke))
DAZE_DESCRIBE(Grid, F(Grid, ID), F(Grid, Place), F(Grid, Columns), F(Grid, ColumnGap), F(Grid, RowGap),
              F(Grid, Frame), F(Grid, Head), F(Grid, Rows))

DAZE_DESCRIBE(Run, F(Run, Text), F(Run, Style), F(Run, Href))
DAZE_DESCRIBE(LPageNo, F(LPageNo, Style))
DAZE_DESCRIBE(LPageCount, F(LPageCount, Style))
DAZE_DESCRIBE(LBreak)

#undef F

}  // namespace daze::render
