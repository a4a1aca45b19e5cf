// The one value-or-problem type of the code that answers requests, and its
// value-less form for a check:
//
//   problem::OrProblem<Row> row = load(ctx, id);
//   if (!row.ok()) return row.problem();
//   if (problem::Refusal r = check(*row)) return *r;
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "net/problem/problem.h"

namespace daze::problem {

// A check's answer: nothing when it passes, else the problem that answers
// the request.
using Refusal = std::optional<Problem>;

// A value, or the problem that answers the request in its place.
template <class T>
class OrProblem {
 public:
  OrProblem(T value) : v_(std::in_place_index<0>, std::move(value)) {}                  // NOLINT: implicit
  OrProblem(problem::Problem p) : v_(std::in_place_index<1>, std::move(p)) {}            // NOLINT: implicit
  bool ok() const { return v_.index() == 0; }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const problem::Problem& problem() const& { return std::get<1>(v_); }
  problem::Problem&& problem() && { return std::get<1>(std::move(v_)); }
  // The problem as a refusal; nothing when a value is held.
  Refusal refusal() const { return ok() ? Refusal() : Refusal(problem()); }

 private:
  std::variant<T, problem::Problem> v_;
};

}  // namespace daze::problem
