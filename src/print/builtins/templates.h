// The built-in templates and the letter frame they share (package-internal;
// callers reach the templates through Builtin).
#pragma once

#include <string>
#include <vector>

#include "print/render/template.h"

namespace daze::builtins {

// --- Letter frame: an A4 business letter around the given body ---
render::Template letterTemplate(render::Seq<render::TNode> body);
render::Seq<render::TNode> documentFooter();
render::TNode letterhead();
render::Seq<render::TNode> recipientBlock();
render::Seq<render::TSpan> addressSpans(const std::string& prefix);
// A right-aligned line shown only when `path` is present: the label, a blank
// and the spans (the bound path when none are given).
render::TNode metaLineIf(const std::string& id, const std::string& label, const std::string& path,
                         render::Seq<render::TSpan> spans);
// The same, not aligned.
render::TNode termLineIf(const std::string& id, const std::string& label, const std::string& path,
                         render::Seq<render::TSpan> spans);
render::TNode projectLine();
render::Seq<render::TNode> subjectLines();
render::TNode contentSlot();
render::TNode noteBlock(const std::string& id, const std::string& caption, const std::vector<std::string>& lines);

// --- Templates ---
render::Template invoiceTemplate();
render::Template protocolTemplate();
render::Template worktimeTemplate();
render::Template cardTemplate();

// --- Parts of the protocol ---
render::TNode protocolItemHeader();
render::TNode protocolSection();
render::TNode protocolItem();
render::TNode protocolEntry();
render::TNode protocolResponsible();
render::TNode protocolTerms();
// "von <start> bis <end>", "ab <start>", "bis <end>" or nothing, for the
// times at prefix + "startTime" and prefix + "endTime".
render::TSpan timeRange(const std::string& prefix);
// The prefix and the value at `path`: in "overdue" when `flag` is present,
// else in `style`.
render::TSpan overdue(const std::string& flag, const std::string& path, const std::string& style,
                      render::Seq<render::TSpan> prefix);

// --- Parts of the work-time statement ---
render::TNode worktimeHeader();
// The day table of the four variants picked by hasExcluded and hasAbsence.
render::TNode dayTables();
// The day table with or without the columns "keine NAZ" and "Fehlzeit".
render::TNode dayTable(bool excluded, bool absence);
render::Seq<render::TNode> figureSections();
// A grid of label, hours, days and note columns under a head row.
render::TNode figureTable(const std::string& id, render::Seq<render::TRow> rows);
render::Row figureRow(const std::string& id, const std::string& label, render::Seq<render::TSpan> figure,
                      render::Seq<render::TSpan> days, render::Seq<render::TSpan> note);
render::TRow flextimeRows();
render::TNode contractBlock();
render::TNode contractTables();
render::TNode contractTable(bool workload, bool terms);
render::TNode flagBlock();

// --- Parts of the card ---
render::TNode lockup(const std::string& id, const std::string& style, double mark_pt, double gap_pt);
render::TNode cardTitle();

}  // namespace daze::builtins
