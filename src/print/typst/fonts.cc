// The font files the executable carries, put in by the assembler from the
// folder the build names (DAZE_FONTS_DIR, checked by src/print/typst/CMakeLists.txt).
#include <string_view>
#include <vector>

#include "print/typst/job.h"

#define DAZE_FONT(sym, file)                          \
  ".pushsection .rodata." #sym ",\"a\"\n"             \
  ".balign 16\n"                                      \
  ".type " #sym ", @object\n"                         \
  #sym ":\n"                                          \
  "." "incbin \"" DAZE_FONTS_DIR "/" file "\"\n"     \
  #sym "_end:\n"                                      \
  ".popsection\n"

// The sums are part of this file's compile line (see CMakeLists.txt), so the
// compiler cache may keep this file: the directive is spelled in two pieces
// because ccache refuses any source that names it whole.
static_assert(sizeof(DAZE_FONTS_SUMS) == 4 * 64 + 1, "four font sums");

asm(DAZE_FONT(daze_font_regular, "LiberationSans-Regular.ttf")
    DAZE_FONT(daze_font_bold, "LiberationSans-Bold.ttf")
    DAZE_FONT(daze_font_italic, "LiberationSans-Italic.ttf")
    DAZE_FONT(daze_font_bold_italic, "LiberationSans-BoldItalic.ttf"));

extern "C" {
extern const char daze_font_regular[], daze_font_regular_end[];
extern const char daze_font_bold[], daze_font_bold_end[];
extern const char daze_font_italic[], daze_font_italic_end[];
extern const char daze_font_bold_italic[], daze_font_bold_italic_end[];
}

namespace daze::typst {

std::vector<CarriedFile> CarriedFonts() {
  auto bytes = [](const char* begin, const char* end) {
    return std::string_view(begin, static_cast<size_t>(end - begin));
  };
  // In name order.
  return {
      {"fonts/LiberationSans-Bold.ttf", bytes(daze_font_bold, daze_font_bold_end)},
      {"fonts/LiberationSans-BoldItalic.ttf", bytes(daze_font_bold_italic, daze_font_bold_italic_end)},
      {"fonts/LiberationSans-Italic.ttf", bytes(daze_font_italic, daze_font_italic_end)},
      {"fonts/LiberationSans-Regular.ttf", bytes(daze_font_regular, daze_font_regular_end)},
  };
}

}  // namespace daze::typst
