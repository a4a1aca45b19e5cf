// The fixed layout program: Typst markup that reads input.json from its own
// folder and typesets the layout it holds. Every render job writes it
// unchanged as layout.typ into its work directory.
#pragma once

#include <string_view>

namespace daze::typst {

// The program's text, byte for byte as committed in src/print/typst/layout.typ.
std::string_view LayoutProgram();

}  // namespace daze::typst
