// The protocol as a document: its view written into and read back from an issued
// snapshot, its live and issued print records, audience variants and template hint.
#include "domains/protocols/protocoldoc/protocoldoc.h"

#include <map>
#include <set>
#include <memory>
#include <utility>

#include "base/core/errors.h"
#include "base/core/unicode.h"
#include "base/json/writer.h"
#include "data/dbx/null.h"
#include "domains/documents/docbase/writes.h"
#include "domains/documents/doccore/printable.h"
#include "domains/documents/doccore/snapshot_reader.h"
#include "domains/projects/projectaudience/audience.h"
#include "domains/protocols/protocoldoc/record.h"
#include "domains/protocols/protocoldoc/variants.h"
#include "domains/protocols/protocoldoc/view.h"
#include "domains/protocols/protocolpeople/sql/queries.h"
#include "domains/protocols/protocolpeople/viewer.h"
#include "domains/protocols/protocolrows/protocolrows.h"
#include "domains/protocols/protocolvis/protocolvis.h"

namespace daze::protocoldoc {

namespace {

// Turns a protocol into the forms the document core works with, and back. At issue,
// protocolSnapshotBody builds a protocolView from the loaded record and hangs it on the snapshot
// as a protocolExtension, whose Encode writes it as JSON; decodeProtocolExtension rebuilds the
// same extension from that JSON. Printing takes one of two paths: liveProtocol reads the current
// rows, while issuedProtocol works from the frozen view alone. protocolVariants applies today's
// audience memberships to the frozen view and groups distributors who see the same. What ties the
// issued side together is the snapshot's Extension, which issuedProtocolView has to find there
// first.
void writeProtocol(json::Writer& w, const protocolView& p) {
  w.BeginObject();
  w.FieldIfAny("seriesId", p.SeriesID);
  w.FieldIfAny("seriesTitle", p.SeriesTitle);
  w.Field("sequenceNo", p.SequenceNo);
  w.FieldIfAny("categoryId", p.CategoryID);
  w.FieldIfAny("category", p.Category);
  w.FieldIfAny("categoryCode", p.CategoryCode);
  w.FieldIfAny("location", p.Location);
  w.FieldIfAny("startTime", p.StartTime);
  w.FieldIfAny("endTime", p.EndTime);
  w.FieldIfAny("employee", p.Employee);
  // Left out when 0, unlike sequenceNo above, so a reader can't tell a stored 0 from no next
  // meeting number; both come back as the field's default 0.
  w.FieldIfAny("nextSequenceNo", p.NextSequenceNo);
  w.FieldIfAny("nextSubject", p.NextSubject);
  w.FieldIfAny("nextLocation", p.NextLocation);
  w.FieldIfAny("nextDate", p.NextDate);
  w.FieldIfAny("nextStartTime", p.NextStartTime);
  w.FieldIfAny("nextEndTime", p.NextEndTime);
  // An empty list leaves no member behind, so readProtocol has to take a missing "recipients" as
  // an empty list. The same holds for items, blocks, entries and responsibles below.
  if (!p.Recipients.empty()) {
    w.Key("recipients").BeginArray();
    for (const protocolRecipientView& r : p.Recipients) {
      w.BeginObject();
      w.FieldIfAny("name", r.Name);
      w.FieldIfAny("roleCode", r.RoleCode);
      w.FieldIfAny("roleName", r.RoleName);
      w.FieldIfAny("email", r.Email);
      // Both flags go through Field, so false is written out too. isCurrent and allPartners
      // further down use FieldIfAny and appear only when true.
      w.Field("isAttendee", r.IsAttendee).Field("isDistributor", r.IsDistributor);
      w.EndObject();
    }
    w.EndArray();
  }
  if (!p.Items.empty()) {
    w.Key("items").BeginArray();
    for (const protocolItemView& it : p.Items) {
      w.BeginObject();
      w.FieldIfAny("itemId", it.ItemID);
      w.FieldIfAny("itemNo", it.ItemNo);
      w.FieldIfAny("title", it.Title);
      w.FieldIfAny("sectionRoleId", it.SectionRoleID);
      w.FieldIfAny("sectionCode", it.SectionCode);
      w.FieldIfAny("sectionName", it.SectionName);
      w.FieldIfAny("sectionParty", it.SectionParty);
      w.FieldIfAny("audienceId", it.AudienceID);
      w.FieldIfAny("status", it.Status);
      w.FieldIfAny("completedOn", it.CompletedOn);
      w.FieldIfAny("rank", it.Rank);
      if (!it.Blocks.empty()) {
        w.Key("blocks").BeginArray();
        // Blocks have their own encoding, which block::Decode reverses in readProtocol; the two
        // have to change together.
        for (const block::Block& b : it.Blocks) block::Encode(w, b);
        w.EndArray();
      }
      if (!it.Entries.empty()) {
        w.Key("entries").BeginArray();
        for (const protocolEntryView& e : it.Entries) {
          w.BeginObject();
          w.FieldIfAny("entryId", e.EntryID);
          w.FieldIfAny("entryNo", e.EntryNo);
          w.FieldIfAny("audienceId", e.AudienceID);
          w.FieldIfAny("date", e.Date);
          w.FieldIfAny("isCurrent", e.IsCurrent);
          if (!e.Responsibles.empty()) {
            w.Key("responsibles").BeginArray();
            for (const protocolResponsibleView& r : e.Responsibles) {
              w.BeginObject();
              w.FieldIfAny("name", r.Name);
              w.FieldIfAny("mode", r.Mode);
              w.FieldIfAny("dueDate", r.DueDate);
              w.FieldIfAny("allPartners", r.AllPartners);
              w.EndObject();
            }
            w.EndArray();
          }
          w.EndObject();
        }
        w.EndArray();
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

// The mirror of writeProtocol: each member name here must match the one written there, or the
// value is lost on the way back without an error. A member the writer left out keeps the default
// of its field. Failures collect in `r`, so the caller has to look at r.err() before it uses `p`,
// which may be half filled.
void readProtocol(doccore::snapshotReader& r, const json::Value& o, protocolView* p) {
  r.Field(o, "seriesId", &p->SeriesID);
  r.Field(o, "seriesTitle", &p->SeriesTitle);
  r.Field(o, "sequenceNo", &p->SequenceNo);
  r.Field(o, "categoryId", &p->CategoryID);
  r.Field(o, "category", &p->Category);
  r.Field(o, "categoryCode", &p->CategoryCode);
  r.Field(o, "location", &p->Location);
  r.Field(o, "startTime", &p->StartTime);
  r.Field(o, "endTime", &p->EndTime);
  r.Field(o, "employee", &p->Employee);
  r.Field(o, "nextSequenceNo", &p->NextSequenceNo);
  r.Field(o, "nextSubject", &p->NextSubject);
  r.Field(o, "nextLocation", &p->NextLocation);
  r.Field(o, "nextDate", &p->NextDate);
  r.Field(o, "nextStartTime", &p->NextStartTime);
  r.Field(o, "nextEndTime", &p->NextEndTime);
  r.Each(o, "recipients", [&](const json::Value& v) {
    protocolRecipientView rv;
    r.Field(v, "name", &rv.Name);
    r.Field(v, "roleCode", &rv.RoleCode);
    r.Field(v, "roleName", &rv.RoleName);
    r.Field(v, "email", &rv.Email);
    r.Field(v, "isAttendee", &rv.IsAttendee);
    r.Field(v, "isDistributor", &rv.IsDistributor);
    p->Recipients.push_back(std::move(rv));
  });
  r.Each(o, "items", [&](const json::Value& v) {
    protocolItemView it;
    r.Field(v, "itemId", &it.ItemID);
    r.Field(v, "itemNo", &it.ItemNo);
    r.Field(v, "title", &it.Title);
    r.Field(v, "sectionRoleId", &it.SectionRoleID);
    r.Field(v, "sectionCode", &it.SectionCode);
    r.Field(v, "sectionName", &it.SectionName);
    r.Field(v, "sectionParty", &it.SectionParty);
    r.Field(v, "audienceId", &it.AudienceID);
    r.Field(v, "status", &it.Status);
    r.Field(v, "completedOn", &it.CompletedOn);
    r.Field(v, "rank", &it.Rank);
    // Blocks don't go through r.Each because block::Decode reports its own Error, which has to be
    // handed to the reader, wrapped with the member's name. Once the reader has failed they are
    // skipped.
    if (const json::Value* blocks = v.Find("blocks"); blocks != nullptr && !r.err()) {
      r.Fail(Wrap(json::ReadEach(*blocks,
                                 [&](const json::Value& el) {
                                   block::Block b;
                                   Error err = block::Decode(el, &b);
                                   // The block is appended even when its decoding failed; the
                                   // error returned next ends up in the reader, and
                                   // decodeProtocolExtension then drops the whole view.
                                   it.Blocks.push_back(std::move(b));
                                   return err;
                                 }),
                  "blocks"));
    }
    r.Each(v, "entries", [&](const json::Value& e) {
      protocolEntryView ev;
      r.Field(e, "entryId", &ev.EntryID);
      r.Field(e, "entryNo", &ev.EntryNo);
      r.Field(e, "audienceId", &ev.AudienceID);
      r.Field(e, "date", &ev.Date);
      r.Field(e, "isCurrent", &ev.IsCurrent);
      r.Each(e, "responsibles", [&](const json::Value& x) {
        protocolResponsibleView rv;
        r.Field(x, "name", &rv.Name);
        r.Field(x, "mode", &rv.Mode);
        r.Field(x, "dueDate", &rv.DueDate);
        r.Field(x, "allPartners", &rv.AllPartners);
        ev.Responsibles.push_back(std::move(rv));
      });
      // The entry is moved only after its responsibles have been read into it; moving it earlier
      // would leave them in an emptied object. The item below follows the same order.
      it.Entries.push_back(std::move(ev));
    });
    p->Items.push_back(std::move(it));
  });
}

// The protocol view as the extension of a snapshot, written as member "protocol".
class protocolExtension final : public doccore::snapshotExtension {
 public:
  // Takes the view by value and moves it in, so a caller that passes an rvalue pays for no copy of
  // the item list.
  explicit protocolExtension(protocolView view) : view_(std::move(view)) {}
  // A reference into this extension, valid only as long as the extension lives.
  const protocolView& view() const { return view_; }
  // Writes a key first, so the writer has to stand inside the snapshot's open object when this is
  // called.
  void Encode(json::Writer& w) const override {
    w.Key("protocol");
    writeProtocol(w, view_);
  }

 private:
  // Filled by the constructor only and handed out as const, so snapshots that share the extension
  // see the same frozen content.
  protocolView view_;
};

}  // namespace

Result<std::shared_ptr<const doccore::snapshotExtension>> decodeProtocolExtension(const json::Value& member) {
  protocolView view;
  doccore::snapshotReader r;
  readProtocol(r, member, &view);
  // One check covers the whole tree, since readProtocol doesn't stop at the first failure. The
  // view is wrapped in an extension only when nothing failed, so a half-read view never leaves
  // this function.
  if (r.err()) return r.err();
  return std::shared_ptr<const doccore::snapshotExtension>(std::make_shared<protocolExtension>(std::move(view)));
}

// A protocol's print record: its own with the letter's sender and head,
// the subject emptied when it only repeats the series.
std::optional<doccore::PrintRecord> protocolRecord(const doccore::letterFacts& f) {
  // A copy, since the facts are const and the sender, the head and perhaps the subject are changed
  // on it.
  builtins::Protocol p = f.Protocol;
  p.Org = f.Org;
  p.Doc = f.Doc;
  // Both sides are trimmed for the comparison: the subject "Site meeting " with the series "Site
  // meeting" is emptied, while "Site meeting 4" stays as it is. The series itself is left alone,
  // and a subject of mere spaces without a series is emptied as well.
  if (TrimUnicodeSpace(p.Doc.Subject.V) == TrimUnicodeSpace(p.Series.V)) p.Doc.Subject.V.clear();
  return doccore::PrintRecord(std::move(p));
}

Result<doccore::Printable> liveProtocol(const Context& ctx, const dbx::Handle& q,
                                        const docbase::sql::GetDocumentOwnerRow& owner, SysTime now) {
  // The owner row's ID is the document's id, not the protocol's, hence the lookup by document.
  Result<sql::ProtocolView> row = sql::Queries(q.db()).GetProtocolByDocument(ctx, owner.ID);
  if (!row.ok()) return docbase::wrapNotFound(row.error());
  protocolvis::Viewer full;
  // A full viewer makes LoadProtocolRecord return before its narrowing step, so the live print
  // carries each item and entry of the protocol.
  full.Full = true;
  Result<ProtocolRecord> rec = LoadProtocolRecord(ctx, q, full, *row);
  if (!rec.ok()) return rec.error();
  // The issue date once there is one, else the day of `now`: floor cuts 14:30 on 3 May down to 3
  // May. The head below is built for this day.
  const Date day = row->IssueDate ? *row->IssueDate : std::chrono::floor<std::chrono::days>(now);
  Result<doccore::printableHead> h =
      doccore::printableDoc(ctx, q, row->ProjectID, doccore::nullableText(row->Number), rec->Document, day);
  if (!h.ok()) return h.error();
  Result<builtins::Protocol> protocol = buildProtocol(ctx, q, *rec, now);
  if (!protocol.ok()) return protocol.error();
  doccore::letterFacts facts{.Kind = "protocol", .Org = doccore::orgFromSettings(h->Settings), .Doc = h->Doc,
                             .Protocol = std::move(*protocol)};
  return doccore::Printable{.Kind = "protocol",
                            .Record = *facts.value(),
                            .Epoch = row->IssueDate ? doccore::epochOf(day) : doccore::epochOf(now),
                            .ProjectID = dbx::NullString(row->ProjectID),
                            .SeriesID = row->SeriesID};
}

// The protocol record of the frozen view as far as the selection shows it.
Error issuedProtocol(const Context&, const dbx::Handle&, const doccore::issuedSource& src,
                     doccore::letterFacts* facts, doccore::issuedKindFacts* out) {
  const protocolView* view = issuedProtocolView(src.Snapshot);
  // A snapshot without the protocol view is no error here: `facts` and `out` stay as they were
  // passed in.
  if (view == nullptr) return {};
  protocolvis::Projection seen;
  // "All" is no list of ids, so the projection is worked out from the view for a full viewer, with
  // no id for the all-audience. Otherwise the selection's ids are taken as they are, without
  // checking them against audiences.
  if (src.Selection.All) {
    protocolvis::Viewer full;
    full.Full = true;
    seen = protocolViewProjection(full, "", *view);
  } else {
    seen = protocolvis::ProjectionFromIDs(src.Selection.ItemIDs, src.Selection.EntryIDs);
  }
  // Reads the document date out of the facts, so the caller must have filled facts->Doc before
  // this call.
  facts->Protocol = protocolFromView(seen, *view, facts->Doc.Date.String());
  // Series and category come from the frozen view, not from the rows, so a later change of the
  // series doesn't reach an issued protocol.
  out->SeriesID = view->SeriesID;
  out->CategoryID = view->CategoryID;
  return {};
}

// The audience variants of an issued protocol: its distributors grouped by
// what they see of the frozen view, with the audience memberships as they
// stand; none without a project.
Result<doccore::computedVariants> protocolVariants(const Context& ctx, const dbx::Handle& q,
                                                   const std::string& document_id,
                                                   const doccore::issuedSnapshot& snap) {
  doccore::computedVariants out;
  const std::string& project = snap.Document.ProjectID;
  const protocolView* view = issuedProtocolView(snap);
  // Returns no groups and no error, before any query runs.
  if (view == nullptr || project.empty()) return out;

  Result<std::string> all = protocolpeople::ProjectAllAudienceID(ctx, q, project);
  if (!all.ok()) return all.error();
  Result<std::vector<projectaudience::sql::ProtocolAudience>> audiences =
      projectaudience::ListProjectAudiences(ctx, q.db(), project, 500);
  if (!audiences.ok()) return audiences.error();
  // Needed only for the labels at the end; the grouping itself works on ids.
  std::map<std::string, std::string> audience_names;
  for (const projectaudience::sql::ProtocolAudience& a : *audiences) audience_names.emplace(a.ID, a.Name);
  Result<std::vector<protocolpeople::sql::ListProtocolDistributorsRow>> distributors =
      protocolpeople::ListProtocolDistributors(ctx, q.db(), document_id);
  if (!distributors.ok()) return distributors.error();

  // Maps a projection's key to its index in out.Groups. An index stays valid when push_back
  // reallocates the vector, where a pointer to the group would not. audience_sets runs parallel to
  // out.Groups: entry i belongs to group i.
  std::map<std::string, size_t> position;
  std::vector<std::set<std::string>> audience_sets;
  for (const protocolpeople::sql::ListProtocolDistributorsRow& d : *distributors) {
    Result<std::vector<std::string>> ids =
        protocolpeople::VariantAudienceIDsForRecipient(ctx, q, project, d.ParticipantID, d.CompanyID, d.ContactID);
    if (!ids.ok()) return ids.error();
    // Audience ids come from today's memberships, items and entries from the frozen view. A member
    // who joined an audience after the issue is therefore grouped by the new membership, but can
    // see nothing beyond what was frozen.
    const protocolvis::Projection seen =
        protocolViewProjection(protocolvis::ViewerInAudiences(*ids), *all, *view);
    std::string key = protocolvis::KeyFor(seen);
    // The map gets a copy of the key, because the original moves into the new group below. Say the
    // distributors A, B and C have the keys x, y and x: A opens group 0, B opens group 1, and C
    // finds 0, so the groups hold A with C, and B alone.
    auto [at, added] = position.try_emplace(key, out.Groups.size());
    if (added) {
      out.Groups.push_back({.Key = std::move(key), .ItemIDs = seen.ItemIDs(), .EntryIDs = seen.EntryIDs()});
      // Has to grow together with out.Groups, or the index below would point past its end.
      audience_sets.emplace_back();
    }
    out.Groups[at->second].RecipientIDs.push_back(d.ID);
    // Members of one group may sit in different audiences and still see the same, so their ids are
    // united; the set removes duplicates.
    for (const std::string& id : *ids) {
      if (!id.empty()) audience_sets[at->second].insert(id);
    }
  }
  for (size_t i = 0; i < out.Groups.size(); ++i) {
    doccore::protocolVariantGroup& g = out.Groups[i];
    // The set hands out its ids sorted, so their order doesn't depend on the order of the
    // distributors.
    g.AudienceIDs.assign(audience_sets[i].begin(), audience_sets[i].end());
    std::vector<std::string> names;
    for (const std::string& id : g.AudienceIDs) {
      auto n = audience_names.find(id);
      // An id without a known name still counts among the group's AudienceIDs; it is only missing
      // from the label.
      if (n != audience_names.end() && !n->second.empty()) names.push_back(n->second);
    }
    g.Label = labelForAudiences(std::move(names));
  }
  return out;
}

// The series' own template comes first and its category replaces the
// printable's; a protocol without a series, or whose series is gone, adds
// nothing.
Result<doccore::templateHint> protocolTemplateHint(const Context& ctx, const dbx::Handle& q,
                                                   const doccore::Printable& p) {
  doccore::templateHint hint;
  if (p.SeriesID.empty()) return hint;
  Result<protocolrows::ProtocolSeries> series = protocolrows::GetProtocolSeries(ctx, q.db(), p.SeriesID);
  if (!series.ok()) {
    // A series that no longer exists gives an empty hint; other failures are passed on, so a
    // broken read isn't mistaken for a series without a template.
    if (Is(series.error(), ErrNoRows)) return hint;
    return series.error();
  }
  // Template and category are looked at separately: a series may give either, both or neither.
  if (docbase::given(series->TemplateID)) hint.OwnTemplateIDs.push_back(*series->TemplateID);
  if (docbase::given(series->CategoryID)) hint.CategoryID = series->CategoryID;
  return hint;
}

const protocolView* issuedProtocolView(const doccore::issuedSnapshot& s) {
  // The cast yields null both for a snapshot without an extension and for one with an extension of
  // another type, so callers have to check. The pointer leads into the extension and ends with it;
  // don't keep it across setIssuedProtocolView on the same snapshot.
  const auto* ext = dynamic_cast<const protocolExtension*>(s.Extension.get());
  return ext ? &ext->view() : nullptr;
}

void setIssuedProtocolView(doccore::issuedSnapshot* s, protocolView view) {
  // Replaces whatever extension the snapshot held; a snapshot carries one at a time.
  s->Extension = std::make_shared<protocolExtension>(std::move(view));
}

Error protocolSnapshotBody(const Context& ctx, const dbx::Handle& q, const ProtocolRecord& rec,
                           const orgsettings::SettingsMap& settings, doccore::issuedSnapshot* out) {
  // The bodies come first because they can fail: on an error `out` has not been touched yet.
  // Nothing after this point returns an error.
  Result<std::map<std::string, block::Block>> bodies = protocolItemBodies(rec);
  if (!bodies.ok()) return bodies.error();
  setIssuedProtocolView(out, protocolViewFromRecord(ctx, q, rec, *bodies));
  out->Content.Notes = doccore::nullableText(rec.Protocol.Notes);
  out->Terms = doccore::paymentTerms(settings);
  return Error();
}

}  // namespace daze::protocoldoc
