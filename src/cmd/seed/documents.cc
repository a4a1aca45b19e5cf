// The invoice plans of each project (lines, skonto, discounts, headers) and the incoming
// invoices, their creation and issue with the projects in parallel, and the totals items give.
#include "cmd/seed/documents.h"

#include <fmt/format.h>

#include "domains/invoicing/invoicemodel/totals.h"
#include "cmd/seed/parallel.h"
#include "cmd/seed/prose.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

using std::chrono::days;

constexpr std::string_view kInvoiceHeaders[2] = {"Wir erlauben uns, folgende Leistungen in Rechnung zu stellen:",
                                                 "Gemäß Auftrag stellen wir folgende Leistungen in Rechnung:"};
constexpr std::string_view kInvoicePhases[6] = {"Vorentwurf",         "Entwurf",       "Einreichplanung",
                                                "Ausführungsplanung", "Ausschreibung", "ÖBA"};
constexpr std::string_view kInvoiceLineTexts[8] = {
    "Grundlagenermittlung und Bestandsaufnahme",   "Vorentwurf samt Kostenschätzung",
    "Entwurfsplanung und Behördenabstimmung",      "Einreichplanung inklusive Plandarstellung",
    "Ausführungsplanung Architektur",              "Fachkoordination Tragwerk und Haustechnik",
    "Ausschreibungsunterlagen und Vergabeberatung", "Örtliche Bauaufsicht und Rechnungsprüfung"};
// The repeated zeros are weights: half the draws give no skonto, and two in five give no discount
// in the table below.
constexpr int64_t kSkontoRatesBp[4] = {0, 0, 200, 300};
constexpr int64_t kDiscountRatesBp[5] = {0, 0, 250, 500, 750};
constexpr int64_t kSkontoDayChoices[3] = {0, 7, 14};
// In cents, like the amounts it is split into, so 30,000.00. It stands in when a project or
// contractor has no positive contract sum.
constexpr int64_t kDefaultBudget = 3'000'000;

struct InvoicePlan {
  json::Value input;
  std::string header;
  bool issue = false;
};
struct IncomingPlan {
  json::Value input;
  std::optional<Date> paid_on;
};
// Everything random about a project's documents is settled in this plan, so the parallel runs only
// send requests and never touch the shared Rng.
struct ProjectDocumentPlan {
  std::vector<InvoicePlan> invoices;
  std::vector<IncomingPlan> incoming;
};
// One document as the server returned it: replace is false for the answer to its creation and true
// for the answer to its issue, which supersedes the earlier one.
struct DocumentEvent {
  Document doc;
  bool replace = false;
};

json::Value Line(int64_t amount, std::string body, std::optional<int> position, int sort_order) {
  return json::Object{{"type", "item"},
                      {"amountCents", amount},
                      {"body", std::move(body)},
                      {"formula", nullptr},
                      {"position", position ? json::Value(std::to_string(*position)) : json::Value()},
                      {"sortOrder", sort_order},
                      {"vatBp", 2000}};
}

// Splits 60 to 99 percent of the budget over the lines by random weights from 1 to 9. With a
// budget of 3,000,000 cents and 80 percent, weights 3 and 5 give lines of 900,000 and 1,500,000.
std::vector<json::Value> InvoiceLines(Rng& rng, int64_t budget, int count) {
  std::vector<int64_t> weights;
  int64_t sum = 0;
  for (int k = 0; k < count; ++k) {
    weights.push_back(static_cast<int64_t>(rng.Below(9)) + 1);
    sum += weights.back();
  }
  const int64_t total = budget * (60 + static_cast<int64_t>(rng.Below(40))) / 100;
  std::vector<json::Value> lines;
  for (int k = 0; k < count; ++k) {
    // Multiplying before dividing keeps the precision; the last two steps round down to whole
    // hundreds of cents, so 685,714 becomes 685,700. The floor of 10,000 cents can lift the sum of
    // the lines above total.
    const int64_t amount = std::max<int64_t>(weights[static_cast<size_t>(k)] * total / sum / 100 * 100, 10000);
    const std::string_view text = kInvoiceLineTexts[(static_cast<uint64_t>(k) + rng.Below(8)) % 8];
    lines.push_back(Line(amount, std::string(text), k + 1, k + 1));
  }
  return lines;
}

