// The rule builders of the domain validators and the validators of
// contractors, projects, protocol series, invoices and payments.
#include "handlers/validators.h"

#include <functional>
#include <set>

#include "core/text.h"
#include "core/unicode.h"
#include "handlers/sql/queries.h"
#include "templates/templatestore/templatestore.h"
#include "timekeeping/vacation/vacation.h"

namespace daze::handlers {

std::string closedSetDetail(std::string_view path, std::string_view value, std::string_view country) {
  return fmt::format("{}: {} is not one of the values {} knows", path, Quote(value), country);
}

problem::Problem closedSetProblem(std::string_view path, std::string_view value, std::string_view country) {
  return problem::Validation(closedSetDetail(path, value, country));
}

// Membership is decided when the check is built, and the check only reports it later. A caller
// therefore has to know the country before it assembles the list.
check closedSet(std::string path, std::string value, bool member, std::string country) {
  return [path = std::move(path), value = std::move(value), member,
          country = std::move(country)](const Context&) -> Refusal {
    if (member) return passed();
    return refusedWith(closedSetProblem(path, value, country));
  };
}

check periodOrder(std::string path, std::string startsOn, std::optional<std::string> endsOn) {
  return custom([path = std::move(path), start = std::move(startsOn), end = std::move(endsOn)]() -> Refusal {
    if (!end) return passed();
    // Read as calendar days: every year a date may carry compares right.
    auto s = ParseDate(start), e = ParseDate(*end);
    // A date that does not parse passes here, so its form has to be checked separately. Equal days
    // are allowed.
    if (s && e && Date(*e) < Date(*s)) return invalid(path + ".endsOn must be on or after startsOn");
    return passed();
  });
}

bool reductionAllowed(std::string_view country, std::string_view reduction) {
  // This value is accepted whatever the country; others have to be in the set of that country.
  return reduction == "not-applicable" ||
         vacation::SetOf(vacation::ValueSet::kWorkingTimeReduction, country).Valid(reduction);
}

check reductionCheck(const std::optional<apigen::LeaveProfileInput>& profile,
                     const std::optional<std::string>& reduction, std::string path) {
  // Without a profile there is no country to compare against, so nothing is checked.
  if (!profile) return custom(passed);
  // Absent and empty both count as not-applicable, which passes for each country.
  std::string value = reduction && !reduction->empty() ? *reduction : "not-applicable";
  return closedSet(std::move(path) + ".reduction", value, reductionAllowed(profile->Country, value), profile->Country);
}

// ---------------------------------------------------------------------------
// Contractors, projects, protocol series

Refusal validateContractorInput(const Context& ctx, const db::Queries& q, const apigen::ContractorInput& in) {
  // Copied for the contact rule below. Without a company, the contact may belong to anyone. With
  // one, a contact that has no company compares as an empty text and does not match.
  const std::optional<std::string> company = in.CompanyId;
  // Formats come before lookups: run stops at the first refusal, so a malformed projectId is
  // reported as such and never reaches the database.
  checks list{
      field(in.ProjectId, "projectId", {validateRequiredString, validateUUID}),
      field(in.Name, "name", {validateRequiredString}),
      field(in.SubProjectId, "subProjectId", {validateOptionalUUID}),
      field(in.CompanyId, "companyId", {validateOptionalUUID}),
      field(in.ContactId, "contactId", {validateOptionalUUID}),
      field(in.ContractDate, "contractDate", {validateOptionalLocalDate}),
      refExists("projectId", in.ProjectId, std::bind_front(&db::Queries::ExistsProject, q)),
      optRefBelongsTo(
          in.SubProjectId, std::bind_front(&db::Queries::GetSubProject, q), "subProjectId",
          [project = in.ProjectId](const db::SubProject& sp) { return sp.ProjectID == project; }, "projectId"),
      optRefRow(in.CompanyId, std::bind_front(&db::Queries::GetCompany, q), "companyId"),
      optRefBelongsTo(
          in.ContactId, std::bind_front(&db::Queries::GetContact, q), "contactId",
          [company](const db::ContactView& c) { return !company || c.CompanyID.value_or("") == *company; },
          "companyId"),
  };
  return run(list, ctx);
}

Refusal validateProjectInput(const apigen::ProjectInput& in) {
  checks list{
      field(in.Number, "number", {validateOptionalRequiredString}),
      field(in.Name, "name", {validateRequiredString}),
      sub(in.Client,
          [](const apigen::ProjectClient& c) {
            return checks{custom([has = c.Addressee.has_value()]() -> Refusal {
              if (has) return invalid("client.addressee is read-only; use client.companyId");
              return passed();
            })};
          }),
      sub(in.Owner,
          [](const apigen::ProjectOwner& o) {
            return checks{custom([&o]() -> Refusal {
              // Only the combination is refused; an owner with neither reference passes this test.
              if (o.CompanyId && o.ContactId) return invalid("an owner is either a company or a contact, not both");
              if (o.Addressee) return invalid("owner.addressee is read-only; use owner.companyId or owner.contactId");
              return passed();
            })};
          }),
      field(in.ManagerId, "managerId", {validateOptionalUUID}),
  };
  return run(list, Context::Background());
}

Refusal validateProtocolSeriesInput(const Context& ctx, const db::Queries& q,
                                        const apigen::ProtocolSeriesInput& in) {
  checks list{
      field(in.ProjectId, "projectId", {validateUUID}),
      field(in.SubProjectId, "subProjectId", {validateOptionalUUID}),
      field(in.Title, "title", {validateRequiredString}),
      refExists("projectId", in.ProjectId, std::bind_front(&db::Queries::ExistsProject, q)),
      optRefExists("subProjectId", in.SubProjectId, std::bind_front(&db::Queries::ExistsSubProject, q)),
      [&q, category = in.CategoryId](const Context& c) -> Refusal {
        // A blank category counts as none, so it is accepted without a lookup.
        if (!category || TrimUnicodeSpace(*category).empty()) return passed();
        // Built on the same database handle as q, so the count is read through the connection or
        // transaction the other checks use.
        Result<int64_t> n = sql::Queries(q.db()).CountProtocolCategory(c, *category);
        if (!n.ok()) return refusedWith(problem::Internal(n.error()));
        if (*n < 1) return detail::notExisting("categoryId");
        return passed();
      },
      [&q, tmpl = in.TemplateId](const Context& c) -> Refusal {
        if (!tmpl) return passed();
        if (Error err = templatestore::RequireProtocolTemplate(c, q.db(), *tmpl)) {
          // FromError leaves the kind of problem to the error the template store returns, where
          // the category lookup above treats an error as internal.
          return refusedWith(problem::FromError(err));
        }
        return passed();
      },
  };
  return run(list, ctx);
}

// ---------------------------------------------------------------------------
// Invoices and payments

Refusal validateInvoiceInputFields(const apigen::InvoiceInput& in) {
  checks list{
      sub(in.Party.Recipient,
          [](const apigen::InvoiceRecipient& r) {
            // The comparison is an exclusive or: one reference set gives true, while both or
            // neither give false and are refused.
            return checks{custom([one = r.CompanyId.has_value() != r.ContactId.has_value()]() -> Refusal {
              if (one) return passed();
              return invalid("party.recipient must reference either companyId or contactId");
            })};
          }),
      each(listOrEmpty(in.Lines),
           [](size_t i, const apigen::InvoiceLine& line) {
             return checks{custom([i, &line]() -> Refusal {
               // Only an explicit rate other than 0 is refused, and an absent rate passes. Indexes
               // count from 0, so a rate on the second line is reported as lines[1].vatBp.
               if (line.TaxCategory == "AE" && line.VatBp && *line.VatBp != 0) {
                 return invalid(fmt::format("lines[{}].vatBp must be 0 for reverse-charge (AE) lines", i));
               }
               return passed();
             })};
           }),
      field(in.Terms.DueDate, "terms.dueDate", {validateOptionalLocalDate}),
      field(in.Meta.ServiceStartsOn, "meta.serviceStartsOn", {validateOptionalLocalDate}),
      field(in.Meta.ServiceEndsOn, "meta.serviceEndsOn", {validateOptionalLocalDate}),
      custom([&in] { return validateInvoiceServicePeriod(in.Meta); }),
      custom([&in] { return validateInvoiceAdjustments(listOrEmpty(in.Adjustments)); }),
  };
  // None of these checks queries the database, so a background context is enough.
  return run(list, Context::Background());
}

Refusal validateInvoicePaymentInput(const apigen::InvoicePaymentInput& in) {
  // Goes through the optional validator, which still refuses a present text that is not a date,
  // the empty one included.
  return run({field(std::optional<std::string>(in.PaidOn), "paidOn", {validateOptionalLocalDate})},
             Context::Background());
}

Refusal validateInvoiceServicePeriod(const apigen::InvoiceMeta& meta) {
  // An empty text counts as not set, so a start date with an empty end date is one-sided and
  // refused, while two empty ones pass.
  bool start = meta.ServiceStartsOn && !meta.ServiceStartsOn->empty();
  bool end = meta.ServiceEndsOn && !meta.ServiceEndsOn->empty();
  if (start != end) return invalid("meta.serviceStartsOn and meta.serviceEndsOn must both be set or both be empty");
  // Reached only with both dates set. They are compared as text, with the year first: 2024-02-28
  // sorts before 2024-03-01. The date form is not checked here; validateInvoiceInputFields places
  // those checks earlier in its list.
  if (start && *meta.ServiceEndsOn < *meta.ServiceStartsOn) {
    return invalid("meta.serviceEndsOn must not be before meta.serviceStartsOn");
  }
  return passed();
}

Refusal validateInvoiceAdjustments(const std::vector<apigen::InvoiceAdjustment>& adjustments) {
  std::set<int64_t> orders;
  for (size_t i = 0; i < adjustments.size(); ++i) {
    const apigen::InvoiceAdjustment& a = adjustments[i];
    // Stands before the skip below, so subtotal and vat steps take part in the uniqueness rule
    // too. Orders 1, 2, 2 are refused at adjustments[2], the later of the two.
    if (!orders.insert(a.SortOrder).second) return invalid(fmt::format("adjustments[{}].sortOrder must be unique", i));
    // These two kinds need neither a mode nor a base, so the remaining rules do not apply to them.
    if (a.Kind == "subtotal" || a.Kind == "vat") continue;
    if (!a.Mode) return invalid(fmt::format("adjustments[{}].mode is required", i));
    // A percentage needs something to be taken from; steps with another mode pass without a base.
    if (*a.Mode == "percent" && !a.BaseRef) {
      return invalid(fmt::format("adjustments[{}].baseRef is required for percent steps", i));
    }
  }
  return passed();
}

}  // namespace daze::handlers
