// The series and meetings planned per project, with carried-forward and showcase
// items, recipients and note headers, sent series by series with the projects in parallel.
#include "cmd/seed/protocols.h"

#include <fmt/format.h>

#include "cmd/seed/data.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/projects.h"
#include "cmd/seed/prose.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

using std::chrono::days;

// Works in two phases: first the whole plan of series, meetings, items and bodies is drawn from
// the generator's random source, then it is sent and the answers are filed in the state. Sending
// draws nothing, so parallel requests cannot disturb the random sequence. PlanProject plans one
// project; RunSeries sends one series, meeting after meeting, because each meeting closes items
// the one before left open. Items and their bodies travel in separate vectors matched by index, so
// both must grow together.
struct SeriesKind {
  std::string_view id, label;
};
constexpr SeriesKind kSeriesKinds[3] = {{"protocol_category:baustelle", "Baubesprechung"},
                                        {"protocol_category:planung-auftraggeber", "Planungsbesprechung"},
                                        {"protocol_category:planung-intern", "Interne Besprechung"}};
constexpr std::string_view kMeetingPlaces[6] = {"Baustelle",     "Besprechungsraum", "Projektbüro",
                                                "Online-Termin", "Gemeindeamt",      "Planungsbüro"};
// Repeats act as weights: of 8 slots, open has 3, ongoing 2, to_check 1 and done 2. "info" is not
// drawn; PlanItem sets it by position.
constexpr std::string_view kItemStatuses[8] = {"open", "open", "open", "ongoing", "ongoing", "to_check", "done", "done"};
constexpr std::string_view kItemTitles[17] = {"Bautenstand",
                                              "Termine",
                                              "Außenwandabdichtung",
                                              "Fassadendetail",
                                              "Polierplan",
                                              "Baustellenzufahrt",
                                              "Haustechnik-Trassen",
                                              "Bemusterung Boden",
                                              "Brandschutzkonzept",
                                              "Urlaubskalender",
                                              "Maßnahmen Baumschutz",
                                              "Ersatzcontainer Schulwart",
                                              "Erforderliche Angaben/Freigaben",
                                              "Vermessungsarbeiten und Absteckung",
                                              "Baustelleneinrichtung und Containerdorf",
                                              "Leitungsträgerabstimmung betreffend Trassenführungen",
                                              "Abstimmung Schnittstellen Elektro- und Haustechnik"};
// The due date is a distance in days from the generator's anchor, negative for before it.
// RunSeries recognises these items by title, so a title shared with kItemTitles would keep
// ordinary items open too.
struct ShowcaseTopic {
  std::string_view title;
  int offset_days;
};
constexpr ShowcaseTopic kShowcaseTopics[2] = {{"Freigabe Fensterdetail einholen", -6},
                                              {"Baustellenbegehung vorbereiten", 3}};
constexpr std::string_view kMailingListEmail = "verteiler@hofer-bau.example";
constexpr std::string_view kMailingListName = "Verteiler Hofer Bau";

