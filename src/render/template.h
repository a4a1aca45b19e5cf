// Template documents: the page, the common part of nodes and the node, row,
// span and condition kinds. Plain data; the JSON form is the codec's
// (render/codec.h). Lengths in millimetres, text sizes in points.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "render/codec.h"

namespace daze::render {

using TNode = OneOf<Family::kNode>;
using TRow = OneOf<Family::kRow>;
using TSpan = OneOf<Family::kSpan>;
using Cond = OneOf<Family::kCond>;
// One grid cell: a list of nodes.
using TCell = List<TNode>;

// A width: Unit "" automatic, "fr" a share of the free width, "mm" fixed.
struct Width {
  std::string Unit;
  double Value = 0;
};

struct Place {
  double SpaceBefore = 0;  // mm
  render::Width Width;
  std::string Align;  // "left|center|right" and/or "top|middle|bottom", blank separated
  bool Keep = false;
  bool BreakBefore = false;
};

// The common first part of every template node; its fields stand directly in
// the node's JSON object.
struct Base {
  std::string ID;
  std::string Name;
  render::Place Place;
};

struct Page {
  std::string Paper;  // empty: "a4"
  double MarginTop = 0;
  double MarginBottom = 0;
  double MarginLeft = 0;
  double MarginRight = 0;
  double FirstMarginTop = 0;  // 0: MarginTop
  double Width = 0;           // with Height above 0 replaces Paper
  double Height = 0;
  std::string Fill;       // "#rrggbb" or empty
  std::string BodyAlign;  // "", "top", "middle", "bottom"
};

struct TMeta {
  List<TSpan> Title;
  List<TSpan> Author;
};

struct Template {
  std::string Theme;
  TMeta Meta;
  render::Page Page;
  List<TNode> FirstHeader;
  List<TNode> FirstFooter;
  List<TNode> Header;
  List<TNode> Footer;
  List<TNode> Body;
};

// --- Parts of nodes (plain records) ---

struct ImageSource {
  std::string SHA;   // a stored image
  std::string Path;  // or an image value of the record
};

struct TColumn {
  render::Width Width;
  std::string Align;
  std::string Style;
};

struct Case {
  render::Cond Cond;
  List<TNode> Body;
};

struct StyleRule {
  render::Cond If;
  std::string Style;
};

struct SpanCase {
  render::Cond Cond;
  List<TSpan> Spans;
};

// --- Rows ---

struct Row {
  static constexpr Family kFamily = Family::kRow;
  std::string ID;
  std::string Style;
  List<StyleRule> StyleIf;
  List<TCell> Cells;
};

struct EachRow {
  static constexpr Family kFamily = Family::kRow;
  std::string ID;
  std::string Over;
  std::string As;
  List<TRow> Else;
  List<TRow> Rows;
};

struct IfRow {
  static constexpr Family kFamily = Family::kRow;
  std::string ID;
  render::Cond Cond;
  List<TRow> Then;
  List<TRow> Else;
};

struct TableRows {
  static constexpr Family kFamily = Family::kRow;
  std::string ID;
  std::string Path;
  std::string As;
  std::string Style;
  List<StyleRule> StyleIf;
};

// --- Nodes ---

struct TBox {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Dir;  // "row" side by side; "column" or empty stacked
  double Gap = 0;
  List<TNode> Children;
};

struct TPara {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Style;
  List<TSpan> Spans;
};

struct TPicture {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  ImageSource Src;
  double Width = 0;
  double Height = 0;
  std::string Fit;  // "contain" (also empty), "cover", "stretch"
};

struct TDivider {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
};

struct TGrid {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Style;
  List<TColumn> Columns;
  std::optional<Row> Head;  // a plain row, written without "k"
  List<TRow> Rows;
};

struct Each {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Over;
  std::string As;
  List<TNode> Sep;
  List<TNode> Else;
  List<TNode> Body;
};

struct If {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  render::Cond Cond;
  List<TNode> Then;
  List<TNode> Else;
};

struct Switch {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  List<Case> Cases;
  List<TNode> Default;
};

struct Slot {
  static constexpr Family kFamily = Family::kNode;
  render::Base Base;
  std::string Path;
  std::string Style;
};

// --- Spans ---

struct Lit {
  static constexpr Family kFamily = Family::kSpan;
  std::string Text;
  std::string Style;
  bool Bold = false;
  bool Italic = false;
  std::string Href;
};

struct Bind {
  static constexpr Family kFamily = Family::kSpan;
  std::string Path;
  std::string Style;
  std::string Format;
};

struct IfSpan {
  static constexpr Family kFamily = Family::kSpan;
  render::Cond Cond;
  List<TSpan> Then;
  List<TSpan> Else;
};

struct SwitchSpan {
  static constexpr Family kFamily = Family::kSpan;
  List<SpanCase> Cases;
  List<TSpan> Default;
};

struct EachSpan {
  static constexpr Family kFamily = Family::kSpan;
  std::string Over;
  std::string As;
  List<TSpan> Sep;
  List<TSpan> Spans;
};

struct PageNo {
  static constexpr Family kFamily = Family::kSpan;
  std::string Style;
};

struct PageCount {
  static constexpr Family kFamily = Family::kSpan;
  std::string Style;
};

struct Break {
  static constexpr Family kFamily = Family::kSpan;
};

// --- Conditions ---

struct Present {
  static constexpr Family kFamily = Family::kCond;
  std::string Path;
};

struct Not {
  static constexpr Family kFamily = Family::kCond;
  render::Cond Cond;
};

struct And {
  static constexpr Family kFamily = Family::kCond;
  List<render::Cond> Conds;
};

struct Or {
  static constexpr Family kFamily = Family::kCond;
  List<render::Cond> Conds;
};

struct First {
  static constexpr Family kFamily = Family::kCond;
  std::string As;
};

struct Last {
  static constexpr Family kFamily = Family::kCond;
  std::string As;
};

// Descriptors (template.cc).
const Record& Describe(const Width*);
const Record& Describe(const Place*);
const Record& Describe(const Base*);
const Record& Describe(const Page*);
const Record& Describe(const TMeta*);
const Record& Describe(const Template*);
const Record& Describe(const ImageSource*);
const Record& Describe(const TColumn*);
const Record& Describe(const Case*);
const Record& Describe(const StyleRule*);
const Record& Describe(const SpanCase*);
const Record& Describe(const Row*);
const Record& Describe(const EachRow*);
const Record& Describe(const IfRow*);
const Record& Describe(const TableRows*);
const Record& Describe(const TBox*);
const Record& Describe(const TPara*);
const Record& Describe(const TPicture*);
const Record& Describe(const TDivider*);
const Record& Describe(const TGrid*);
const Record& Describe(const Each*);
const Record& Describe(const If*);
const Record& Describe(const Switch*);
const Record& Describe(const Slot*);
const Record& Describe(const Lit*);
const Record& Describe(const Bind*);
const Record& Describe(const IfSpan*);
const Record& Describe(const SwitchSpan*);
const Record& Describe(const EachSpan*);
const Record& Describe(const PageNo*);
const Record& Describe(const PageCount*);
const Record& Describe(const Break*);
const Record& Describe(const Present*);
const Record& Describe(const Not*);
const Record& Describe(const And*);
const Record& Describe(const Or*);
const Record& Describe(const First*);
const Record& Describe(const Last*);

// Rich-text content may hold only nodes without template logic: dividers,
// boxes of such nodes, pictures of a fixed image, paragraphs of literal text,
// page numbers and line breaks, and grids of plain rows. A refusal names the
// ids of the admitted nodes around the offending element, outermost first.
Error CheckContentNode(const TNode& n);
Error CheckContentRow(const TRow& r);
Error CheckContentSpans(const List<TSpan>& spans);

}  // namespace daze::render
