// Palette colours, text, row and grid styles of a theme resolved into concrete
// values, and the list of every broken reference in a theme.
#include "print/render/style.h"

#include "base/core/text.h"

namespace daze::render {

namespace {

// The palette entry of a palette name; nullptr for any other reference.
const std::string* paletteEntry(const Palette& p, std::string_view name) {
  // The comparison is case-sensitive, so "Ink" gives nullptr and resolveColor then tries it as a
  // hexadecimal colour. The pointer refers into p and lives no longer than it.
  if (name == "ink") return &p.Ink;
  if (name == "muted") return &p.Muted;
  if (name == "faint") return &p.Faint;
  if (name == "rule") return &p.Rule;
  return nullptr;
}

// Shared by resolveColor and checkTheme so that both word the failure alike.
Error notHex(std::string_view name, std::string_view entry) {
  return Errorf("palette color {} is {}, not a hex color", name, Quote(entry));
}

}  // namespace

bool validHex(std::string_view s) {
  // The length is tested first, so s[0] is never read from an empty string. "#abc" has 4
  // characters and "#aabbcc" has 7; "#abcd" has 5 and fails.
  if ((s.size() != 4 && s.size() != 7) || s[0] != '#') return false;
  for (char c : s.substr(1)) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<std::string> resolveColor(const Palette& p, std::string_view ref) {
  // Palette names are tried before hexadecimal. An entry must itself be hexadecimal: names do not
  // chain, so an ink of "muted" fails, and so does an empty entry.
  if (const std::string* entry = paletteEntry(p, ref)) {
    if (!validHex(*entry)) return notHex(ref, *entry);
    return *entry;
  }
  if (!validHex(ref)) return Errorf("unknown color {}", Quote(ref));
  return std::string(ref);
}

Result<TextStyle> baseText(const Theme& t) {
  // Fails when ink is empty or not hexadecimal, so no base style exists without a usable ink.
  DAZE_ASSIGN_OR_RETURN(std::string ink, resolveColor(t.Palette, "ink"));
  return TextStyle{.Font = t.Font, .Size = t.Size, .Leading = t.Leading, .Weight = "regular", .Color = ink};
}

Result<TextStyle> applyText(const TextStyle& base, const Theme& t, std::string_view name) {
  if (name.empty()) return base;
  const TextStyleDef* def = t.Text.Find(name);
  if (!def) return Errorf("unknown text style {}", Quote(name));
  TextStyle out = base;
  // Zero and empty mean "not set" in a definition. Over a base of size 10 and leading 1.2, a style
  // with size 0 and leading 1.4 gives 10 and 1.4.
  if (def->Size != 0) out.Size = def->Size;
  if (def->Leading != 0) out.Leading = def->Leading;
  if (!def->Weight.empty()) out.Weight = def->Weight;
  if (!def->Color.empty()) {
    // Checked by hand rather than with the macro, so that the error can name the text style.
    Result<std::string> c = resolveColor(t.Palette, def->Color);
    if (!c.ok()) return Wrap(c.error(), "text style " + Quote(name));
    out.Color = *c;
  }
  out.Italic = base.Italic || def->Italic;
  out.Underline = base.Underline || def->Underline;
  return out;
}

Result<Stroke> stroke(std::string_view color, double width, const Theme& t) {
  // Width and colour fall back separately: "#c00" with width 0 and a divider width of 0.5 gives a
  // 0.5 pt stroke in "#c00".
  if (width == 0) width = t.Divider.Width;
  // Both arms are string views on purpose. Mixing the literal with the std::string would create a
  // temporary string, and color would be left pointing into it.
  if (color.empty()) color = t.Divider.Color.empty() ? std::string_view("rule") : std::string_view(t.Divider.Color);
  DAZE_ASSIGN_OR_RETURN(std::string c, resolveColor(t.Palette, color));
  return Stroke{.Width = width, .Color = std::move(c)};
}

Result<std::optional<Stroke>> resolveStroke(const std::optional<StrokeDef>& def, const Theme& t) {
  // An absent definition stays absent, while a present but blank one becomes a stroke with the
  // divider's values.
  if (!def) return std::optional<Stroke>();
  DAZE_ASSIGN_OR_RETURN(Stroke s, stroke(def->Color, def->Width, t));
  return std::optional<Stroke>(std::move(s));
}

Result<RowStyleDef> mergeRow(RowStyleDef so_far, const Theme& t, std::string_view name) {
  if (name.empty()) return so_far;
  const RowStyleDef* def = t.Row.Find(name);
  if (!def) return Errorf("unknown row style {}", Quote(name));
  if (!def->Text.empty()) so_far.Text = def->Text;
  // A rule is replaced whole, not merged: one that sets only a colour drops the earlier width, and
  // stroke() later takes the divider's.
  if (def->RuleAbove) so_far.RuleAbove = def->RuleAbove;
  if (def->RuleBelow) so_far.RuleBelow = def->RuleBelow;
  // Each inset side is merged alone: Top 4, Bottom 2 under a style with Top 6, Bottom 0 gives 6
  // and 2.
  if (def->Inset.Top != 0) so_far.Inset.Top = def->Inset.Top;
  if (def->Inset.Bottom != 0) so_far.Inset.Bottom = def->Inset.Bottom;
  if (def->Inset.X != 0) so_far.Inset.X = def->Inset.X;
  return so_far;
}

Result<GridStyleDef> gridStyle(const Theme& t, std::string_view name) {
  if (name.empty()) return GridStyleDef{};
  const GridStyleDef* def = t.Grid.Find(name);
  if (!def) return Errorf("unknown grid style {}", Quote(name));
  return *def;
}

Result<RowStyle> rowStyle(const RowStyleDef& def, const Theme& t) {
  RowStyle out{.Inset = def.Inset};
  DAZE_ASSIGN_OR_RETURN(out.RuleAbove, resolveStroke(def.RuleAbove, t));
  DAZE_ASSIGN_OR_RETURN(out.RuleBelow, resolveStroke(def.RuleBelow, t));
  return out;
}

// Collects problems instead of stopping at the first, so one pass reports them all.
std::vector<std::string> checkTheme(const Theme& t) {
  std::vector<std::string> out;
  const Palette& p = t.Palette;
  // A colour reference that is set and does not resolve.
  auto color = [&](std::string_view label, std::string_view ref) {
    // An empty reference means "not set", as in applyText and stroke, so it is not reported.
    if (ref.empty()) return;
    Result<std::string> c = resolveColor(p, ref);
    if (!c.ok()) out.push_back(fmt::format("{}: {}", label, c.error().message()));
  };
  auto rule = [&](std::string_view label, const std::optional<StrokeDef>& def) {
    if (def) color(label, def->Color);
  };
  auto textName = [&](std::string_view label, std::string_view name) {
    if (!name.empty() && !t.Text.contains(name)) out.push_back(fmt::format("{}: unknown text style {}", label, Quote(name)));
  };
  auto rowName = [&](std::string_view label, std::string_view name) {
    if (!name.empty() && !t.Row.contains(name)) out.push_back(fmt::format("{}: unknown row style {}", label, Quote(name)));
  };

  // These names must be ones paletteEntry knows, since its result is dereferenced unchecked. A bad
  // entry is reported here and again for each style that refers to it.
  for (std::string_view name : {"ink", "muted", "faint", "rule"}) {
    const std::string& entry = *paletteEntry(p, name);
    if (!entry.empty() && !validHex(entry)) out.push_back(notHex(name, entry).message());
  }
  // Ink alone must be filled, because baseText always resolves it.
  if (p.Ink.empty()) out.push_back("palette color ink is empty");
  textName("theme header", t.Header);
  textName("theme footer", t.Footer);
  color("theme divider", t.Divider.Color);
  // The maps iterate in ascending byte order of their names.
  for (const auto& [name, def] : t.Text) color("text style " + name, def.Color);
  for (const auto& [name, def] : t.Row) {
    const std::string label = "row style " + name;
    textName(label, def.Text);
    rule(label, def.RuleAbove);
    rule(label, def.RuleBelow);
  }
  for (const auto& [name, def] : t.Grid) {
    const std::string label = "grid style " + name;
    // Pointers avoid copying the four names into the initializer list.
    for (const std::string* row : {&def.Head, &def.Body, &def.First, &def.Last}) rowName(label, *row);
    rule(label, def.Frame);
    rule(label, def.BodyRule);
  }
  return out;
}

std::vector<std::string> ValidateTheme(const Theme& t) { return checkTheme(t); }

}  // namespace daze::render