json::Value Opt(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

struct ResponsibleIn {
  std::optional<std::string> employee_id, company_id;
  std::string name;
  std::optional<std::string> due_date;
  // Within a protocol the record carries the parties' pictures too, sent
  // empty.
  json::Value ToJSON(bool in_protocol) const {
    json::Object o{{"allPartners", false},     {"companyId", Opt(company_id)},   {"contactId", nullptr},
                   {"dueDate", Opt(due_date)}, {"employeeId", Opt(employee_id)}, {"name", name},
                   {"sortOrder", 0}};
    if (in_protocol) {
      for (const char* k : {"employeePhoto", "companyPhoto", "contactPhoto"}) o.emplace_back(k, nullptr);
    }
    return o;
  }
};

struct AgendaItem {
  std::string title, status;
  std::optional<std::string> completed_on;
  std::vector<ResponsibleIn> responsibles;
  // In a new protocol the item goes as a whole agenda item whose numbering,
  // audiences, block and entries the server fills.
  json::Value ToJSON(bool in_protocol) const {
    json::Array rs;
    for (const ResponsibleIn& r : responsibles) rs.push_back(r.ToJSON(in_protocol));
    json::Object o{{"title", title}, {"status", status}, {"completedOn", Opt(completed_on)}, {"responsibles", rs}};
    if (in_protocol) {
      o.emplace_back("id", "");
      for (const char* k : {"itemNo", "rank", "audienceId", "block", "entryId", "entryAudienceId", "dueDate"}) {
        o.emplace_back(k, nullptr);
      }
      o.emplace_back("entries", json::Value::EmptyArray());
    }
    return o;
  }
  // Tells whether the next meeting has to close the item. RunSeries applies the same status test
  // to the items returned for the first meeting, so the two must agree.
  bool Open() const { return status != "done" && status != "info"; }
};

// What the first meeting's header holds, for the header of a later one.
struct NoteHeader {
  std::string employee_id, location, subject;
  std::optional<std::string> start_time, end_time;
  json::Value recipients;
};

// bodies[i] belongs to items[i]; an empty entry stands for the server's default body. With issue
// false the meeting is created and filled but not issued.
struct MeetingPlan {
  Date date;
  std::vector<AgendaItem> items;
  std::vector<std::optional<json::Value>> bodies;
  bool issue = true;
};

// note_items and bodies describe the first meeting, held on the date in first; meetings holds the
// later ones in date order.
struct SeriesPlan {
  json::Value series;
  NoteHeader header;
  Date first;
  std::vector<AgendaItem> note_items;
  std::vector<std::optional<json::Value>> bodies;
  std::vector<MeetingPlan> meetings;
};

struct SeriesResult {
  ProtocolSeries series;
  std::vector<Protocol> notes;
};

// The title is kept beside the id because the closing patch sends it again.
struct OpenItem {
  std::string id, title;
};

std::string PersonName(const Employee& e) { return CompactLine({e.first_name, e.middle_name, e.last_name}); }

// Lists the client firm, one drawn contact of it if it has any, then the mailing list. If no firm
// matches the project's client id, the first firm stands in; with no firms only the mailing list
// is left.
json::Value Recipients(Generator& g, const Project& p) {
  const State& st = g.state;
  const Company* client = st.companies.empty() ? nullptr : &st.companies[0];
  for (const Company& co : st.companies) {
    if (co.id == p.client_company_id) {
      client = &co;
      break;
    }
  }
  json::Array out;
  auto recipient = [](json::Value company, json::Value contact, json::Value email, std::string name, int sort) {
    return json::Value(json::Object{{"companyId", std::move(company)},
                                    {"contactId", std::move(contact)},
                                    {"email", std::move(email)},
                                    {"isDistributor", true},
                                    {"name", std::move(name)},
                                    {"sortOrder", sort}});
  };
  if (client) {
    out.push_back(recipient(client->id, nullptr, nullptr, client->name, 1));
    auto ks = st.contacts_by_co.find(client->id);
    if (ks != st.contacts_by_co.end() && !ks->second.empty()) {
      const Contact& k = ks->second[g.rng.Below(ks->second.size())];
      out.push_back(recipient(client->id, k.id, nullptr, CompactLine({k.first_name, k.last_name}), 2));
    }
  }
  // The sort order follows the entries already there: 3 after firm and contact, 2 after the firm
  // alone, 1 with no firm.
  out.push_back(recipient(nullptr, nullptr, kMailingListEmail, std::string(kMailingListName),
                          static_cast<int>(out.size()) + 1));
  return out;
}

// The position i shapes the item: 0 is open, 1 is an info item without a responsible, 2 has no due
// date, and from 3 on there is no special case.
AgendaItem PlanItem(Generator& g, Date t, int64_t i, const Project& p) {
  const State& st = g.state;
  Rng& rng = g.rng;
  const uint64_t u = static_cast<uint64_t>(i);
  AgendaItem item;
  // Position 0 makes no status draw. Otherwise draw and position are added round the table: draw 6
  // at position 3 gives (6 + 3) % 8 = 1, which is open.
  item.status = i == 0 ? "open" : std::string(kItemStatuses[(rng.Below(8) + u) % 8]);
  // 7 to 34 days after the meeting. Drawn for position 2 as well, though unused there, so the
  // draws that follow do not shift.
  const Date due_drawn = t + days(7 + rng.Below(28));
  const std::optional<std::string> due = i == 2 ? std::nullopt : std::optional(DayText(due_drawn));
  ResponsibleIn resp;
  bool person = false;
  if (!st.employees.empty()) {
    // A fallback from the whole staff; an employee taking part in the project replaces it below,
    // provided the id is found among the employees.
    const Employee* e = &st.employees[u % st.employees.size()];
    auto pe = st.participant_employees.find(p.id);
    if (pe != st.participant_employees.end() && !pe->second.empty()) {
      const std::string& id = pe->second[u % pe->second.size()];
      for (const Employee& cand : st.employees) {
        if (cand.id == id) {
          e = &cand;
          break;
        }
      }
    }
    // In 55 of 100 cases the employee is responsible; otherwise, or with no employees at all, a
    // party of the project is.
    if (rng.Below(100) < 55) {
      resp = {e->id, std::nullopt, PersonName(*e), due};
      person = true;
    }
  }
  if (!person) {
    Responsible party = ProjectParty(g, i, p.id);
    resp = {std::nullopt, party.company_id, party.name, due};
  }
  item.title = kItemTitles[(rng.Below(17) + u) % 17];
  if (i == 1) {
    // Overwrites the drawn status before the completion test below, so an info item first drawn as
    // done gets no completion date.
    item.status = "info";
  } else {
    item.responsibles.push_back(resp);
  }
  if (item.status == "done") item.completed_on = DayText(t - days(1 + rng.Below(12)));
  return item;
}

// Makes no draws, and returns nothing when the dev employee has no id. Due dates hang on the
// anchor, not on the meeting: 6 days before it and 3 days after.
std::vector<AgendaItem> ShowcaseItems(Generator& g) {
  const Employee& dev = g.state.dev_employee;
  std::vector<AgendaItem> out;
  if (dev.id.empty()) return out;
  for (const ShowcaseTopic& t : kShowcaseTopics) {
    AgendaItem item{.title = std::string(t.title), .status = "open"};
    item.responsibles.push_back({dev.id, std::nullopt, PersonName(dev), DayText(g.anchor + days(t.offset_days))});
    out.push_back(std::move(item));
  }
  return out;
}

json::Value NoteJSON(const NoteHeader& h, const std::string& series_id, int64_t seq, Date date,
                     const std::vector<AgendaItem>* items) {
  json::Object o{{"employeeId", h.employee_id}, {"issueDate", DayText(date)}, {"language", "de"},
                 {"location", h.location},      {"recipients", h.recipients}, {"sequenceNo", seq},
                 {"seriesId", series_id},       {"startTime", Opt(h.start_time)}, {"endTime", Opt(h.end_time)},
                 {"subject", h.subject}};
  // A null pointer leaves the key out, as for the header of a later meeting; an empty vector would
  // send an empty list.
  if (items) {
    json::Array list;
    for (const AgendaItem& it : *items) list.push_back(it.ToJSON(true));
    o.emplace_back("items", std::move(list));
  }
  return o;
}

// Leaves the state's records alone; the random source and *k move on. *k counts series across all
// projects, so the caller passes the same counter each time.
std::vector<SeriesPlan> PlanProject(Generator& g, size_t j, int64_t* k) {
  State& st = g.state;
  Rng& rng = g.rng;
  const Project& p = st.projects[j];
  const Date cut_off = g.anchor - days(3);
  // With a maximum above 1, projects 0, 3, 6 and so on get two series, the others one.
  const int series_count = st.cfg.protocol_series_max > 1 && j % 3 == 0 ? 2 : 1;
  std::vector<SeriesPlan> out;
  for (int l = 0; l < series_count; ++l) {
    SeriesPlan plan;
    const std::optional<std::string> sub = OptionalSubProjectID(g, p.id, 65);
    const SeriesKind& kind = kSeriesKinds[(j + static_cast<size_t>(l)) % 3];
    const std::string title = fmt::format("{} {}", kind.label, p.number);
    const std::string location(kMeetingPlaces[rng.Below(6)]);
    // Drawn separately from the header's recipients below, so the two lists may name different
    // contacts of the firm.
    json::Value defaults = Recipients(g, p);
    const int64_t m = static_cast<int64_t>(rng.Below(4));
    const int64_t d = 14 + static_cast<int64_t>(rng.Below(8));
    const int64_t e = static_cast<int64_t>(rng.Below(18));
    // Dates are reckoned backwards from the last meeting, 3 to 20 days before the anchor. With m
    // 1, d 14 and e 4 the meetings fall 49, 35, 21 and 7 days before it.
    const Date last = g.anchor - days(e + 3);
    const Date first = last - days(d * (m + 2));
    const bool showcase = j == 0 && l == 0;
    // Counting from 0 over the whole run, series 1 and 2 get the dev employee in the header and
    // keep their last meeting unissued.
    const bool admin = *k == 1 || *k == 2;

    json::Object series{{"categoryId", kind.id},         {"defaultLocation", location},
                        {"defaultRecipients", defaults}, {"projectId", p.id},
                        {"subProjectId", Opt(sub)},      {"title", title}};
    plan.series = std::move(series);

    // The first meeting.
    const Employee& drawn = st.employees[rng.Below(st.employees.size())];
    NoteHeader& h = plan.header;
    h.employee_id = admin ? st.dev_employee.id : drawn.id;
    h.recipients = Recipients(g, p);
    // Entries with a firm attend; the mailing list has a null firm and gets false. The series'
    // default recipients do not carry this key.
    for (json::Value& r : *h.recipients.as_array()) r.Set("isAttendee", !r["companyId"].is_null());
    const int64_t n = static_cast<int64_t>(rng.Below(6));
    // Gives 4 to 9 items, so PlanItem's special positions 0 to 2 occur in every first meeting.
    for (int64_t i = 0; i <= n + 3; ++i) plan.note_items.push_back(PlanItem(g, first, i, p));
    if (showcase) {
      for (AgendaItem& it : ShowcaseItems(g)) plan.note_items.push_back(std::move(it));
    }
    // Starts on the hour from 08:00 to 15:00 and lasts 90 minutes, such as 08:00 to 09:30. In the
    // other 30 of 100 cases both times stay null.
    if (rng.Below(100) < 70) {
      const uint64_t hour = 8 + rng.Below(8);
      h.start_time = fmt::format("{:02d}:00", hour);
      h.end_time = fmt::format("{:02d}:30", hour + 1);
    }
    h.location = location;
    h.subject = title;
    plan.first = first;
    // Runs after the showcase items are appended, so they get a body entry too.
    for (size_t i = 0; i < plan.note_items.size(); ++i) plan.bodies.push_back(ProtocolItemBody(rng));

    // The last meeting is never later than cut_off, so the date test holds only when it falls on
    // that very day, that is when e is 0.
    const bool keep_open = admin || !(last < cut_off);
    for (int64_t step = 1; step <= m + 2; ++step) {
      MeetingPlan meeting;
      meeting.date = first + days(d * step);
      // Position 3 is the first without a special case, so the item has a responsible and a due
      // date.
      meeting.items.push_back(PlanItem(g, meeting.date, 3, p));
      meeting.bodies.push_back(ProtocolItemBody(rng));
      meeting.issue = step < m + 2 ? true : !keep_open;
      plan.meetings.push_back(std::move(meeting));
    }
    ++*k;
    out.push_back(std::move(plan));
  }
  return out;
}

bool IsShowcaseTitle(const std::string& title) {
  for (const ShowcaseTopic& t : kShowcaseTopics) {
    if (title == t.title) return true;
  }
  return false;
}

Result<SeriesResult> RunSeries(const Context& ctx, const ApiClient& client, const SeriesPlan& plan) {
  SeriesResult res;
  if (Error err = client.Post(ctx, "/v1/protocol-series", plan.series, 201, &res.series)) return err;
  Protocol note;
  if (Error err = client.Post(ctx, "/v1/protocols", NoteJSON(plan.header, res.series.id, 1, plan.first, &plan.note_items),
                              201, &note)) {
    return err;
  }
  // Bodies are matched to the returned items by index; with differing counts they could land on
  // the wrong item or be read past the end.
  if (note.items.size() != plan.bodies.size()) {
    return Errorf("protocol {} has {} items, planned {} bodies", note.id, note.items.size(), plan.bodies.size());
  }
  for (size_t i = 0; i < note.items.size(); ++i) {
    if (Error err = WriteItemBody(ctx, client, note.items[i].id, plan.bodies[i])) return err;
  }
  std::vector<OpenItem> open;
  for (const ProtocolItem& it : note.items) {
    const std::string title = it.title.value_or("");
    // Collected before issuing, as the answer to that call overwrites note. Showcase items are
    // left out, so no later meeting closes them.
    if (it.status != "done" && it.status != "info" && !IsShowcaseTitle(title)) open.push_back({it.id, title});
  }
  if (Error err = client.Post(ctx, "/v1/protocols/" + note.id + "/issue", json::Value(), 200, &note)) return err;
  res.notes.push_back(note);

  for (size_t j = 0; j < plan.meetings.size(); ++j) {
    const MeetingPlan& m = plan.meetings[j];
    Protocol next;
    if (Error err = client.Post(ctx, "/v1/protocol-series/" + res.series.id + "/next",
                                json::Object{{"noteDate", DayText(m.date)}}, 201, &next)) {
      return err;
    }
    // An unissued meeting gets the first meeting's header with its own date and number; j 0 is the
    // second meeting, so the number is j + 2.
    if (!m.issue) {
      if (Error err = client.Put(ctx, "/v1/protocols/" + next.id,
                                 NoteJSON(plan.header, res.series.id, static_cast<int64_t>(j) + 2, m.date, nullptr),
                                 200, &next)) {
        return err;
      }
    }
    for (const OpenItem& o : open) {
      json::Value patch = json::Object{{"projectId", res.series.project_id},
                                       {"title", o.title},
                                       {"status", "done"},
                                       {"completedOn", DayText(m.date)}};
      if (Error err = client.Patch(ctx, "/v1/items/" + o.id, patch, 200)) return err;
    }
    std::vector<OpenItem> raised;
    for (size_t i = 0; i < m.items.size(); ++i) {
      RawJSON added;
      if (Error err = client.Post(ctx, "/v1/protocols/" + next.id + "/items", m.items[i].ToJSON(false), 201, &added)) {
        return err;
      }
      std::string id;
      if (Error err = ReadText(added.value, "id", &id)) return err;
      if (Error err = WriteItemBody(ctx, client, id, m.bodies[i])) return err;
      if (m.items[i].Open()) raised.push_back({id, m.items[i].title});
    }
    if (m.issue) {
      if (Error err = client.Post(ctx, "/v1/protocols/" + next.id + "/issue", json::Value(), 200, &next)) return err;
    }
    res.notes.push_back(next);
    // Only this meeting's new items go on to the next one, so no item is closed twice, and an open
    // item raised at the last meeting stays open.
    open = std::move(raised);
  }
  return res;
}

// The series of every project with their meetings, drawing in a fixed
// order.
std::vector<std::vector<SeriesPlan>> PlanSeries(Generator& g) {
  std::vector<std::vector<SeriesPlan>> plans;
  int64_t k = 0;
  for (size_t j = 0; j < g.state.projects.size(); ++j) plans.push_back(PlanProject(g, j, &k));
  return plans;
}

}  // namespace