DocumentFixture OutgoingFixture(Generator& g, bool first_project, int k, int64_t budget, const Project& p,
                                const Company& client) {
  Rng& rng = g.rng;
  DocumentFixture f;
  // Drawn even where the next line replaces it by a fixed 90 days, so the first invoice uses up as
  // many random numbers as the others. The order of the draws in this function decides the
  // generated data.
  const Date drawn_issue = g.anchor - days(rng.Below(121));
  const Date issue = first_project && k == 0 ? g.anchor - days(90) : drawn_issue;
  f.issue_date = issue;
  f.service_from = issue;
  f.lines = InvoiceLines(rng, budget, static_cast<int>(rng.Below(5)) + 1);
  f.skonto_bp = kSkontoRatesBp[rng.Below(4)];
  f.discount_bp = kDiscountRatesBp[rng.Below(5)];
  const int64_t c = kSkontoDayChoices[rng.Below(3)];
  // Without a skonto rate the days are 0. With one, a drawn 0 turns into 14, so 14 days come up
  // twice as often as 7.
  f.skonto_days = *f.skonto_bp == 0 ? 0 : (c == 0 ? 14 : c);
  f.subject = fmt::format("{} {}", kInvoicePhases[(static_cast<uint64_t>(k) + rng.Below(6)) % 6], p.name);
  f.subject_extra = "Projekt " + p.number;
  f.subject_extra_enabled = rng.Below(100) < 35;
  f.due_date = issue + days(14 + rng.Below(22));
  f.notes = "Automatisch erzeugter Demo-Beleg";
  f.recipient_company_id = client.id;
  f.project_id = p.id;
  return f;
}

std::vector<IncomingPlan> IncomingInvoicePlans(Generator& g, const Contractor& k) {
  Rng& rng = g.rng;
  const std::string word = k.trade && !k.trade->empty() ? *k.trade : "Leistungen";
  const int64_t sum = k.contract_sum_cents.value_or(0);
  const int64_t count = static_cast<int64_t>(rng.Below(2)) + 1;
  // Takes 90 percent of the contract sum and shares it among the contractor's invoices, so
  // together they stay within the contract.
  const int64_t budget = sum > 0 ? sum * 9 / 10 / count : kDefaultBudget;
  std::vector<IncomingPlan> out;
  for (int64_t j = 1; j <= count; ++j) {
    const int64_t seq = ++g.incoming_seq;
    Date issue, due;
    std::optional<Date> paid;
    // The sequence runs on across all contractors, so the three cases alternate evenly. Relative
    // to the anchor, the first is due 18 to 27 days ahead, the second is 26 to 45 days overdue,
    // and the third was paid four days before it fell due.
    switch (seq % 3) {
      case 1:
        issue = g.anchor - days(3 + rng.Below(10));
        due = issue + days(30);
        break;
      case 2:
        issue = g.anchor - days(40 + rng.Below(20));
        due = issue + days(14);
        break;
      default:
        issue = g.anchor - days(60 + rng.Below(30));
        due = issue + days(30);
        paid = issue + days(26);
        break;
    }
    const int64_t amount = budget * (70 + static_cast<int64_t>(rng.Below(31))) / 100 / 100 * 100;
    DocumentFixture f;
    f.issue_date = issue;
    f.service_from = issue;
    f.project_id = k.project_id;
    f.recipient_company_id = k.company_id;
    f.subject = fmt::format("{} · Teilrechnung {}", word, j);
    f.due_date = due;
    f.lines = {Line(amount, fmt::format("{} laut Auftrag, Teilleistung {}", word, j), std::nullopt, 1)};
    json::Value input = f.Input();
    // Find returns a pointer into input, so these entries have to be set before input is moved
    // into the plan.
    json::Value* meta = input.Find("meta");
    meta->Set("direction", "incoming");
    meta->Set("contractorId", k.id);
    // The sequence makes the number distinct for each incoming invoice: the first one, issued in
    // 2032, becomes "AR-2032-0401".
    meta->Set("supplierNumber",
              fmt::format("AR-{}-{:04d}", static_cast<int>(std::chrono::year_month_day(issue).year()), seq + 400));
    out.push_back({std::move(input), paid});
  }
  return out;
}

// Issues the invoice; an answer without a number fails, since the invoice
// would then be neither payable nor findable by number.
Error IssueInvoice(const Context& ctx, const ApiClient& client, Document* d) {
  // Copied first because the answer is read into the same document, and the error below still has
  // to name the invoice that was asked for.
  const std::string id = d->id;
  if (Error err = client.Post(ctx, "/v1/invoices/" + id + "/issue", json::Value(), 200, d)) return err;
  if (!d->doc_no || d->doc_no->empty()) return Errorf("issued invoice {} has no number", id);
  return {};
}

