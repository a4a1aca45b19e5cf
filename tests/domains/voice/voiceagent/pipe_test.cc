// The pipes between the stages of a live session.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/core/context.h"
#include "base/core/errors.h"
#include "domains/voice/voiceagent/pipe.h"

namespace daze::voiceagent {
namespace {

// Drives Pipe from both sides: Send, Offer and CloseSend where elements go in, Next and Close
// where they come out. The cases for one thread are written as text steps; Step carries them out
// and Name turns errors into short words, so a table can hold each step beside its outcome. The
// threaded tests cover what one thread cannot show: waits ended by Close or by a cancelled
// context, back pressure, and ends that race each other. Results written by a thread are read
// after it is joined.
const Error ErrBoom = Error::New("boom");
const Error ErrOther = Error::New("other");

// The name of an end value, found by identity.
std::string Name(const Error& e) {
  // An empty Error means success, which is why a Send that must go through stands inside
  // ASSERT_FALSE further down.
  if (!e) return "ok";
  if (Is(e, ErrClosedPipe)) return "closed";
  if (Is(e, ErrBoom)) return "boom";
  if (Is(e, ErrOther)) return "other";
  if (Is(e, ErrCanceled)) return "canceled";
  // Compared with == where the others use Is; this matters for the step "closesend eof", which
  // puts in a wrapped ErrEOF and expects "eof" from Next.
  if (e == ErrEOF) return "eof";
  return "unexpected: " + e.message();
}

Context Canceled() {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before it is handed out, so the step meets a context that has already ended and the
  // outcome does not hang on timing.
  cancel();
  return ctx;
}

// Runs one step on the pipe and says what came of it.
std::string Step(Pipe<std::string>& p, const std::string& step) {
  std::istringstream in(step);
  // arg stays empty for a step of one word, so a bare "closesend" falls through to the empty
  // Error, a clean end.
  std::string op, arg;
  in >> op >> arg;
  if (op == "send") return Name(p.Send(Context::Background(), arg));
  if (op == "send-canceled") return Name(p.Send(Canceled(), arg));
  if (op == "offer") return p.Offer(arg) ? "true" : "false";
  if (op == "closesend") {
    p.CloseSend(arg == "boom" ? ErrBoom : arg == "other" ? ErrOther : arg == "eof" ? Wrap(ErrEOF, "reader") : Error());
    return "ok";
  }
  if (op == "close") return Name(p.Close());
  if (op == "next" || op == "next-canceled") {
    // This runs on the test's own thread. With the background context, a "next" on an empty open
    // pipe or a "send" on a full one would wait forever, so a new case must avoid both.
    auto r = p.Next(op == "next" ? Context::Background() : Canceled());
    return r ? *r : Name(r.error());
  }
  return "unknown step " + step;
}

TEST(Pipe, StepsOnOneTask) {
  struct Case {
    const char* what;
    // Zero is taken as one: the last case gets its first offer in and its second refused.
    size_t capacity;
    std::vector<std::pair<std::string, std::string>> steps;  // step, outcome
  } cases[] = {
      {"order is kept, a clean end repeats",
       4,
       {{"send a", "ok"}, {"offer b", "true"}, {"send c", "ok"}, {"closesend", "ok"},
        {"next", "a"}, {"next", "b"}, {"next", "c"}, {"next", "eof"}, {"next", "eof"}}},
      {"the producer's error after the elements, every time",
       4,
       {{"send a", "ok"}, {"send b", "ok"}, {"closesend boom", "ok"},
        {"next", "a"}, {"next", "b"}, {"next", "boom"}, {"next", "boom"}}},
      {"an end-of-stream error is a clean end",
       2,
       {{"send a", "ok"}, {"closesend eof", "ok"}, {"next", "a"}, {"next", "eof"}}},
      {"a second end changes nothing",
       2,
       {{"closesend boom", "ok"}, {"closesend other", "ok"}, {"closesend", "ok"}, {"next", "boom"}}},
      {"a clean end stays clean",
       2,
       {{"closesend", "ok"}, {"closesend boom", "ok"}, {"next", "eof"}}},
      {"nothing is queued after the end",
       2,
       {{"send a", "ok"}, {"closesend", "ok"}, {"send b", "closed"}, {"offer c", "false"},
        {"next", "a"}, {"next", "eof"}}},
      {"close loses the queued elements",
       4,
       {{"send a", "ok"}, {"send b", "ok"}, {"close", "ok"}, {"next", "eof"}, {"next", "eof"}}},
      {"close after the end loses them too",
       4,
       {{"send a", "ok"}, {"closesend boom", "ok"}, {"close", "ok"}, {"next", "eof"}}},
      {"after close nothing goes in, even with room",
       4,
       {{"close", "ok"}, {"send a", "closed"}, {"offer b", "false"}, {"close", "ok"}, {"closesend boom", "ok"},
        {"next", "eof"}}},
      {"offer on a full pipe drops without waiting",
       2,
       {{"send a", "ok"}, {"offer b", "true"}, {"offer c", "false"}, {"next", "a"}, {"offer d", "true"},
        {"next", "b"}, {"next", "d"}}},
      {"a send whose context ended queues nothing",
       1,
       {{"send a", "ok"}, {"send-canceled b", "canceled"}, {"next", "a"}, {"send c", "ok"}, {"next", "c"}}},
      {"a next whose context ended leaves the pipe as it was",
       2,
       {{"next-canceled", "canceled"}, {"send a", "ok"}, {"send b", "ok"}, {"next-canceled", "a"},
        {"next", "b"}}},
      {"a capacity of zero holds one",
       0,
       {{"offer a", "true"}, {"offer b", "false"}, {"next", "a"}}},
  };
  for (const Case& c : cases) {
    // A fresh pipe for each case, while the steps within a case build on each other. With capacity
    // 2, a and b fill the pipe and c is refused; taking a frees a place for d, so b and d come out
    // next.
    Pipe<std::string> p(c.capacity);
    for (const auto& [step, want] : c.steps) EXPECT_EQ(Step(p, step), want) << c.what << ": " << step;
  }
}

TEST(Pipe, CloseReleasesWaitingSendAndNext) {
  {
    Pipe<int> full(1);
    // Fills the only place, so the producer's Send of 2 has no room and must end through Close.
    ASSERT_FALSE(full.Send(Context::Background(), 1));
    Error got;
    std::thread producer([&] { got = full.Send(Context::Background(), 2); });
    // Close may run before or after the producer starts to wait. Both orders must give "closed",
    // so the test needs no sleep.
    full.Close();
    producer.join();
    EXPECT_EQ(Name(got), "closed");
  }
  {
    Pipe<int> empty(1);
    // Starts as an error of its own, which Name would report as "unexpected: not run" if the
    // thread never stored a result.
    Result<int> got = Error::New("not run");
    std::thread consumer([&] { got = empty.Next(Context::Background()); });
    empty.Close();
    consumer.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(Name(got.error()), "eof");
  }
}

TEST(Pipe, CancelEndsAWaitAndTheQueueStaysReadable) {
  Pipe<int> p(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  Result<int> got = Error::New("not run");
  // The init capture gives the thread its own copy of ctx, a structured binding, which not every
  // compiler lets a lambda capture directly.
  std::thread consumer([&, ctx = ctx] { got = p.Next(ctx); });
  cancel();
  consumer.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(Name(got.error()), "canceled");

  // 7 takes the only place and nobody reads yet, so the Send of 8 can end by its context alone.
  ASSERT_FALSE(p.Send(Context::Background(), 7));
  auto [sctx, scancel] = WithCancel(Context::Background());
  Error sent;
  std::thread producer([&, sctx = sctx] { sent = p.Send(sctx, 8); });
  scancel();
  producer.join();
  EXPECT_EQ(Name(sent), "canceled");
  auto next = p.Next(Context::Background());
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, 7);
  // With the sending side ended, the next read must be "eof"; an 8 left behind by the cancelled
  // Send would show up here instead.
  p.CloseSend();
  EXPECT_EQ(Name(p.Next(Context::Background()).error()), "eof");
}

TEST(Pipe, OneProducerOneConsumerKeepOrderThroughBackPressure) {
  Pipe<int> p(4);
  constexpr int kCount = 5000;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) {
      if (p.Send(Context::Background(), i)) return;
    }
    // The error is queued behind the elements: the consumer must see all 5000 numbers through a
    // pipe of four before "boom".
    p.CloseSend(ErrBoom);
  });
  int want = 0;
  Error end;
  for (;;) {
    auto r = p.Next(Context::Background());
    if (!r) {
      end = r.error();
      break;
    }
    // want is both the number expected next and the count of elements read, so after 4999 it
    // stands at kCount.
    EXPECT_EQ(*r, want);
    ++want;
  }
  producer.join();
  EXPECT_EQ(want, kCount);
  EXPECT_EQ(Name(end), "boom");
}

