// The validators of the domain inputs: one table of changes to a valid body
// per validator, with the first fault each change makes; lookups against the
// seeded database.
#include <functional>

#include "domains/invoicing/validate.h"
#include "domains/projects/validate.h"
#include "domains/protocols/validate.h"
#include "domains/recording/time_checks.h"
#include "domains/staff/validate_employees.h"
#include "fixture.h"
#include "logs.h"

namespace daze::frame::test {
namespace {

using recording::timeRefProbes;
using recording::timeRefProbesOver;
using recording::validateTimeBlock;
using recording::validateTimeDayInput;
using namespace staff;  // the employees' services under test
using invoicing::validateInvoiceInputFields;
using invoicing::validateInvoicePaymentInput;
using projects::validateContractorInput;
using projects::validateProjectInput;
using protocols::validateProtocolSeriesInput;

// The answer of a validation refusal.
std::string V(const std::string& detail) { return "400 validation_failed " + detail; }
// What Verdict yields for a validator that refuses nothing. It is compared as a whole string, so
// any refusal in its place shows up in the failure text.
const std::string kPass = "pass";
// The leading space lets a case append this straight to the path of a member: "contractDate" +
// kDate reads "contractDate must be a local date in YYYY-MM-DD form".
const std::string kDate = " must be a local date in YYYY-MM-DD form";

// One change to a valid body and the answer it must give.
template <class T>
struct Change {
  // Works in place on the copy it is handed. Many edits capture locals of their test by reference,
  // so a table has to be run before that test returns.
  std::function<void(T&)> edit;
  // The complete answer, status and code included. As a validator answers with one fault, a body
  // with two faults pins which check runs first.
  std::string want;
};

// Every change applied to its own copy of the base, answered by `validate`.
template <class T, class Validate>
void ExpectAnswers(const T& base, const std::vector<Change<T>>& cases, Validate validate) {
  // Counting by index gives each failure the position of its row, starting at 0. EXPECT_EQ does
  // not stop the loop, so one run reports every row that fails.
  for (size_t i = 0; i < cases.size(); ++i) {
    // A fresh copy for each row keeps an edit from leaking into the next one, so rows can be added
    // or reordered freely. Indexes in the failure text shift with them.
    T in = base;
    cases[i].edit(in);
    // Held in a variable because an internal error is cut down to its code before the comparison;
    // a refusal keeps its full detail.
    std::string got = Verdict(validate(in));
    // An internal problem's detail describes the error; its code decides.
    if (got.starts_with("500 internal_error")) got = "500 internal_error";
    EXPECT_EQ(got, cases[i].want) << "case " << i;
  }
}

// Extra rows beside the shared seed: a second project, sub-projects, a
// contact of another company, a person without company, an activity, templates and employees under each
// leave country.
struct Rows {
  // own_sub hangs under the seeded project and other_sub under other_project, so the same kind of
  // id can be tried both as a fitting and as a foreign reference.
  std::string other_project, own_sub, other_sub;
  std::string elsewhere;  // a contact of another company
  std::string solo;       // a person without company
  // deleted_template has the right type and differs from protocol_template in being marked as
  // deleted, so its refusal can't come from a type mismatch.
  std::string protocol_template, invoice_template, deleted_template;
  // Employee ids. at_deduction and at_plain differ in the agreed hours deduction alone; no_profile
  // has neither a leave profile nor an employment period.
  std::string at_deduction, at_plain, de, ch, no_profile;
  // A fixed id in place of a generated one. Being const, it also rules out assigning a whole Rows,
  // which is why the setup fills the members one by one through a reference.
  const std::string activity = "activity:build";
};

// Fixture for the validators that look things up. The extra rows are inserted once for the suite
// and shared by its tests, so a test that changed or deleted one would disturb the others.
class Validators : public HandlersTest {
 protected:
  // GoogleTest calls this once, before the first test of the suite. It hides the function of the
  // same name in the base class, so the base has to be called by hand.
  static void SetUpTestSuite() {
    // Must come first: the rows below use seed(), and the sub-project needs the id of the seeded
    // project.
    HandlersTest::SetUpTestSuite();
    Rows& r = rows_;
    r.other_project = ids::New();
    // The project has to exist before its sub-project is inserted, since that row carries this id
    // as project_id.
    Exec("INSERT INTO project (id, number, name, created_at, updated_at) VALUES (" + Quoted(r.other_project) +
         ", 'P-2', 'Other', now(), now())");
    // Makes the id here and hands it back, so no query is needed to learn it. Both calls use
    // number 1, each under its own project.
    auto subProject = [](const std::string& project, int no) {
      std::string id = ids::New();
      Exec("INSERT INTO sub_project (id, project_id, sub_no, created_at, updated_at) VALUES (" + Quoted(id) + ", " +
           Quoted(project) + ", " + std::to_string(no) + ", now(), now())");
      return id;
    };
    r.own_sub = subProject(seed().project, 1);
    r.other_sub = subProject(r.other_project, 1);
    // A contact with a company, but not the seeded one. It passes when named alone and is refused
    // when named together with the seeded company.
    r.elsewhere = NewContact("Elsewhere", NewCompany("Other firm"));
    r.solo = NewContact("Solo");
    // The group may already be there, so a conflict is ignored. It comes before the value that
    // names it in group_code.
    Exec("INSERT INTO lookup_group (code, name) VALUES ('activity', 'Activities') ON CONFLICT DO NOTHING");
    Exec("INSERT INTO lookup_value (id, group_code, name) VALUES (" + Quoted(r.activity) + ", 'activity', 'Build')");
    // deleted_at is spliced in as SQL text and not quoted: "NULL" leaves the template live,
    // "now()" marks it deleted at the moment of the insert.
    auto tmpl = [](const std::string& type, const std::string& deleted_at) {
      std::string id = ids::New();
      Exec("INSERT INTO document_template (id, doc_type, name, template, created_at, updated_at, deleted_at) "
           "VALUES (" + Quoted(id) + ", " + Quoted(type) + ", 'T', '{}', now(), now(), " + deleted_at + ")");
      return id;
    };
    r.protocol_template = tmpl("protocol", "NULL");
    r.invoice_template = tmpl("invoice", "NULL");
    r.deleted_template = tmpl("protocol", "now()");
    // An employee with a leave profile of the country and one period from
    // 2024 on.
    auto employee = [](const std::string& country, bool deduction) {
      // The country goes into the name as well, so both Austrian employees are called "Staff at";
      // they are told apart by id.
      std::string id = NewEmployee("Staff " + country);
      Exec("INSERT INTO leave_profile (id, employee_id, country, created_at, updated_at) VALUES (" +
           Quoted(ids::New()) + ", " + Quoted(id) + ", " + Quoted(country) + ", now(), now())");
      // The period has no end date, so it covers every day from 2024-01-01 on. A day such as
      // 2023-12-29 lies before it, which the time-day cases use to find the deduction not yet
      // agreed.
      Exec("INSERT INTO employment_period (id, employee_id, starts_on, hours_deduction_agreed, created_at, "
           "updated_at) VALUES (" + Quoted(ids::New()) + ", " + Quoted(id) + ", '2024-01-01', " +
           (deduction ? "true" : "false") + ", now(), now())");
      return id;
    };
    r.at_deduction = employee("at", true);
    r.at_plain = employee("at", false);
    // Without a deduction, like at_plain. The part-day answers still differ: for "de" and "ch" the
    // country is named as the reason, for "at" the contract.
    r.de = employee("de", false);
    r.ch = employee("ch", false);
    // Created without the helper above, so that no profile and no period row exist for this
    // person.
    r.no_profile = NewEmployee("Staff");
  }

