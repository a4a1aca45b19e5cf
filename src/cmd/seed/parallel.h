// Sending planned records: at most eight requests of a step in flight,
// results placed by plan index, the first failure cancelling the rest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/core/context.h"
#include "base/core/error.h"
#include "base/json/json.h"
#include "cmd/seed/client.h"

namespace daze::seed {

// Workers in flight at once.
inline constexpr size_t kParallelWorkers = 8;

// The result of a worker that only sends.
struct Nothing {};

// Runs `worker(ctx, item)` (returning Result<R>) for each planned item, at
// most eight at once on a small pool of threads, and returns the results in
// plan order in *results. The group's context is cancelled by the first
// failing worker: nothing starts after that, requests in flight end, and
// that first failure is the only error returned (*results then empty). When
// the caller's context ends, nothing more starts and its error is returned
// with the results so far (slots of items that did not finish stay zero).
// Returns only when every started worker has finished.
template <class T, class R, class F>
Error InParallel(const Context& ctx, const std::vector<T>& plan, F worker, std::vector<R>* results) {
  results->assign(plan.size(), R{});
  if (plan.empty()) return ctx.Err();
  auto [group, cancel] = WithCancel(ctx);

  // Each of the (at most eight) threads takes the next item in plan order
  // once its previous one has finished, so no more than eight run at once;
  // none is taken after the group has ended.
  std::mutex mu;
  size_t next = 0;
  Error first;
  auto loop = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> l(mu);
        if (next == plan.size() || group.Done()) return;
        i = next++;
      }
      Result<R> r = worker(group, T(plan[i]));
      if (r.ok()) {
        (*results)[i] = std::move(*r);  // slot i has this one writer
        continue;
      }
      bool cancel_group = false;
      {
        std::lock_guard<std::mutex> l(mu);
        if (!first) {
          first = r.error();
          cancel_group = true;
        }
      }
      if (cancel_group) cancel();
    }
  };
  std::vector<std::thread> threads;
  const size_t n = std::min(kParallelWorkers, plan.size());
  threads.reserve(n);
  for (size_t t = 0; t < n; ++t) threads.emplace_back(loop);
  for (auto& t : threads) t.join();
  Error caller = ctx.Err();
  cancel();
  if (first) {
    results->clear();
    return first;
  }
  return caller;
}

// POSTs the body expecting 201 and reads the answer into a new record; on
// success appends it to the list and adds one to the counter, on failure
// leaves both as they were and returns the client's error.
template <Readable T>
Result<T> Create(const Context& ctx, const ApiClient& client, std::string_view path, const json::Value& body,
                 std::vector<T>* list, int64_t* counter) {
  T record;
  if (Error err = client.Post(ctx, path, body, 201, &record)) return err;
  list->push_back(record);
  ++*counter;
  return record;
}

}  // namespace daze::seed