// Shares PlanSeries with the sending step and so makes the same draws from the same starting
// point. Run one after the other on one generator, the two give different plans, as the source has
// moved on.
PlannedProtocols PlanProtocols(Generator& g) {
  PlannedProtocols out;
  for (const std::vector<SeriesPlan>& project : PlanSeries(g)) {
    for (const SeriesPlan& s : project) {
      ++out.series;
      // The 1 is the first meeting: a series drawn with m 0 has two later ones, which makes 3.
      out.protocolen += 1 + static_cast<int64_t>(s.meetings.size());
    }
  }
  return out;
}

Error SeedProtocolen(Generator& g, const Context& ctx) {
  State& st = g.state;
  const std::vector<std::vector<SeriesPlan>> plans = PlanSeries(g);

  const ApiClient& client = g.client;
  std::vector<std::vector<SeriesResult>> results;
  // Projects run in parallel, the series within one project one after the other. The lambda
  // captures the client alone, keeping the generator's random source and state out of the parallel
  // part.
  if (Error err = InParallel(
          ctx, plans,
          [&client](const Context& c, const std::vector<SeriesPlan>& project) -> Result<std::vector<SeriesResult>> {
            std::vector<SeriesResult> out;
            for (const SeriesPlan& s : project) {
              Result<SeriesResult> r = RunSeries(c, client, s);
              if (!r.ok()) return r.error();
              out.push_back(std::move(*r));
            }
            return out;
          },
          &results)) {
    return err;
  }
  // Reached only when every project went through; after an error the state holds none of the
  // results, even for series already sent.
  for (auto& project : results) {
    for (SeriesResult& s : project) {
      st.protocol_series.push_back(s.series);
      ++st.counts.protocol_series;
      for (Protocol& p : s.notes) {
        st.protocolen.push_back(std::move(p));
        ++st.counts.protocolen;
        ++st.counts.documents;
      }
    }
  }
  return {};
}

}  // namespace daze::seed