  // Read access for the tests; the rows are filled in during suite setup and handed out as const.
  static const Rows& rows() { return rows_; }

 private:
  // Static because the suite setup is static and GoogleTest builds a new fixture object for each
  // test; an ordinary member would be lost between them.
  static Rows rows_;
};

// The definition that the static member declared in the class needs. The strings start empty and
// get their ids in SetUpTestSuite.
Rows Validators::rows_;

// Walks the checks from form to lookup. "x" is no UUID and fails on form, while a new id is well
// formed, matches no row and so gets as far as the lookup.
TEST_F(Validators, Contractor) {
  const Rows& r = rows();
  // Local copies for the lambdas that capture by reference. The seeded person belongs to the
  // seeded company, which is why naming the two together passes.
  const std::string project = seed().project, company = seed().company, person = seed().person;
  // The smallest body that passes: a name and an existing project. The optional members stay
  // unset, so an edit that sets one brings in the check of that member.
  apigen::ContractorInput base{.Name = "Roofing", .ProjectId = project};
  std::vector<Change<apigen::ContractorInput>> cases = {
      {[](auto&) {}, kPass},
      {[](auto& in) { in.ProjectId = ""; }, V("projectId is required")},
      {[](auto& in) { in.ProjectId = "x"; }, V("projectId must be a valid UUID")},
      {[](auto& in) { in.Name = " "; }, V("name is required")},
      {[](auto& in) { in.ContactId = ""; }, V("contactId must be a valid UUID")},
      {[](auto& in) { in.ContractDate = "2024-02-30"; }, V("contractDate" + kDate)},
      // Form checks of every member come before the first lookup.
      {[](auto& in) {
         // An unknown project alone answers "projectId reference does not exist". With the empty
         // date beside it, the date is reported, which shows that no lookup answered first. An
         // empty date that is set counts as malformed, not as absent.
         in.ProjectId = ids::New();
         in.ContractDate = "";
       },
       V("contractDate" + kDate)},
      {[](auto& in) { in.ProjectId = ids::New(); }, V("projectId reference does not exist")},
      {[&](auto& in) { in.SubProjectId = r.own_sub; }, kPass},
      {[&](auto& in) { in.SubProjectId = r.other_sub; }, V("subProjectId reference does not belong to projectId")},
      {[](auto& in) { in.SubProjectId = ids::New(); }, V("subProjectId reference does not exist")},
      {[](auto& in) { in.CompanyId = ids::New(); }, V("companyId reference does not exist")},
      {[&](auto& in) {
         // Company and contact are each known and belong together, so the membership check has
         // nothing to refuse.
         in.CompanyId = company;
         in.ContactId = person;
       },
       kPass},
      {[&](auto& in) {
         // Both ids exist here, so the refusal comes from the pair. The next row names the same
         // contact without a company and passes.
         in.CompanyId = company;
         in.ContactId = r.elsewhere;
       },
       V("contactId reference does not belong to companyId")},
      {[&](auto& in) { in.ContactId = r.elsewhere; }, kPass},
      // A staff person is no contact of the address book.
      {[&](auto& in) { in.ContactId = r.solo; }, V("contactId reference does not exist")},
      {[&](auto& in) { in.ContactId = person; }, kPass},
  };
  // ExpectAnswers hands over the input alone; the lambda adds the context and the queries that the
  // lookups need.
  ExpectAnswers(base, cases, [&](const auto& in) { return validateContractorInput(ctx_, server().Q, in); });
}

TEST_F(Validators, ProtocolSeries) {
  const Rows& r = rows();
  // Compared with the contractor, an empty projectId is answered here as an invalid UUID rather
  // than as missing, and a sub-project of another project is accepted as long as it exists.
  apigen::ProtocolSeriesInput base{.ProjectId = seed().project, .Title = "Jour fixe"};
  // A category of blanks passes like one that is not given, while an id that can't be found is
  // refused. A deleted template gets the same answer as one that never existed; one of the wrong
  // type has its own text.
  std::vector<Change<apigen::ProtocolSeriesInput>> cases = {
      {[](auto&) {}, kPass},
      {[](auto& in) { in.ProjectId = ""; }, V("projectId must be a valid UUID")},
      {[](auto& in) { in.Title = "\t"; }, V("title is required")},
      {[](auto& in) { in.ProjectId = ids::New(); }, V("projectId reference does not exist")},
      {[](auto& in) { in.SubProjectId = ids::New(); }, V("subProjectId reference does not exist")},
      {[&](auto& in) { in.SubProjectId = r.other_sub; }, kPass},
      {[](auto& in) { in.CategoryId = "protocol_category:baustelle"; }, kPass},
      {[](auto& in) { in.CategoryId = "  "; }, kPass},
      {[](auto& in) { in.CategoryId = "trade:000"; }, V("categoryId reference does not exist")},
      {[&](auto& in) { in.TemplateId = r.protocol_template; }, kPass},
      {[&](auto& in) { in.TemplateId = r.invoice_template; },
       V("validation failed: template is not a protocol template")},
      {[](auto& in) { in.TemplateId = ids::New(); }, V("validation failed: template not found")},
      {[&](auto& in) { in.TemplateId = r.deleted_template; }, V("validation failed: template not found")},
  };
  ExpectAnswers(base, cases, [&](const auto& in) { return validateProtocolSeriesInput(ctx_, server().Q, in); });

  // A failing lookup is no refusal of the input.
  auto [cancelled, cancel] = WithCancel(Context::Background());
  // Cancelled before the validator is called, so its first lookup already runs on a dead context.
  cancel();
  LoggedLines logs;
  // The base passes in the first row above, so the 500 stems from the lookup and not from the
  // body. Only the start is compared because the rest describes the error.
  EXPECT_TRUE(Verdict(validateProtocolSeriesInput(cancelled, server().Q, base)).starts_with("500 internal_error"));
}

// The validators without lookups, on a server attached as at start: the
// employees' checks against the law ask the rules it registers.
class DomainValidators : public HandlersTest {};

// The validator gets no context and no queries, so it judges form alone: a new UUID that no row
// has passes as company or contact. A blank number is refused, while a number that is not set
// passes.
TEST_F(DomainValidators, Project) {
  apigen::ProjectInput base{.Name = "Site"};
  apigen::Addressee addressee{.Name = "Firm"};
  std::vector<Change<apigen::ProjectInput>> cases = {
      {[](auto&) {}, kPass},
      {[](auto& in) { in.Number = " "; }, V("number is required")},
      {[](auto& in) { in.Name = ""; }, V("name is required")},
      {[&](auto& in) { in.Client = apigen::ProjectClient{.Addressee = addressee}; },
       V("client.addressee is read-only; use client.companyId")},
      {[](auto& in) { in.Client = apigen::ProjectClient{.CompanyId = ids::New()}; }, kPass},
      {[&](auto& in) {
         // This owner breaks two rules, the read-only addressee and the choice of one reference.
         // The choice is reported first; the next row drops the company, and then the addressee
         // is.
         in.Owner = apigen::ProjectOwner{.Addressee = addressee, .CompanyId = ids::New(), .ContactId = ids::New()};
       },
       V("an owner is either a company or a contact, not both")},
      {[&](auto& in) { in.Owner = apigen::ProjectOwner{.Addressee = addressee, .ContactId = ids::New()}; },
       V("owner.addressee is read-only; use owner.companyId or owner.contactId")},
      {[](auto& in) { in.Owner = apigen::ProjectOwner{.ContactId = ids::New()}; }, kPass},
      {[](auto& in) { in.ManagerId = "nobody"; }, V("managerId must be a valid UUID")},
  };
  ExpectAnswers(base, cases, validateProjectInput);
}

TEST_F(DomainValidators, InvoiceAndPayment) {
  // The VAT rate is optional so that a line with an unset rate can be told from one with rate 0.
  auto line = [](std::optional<std::string> category, std::optional<int64_t> vat) {
    return apigen::InvoiceLine{.SortOrder = 1, .TaxCategory = std::move(category), .VatBp = vat};
  };
  // Arguments come in the order in which the cases vary them. base_ref is last and optional, since
  // it matters for percent steps.
  auto step = [](int64_t order, std::string kind, std::optional<std::string> mode,
                 std::optional<std::string> base_ref = std::nullopt) {
    // Designated initializers must follow the order in which the members are declared, so this
    // order differs from that of the parameters.
    return apigen::InvoiceAdjustment{.BaseRef = std::move(base_ref), .Kind = std::move(kind), .Mode = std::move(mode),
                                     .SortOrder = order};
  };
  apigen::InvoiceInput base;
  // Three lines that pass, among them a reverse-charge line with rate 0 and one with no rate. A
  // line appended by a case therefore has index 3, as in "lines[3].vatBp".
  base.Lines = std::vector{line("S", 2000), line("AE", 0), line("AE", std::nullopt)};
  // A recipient with both references and one with neither get the same answer. A malformed service
  // end without a start is reported for its form, so the form is checked before the pairing. Among
  // the steps, "subtotal" and "vat" pass without a mode, "discount" needs one, and "percent" needs
  // a baseRef too. Of two equal sort orders the later step is named.
  std::vector<Change<apigen::InvoiceInput>> cases = {
      {[](auto&) {}, kPass},
      {[&](auto& in) { in.Lines->push_back(line("AE", 2000)); },
       V("lines[3].vatBp must be 0 for reverse-charge (AE) lines")},
      {[](auto& in) { in.Party.Recipient = apigen::InvoiceRecipient{.CompanyId = ids::New()}; }, kPass},
      {[](auto& in) { in.Party.Recipient = apigen::InvoiceRecipient{.CompanyId = ids::New(), .ContactId = ids::New()}; },
       V("party.recipient must reference either companyId or contactId")},
      {[](auto& in) { in.Party.Recipient = apigen::InvoiceRecipient{}; },
       V("party.recipient must reference either companyId or contactId")},
      {[](auto& in) { in.Terms.DueDate = "31.05.2024"; }, V("terms.dueDate" + kDate)},
      {[](auto& in) { in.Meta.ServiceEndsOn = "2024-5-01"; }, V("meta.serviceEndsOn" + kDate)},
      {[](auto& in) { in.Meta.ServiceStartsOn = "2024-05-01"; },
       V("meta.serviceStartsOn and meta.serviceEndsOn must both be set or both be empty")},
      {[](auto& in) {
         // The end is one day before the start. The next row uses the same day for both and
         // passes, so a service may last a single day.
         in.Meta.ServiceStartsOn = "2024-05-01";
         in.Meta.ServiceEndsOn = "2024-04-30";
       },
       V("meta.serviceEndsOn must not be before meta.serviceStartsOn")},
      {[](auto& in) {
         in.Meta.ServiceStartsOn = "2024-05-01";
         in.Meta.ServiceEndsOn = "2024-05-01";
       },
       kPass},
      {[&](auto& in) { in.Adjustments = std::vector{step(1, "subtotal", std::nullopt), step(2, "vat", std::nullopt)}; },
       kPass},
      {[&](auto& in) { in.Adjustments = std::vector{step(1, "subtotal", std::nullopt), step(1, "vat", std::nullopt)}; },
       V("adjustments[1].sortOrder must be unique")},
      {[&](auto& in) { in.Adjustments = std::vector{step(1, "discount", std::nullopt)}; },
       V("adjustments[0].mode is required")},
      {[&](auto& in) { in.Adjustments = std::vector{step(1, "discount", "percent")}; },
       V("adjustments[0].baseRef is required for percent steps")},
      {[&](auto& in) { in.Adjustments = std::vector{step(1, "discount", "percent", "net")}; }, kPass},
  };
  // The function is passed as it is, since it needs nothing besides the input.
  ExpectAnswers(base, cases, validateInvoiceInputFields);

  // The type of the braced input follows from the parameter of the validator. An empty payment
  // date is refused for its form, just like a wrongly written one.
  EXPECT_EQ(Verdict(validateInvoicePaymentInput({.AmountCents = 100, .PaidOn = ""})), V("paidOn" + kDate));
  EXPECT_EQ(Verdict(validateInvoicePaymentInput({.AmountCents = 100, .PaidOn = "2024-05-01"})), kPass);
}

// The end and the reduction default to unset. A period without an end stays open and clashes with
// any later one, so cases with several periods have to set the end where they mean one.
apigen::EmploymentPeriodInput Period(std::string starts, std::optional<std::string> ends = std::nullopt,
                                     std::optional<std::string> reduction = std::nullopt) {
  return apigen::EmploymentPeriodInput{.EndsOn = std::move(ends), .Reduction = std::move(reduction),
                                       .StartsOn = std::move(starts)};
}

// A profile with nothing but its country, which decides the sets of values that the other members
// are checked against.
apigen::LeaveProfileInput Profile(std::string country) { return apigen::LeaveProfileInput{.Country = country}; }

// Covers the vocabulary of reductions by country, the order of dates, and overlaps. An empty
// reduction and "not-applicable" both pass under "ch", while "elternteilzeit" is not known there.
TEST_F(DomainValidators, EmploymentPeriods) {
  using Periods = std::vector<apigen::EmploymentPeriodInput>;
  // A struct of its own, as the validator takes the periods and the profile separately and Change
  // edits a single body.
  struct Case {
    // The position in this list is the index in the answer. End days are inclusive: a period up to
    // 2024-06-30 clashes with one from 2024-06-30, but one up to 2024-06-29 does not. An open
    // period from 2024-01-01 reaches the one in 2030, so the pair 1 and 2 is reported.
    Periods periods;
    // Unset means a body without a profile. The reduction then has no country to be measured
    // against, so "herabsetzung-avrag" passes although "de" refuses it.
    std::optional<std::string> country;  // of the body's leave profile
    std::string want;
  } cases[] = {
      {{Period("2024-01-01", std::nullopt, "herabsetzung-avrag")}, "at", kPass},
      {{Period("2024-01-01", std::nullopt, "herabsetzung-avrag")},
       "de",
       V("employmentPeriods[0].reduction: \"herabsetzung-avrag\" is not one of the values de knows")},
      {{Period("2024-01-01", std::nullopt, "herabsetzung-avrag")}, std::nullopt, kPass},
      {{Period("2024-01-01", std::nullopt, "")}, "ch", kPass},
      {{Period("2024-01-01", std::nullopt, "not-applicable")}, "ch", kPass},
      {{Period("2024-01-01", std::nullopt, "elternteilzeit")},
       "ch",
       V("employmentPeriods[0].reduction: \"elternteilzeit\" is not one of the values ch knows")},
      {{Period("2024-01-01", "2023-12-31")}, std::nullopt, V("employmentPeriods[0].endsOn must be on or after startsOn")},
      {{Period("2024-01-01", "2024-01-01")}, std::nullopt, kPass},
      // The last day a date may name still lies after any start.
      {{Period("2024-01-01", "9999-12-31")}, std::nullopt, kPass},
      {{Period("2024-01-01"), Period("2024-1-01")}, std::nullopt, V("employmentPeriods[1].startsOn" + kDate)},
      {{Period("2024-01-01", "2024-06-30"), Period("2024-06-30")},
       std::nullopt,
       V("employmentPeriods[0] and employmentPeriods[1] overlap; a person is under one contract at a time")},
      {{Period("2024-01-01", "2024-06-29"), Period("2024-06-30")}, std::nullopt, kPass},
      {{Period("2023-01-01", "2023-12-31"), Period("2024-01-01"), Period("2030-01-01", "2030-12-31")},
       std::nullopt,
       V("employmentPeriods[1] and employmentPeriods[2] overlap; a person is under one contract at a time")},
      // Every period's own checks run before any pair is compared.
      {{Period("2024-01-01"), Period("2024-01-01"), Period("2024-01-01", "2023-01-01")},
       std::nullopt,
       V("employmentPeriods[2].endsOn must be on or after startsOn")},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Declared inside the loop so that it starts empty each time; a case without a country must
    // not inherit the profile of the case before.
    std::optional<apigen::LeaveProfileInput> profile;
    if (cases[i].country) profile = Profile(*cases[i].country);
    EXPECT_EQ(Verdict(validateEmploymentPeriods(server_->Staff.Rules, cases[i].periods, profile)), cases[i].want)
        << "case " << i;
  }

  apigen::EmploymentPeriodInput recorded = Period("2024-01-01");
  // The first day is well formed and the second lacks a digit, so the check has to go beyond the
  // first entry. The answer gives the index of the period but leaves the brackets of the day
  // empty.
  recorded.RecordedDays = std::vector<apigen::RecordedWorkDay>{{.Minutes = 60, .On = "2024-01-02"},
                                                               {.Minutes = 60, .On = "2024-01-3"}};
  EXPECT_EQ(Verdict(validateEmploymentPeriods(server_->Staff.Rules, {recorded}, std::nullopt)),
            V("employmentPeriods[0].recordedDays[].on" + kDate));
}

// The default frame from 360 to 1200 is 840 minutes wide, enough for a day of 480 minutes with its
// break. Cases about the width pass a narrower one.
apigen::FlextimeAgreementInput Agreement(std::string starts, std::optional<std::string> ends,
                                         std::vector<int64_t> week, int64_t frame_start = 360,
                                         int64_t frame_end = 1200) {
  // The caps and the number of months are the same in each agreement, so the answers vary with the
  // dates, the week, the frame and the country alone.
  return apigen::FlextimeAgreementInput{.CreditCapMinutes = 600,
                                        .DebitCapMinutes = 600,
                                        .EndsOn = std::move(ends),
                                        .FictitiousNormalMinutes = std::move(week),
                                        .FrameEndsMinutes = frame_end,
                                        .FrameStartsMinutes = frame_start,
                                        .PeriodMonths = 12,
                                        .StartsOn = std::move(starts)};
}

// The country is settled first: an agreement passes under "at" or with no profile, and is refused
// under "ch". An empty list passes under "ch" too, as there is nothing to refuse.
TEST_F(DomainValidators, FlextimeAgreements) {
  // One entry per weekday, where 0 means that nothing is scheduled. A week of seven zeros is
  // refused, so at least one entry has to be above 0.
  const std::vector<int64_t> week = {480, 480, 480, 480, 480, 0, 0};
  using Agreements = std::vector<apigen::FlextimeAgreementInput>;
  struct Case {
    // For the narrow frame, 960 - 480 = 480 minutes are available. A day of 450 plus a break of 30
    // just fits; 451 plus 30 makes 481 and is refused. The 451 stands second in its week, so the
    // check can't stop at the first day. End days are inclusive here as well.
    Agreements agreements;
    std::optional<std::string> country;
    // The answer to the first fault found, or kPass. The index in "flextimeAgreements[0]" is the
    // position in the list above.
    std::string want;
  } cases[] = {
      {{Agreement("2024-01-01", std::nullopt, week)}, "at", kPass},
      {{Agreement("2024-01-01", std::nullopt, week)}, std::nullopt, kPass},
      {{Agreement("2024-01-01", std::nullopt, week)},
       "ch",
       V("flextimeAgreements needs leaveProfile.country at; a flextime agreement is § 4b AZG and does not apply "
         "under ch")},
      {{}, "ch", kPass},
      {{Agreement("2024-01-01", "2023-12-31", week)}, "at", V("flextimeAgreements[0].endsOn must be on or after startsOn")},
      {{Agreement("2024-01-01", std::nullopt, {0, 0, 0, 0, 0, 0, 0})},
       "at",
       V("flextimeAgreements[0].fictitiousNormalMinutes must schedule at least one weekday")},
      {{Agreement("2024-01-01", std::nullopt, week, 600, 600)},
       "at",
       V("flextimeAgreements[0].frameEndsMinutes must be after frameStartsMinutes")},
      // A frame 480 minutes wide holds 450 minutes and their rest break, and
      // 360 minutes need none.
      {{Agreement("2024-01-01", std::nullopt, {450, 360, 0, 0, 0, 0, 0}, 480, 960)}, "at", kPass},
      {{Agreement("2024-01-01", std::nullopt, {360, 451, 0, 0, 0, 0, 0}, 480, 960)},
       "at",
       V("flextimeAgreements[0].fictitiousNormalMinutes schedules 451 minutes plus a Ruhepause of 30 on a day the "
         "Gleitzeitrahmen is only 480 minutes wide")},
      {{Agreement("2024-01-01", "2024-06-30", week), Agreement("2024-06-30", std::nullopt, week)},
       "at",
       V("flextimeAgreements[0] and flextimeAgreements[1] overlap; a person is under one flextime agreement at a "
         "time")},
      {{Agreement("2024-01-01", "2024-06-29", week), Agreement("2024-06-30", std::nullopt, week)}, "at", kPass},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Starts empty in each round, so a case with no country is checked as a body without a leave
    // profile.
    std::optional<apigen::LeaveProfileInput> profile;
    if (cases[i].country) profile = Profile(*cases[i].country);
    EXPECT_EQ(Verdict(validateFlextimeAgreements(server_->Staff.Rules, cases[i].agreements, profile)), cases[i].want)
        << "case " << i;
  }
}

// The German view of the profile. Each list is tried with a fault at a known index, so the answer
// also proves the path that is put before the message.
TEST_F(DomainValidators, LeaveProfile) {
  // An unset end makes the absence open: it runs on from its start and meets every later one with
  // the same reason.
  auto absence = [](std::string reason, std::string starts, std::optional<std::string> ends) {
    return apigen::LeaveAbsence{.EndsOn = std::move(ends), .Reason = std::move(reason), .StartsOn = std::move(starts)};
  };
  auto notice = [](std::string year, std::string notified) {
    return apigen::LeaveNotice{.LeaveYearStartsOn = std::move(year), .NotifiedOn = std::move(notified)};
  };
  // Rows that need another country set it in their edit; the others are judged by the values that
  // "de" knows.
  apigen::LeaveProfileInput base = Profile("de");
  // A value outside the set is quoted back with its special characters escaped: a quote and a line
  // break in the basis appear as \" and \n in the answer, which keeps the message on one line.
  std::vector<Change<apigen::LeaveProfileInput>> cases = {
      {[](auto&) {}, kPass},
      {[](auto& in) {
         // The birth date is malformed as well, but the country is reported, because without a
         // known country there is no set of values to check the rest by.
         in.Country = "fr";
         in.BornOn = "never";
       },
       V("leaveProfile.country must name a jurisdiction nuv knows")},
      {[](auto& in) { in.BornOn = "1990-02-29"; }, V("leaveProfile.bornOn" + kDate)},
      {[](auto& in) { in.CalendarSwitch = apigen::LeaveCalendarSwitch{.Basis = "kv", .On = "2024-01-01"}; },
       V("leaveProfile.calendarSwitch.basis: \"kv\" is not one of the values de knows")},
      {[](auto& in) {
         // The same switch is refused under "de" in the row before. The row after shows the order
         // inside the switch: under "de" with an empty date, the date is reported and not the
         // basis.
         in.Country = "at";
         in.CalendarSwitch = apigen::LeaveCalendarSwitch{.Basis = "kv", .On = "2024-01-01"};
       },
       kPass},
      {[](auto& in) { in.CalendarSwitch = apigen::LeaveCalendarSwitch{.Basis = "kv", .On = ""}; },
       V("leaveProfile.calendarSwitch.on" + kDate)},
      {[](auto& in) { in.Exit = apigen::LeaveExit{.Kind = "tod", .On = "2024-06-30"}; },
       V("leaveProfile.exit.kind: \"tod\" is not one of the values de knows")},
      {[](auto& in) { in.ParentalReduction = apigen::LeaveParentalReduction{.DeclaredOn = "x"}; },
       V("leaveProfile.parentalReduction.declaredOn" + kDate)},
      {[](auto& in) { in.Agreement = apigen::LeaveAgreement{.Basis = "tarifvertrag"}; }, kPass},
      {[](auto& in) { in.Agreement = apigen::LeaveAgreement{.Basis = "tarifvertrag", .Rounding = "werktage-auf"}; },
       V("leaveProfile.agreement.rounding: \"werktage-auf\" is not one of the values de knows")},
      {[](auto& in) { in.Agreement = apigen::LeaveAgreement{.Basis = "tarif\"vertrag\n"}; },
       V("leaveProfile.agreement.basis: \"tarif\\\"vertrag\\n\" is not one of the values de knows")},
      {[&](auto& in) { in.Absences = std::vector{absence("illness", "2024-03-04", "2024-03-04")}; }, kPass},
      {[&](auto& in) { in.Absences = std::vector{absence("illness", "2024-03-04", "2024-03-03")}; },
       V("leaveProfile.absences[0].endsOn must be on or after startsOn")},
      {[&](auto& in) { in.Absences = std::vector{absence("illness", "2024-3-04", "2024-03-03")}; },
       V("leaveProfile.absences[0].startsOn" + kDate)},
      {[&](auto& in) { in.Absences = std::vector{absence("unpaid-leave", "2024-03-04", std::nullopt)}; },
       V("leaveProfile.absences[0].reason: \"unpaid-leave\" is not one of the values de knows")},
      {[&](auto& in) {
         // Absences 0 and 2 share 2024-03-08 and the reason, so they clash. The accident lies
         // across both without being reported, since only equal reasons are compared. The pair is
         // not adjacent, so looking at neighbours alone would miss it.
         in.Absences = std::vector{absence("illness", "2024-03-04", "2024-03-08"),
                                   absence("accident", "2024-03-05", std::nullopt),
                                   absence("illness", "2024-03-08", std::nullopt)};
       },
       V("leaveProfile.absences[0] and leaveProfile.absences[2] overlap and name the same reason \"illness\"")},
      {[&](auto& in) {
         // The second absence begins the day after the first ends; with inclusive end days these
         // touch without sharing a day.
         in.Absences = std::vector{absence("illness", "2024-03-04", "2024-03-08"),
                                   absence("illness", "2024-03-09", std::nullopt)};
       },
       kPass},
      {[](auto& in) {
         // 2024 is a leap year, but February still ends on the 29th. The text has the right shape,
         // so the check has to know the calendar.
         in.PaidOut = std::vector<apigen::LeavePayout>{{.PaidOn = "2024-01-31"}, {.PaidOn = "2024-02-30"}};
       },
       V("leaveProfile.paidOut[1].paidOn" + kDate)},
      {[](auto& in) {
         // The first reason is known under "de", so the index 1 shows that each entry is checked.
         // "not-applicable" is a value in some sets but not in this one.
         in.Carryovers = std::vector<apigen::LeaveCarryover>{
             {.LeaveYearStartsOn = "2024-01-01", .Reason = "verlangen-des-arbeitnehmers"},
             {.LeaveYearStartsOn = "2025-01-01", .Reason = "not-applicable"}};
       },
       V("leaveProfile.carryovers[1].reason: \"not-applicable\" is not one of the values de knows")},
      // The second notice's fault is reported before the third's.
      {[&](auto& in) {
         // Entries are checked one at a time: notice 1 has a bad notification date and notice 2 a
         // bad leave year. A pass over all leave years followed by one over all notification dates
         // would report notice 2.
         in.Notices = std::vector{notice("2024-01-01", "2024-10-01"), notice("2025-01-01", "2025-10"),
                                  notice("2026", "2026-10-01")};
       },
       V("leaveProfile.notices[1].notifiedOn" + kDate)},
      {[](auto& in) {
         // The end cause "tod" is outside the set of "at", just as the exit kind "tod" is outside
         // the one of "de" above. The missing end date is no fault.
         in.Country = "at";
         in.PriorService = std::vector<apigen::LeavePriorService>{
             {.EndedBy = "tod", .Kind = "schulzeit", .StartsOn = "2010-09-01"}};
       },
       V("leaveProfile.priorService[0].endedBy: \"tod\" is not one of the values at knows")},
      {[](auto& in) {
         // A year alone is no date. The start is not set, and that does not keep the end from
         // being checked.
         in.Country = "at";
         in.PriorService = std::vector<apigen::LeavePriorService>{{.EndsOn = "2015", .Kind = "studium"}};
       },
       V("leaveProfile.priorService[0].endsOn" + kDate)},
      {[](auto& in) {
         // The leave year is set but empty, which is refused like any other text that is no date.
         in.PriorEmployerLeave = std::vector<apigen::LeavePriorEmployerLeave>{{.LeaveYearStartsOn = ""}};
       },
       V("leaveProfile.priorEmployerLeave[0].leaveYearStartsOn" + kDate)},
      {[](auto& in) {
         // The period ends one day before it starts; the rule is the same as for employment
         // periods and absences.
         in.SeverelyDisabled = std::vector<apigen::LeavePeriod>{{.EndsOn = "2023-12-31", .StartsOn = "2024-01-01"}};
       },
       V("leaveProfile.severelyDisabled[0].endsOn must be on or after startsOn")},
      {[](auto& in) {
         // The trailing space is enough for a refusal: dates are matched exactly and not trimmed
         // first.
         in.NightHeavyWork = std::vector<apigen::LeaveNightHeavyWork>{{.LeaveYearStartsOn = "2024-01-01 "}};
       },
       V("leaveProfile.nightHeavyWork[0].leaveYearStartsOn" + kDate)},
      {[](auto& in) { in.Verjaehrung = apigen::LeaveVerjaehrung{}; }, kPass},
      {[](auto& in) {
         // The first period is open and passes; the second ends a day before it starts. The answer
         // carries the whole nested path with the index 1.
         in.Verjaehrung = apigen::LeaveVerjaehrung{.Hausgemeinschaft = std::vector<apigen::LeavePeriod>{
                                                       {.StartsOn = "2020-01-01"},
                                                       {.EndsOn = "2021-01-01", .StartsOn = "2021-01-02"}}};
       },
       V("leaveProfile.verjaehrung.hausgemeinschaft[1].endsOn must be on or after startsOn")},
  };
  // Captures this to reach the rules of the running server, which hold the values known for each
  // country.
  ExpectAnswers(base, cases,
                [this](const apigen::LeaveProfileInput& p) { return validateLeaveProfile(server_->Staff.Rules, p); });
}

// Asks much the same of an Austrian profile, to show that the sets of values follow the country,
// and adds cases in which two faults compete or absences meet.
TEST_F(DomainValidators, LeaveProfileByJurisdictionAndOrder) {
  auto absence = [](std::string reason, std::string starts, std::optional<std::string> ends) {
    return apigen::LeaveAbsence{.EndsOn = std::move(ends), .Reason = std::move(reason), .StartsOn = std::move(starts)};
  };
  // The kind is fixed to one that "at" accepts, so a refusal has to come from the dates or from
  // the end cause.
  auto prior = [](std::optional<std::string> starts, std::optional<std::string> ends,
                  std::optional<std::string> ended_by) {
    return apigen::LeavePriorService{
        .EndedBy = std::move(ended_by), .EndsOn = std::move(ends), .Kind = "schulzeit", .StartsOn = std::move(starts)};
  };
  // The common start of the overlap answers for the pair 0 and 1; each case appends the quoted
  // reason. A clash of another pair is spelled out in full.
  const std::string overlap = "leaveProfile.absences[0] and leaveProfile.absences[1] overlap and name the same reason";
  // The basis "tarifvertrag" passes under "de" and is refused here. "not-applicable" is accepted
  // as the basis of an agreement but not as that of a calendar switch, so each member has its own
  // set.
  std::vector<Change<apigen::LeaveProfileInput>> cases = {
      {[](auto& in) { in.Agreement = apigen::LeaveAgreement{.Basis = "tarifvertrag"}; },
       V("leaveProfile.agreement.basis: \"tarifvertrag\" is not one of the values at knows")},
      {[](auto& in) { in.Agreement = apigen::LeaveAgreement{.Basis = "not-applicable"}; }, kPass},
      // Under "at" a rounding of "not-applicable" is a member of the set.
      {[](auto& in) { in.Agreement = apigen::LeaveAgreement{.Basis = "not-applicable", .Rounding = "not-applicable"}; },
       kPass},
      {[](auto& in) {
         // The same reason is accepted under "de" in the test above.
         in.Carryovers = std::vector<apigen::LeaveCarryover>{
             {.LeaveYearStartsOn = "2024-01-01", .Reason = "verlangen-des-arbeitnehmers"}};
       },
       V("leaveProfile.carryovers[0].reason: \"verlangen-des-arbeitnehmers\" is not one of the values at knows")},
      {[](auto& in) { in.CalendarSwitch = apigen::LeaveCalendarSwitch{.Basis = "not-applicable", .On = "2024-01-01"}; },
       V("leaveProfile.calendarSwitch.basis: \"not-applicable\" is not one of the values at knows")},
      {[&](auto& in) {
         // Both the country and the absence are replaced, because the set of reasons is chosen by
         // the country of the edited profile and not by that of the base.
         in.Country = "ch";
         in.Absences = std::vector{absence("parental-leave", "2024-03-01", std::nullopt)};
       },
       V("leaveProfile.absences[0].reason: \"parental-leave\" is not one of the values ch knows")},
      {[&](auto& in) {
         in.Country = "ch";
         in.Absences = std::vector{absence("jugendurlaub", "2024-03-01", std::nullopt)};
       },
       kPass},
      // Nothing else is looked at under an unknown country.
      {[](auto& in) {
         // The date "never" would be refused under a known country, yet the country answers. The
         // row after shows that the code is matched with its case: "AT" is as unknown as "xx".
         in.Country = "xx";
         in.CalendarSwitch = apigen::LeaveCalendarSwitch{.Basis = "kv", .On = "never"};
       },
       V("leaveProfile.country must name a jurisdiction nuv knows")},
      {[](auto& in) { in.Country = "AT"; }, V("leaveProfile.country must name a jurisdiction nuv knows")},
      {[&](auto& in) { in.Absences = std::vector{absence("illness", "2024-02-30", std::nullopt)}; },
       V("leaveProfile.absences[0].startsOn" + kDate)},
      {[&](auto& in) {
         // The single shared day, 2024-03-05, is enough for a clash because both ends count.
         in.Absences = std::vector{absence("illness", "2024-03-01", "2024-03-05"),
                                   absence("illness", "2024-03-05", "2024-03-10")};
       },
       V(overlap + " \"illness\"")},
      {[&](auto& in) {
         // The same dates moved apart by a day: the first now ends on 2024-03-04, and no day is
         // covered twice.
         in.Absences = std::vector{absence("illness", "2024-03-01", "2024-03-04"),
                                   absence("illness", "2024-03-05", std::nullopt)};
       },
       kPass},
      {[&](auto& in) {
         // The first absence has no end, so it still runs in June 2025 and covers the second,
         // although their starts are more than a year apart.
         in.Absences = std::vector{absence("illness", "2024-01-01", std::nullopt),
                                   absence("illness", "2025-06-01", "2025-06-02")};
       },
       V(overlap + " \"illness\"")},
      // A later open absence reaches back over an earlier one as well.
      {[&](auto& in) {
         // The list is not in order of date: entry 1 starts in 2024, before entry 0. The answer
         // names the pair by position in the list, so the smaller index comes first and not the
         // earlier date.
         in.Absences = std::vector{absence("accident", "2025-06-01", "2025-06-02"),
                                   absence("accident", "2024-01-01", std::nullopt)};
       },
       V(overlap + " \"accident\"")},
      {[&](auto& in) {
         // Absence 0 ends in January and is clear of the others. Absence 1 runs to 2024-03-05 and
         // absence 2 starts on 2024-03-04, so the pair 1 and 2 is named.
         in.Absences = std::vector{absence("illness", "2024-01-01", "2024-01-31"),
                                   absence("illness", "2024-03-01", "2024-03-05"),
                                   absence("illness", "2024-03-04", std::nullopt)};
       },
       V("leaveProfile.absences[1] and leaveProfile.absences[2] overlap and name the same reason \"illness\"")},
      // A bad absence is reported before an overlap of earlier ones.
      {[&](auto& in) {
         // Absences 0 and 1 overlap from 2024-03-02 on, but absence 2 ends before it starts, and
         // that is what is answered. The overlap check therefore waits until each absence has
         // passed its own.
         in.Absences = std::vector{absence("illness", "2024-03-01", "2024-03-05"),
                                   absence("illness", "2024-03-02", std::nullopt),
                                   absence("illness", "2024-03-20", "2024-03-19")};
       },
       V("leaveProfile.absences[2].endsOn must be on or after startsOn")},
      {[](auto& in) {
         // The text has the right length and dashes, but there is no month 13, so it fails as a
         // date. The answer concerns the birth date although a calendar switch is given too.
         in.BornOn = "1990-13-01";
         in.CalendarSwitch = apigen::LeaveCalendarSwitch{.Basis = "beendigung", .On = "2024-01-01"};
       },
       V("leaveProfile.bornOn" + kDate)},
      // A reversed prior service is refused after its dates are read, before
      // its end cause; equal days and a missing start pass.
      {[&](auto& in) { in.PriorService = std::vector{prior("2015-06-01", "2015-05-31", "tod")}; },
       V("leaveProfile.priorService[0].endsOn must be on or after startsOn")},
      {[&](auto& in) { in.PriorService = std::vector{prior("2015-06-01", "2015-06-31", std::nullopt)}; },
       V("leaveProfile.priorService[0].endsOn" + kDate)},
      {[&](auto& in) {
         // The first service lasts one day. The second has no start to compare its end with, so
         // the order of its dates can't be judged, and its end cause is one that "at" knows.
         in.PriorService = std::vector{prior("2015-06-01", "2015-06-01", std::nullopt),
                                       prior(std::nullopt, "2010-01-01", "sonstige-beendigung")};
       },
       kPass},
      {[&](auto& in) {
         // The first service has no end and passes. The second ends one day before it starts, so
         // the index in the answer is 1.
         in.PriorService =
             std::vector{prior("2010-01-01", std::nullopt, std::nullopt), prior("2012-01-02", "2012-01-01", std::nullopt)};
       },
       V("leaveProfile.priorService[1].endsOn must be on or after startsOn")},
  };
  ExpectAnswers(Profile("at"), cases,
                [this](const apigen::LeaveProfileInput& p) { return validateLeaveProfile(server_->Staff.Rules, p); });
}

// The faults are added from the last check to the first and none is taken back. Each new one has
// to displace the answer before it, which proves the order: employment periods, then flextime
// agreements, then the leave profile.
TEST_F(DomainValidators, EmployeeRunsItsListsInOrder) {
  apigen::EmployeeInput in;
  in.LeaveProfile = Profile("ch");
  EXPECT_EQ(Verdict(validateEmployeeDomain(server_->Staff.Rules, in)), kPass);
  // The only fault so far, so the profile is reached and its answer comes through.
  in.LeaveProfile->BornOn = "x";
  EXPECT_EQ(Verdict(validateEmployeeDomain(server_->Staff.Rules, in)), V("leaveProfile.bornOn" + kDate));
  // The week itself is acceptable with one scheduled day; the fault is the country "ch". The bad
  // birth date is still in the body but is no longer the one reported.
  in.FlextimeAgreements = std::vector{Agreement("2024-01-01", std::nullopt, {480, 0, 0, 0, 0, 0, 0})};
  EXPECT_EQ(Verdict(validateEmployeeDomain(server_->Staff.Rules, in)),
            V("flextimeAgreements needs leaveProfile.country at; a flextime agreement is § 4b AZG and does not apply "
              "under ch"));
  // All three parts are faulty now, and the answer is that of the employment periods.
  in.EmploymentPeriods = std::vector{Period("2024-01-01", std::nullopt, "elternteilzeit")};
  EXPECT_EQ(Verdict(validateEmployeeDomain(server_->Staff.Rules, in)),
            V("employmentPeriods[0].reduction: \"elternteilzeit\" is not one of the values ch knows"));
}

// A block with no project, activity or correction. The minutes are given by hand and not worked
// out from the times, so a case can let them disagree with the span.
apigen::TimeEntryInput Block(std::optional<std::string> start, std::optional<std::string> end, int64_t minutes) {
  return apigen::TimeEntryInput{.EndTime = std::move(end), .Minutes = minutes, .StartTime = std::move(start)};
}

// Gives a braced list of blocks the optional vector type that the cases assign to the Entries
// member of a day.
std::optional<std::vector<apigen::TimeEntryInput>> Entries(std::vector<apigen::TimeEntryInput> list) {
  return list;
}

// The day the time-day cases start from: 4 March 2024 of the plain Austrian
// employee, without blocks.
apigen::TimeDayInput PlainDay(const Rows& r) {
  // The entries are an empty list and not unset, and neither a kind nor absence times are given.
  // The day lies in the employment period that began on 2024-01-01.
  return {.Day = "2024-03-04", .EmployeeId = r.at_plain, .Entries = std::vector<apigen::TimeEntryInput>{}};
}

// Goes through the checks of a day in their order: its own form, the blocks, the lookups and the
// part-day absence. Each refusal of a block carries the index of that block.
TEST_F(Validators, TimeDay) {
  const Rows& r = rows();
  const std::string project = seed().project;
  // The validator reaches the database and the leave rules through these probes, so it is handed
  // no queries directly.
  timeRefProbes probes = timeRefProbesOver(server().Q, server_->Staff.Leave);
  apigen::TimeDayInput base = PlainDay(r);
  // A fully booked block that passes when its sub-project fits: 08:00 to 12:00 is 240 minutes.
  // Cases spoil one reference of it at a time.
  auto booked = [&](std::optional<std::string> sub) {
    apigen::TimeEntryInput e = Block("08:00", "12:00", 240);
    e.ProjectId = project;
    e.ActivityId = r.activity;
    e.SubProjectId = std::move(sub);
    return e;
  };
  // Sets the kind and both times at once, so that an unset argument also clears the member.
  auto absence = [](apigen::TimeDayInput& in, std::optional<std::string> kind, std::optional<std::string> start,
                    std::optional<std::string> end) {
    in.Kind = std::move(kind);
    in.AbsenceStartTime = std::move(start);
    in.AbsenceEndTime = std::move(end);
  };
  // The common start of the part-day refusals. What follows it names the reason: the contract for
  // "at", the country for "de" and "ch".
  const std::string partDay = "absenceStartTime is not accepted on this kind of day for ";
  // An end before the start runs past midnight: 22:00 to 06:00 is 480 minutes, so 420 is refused.
  // With a start alone there is no span, and 999 minutes pass. Blocks that touch at 12:00 do not
  // overlap, but a start at 11:59 does, and 22:00-02:00 clashes with 01:00-03:00 on the far side
  // of midnight.
  std::vector<Change<apigen::TimeDayInput>> cases = {
      {[](auto&) {}, kPass},
      {[](auto& in) {
         // The employee is unknown as well, but the malformed day is reported first.
         in.Day = "2024-3-04";
         in.EmployeeId = ids::New();
       },
       V("day" + kDate)},
      {[](auto& in) { in.EmployeeId = "x"; }, V("employeeId must be a valid UUID")},
      // The blocks are checked before the employee is looked up.
      {[&](auto& in) {
         // Block 0 has no times and no references and passes, so the index 1 points at the block
         // whose project is no UUID. The unknown employee stays unreported until the blocks are in
         // order.
         in.EmployeeId = ids::New();
         apigen::TimeEntryInput bad = Block(std::nullopt, std::nullopt, 60);
         bad.ProjectId = "P-1";
         in.Entries = Entries({Block(std::nullopt, std::nullopt, 60), bad});
       },
       V("entries[1].projectId must be a valid UUID")},
      {[](auto& in) { in.EmployeeId = ids::New(); }, V("employeeId reference does not exist")},
      {[&](auto& in) { in.Entries = Entries({booked(r.own_sub)}); }, kPass},
      {[&](auto& in) { in.Entries = Entries({booked(r.other_sub)}); },
       V("entries[0].subProjectId must belong to the block's project")},
      {[&](auto& in) {
         // Well formed but without a row. The activity is left in place, so that the missing
         // project is the one fault.
         apigen::TimeEntryInput e = booked(std::nullopt);
         e.ProjectId = ids::New();
         in.Entries = Entries({e});
       },
       V("entries[0].projectId reference does not exist")},
      {[&](auto& in) {
         apigen::TimeEntryInput e = booked(std::nullopt);
         e.ActivityId = "activity:none";
         in.Entries = Entries({e});
       },
       V("entries[0].activityId reference does not exist")},
      {[&](auto& in) {
         // A project needs an activity beside it. The next row takes away the project instead, and
         // the activity is refused in turn: the two go together.
         apigen::TimeEntryInput e = booked(std::nullopt);
         e.ActivityId.reset();
         in.Entries = Entries({e});
       },
       V("entries[0].activityId is required when projectId is set")},
      {[&](auto& in) {
         // Both the activity and the sub-project now lack their project. The activity is reported,
         // so it is checked before the sub-project.
         apigen::TimeEntryInput e = booked(r.own_sub);
         e.ProjectId.reset();
         in.Entries = Entries({e});
       },
       V("entries[0].activityId requires a projectId")},
      {[&](auto& in) {
         // With no activity in the way, the sub-project without a project is what gets reported.
         apigen::TimeEntryInput e = Block(std::nullopt, std::nullopt, 60);
         e.SubProjectId = r.own_sub;
         in.Entries = Entries({e});
       },
       V("entries[0].subProjectId requires a projectId")},
      {[](auto& in) { in.Entries = Entries({Block("22:00", "06:00", 480)}); }, kPass},
      {[](auto& in) { in.Entries = Entries({Block("22:00", "06:00", 420)}); },
       V("entries[0].minutes must equal the startTime-endTime span (480), got 420")},
      {[](auto& in) { in.Entries = Entries({Block("08:00", "08:00", 0)}); },
       V("entries[0].endTime must differ from startTime; a block cannot be zero-length")},
      {[](auto& in) { in.Entries = Entries({Block("08:00", std::nullopt, 999)}); }, kPass},
      {[](auto& in) {
         // The first correction equals its span of 480 and passes, so the limit is inclusive. The
         // second is 61 against a span of 60, one minute too many.
         apigen::TimeEntryInput e = Block("08:00", "16:00", 480);
         e.CorrectedMinutes = 480;
         apigen::TimeEntryInput over = Block("17:00", "18:00", 60);
         over.CorrectedMinutes = 61;
         in.Entries = Entries({e, over});
       },
       V("entries[1].correctedMinutes must not exceed the startTime-endTime span (60), got 61")},
      {[](auto& in) {
         // Without clock times there is no span to measure the correction against, so even a value
         // far above the block's own 60 minutes passes.
         apigen::TimeEntryInput e = Block(std::nullopt, std::nullopt, 60);
         e.CorrectedMinutes = 9999;
         in.Entries = Entries({e});
       },
       kPass},
      {[](auto& in) { in.Entries = Entries({Block("08:00", "12:00", 240), Block("12:00", "16:00", 240)}); }, kPass},
      {[](auto& in) { in.Entries = Entries({Block("08:00", "12:00", 240), Block("11:59", "13:00", 61)}); },
       "400 blocks_overlap entries[1] runs 11:59-13:00 and overlaps 08:00-12:00; two clocked spans cannot cover the "
       "same minutes"},
      {[](auto& in) { in.Entries = Entries({Block("22:00", "02:00", 240), Block("01:00", "03:00", 120)}); },
       "400 blocks_overlap entries[1] runs 01:00-03:00 and overlaps 22:00-02:00; two clocked spans cannot cover the "
       "same minutes"},
      {[](auto& in) { in.Entries = Entries({Block("22:00", "23:00", 60), Block("23:00", "01:00", 120)}); }, kPass},
      {[&](auto& in) { absence(in, std::nullopt, "08:00", "12:00"); },
       V("absenceStartTime requires a kind other than arbeitszeit")},
      {[&](auto& in) { absence(in, "arbeitszeit", std::nullopt, "12:00"); },
       V("absenceStartTime and absenceEndTime must be given together; both empty means the whole day")},
      {[&](auto& in) { absence(in, "krank", "12:00", "12:00"); }, V("absenceEndTime must be after absenceStartTime")},
      {[&](auto& in) { absence(in, "krank", "14:00", "08:00"); }, V("absenceEndTime must be after absenceStartTime")},
      {[&](auto& in) { absence(in, "urlaub", "08:00", "12:00"); },
       V(partDay + "an at employee whose contract has no hours deduction agreed; leave is counted in whole days then")},
      {[&](auto& in) {
         // The same half day of leave is refused for at_plain in the row before; the agreed hours
         // deduction makes the difference.
         in.EmployeeId = r.at_deduction;
         absence(in, "urlaub", "08:00", "12:00");
       },
       kPass},
      // Before the period that agrees the deduction began.
      {[&](auto& in) {
         // The contract is looked up for the day in question: the period starts on 2024-01-01, so
         // on 2023-12-29 the deduction is not yet in force and the answer is that for a contract
         // without one.
         in.EmployeeId = r.at_deduction;
         in.Day = "2023-12-29";
         absence(in, "urlaub", "08:00", "12:00");
       },
       V(partDay + "an at employee whose contract has no hours deduction agreed; leave is counted in whole days then")},
      {[&](auto& in) {
         in.EmployeeId = r.de;
         absence(in, "urlaub", "08:00", "12:00");
       },
       V(partDay + "a de employee; leave is counted in whole days there")},
      {[&](auto& in) {
         in.EmployeeId = r.ch;
         absence(in, "urlaub", "08:00", "12:00");
       },
       V(partDay + "a ch employee; leave is counted in whole days there")},
      {[&](auto& in) {
         // The limit to whole days concerns leave. Sickness may cover part of a day, even for an
         // employee whose country refuses a half day of leave.
         in.EmployeeId = r.de;
         absence(in, "krank", "08:00", "12:00");
       },
       kPass},
      {[&](auto& in) {
         // With neither a profile nor a period there is no country or contract to refuse the half
         // day.
         in.EmployeeId = r.no_profile;
         absence(in, "urlaub", "08:00", "12:00");
       },
       kPass},
  };
  ExpectAnswers(base, cases, [&](const auto& in) { return validateTimeDayInput(ctx_, probes, in); });
}

// The overlap names the day as its period.
TEST_F(Validators, TimeDayOverlapNamesTheDay) {
  timeRefProbes probes = timeRefProbesOver(server().Q, server_->Staff.Leave);
  apigen::TimeDayInput clash = PlainDay(rows());
  // The second block lies wholly inside the first, and both have minutes that match their spans,
  // so the overlap is the one fault.
  clash.Entries = Entries({Block("08:00", "12:00", 240), Block("09:00", "10:00", 60)});
  problem::Refusal p = validateTimeDayInput(ctx_, probes, clash);
  // ASSERT ends the test here if nothing was refused; going on would read through an empty
  // refusal. The next line guards the parameters in the same way.
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->params.has_value());
  // Start and end are the same date, as the clash concerns one day. The count stays unset.
  EXPECT_EQ(p->params->period_start, "2024-03-04");
  EXPECT_EQ(p->params->period_end, "2024-03-04");
  EXPECT_FALSE(p->params->count.has_value());
}

// A single time entry is block 0.
TEST_F(Validators, TimeEntryIsBlockZero) {
  timeRefProbes probes = timeRefProbesOver(server().Q, server_->Staff.Leave);
  apigen::TimeEntryInput single = Block(std::nullopt, std::nullopt, 30);
  // A sub-project without a project, the same fault as in the time-day cases, which makes the two
  // answers comparable.
  single.SubProjectId = rows().own_sub;
  // The caller passes the index, and it appears in the path: an entry sent by itself is reported
  // as "entries[0]", like the first block of a day.
  EXPECT_EQ(Verdict(validateTimeBlock(ctx_, 0, single, probes)), V("entries[0].subProjectId requires a projectId"));
}

// A probe that fails is no refusal of the input.
TEST_F(Validators, TimeDayProbeFailureIsNoRefusal) {
  timeRefProbes probes = timeRefProbesOver(server().Q, server_->Staff.Leave);
  // This day passes with a live context, as the first time-day row shows. It has no blocks, so the
  // failure comes from a lookup for the day itself.
  apigen::TimeDayInput base = PlainDay(rows());
  auto [cancelled, cancel] = WithCancel(Context::Background());
  // Has to precede the call, so that the probes run on a context that is already cancelled.
  cancel();
  LoggedLines logs;
  // An answer such as "employeeId reference does not exist" would be wrong here: the lookup
  // failed, so nothing is known about the employee.
  EXPECT_TRUE(Verdict(validateTimeDayInput(cancelled, probes, base)).starts_with("500 internal_error"));
}

}  // namespace
}  // namespace daze::frame::test