// Sends one project's requests strictly one after another. The first failure ends the project and
// its collected events are not returned, although documents already created stay on the server.
Result<std::vector<DocumentEvent>> RunProjectDocuments(const Context& ctx, const ApiClient& client,
                                                      const ProjectDocumentPlan& plan) {
  std::vector<DocumentEvent> events;
  for (const InvoicePlan& inv : plan.invoices) {
    Document d;
    if (Error err = client.Post(ctx, "/v1/invoices", inv.input, 201, &d)) return err;
    // The header is not part of the invoice input; it is added as a content block once the
    // document id is known and before any issue step, so drafts get it too.
    if (Error err = SeedDocumentContentBlocks(ctx, client, d.document_id, {inv.header})) return err;
    events.push_back({d, false});
    if (!inv.issue) continue;
    if (Error err = IssueInvoice(ctx, client, &d)) return err;
    events.push_back({d, true});
  }
  for (const IncomingPlan& inc : plan.incoming) {
    Document d;
    if (Error err = client.Post(ctx, "/v1/invoices", inc.input, 201, &d)) return err;
    events.push_back({d, false});
    if (Error err = IssueInvoice(ctx, client, &d)) return err;
    events.push_back({d, true});
    if (inc.paid_on) {
      // The amount comes from the issue answer, so the payment covers exactly what the server
      // calculated as payable.
      json::Value pay = json::Object{{"amountCents", d.payable_cents}, {"paidOn", DayText(*inc.paid_on)}};
      if (Error err = client.Post(ctx, "/v1/invoices/" + d.id + "/payments", pay, 201)) return err;
    }
  }
  return events;
}

}  // namespace

// Missing texts and dates are sent as null, while a missing flag, discount or skonto value is left
// out of the object altogether.
json::Value DocumentFixture::Input() const {
  auto text = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); };
  auto day = [](const std::optional<Date>& d) { return d ? json::Value(DayText(*d)) : json::Value(); };
  json::Object content{{"notes", text(notes)}, {"subject", text(subject)}, {"subjectExtra", text(subject_extra)}};
  if (subject_extra_enabled) content.emplace_back("subjectExtraEnabled", *subject_extra_enabled);
  json::Object terms;
  if (discount_bp) terms.emplace_back("discountBp", *discount_bp);
  terms.emplace_back("dueDate", day(due_date));
  if (skonto_bp) terms.emplace_back("skontoBp", *skonto_bp);
  if (skonto_days) terms.emplace_back("skontoDays", *skonto_days);
  json::Array line_list(lines.begin(), lines.end());
  // The service period is the month up to the day before service_from: 2032-11-03 gives 2032-10-03
  // to 2032-11-02. It is present even on drafts without an issue date.
  return json::Object{
      {"meta", json::Object{{"issueDate", day(issue_date)},
                            {"language", "de"},
                            {"projectId", project_id},
                            {"serviceStartsOn", DayText(AddMonths(service_from, -1))},
                            {"serviceEndsOn", DayText(service_from - days(1))}}},
      {"party", json::Object{{"recipient", recipient_company_id
                                               ? json::Value(json::Object{{"companyId", *recipient_company_id}})
                                               : json::Value()}}},
      {"content", std::move(content)},
      {"terms", std::move(terms)},
      {"billing", json::Value::EmptyObject()},
      {"lines", std::move(line_list)},
  };
}

// Items without an amount count as 0. The result is positional, so the order of the seven values
// in the return statement is part of the contract with callers.
Result<std::array<int64_t, 7>> ComputeTotals(const std::vector<DocumentItem>& items, int64_t discount_bp,
                                             int64_t skonto_bp) {
  std::vector<invoicemodel::TotalsItem> in;
  for (const DocumentItem& it : items) {
    in.push_back({.AmountCents = it.amount_cents.value_or(0), .VatBp = it.vat_bp, .IsSubtotal = it.IsSubtotal()});
  }
  Result<invoicemodel::DocumentTotals> t = invoicemodel::ComputeDocumentTotals(in, discount_bp, skonto_bp);
  if (!t.ok()) return t.error();
  return std::array<int64_t, 7>{t->LineExtensionCents, t->AllowanceTotalCents, t->TaxExclusiveCents, t->VatCents,
                                t->TaxInclusiveCents,  t->SkontoCents,         t->PayableCents};
}

