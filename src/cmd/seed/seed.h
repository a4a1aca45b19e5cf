// The demo-data seeder: fills a daze server in development mode with a demo
// firm through the public API, deterministically from a seed, a scale and the
// anchor day, and reads a seeded server back.
//
//   seed::RunResult res;
//   Error err = seed::Run(ctx, {.base_url = "http://127.0.0.1:8080", .scale = "small",
//                               .out = &std::cout, .err = &std::cerr}, &res);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/clock.h"
#include "base/core/context.h"
#include "base/core/error.h"
#include "cmd/seed/client.h"
#include "cmd/seed/counts.h"
#include "cmd/seed/days.h"
#include "cmd/seed/employees.h"
#include "cmd/seed/api_records.h"
#include "cmd/seed/rng.h"

namespace daze::seed {

inline constexpr std::string_view kDefaultBaseURL = "http://127.0.0.1:8080";

// The e-mail address of the first administrator employee, by which a
// read-back finds it again.
inline constexpr std::string_view kDevEmployeeEmail = "leitung@hofer-bau.example";

// What the steps created, for later steps and the verification.
struct State {
  Counts counts;
  std::vector<Company> companies;
  std::map<std::string, std::vector<Contact>> contacts_by_co;
  std::vector<Employee> employees;
  Employee dev_employee;
  std::vector<Project> projects;
  std::map<std::string, std::vector<SubProject>> sub_projects_by_pr;
  std::map<std::string, std::vector<std::string>> participant_employees;
  std::map<std::string, std::vector<std::string>> participant_companies;
  std::vector<Contractor> contractors;
  std::map<std::string, std::vector<Contractor>> contractors_by_pr;
  std::vector<Template> templates;
  std::vector<TemplateAssignment> assignments;
  std::vector<Document> documents;
  std::vector<Document> issued_documents;
  std::vector<BankTransaction> bank_transactions;
  std::vector<TimeDay> time_days;
  std::optional<HolidayMap> holidays;
  std::map<std::string, Rhythm> rhythm_by_emp;
  MonthEndRoles month_end;
  std::vector<ProtocolSeries> protocol_series;
  std::vector<Protocol> protocolen;
  BusinessKeys keys;
  ScaleConfig cfg;
  uint64_t seed = 0;
};

// The verification's report.
struct VerifyResult {
  // At least one issued invoice was there to fetch a PDF of.
  bool pdf_checked = false;
  // PDF requests answered with 200.
  int64_t pdf_documents = 0;
  // One line per problem, in the order found.
  std::vector<std::string> failures;
  // None without failures, else "verification failed:" and one "- " line
  // per failure.
  Error Failed() const;
};

// Checks the server against a seeded or read-back state: list totals (with
// a state only), a sweep of every page of the main lists, the numbering,
// project and recipient of each invoice, the amounts of up to twenty sampled
// invoices and the PDFs of the first five issued ones. Makes its requests one
// after another, changes nothing and collects every problem.
VerifyResult Verify(const Context& ctx, const ApiClient& client, const State* state);

// One seeding run: the client, the random source, the anchor day and the
// state that the steps fill, one after another.
class Generator {
 public:
  Generator(const ApiClient& client, uint64_t seed, Date anchor, std::ostream* progress, ScaleConfig cfg);

  struct Step {
    std::string_view name;
    // Absent for a step this build does not have.
    std::function<Error(Generator&, const Context&)> run;
  };
  // The eighteen steps in their fixed order.
  static const std::vector<Step>& Steps();

  // Runs Steps().
  Error Seed(const Context& ctx) { return RunSteps(ctx, Steps()); }
  // Runs the steps present, one after another; a failure ends the run as
  // "<step>: <error>". After each step one progress line
  // "<step>: <count delta> (<duration>)".
  Error RunSteps(const Context& ctx, const std::vector<Step>& steps);

  // The public holidays of the office's region from `from` to `to`.
  Result<HolidayMap> Holidays(const Context& ctx, Date from, Date to) {
    return LoadHolidays(ctx, client, from, to);
  }

  // One line "<step>: <text>", written after the step's progress line (or
  // before its error ends the run); a step that made no records shows its
  // first note in its progress line instead of "no changes".
  void Note(std::string_view step, std::string_view text);

  const ApiClient& client;
  Rng rng;
  Date anchor;
  std::ostream* progress;
  State state;
  int64_t incoming_seq = 0;
  // The target may hold what an earlier run of the same seed made before it
  // failed (a forced run): the number ranges, companies with their contacts
  // and employees steps look for their records first and take them over
  // instead of creating them twice (the set-up steps before them replace
  // what they write anyway, the photos step puts the same pictures again).
  bool reuse = false;

 private:
  void FlushNotes();
  std::vector<std::pair<std::string, std::string>> notes_;  // step, text
};

struct Options {
  // Empty: kDefaultBaseURL.
  std::string base_url;
  uint64_t seed = 1;
  // The reference day; absent: today in the local zone.
  std::optional<Date> anchor;
  std::string scale = "medium";
  // Seed even when the target holds companies; records of an earlier,
  // failed run of the same seed are reused (Generator::reuse), and a target
  // that holds the projects of such a run is refused before anything is
  // sent: "projects: the target already holds project <number> ...".
  bool force = false;
  bool verify = false;
  // The summary table; nullptr discards it.
  std::ostream* out = nullptr;
  // One progress line per step; nullptr discards them.
  std::ostream* err = nullptr;
  ClientOptions client;
};

struct RunResult {
  Counts created;
  Counts expected;  // always equal to created
  std::chrono::nanoseconds elapsed{0};
  BusinessKeys keys;
  VerifyResult verification;
};

// Probes the target and seeds it when it holds no company (or with force,
// reusing what an earlier run made);
// reads a non-empty target back and verifies it with verify alone; refuses
// otherwise: "target is not empty: /v1/companies reports total=<n> (use
// --force to override)".
Error Run(const Context& ctx, Options opts, RunResult* result);

// Today in the process's local zone.
Date DefaultAnchor();

// The path with "limit" and "offset" appended.
std::string AddLimitOffset(std::string_view path, int64_t limit, int64_t offset);

// Every record of a list operation, page by page (100 a page), until the
// records reach the total or a page comes back empty.
template <Readable T>
Result<std::vector<T>> ListAll(const Context& ctx, const ApiClient& client, std::string_view path) {
  std::vector<T> all;
  int64_t offset = 0;
  for (;;) {
    ListResponse<T> page;
    if (Error err = client.Get(ctx, AddLimitOffset(path, 100, offset), &page)) return err;
    const int64_t n = static_cast<int64_t>(page.items.size());
    for (T& item : page.items) all.push_back(std::move(item));
    offset += n;
    if (offset >= page.total || n == 0) return all;
  }
}

// Rebuilds the state of a server that holds data, one request at a time.
Result<State> LoadExistingState(const Context& ctx, const ApiClient& client, uint64_t seed, const ScaleConfig& cfg);

}  // namespace daze::seed
