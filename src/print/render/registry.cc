// The kind names of every record family (nodes, spans, rows, conditions...) and
// the start-up check that each kind is filed under the family its type declares.
#include <array>
#include <cstdio>
#include <cstdlib>

#include "print/render/codec.h"
#include "print/render/layout.h"
#include "print/render/template.h"

namespace daze::render {
namespace {

// Builds one table per record family, pairing each kind name with the descriptor of its type, and
// hands the tables out by family. The first FamilyOf call runs Build, which files every table in
// the slot given by the family's numeric value and then compares each descriptor's own family with
// that slot. A mismatch ends the program before any table is returned. Later calls only index the
// finished, constant registry.
FamilyTable Register(std::string_view name, std::vector<FamilyTable::Kind> kinds) {
  return FamilyTable{name, std::move(kinds)};
}

struct Registry {
  // Indexed by the numeric value of Family without a bounds check, so the enumerators must stay
  // below 7; a new family needs a larger array and its own assignment in Build.
  std::array<FamilyTable, 7> families;
};

// Fills all seven slots before checking them, so the check sees the finished tables.
Registry Build() {
  Registry r;
  // The explicit reference return type matters: without it the lambda would return a copy and the
  // assignments below would be lost.
  auto at = [&](Family f) -> FamilyTable& { return r.families[static_cast<size_t>(f)]; };
  // No kinds are listed for records outside the families, so the check below has nothing to
  // compare in this slot.
  at(Family::kNone) = Register("record", {});
  at(Family::kNode) = Register("node", {{"box", &RecordOf<TBox>()},
                                        {"para", &RecordOf<TPara>()},
                                        {"picture", &RecordOf<TPicture>()},
                                        {"divider", &RecordOf<TDivider>()},
                                        {"grid", &RecordOf<TGrid>()},
                                        {"each", &RecordOf<Each>()},
                                        {"if", &RecordOf<If>()},
                                        {"switch", &RecordOf<Switch>()},
                                        {"slot", &RecordOf<Slot>()}});
  at(Family::kRow) = Register("row", {{"row", &RecordOf<Row>()},
                                      {"eachRow", &RecordOf<EachRow>()},
                                      {"ifRow", &RecordOf<IfRow>()},
                                      {"tableRows", &RecordOf<TableRows>()}});
  at(Family::kSpan) = Register("span", {{"lit", &RecordOf<Lit>()},
                                        {"bind", &RecordOf<Bind>()},
                                        {"ifSpan", &RecordOf<IfSpan>()},
                                        {"switchSpan", &RecordOf<SwitchSpan>()},
                                        {"eachSpan", &RecordOf<EachSpan>()},
                                        {"pageNo", &RecordOf<PageNo>()},
                                        {"pageCount", &RecordOf<PageCount>()},
                                        {"break", &RecordOf<Break>()}});
  at(Family::kCond) = Register("cond", {{"present", &RecordOf<Present>()},
                                        {"not", &RecordOf<Not>()},
                                        {"and", &RecordOf<And>()},
                                        {"or", &RecordOf<Or>()},
                                        {"first", &RecordOf<First>()},
                                        {"last", &RecordOf<Last>()}});
  // Kind names need to differ only within a family: "box" means Box here and TBox among the
  // template nodes.
  at(Family::kLayoutNode) = Register("layout node", {{"box", &RecordOf<Box>()},
                                                     {"para", &RecordOf<Para>()},
                                                     {"picture", &RecordOf<Picture>()},
                                                     {"divider", &RecordOf<Divider>()},
                                                     {"grid", &RecordOf<Grid>()}});
  at(Family::kLayoutSpan) = Register("layout span", {{"run", &RecordOf<Run>()},
                                                     {"pageNo", &RecordOf<LPageNo>()},
                                                     {"pageCount", &RecordOf<LPageCount>()},
                                                     {"break", &RecordOf<LBreak>()}});
  // A kind filed under another family than its type declares would let the
  // writer and the typed members disagree.
  for (size_t f = 0; f < r.families.size(); ++f) {
    for (const FamilyTable::Kind& k : r.families[f].kinds) {
      // For example, Para listed under kNode would carry kLayoutNode, which is not the value of
      // that slot.
      if (static_cast<size_t>(k.record->family) != f) {
        // A string_view need not end in a zero byte, so the length is passed as the precision,
        // which printf expects as an int.
        std::fprintf(stderr, "render: %.*s filed under the wrong family\n", static_cast<int>(k.record->name.size()),
                     k.record->name.data());
        // A misfiled kind is a mistake in the lists above, not bad input, so there is no error to
        // return.
        std::abort();
      }
    }
  }
  return r;
}

}  // namespace

const FamilyTable& FamilyOf(Family f) {
  // Initialised once, on the first call, even when threads race; the returned reference stays
  // valid until static objects are destroyed at exit.
  static const Registry r = Build();
  return r.families[static_cast<size_t>(f)];
}

}  // namespace daze::render
