// The writable state of a record after a JSON merge patch.
#include <algorithm>

#include "api/apigen/parts/companies.h"
#include "api/apigen/parts/contacts.h"
#include "api/apigen/parts/employees.h"
#include "base/json/json.h"
#include "frame/helpers.h"

namespace daze::frame {

// Applies a JSON merge patch to a record's current writable state and decodes the result into the
// caller's object. The overloads choose a type table by the static type of their pointer and never
// read it. The merge checks the names first, then works on JSON text, and decodes strictly at the
// end.
const apigen::TypeOps& patchType(const apigen::CompanyPatch*) { return apigen::types::CompanyPatch; }
const apigen::TypeOps& patchType(const apigen::ContactPatch*) { return apigen::types::ContactPatch; }
const apigen::TypeOps& patchType(const apigen::EmployeePatch*) { return apigen::types::EmployeePatch; }

}  // namespace daze::frame

namespace daze::frame::detail {

namespace {

problem::Problem notWritable(std::string_view name) {
  return problem::Validation(std::string(name) + " is unknown, immutable, or read-only");
}

}  // namespace

problem::Refusal mergePatchInto(const apigen::TypeOps& type, const void* current,
                                const std::map<std::string, std::string, std::less<>>* patch,
                                std::initializer_list<std::string_view> writable, void* out) {
  if (!patch || patch->empty()) return problem::Validation("a non-empty JSON merge patch object is required");
  // All names are checked before any work, so one member outside the list refuses the whole patch.
  for (const auto& [name, raw] : *patch) {
    if (std::find(writable.begin(), writable.end(), name) == writable.end()) return notWritable(name);
  }

  Result<std::string> state = apigen::Encode(type, current);
  if (!state.ok()) return problem::Internal(Wrap(state.error(), "encode merge-patch state"));
  json::Object members;
  members.reserve(patch->size());
  for (const auto& [name, raw] : *patch) {
    // The values arrive as raw JSON text; one that does not parse counts as an internal error, not
    // as the client's mistake.
    Result<json::Value> v = json::Parse(raw);
    if (!v.ok()) return problem::Internal(Wrap(v.error(), "encode merge patch"));
    members.emplace_back(name, std::move(*v));
  }
  Result<std::string> patch_text = json::Encode(json::Value(std::move(members)));
  if (!patch_text.ok()) return problem::Internal(Wrap(patch_text.error(), "encode merge patch"));

  // By the rules of JSON merge patch a null removes the member from the state, and members the
  // patch does not name keep their current value.
  Result<std::string> merged = json::MergePatch(*state, *patch_text);
  if (!merged.ok()) return problem::Validation("the JSON merge patch could not be applied");

  if (Error err = apigen::Decode(type, *merged, out, apigen::DecodeMode::kStrict)) {
    const apigen::DecodeFault* fault = As<apigen::DecodeFault>(err);
    // The name list covers top-level members only; an unknown name that only the strict decoder
    // finds gets the same answer.
    if (fault && !fault->unknown.empty()) return notWritable(fault->unknown);
    return problem::Validation("the JSON merge patch does not fit the writable fields");
  }
  return std::nullopt;
}

}  // namespace daze::frame::detail