TEST(Pipe, RepeatedAndConcurrentEndsActOnce) {
  // Ends of the sending side only: whichever came first is what every later
  // Next reports.
  {
    Pipe<int> p(2);
    ASSERT_FALSE(p.Send(Context::Background(), 1));
    std::vector<std::thread> enders;
    // Odd i ends with ErrBoom, even i with ErrOther. The threads run in no fixed order, so either
    // may come first, but the later ones must not replace it.
    for (int i = 0; i < 8; ++i) enders.emplace_back([&, i] { p.CloseSend(i % 2 ? ErrBoom : ErrOther); });
    for (auto& t : enders) t.join();
    EXPECT_EQ(*p.Next(Context::Background()), 1);
    std::string first = Name(p.Next(Context::Background()).error());
    EXPECT_TRUE(first == "boom" || first == "other") << first;
    EXPECT_EQ(Name(p.Next(Context::Background()).error()), first);
  }
  // Both ends at once, with a producer and a consumer at work.
  {
    Pipe<int> p(2);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
      for (int i = 0; !stop; ++i) {
        // A refused Send ends the loop once Close has run; stop is a second way out, looked at
        // between Sends.
        if (p.Send(Context::Background(), i)) break;
      }
    });
    std::thread consumer([&] {
      // Reads up to the first error, which may be "boom" or "eof" depending on which end came
      // first, so it is not checked.
      while (p.Next(Context::Background()).ok()) {
      }
    });
    std::vector<std::thread> enders;
    for (int i = 0; i < 8; ++i) {
      enders.emplace_back([&, i] {
        if (i % 2) {
          // Four threads call Close, and each call must report success, also when the pipe is
          // already closed.
          EXPECT_FALSE(p.Close());
        } else {
          p.CloseSend(ErrBoom);
        }
      });
    }
    for (auto& t : enders) t.join();
    stop = true;
    producer.join();
    consumer.join();
    EXPECT_EQ(Name(p.Send(Context::Background(), 1)), "closed");
    EXPECT_FALSE(p.Offer(1));
    // Close outweighs the producer's error: whatever the order of the eight threads, the pipe now
    // reports "eof" and not "boom".
    EXPECT_EQ(Name(p.Next(Context::Background()).error()), "eof");
  }
}

}  // namespace
}  // namespace daze::voiceagent
