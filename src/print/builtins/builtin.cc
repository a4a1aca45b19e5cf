// The registry's tables of document kinds and other kinds, the template looked
// up by kind, the product mark with its digest, and the card record for a name and tagline.
#include "print/builtins/builtin.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/core/text.h"
#include "base/core/unicode.h"
#include "print/builtins/templates.h"
#include "print/typst/job.h"

namespace daze::builtins {

namespace {

const std::array<BuiltinKind, 2> kDocumentKinds = {{
    {.Kind = "invoice", .Record = &schema::TypeOf<Invoice>(), .Template = &invoiceTemplate},
    {.Kind = "protocol", .Record = &schema::TypeOf<Protocol>(), .Template = &protocolTemplate},
}};

const std::array<BuiltinKind, 2> kOtherKinds = {{
    {.Kind = "worktime", .Record = &schema::TypeOf<Worktime>(), .Template = &worktimeTemplate},
    {.Kind = "card", .Record = &schema::TypeOf<Card>(), .Template = &cardTemplate},
}};

// Our own drawing: a house gable over a ground line, in the card's blue.
constexpr std::string_view kMarkSVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\" role=\"img\" "
    "aria-label=\"nuv mark\">\n"
    "<rect x=\"0\" y=\"0\" width=\"48\" height=\"48\" rx=\"11\" fill=\"#3c69a0\"/>\n"
    "<path d=\"M10 36 L10 22 L24 11 L38 22 L38 36\" fill=\"none\" stroke=\"#f6f3ec\" stroke-width=\"4\" "
    "stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n"
    "<path d=\"M18 36 L18 27 L30 27 L30 36\" fill=\"none\" stroke=\"#f6f3ec\" stroke-width=\"3\" "
    "stroke-linejoin=\"round\"/>\n"
    "<circle cx=\"24\" cy=\"20\" r=\"3\" fill=\"#f6f3ec\"/>\n"
    "<path d=\"M6 39H42\" stroke=\"#f6f3ec\" stroke-width=\"2\" stroke-linecap=\"round\"/>\n"
    "</svg>\n";


}  // namespace

std::span<const BuiltinKind> DocumentKinds() { return kDocumentKinds; }
std::span<const BuiltinKind> OtherKinds() { return kOtherKinds; }

Result<render::Template> Builtin(std::string_view kind) {
  for (auto kinds : {DocumentKinds(), OtherKinds()}) {
    for (const BuiltinKind& k : kinds) {
      if (k.Kind == kind) return k.Template();
    }
  }
  return Errorf("producer: unknown kind {}", Quote(kind));
}

std::string_view MarkSVG() { return kMarkSVG; }

const std::string& MarkSHA() {
  static const std::string sha = typst::SHA256(kMarkSVG);
  return sha;
}

Card CardFor(std::string_view name, std::string_view tagline) {
  // Characters: every byte that does not continue a UTF-8 sequence.
  const auto chars = std::count_if(name.begin(), name.end(), [](char b) { return (b & 0xC0) != 0x80; });
  Card c{.Name = {std::string(name)}, .Tagline = {std::string(tagline)}};
  c.Branded.V = chars > 0 && ToLowerFull(name) != "nuv";
  c.ShortName.V = chars < 15;
  c.MediumName.V = chars >= 15 && chars <= 24;
  c.LongName.V = chars >= 25 && chars <= 36;
  return c;
}

}  // namespace daze::builtins