namespace {

// The invoices of every project, outgoing then incoming, drawing in a fixed
// order.
std::vector<ProjectDocumentPlan> PlanProjectDocuments(Generator& g) {
  State& st = g.state;
  Rng& rng = g.rng;
  std::vector<ProjectDocumentPlan> plans;
  for (size_t i = 0; i < st.projects.size(); ++i) {
    const Project& p = st.projects[i];
    // The draw is made for the first project too, although its count is then fixed at 2, so that
    // project takes one number from the stream like the rest.
    int64_t n = static_cast<int64_t>(rng.Below(static_cast<uint64_t>(st.cfg.invoices_max) + 1));
    if (i == 0) n = 2;
    // Checking n here also prevents a division by zero for projects without outgoing invoices.
    const int64_t budget = p.contract_sum_cents > 0 && n > 0 ? p.contract_sum_cents * 9 / 10 / n : kDefaultBudget;
    ProjectDocumentPlan plan;
    for (int64_t k = 0; k < n; ++k) {
      // Falls back to the first company when the project's client is not in the list, and to an
      // empty Company when there are no companies.
      const Company* client = st.companies.empty() ? nullptr : &st.companies[0];
      for (const Company& co : st.companies) {
        if (co.id == p.client_company_id) {
          client = &co;
          break;
        }
      }
      const Company none;
      DocumentFixture f = OutgoingFixture(g, i == 0, static_cast<int>(k), budget, p, client ? *client : none);
      bool issue = i == 0 && k == 0 ? true : rng.Below(100) < 85;
      json::Value input;
      // The first project always ends up with one issued invoice and one draft, whatever was drawn
      // above. In other projects about 85 percent are issued.
      if (i == 0) issue = k == 0;
      // Drafts go out with null issue and due dates; this must happen before Input() builds the
      // request.
      if (!issue) {
        f.issue_date.reset();
        f.due_date.reset();
      }
      input = f.Input();
      if (i == 0 && k == 0) input.Set("billing", json::Object{{"mode", "partial"}});
      const std::string header(kInvoiceHeaders[rng.Below(2)]);
      plan.invoices.push_back({std::move(input), header, issue});
    }
    auto ks = st.contractors_by_pr.find(p.id);
    if (ks != st.contractors_by_pr.end()) {
      for (const Contractor& k : ks->second) {
        for (IncomingPlan& inc : IncomingInvoicePlans(g, k)) plan.incoming.push_back(std::move(inc));
      }
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace

// Counts by making the full plan, which advances the generator's random stream and incoming
// sequence. A later SeedDocuments call on the same Generator would therefore plan different
// documents.
int64_t PlanInvoices(Generator& g) {
  int64_t n = 0;
  for (const ProjectDocumentPlan& p : PlanProjectDocuments(g)) {
    n += static_cast<int64_t>(p.invoices.size() + p.incoming.size());
  }
  return n;
}

Error SeedDocuments(Generator& g, const Context& ctx) {
  State& st = g.state;
  // Planning finishes before the parallel part starts, which keeps the draws in one order. The
  // shared state is changed only after every project has succeeded, in the single-threaded merge
  // below.
  const std::vector<ProjectDocumentPlan> plans = PlanProjectDocuments(g);
  const ApiClient& client = g.client;
  std::vector<std::vector<DocumentEvent>> results;
  if (Error err = InParallel(
          ctx, plans,
          [&client](const Context& c, const ProjectDocumentPlan& p) { return RunProjectDocuments(c, client, p); },
          &results)) {
    return err;
  }
  for (const auto& events : results) {
    for (const DocumentEvent& ev : events) {
      const bool numbered = ev.doc.doc_no && !ev.doc.doc_no->empty();
      if (!ev.replace) {
        st.documents.push_back(ev.doc);
        ++st.counts.documents;
        // A document can already carry a number when created; it counts as issued here only if its
        // status is no longer "open".
        if (numbered && ev.doc.status != "open") {
          st.issued_documents.push_back(ev.doc);
          st.keys.document_numbers.push_back(*ev.doc.doc_no);
        }
        if (ev.doc.doc_type == "invoice") ++st.counts.invoices;
        continue;
      }
      // The issued version takes the place of the created one, so the list keeps its order and
      // length and the counters above are not raised twice.
      for (Document& d : st.documents) {
        if (d.id == ev.doc.id) {
          d = ev.doc;
          break;
        }
      }
      if (numbered) {
        st.issued_documents.push_back(ev.doc);
        st.keys.document_numbers.push_back(*ev.doc.doc_no);
      }
    }
  }
  return {};
}

}  // namespace daze::seed
