// Spare workers: a render's worker started before its job arrives. Every
// render still gets a process of its own that serves no other job; a spare is
// that process started early, in the same sandbox, on the job's work
// directory while it is still empty, and waiting with the engine loaded and
// no job data until Render hands it the job's command line. One spare per
// worker turn and one more are kept, so that the job right after a burst that
// took one per turn still finds one with its engine loaded: the first after
// the render warm-up, a replacement whenever one is taken or dies and, while
// no job takes one, whenever one grows older than the age limit (one at a
// time, spread over the limit). Missing spares are started as fast as the
// ones started before load their engines: only so many load at once.
//
//   typst::KeepSpares();   // after the warm-up
//   ...                    // typst::Render uses them
//   typst::StopSpares();   // at shutdown: no spare or its directory is left
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/context.h"
#include "print/typst/compiler.h"
#include "sandbox/proc/proc.h"

namespace daze::typst {

// How many spares load their engines at once by default: one per four
// processors this process may run on, at least one. A spare loading its
// engine takes a processor for a while; more of them at once would take the
// processors from the jobs and from each other, so that the next job's spare
// would be ready later, not sooner.
int LoadingAtOnce();

struct SpareOptions {
  int count = MaxWorkers() + 1;                   // spares kept; one per worker turn and one more
  int loading = LoadingAtOnce();                  // spares started and still loading, at most
  std::chrono::seconds max_age{std::chrono::minutes(3)};  // an unused spare older than this is replaced
  std::chrono::seconds quiet{10};  // ... once no spare was taken for this long
  std::chrono::milliseconds check_every{std::chrono::seconds(1)};  // how often idle spares are looked at
};

// Starts keeping spares (a keeper thread, started once, starts them; they die
// with it, that is with the process). A second call changes nothing. Without a working sandbox
// ("unavailable") none is started.
void KeepSpares(SpareOptions opts = {});

// Stops keeping spares: every idle one is ended and its work directory
// removed; renders start their workers one-shot again. A spare already handed
// a job finishes it. KeepSpares may start them again.
void StopSpares();

// What the keeper did, for the tests and the benchmark.
struct SpareState {
  std::vector<int> idle_pids;  // the sandbox processes of the idle spares
  int64_t started = 0;         // spares started
  int64_t taken = 0;           // spares handed a job
  int64_t lost = 0;            // spares found dead before their job
  int64_t recycled = 0;        // spares replaced for their age
  int64_t looks = 0;           // passes the keeper has finished over its spares
  int most_loading = 0;        // the most spares loading their engines at once since KeepSpares
};
SpareState Spares();

// A spare taken for one job: its work directory (empty, owned by the job from
// now on) and its process.
struct Spare {
  std::string dir;
  proc::Process process;
};
// Takes an idle spare that is still alive, or none. Wakes the keeper to
// start a replacement.
std::optional<Spare> TakeSpare();

// Removes a spare's work directory once its job is done: on the keeper's
// thread, before it starts the next spare (StopSpares waits for it), or here
// when no spares are kept.
void RemoveLater(std::string dir);

}  // namespace daze::typst
