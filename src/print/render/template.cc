// The descriptors of the template records: page, meta, places, columns, the node,
// row, span and condition kinds, in the order their JSON members are written.
#include "print/render/template.h"

#include "print/render/describe.h"

namespace daze::render {

// Ties every template record to the list of its members through two short macros, one line per
// type. Small records such as Width, Place and Base come first, then the rows, nodes, spans and
// conditions built on them. C appears only with Base, at the head of each node kind, so the ID,
// Name and Place that nodes share are described once; rows list their own ID, while spans and
// conditions have none. registry.cc then files the kinds by name under their families.
#define C(T, name) DAZE_COMMON(T, name)
// Used for a type's own members. Their order inside an entry is the order in the JSON, so moving
// one changes the written text. Both macros are undefined at the end of the namespace, which keeps
// such short names from meeting other code.
#define F(T, name) DAZE_FIELD(T, name)

// Width is also the type of GridColumn's Width in layout.h, so a change to these two members
// alters the JSON of layouts as well as that of templates.
DAZE_DESCRIBE(Width, F(Width, Unit), F(Width, Value))
DAZE_DESCRIBE(Place, F(Place, SpaceBefore), F(Place, Width), F(Place, Align), F(Place, Keep), F(Place, BreakBefore))
DAZE_DESCRIBE(Base, F(Base, ID), F(Base, Name), F(Base, Place))
DAZE_DESCRIBE(Page, F(Page, Paper), F(Page, MarginTop), F(Page, MarginBottom), F(Page, MarginLeft),
              F(Page, MarginRight), F(Page, FirstMarginTop), F(Page, Width), F(Page, Height), F(Page, Fill),
              F(Page, BodyAlign))
DAZE_DESCRIBE(TMeta, F(TMeta, Title), F(TMeta, Author))
DAZE_DESCRIBE(Template, F(Template, Theme), F(Template, Meta), F(Template, Page), F(Template, FirstHeader),
              F(Template, FirstFooter), F(Template, Header), F(Template, Footer), F(Template, Body))

DAZE_DESCRIBE(ImageSource, F(ImageSource, SHA), F(ImageSource, Path))
DAZE_DESCRIBE(TColumn, F(TColumn, Width), F(TColumn, Align), F(TColumn, Style))
DAZE_DESCRIBE(Case, F(Case, Cond), F(Case, Body))
DAZE_DESCRIBE(StyleRule, F(StyleRule, If), F(StyleRule, Style))
DAZE_DESCRIBE(SpanCase, F(SpanCase, Cond), F(SpanCase, Spans))

DAZE_DESCRIBE(Row, F(Row, ID), F(Row, Style), F(Row, StyleIf), F(Row, Cells))
DAZE_DESCRIBE(EachRow, F(EachRow, ID), F(EachRow, Over), F(EachRow, As), F(EachRow, Else), F(EachRow, Rows))
DAZE_DESCRIBE(IfRow, F(IfRow, ID), F(IfRow, Cond), F(IfRow, Then), F(IfRow, Else))
DAZE_DESCRIBE(TableRows, F(TableRows, ID), F(TableRows, Path), F(TableRows, As), F(TableRows, Style),
              F(TableRows, StyleIf))

DAZE_DESCRIBE(TBox, C(TBox, Base), F(TBox, Dir), F(TBox, Gap), F(TBox, Children))
DAZE_DESCRIBE(TPara, C(TPara, Base), F(TPara, Style), F(TPara, Spans))
DAZE_DESCRIBE(TPicture, C(TPicture, Base), F(TPicture, Src), F(TPicture, Width), F(TPicture, Height),
              F(TPicture, Fit))
DAZE_DESCRIBE(TDivider, C(TDivider, Base))
DAZE_DESCRIBE(TGrid, C(TGrid, Base), F(TGrid, Style), F(TGrid, Columns), F(TGrid, Head), F(TGrid, Rows))
DAZE_DESCRIBE(Each, C(Each, Base), F(Each, Over), F(Each, As), F(Each, Sep), F(Each, Else), F(Each, Body))
DAZE_DESCRIBE(If, C(If, Base), F(If, Cond), F(If, Then), F(If, Else))
DAZE_DESCRIBE(Switch, C(Switch, Base), F(Switch, Cases), F(Switch, Default))
DAZE_DESCRIBE(Slot, C(Slot, Base), F(Slot, Path), F(Slot, Style))

DAZE_DESCRIBE(Lit, F(Lit, Text), F(Lit, Style), F(Lit, Bold), F(Lit, Italic), F(Lit, Href))
DAZE_DESCRIBE(Bind, F(Bind, Path), F(Bind, Style), F(Bind, Format))
DAZE_DESCRIBE(IfSpan, F(IfSpan, Cond), F(IfSpan, Then), F(IfSpan, Else))
DAZE_DESCRIBE(SwitchSpan, F(SwitchSpan, Cases), F(SwitchSpan, Default))
DAZE_DESCRIBE(EachSpan, F(EachSpan, Over), F(EachSpan, As), F(EachSpan, Sep), F(EachSpan, Spans))
DAZE_DESCRIBE(PageNo, F(PageNo, Style))
DAZE_DESCRIBE(PageCount, F(PageCount, Style))
DAZE_DESCRIBE(Break)

DAZE_DESCRIBE(Present, F(Present, Path))
DAZE_DESCRIBE(Not, F(Not, Cond))
DAZE_DESCRIBE(And, F(And, Conds))
DAZE_DESCRIBE(Or, F(Or, Conds))
DAZE_DESCRIBE(First, F(First, As))
DAZE_DESCRIBE(Last, F(Last, As))

#undef C
#undef F

}  // namespace daze::render
