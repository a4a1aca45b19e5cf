// The read-back checks of a seeded server: list totals and pagination, issued
// documents' numbers and references, sampled invoice totals recomputed, and readable PDFs.
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/core/text.h"
#include "cmd/seed/documents.h"
#include "cmd/seed/seed.h"

namespace daze::seed {
namespace {

// The low seed word of the sample source is the run's seed XOR this.
constexpr uint64_t kSampleMix = 0xd1b54a32d192ed03ULL;
constexpr size_t kSampleSize = 20;
constexpr size_t kPdfChecks = 5;

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class Verifier {
 public:
  Verifier(const Context& ctx, const ApiClient& client, const State* state)
      : ctx_(ctx), client_(client), state_(state) {}

  VerifyResult Run() {
    CheckTotals();
    CheckPagination();
    CollectDocuments();
    CheckDocuments();
    CheckTotalsMath();
    CheckPdfs();
    return std::move(result_);
  }

 private:
  template <class... Args>
  void Fail(fmt::format_string<Args...> f, Args&&... args) {
    result_.failures.push_back(fmt::format(f, std::forward<Args>(args)...));
  }

  void ExpectListTotal(const std::string& path, int64_t want) {
    ListResponse<RawJSON> page;
    if (Error err = client_.Get(ctx_, AddLimitOffset(path, 1, 0), &page)) {
      Fail("{} total: {}", path, err.message());
      return;
    }
    if (page.total != want) Fail("{} total = {}, want {}", path, page.total, want);
  }

  void ExpectArrayLen(const std::string& path, int64_t want) {
    ArrayLength a;
    if (Error err = client_.Get(ctx_, path, &a)) {
      Fail("{}: {}", path, err.message());
      return;
    }
    if (a.n != want) Fail("{} len = {}, want {}", path, a.n, want);
  }

  void CheckTotals() {
    if (!state_) return;
    const Counts& c = state_->counts;
    const std::pair<const char*, int64_t> totals[] = {
        {"/v1/companies", c.companies},
        {"/v1/employees", c.employees},
        {"/v1/projects", c.projects},
        {"/v1/contractors", c.contractors},
        {"/v1/templates", c.templates},
        {"/v1/template-assignments", c.template_assignments},
        {"/v1/invoices", c.invoices},
        {"/v1/bank/transactions", c.bank_transactions},
        {"/v1/time/days", c.time_days},
        {"/v1/number-ranges", c.number_ranges},
        {"/v1/protocol-series", c.protocol_series},
        {"/v1/protocols", c.protocolen},
    };
    for (const auto& [path, want] : totals) ExpectListTotal(path, want);
    ExpectArrayLen("/v1/lookups/trades", c.trades);
    ExpectArrayLen("/v1/lookups/activities", c.activities);
    ExpectArrayLen("/v1/lookups/project-statuses", c.project_statuses);
    for (const Company& co : state_->companies) {
      auto it = state_->contacts_by_co.find(co.id);
      ExpectListTotal("/v1/companies/" + co.id + "/contacts",
                      it == state_->contacts_by_co.end() ? 0 : static_cast<int64_t>(it->second.size()));
    }
    for (const Project& p : state_->projects) {
      auto it = state_->sub_projects_by_pr.find(p.id);
      ExpectListTotal("/v1/projects/" + p.id + "/sub-projects",
                      it == state_->sub_projects_by_pr.end() ? 0 : static_cast<int64_t>(it->second.size()));
    }
  }

  void Sweep(const std::string& path) {
    int64_t offset = 0;
    for (;;) {
      Result<ApiClient::Answer> got =
          client_.DoAny(ctx_, Query(path, {{"limit", "100"}, {"offset", std::to_string(offset)}}));
      if (!got.ok()) {
        Fail("pagination {} offset {}: {}", path, offset, got.error().message());
        return;
      }
      if (got->status != 200) {
        Fail("pagination {} offset {} returned {}: {}", path, offset, got->status, TrimSpace(got->body));
        return;
      }
      ListResponse<RawJSON> page;
      if (Error err = Decode(got->body, &page)) {
        Fail("pagination {} offset {} decode: {}", path, offset, err.message());
        return;
      }
      const int64_t n = static_cast<int64_t>(page.items.size());
      offset += n;
      if (offset >= page.total || n == 0) return;
    }
  }

  void CheckPagination() {
    for (const char* path : {"/v1/companies", "/v1/employees", "/v1/projects", "/v1/contractors", "/v1/templates",
                             "/v1/template-assignments", "/v1/invoices", "/v1/time/days", "/v1/number-ranges",
                             "/v1/protocol-series", "/v1/protocols"}) {
      Sweep(path);
    }
    if (!state_) return;
    for (const Company& co : state_->companies) Sweep("/v1/companies/" + co.id + "/contacts");
    for (const Project& p : state_->projects) Sweep("/v1/projects/" + p.id + "/sub-projects");
  }

  void CollectDocuments() {
    int64_t offset = 0;
    for (;;) {
      ListResponse<Document> page;
      if (Error err = client_.Get(ctx_, AddLimitOffset("/v1/invoices", 100, offset), &page)) {
        Fail("list invoices: {}", err.message());
        return;
      }
      const int64_t n = static_cast<int64_t>(page.items.size());
      for (Document& d : page.items) docs_.push_back(std::move(d));
      offset += n;
      if (offset >= page.total || n == 0) return;
    }
  }

  // The status of a raw read, or the transport error.
  void Readable(const std::string& path, const std::string& what, const std::string& invoice,
                const std::string& id) {
    Result<ApiClient::Answer> got = client_.DoAny(ctx_, path);
    if (!got.ok()) {
      Fail("invoice {} {} {} not readable (status=0 err={})", invoice, what, id, got.error().message());
    } else if (got->status != 200) {
      Fail("invoice {} {} {} not readable (status={} err=<nil>)", invoice, what, id, got->status);
    }
  }

  void CheckDocuments() {
    for (const Document& d : docs_) {
      const bool outgoing = d.direction.empty() || d.direction == "outgoing";
      const bool numbered = d.doc_no && !d.doc_no->empty();
      if (outgoing && d.status == "issued" && !numbered) Fail("issued document {} has no number", d.id);
      if (d.status == "open" && numbered) Fail("open document {} has number {}", d.id, Quoted(*d.doc_no));
      if (!outgoing) continue;
      if (d.project_id && !d.project_id->empty()) {
        Readable("/v1/projects/" + *d.project_id, "project", d.id, *d.project_id);
      } else {
        Fail("invoice {} has no project", d.id);
      }
      if (d.recipient_company_id && !d.recipient_company_id->empty()) {
        Readable("/v1/companies/" + *d.recipient_company_id, "recipient", d.id, *d.recipient_company_id);
      } else {
        Fail("invoice {} has no recipient company", d.id);
      }
    }
  }

  void CheckTotalsMath() {
    if (docs_.empty()) return;
    const uint64_t s = state_ ? state_->seed : 1;
    Rng rng(s, s ^ kSampleMix);
    const size_t n = docs_.size();
    const size_t want = std::min(n, kSampleSize);
    std::vector<size_t> chosen;
    std::set<size_t> seen;
    while (chosen.size() < want) {
      const size_t i = static_cast<size_t>(rng.Below(n));
      if (seen.insert(i).second) chosen.push_back(i);
    }
    for (size_t i : chosen) {
      const std::string& id = docs_[i].id;
      Document d;
      if (Error err = client_.Get(ctx_, "/v1/invoices/" + id, &d)) {
        Fail("get document {}: {}", id, err.message());
        continue;
      }
      const std::array<int64_t, 7> got = {d.items_total_cents, d.discount_cents, d.net_cents,   d.vat_cents,
                                          d.gross_cents,       d.skonto_cents,   d.payable_cents};
      Result<std::array<int64_t, 7>> want_totals = ComputeTotals(d.items, d.discount_bp, d.skonto_bp);
      if (!want_totals.ok()) {
        Fail("document {} totals: {}", id, want_totals.error().message());
        continue;
      }
      if (got != *want_totals) {
        Fail("document {} totals mismatch: got [{}], want [{}]", id, fmt::join(got, " "), fmt::join(*want_totals, " "));
      }
    }
  }

  void CheckPdfs() {
    size_t checked = 0;
    for (const Document& d : docs_) {
      if (d.status != "issued") continue;
      result_.pdf_checked = true;
      if (checked == kPdfChecks) break;
      ++checked;
      Result<ApiClient::Answer> got = client_.DoAny(ctx_, "/v1/documents/" + d.document_id + "/pdf");
      if (!got.ok()) {
        Fail("get pdf {}: {}", d.id, got.error().message());
      } else if (got->status == 200) {
        if (!got->body.starts_with("%PDF")) Fail("get pdf {} did not return PDF magic bytes", d.id);
        ++result_.pdf_documents;
      } else {
        Fail("get pdf {} status {}: {}", d.id, got->status, TrimSpace(got->body));
      }
    }
  }

  const Context& ctx_;
  const ApiClient& client_;
  const State* state_;
  VerifyResult result_;
  std::vector<Document> docs_;
};

}  // namespace

Error VerifyResult::Failed() const {
  if (failures.empty()) return {};
  std::string text = "verification failed:";
  for (const std::string& f : failures) text += "\n- " + f;
  return Error::New(text);
}

VerifyResult Verify(const Context& ctx, const ApiClient& client, const State* state) {
  return Verifier(ctx, client, state).Run();
}

}  // namespace daze::seed
