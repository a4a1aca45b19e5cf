// Tests of the status writer: which status it passes on at once or holds until the
// first byte, a commit or an abort, and which status it reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/http/http.h"
#include "net/http/status_writer.h"

namespace daze::http {
namespace {

TEST(StatusWriter, PassesOnAndReportsTheStatus) {
  using Pass = StatusWriter::Pass;
  struct Case {
    std::string name;
    Pass pass;
    std::function<void(StatusWriter&)> write;
    int sent;  // the status the writer behind got; 0 for none
    int reported;
  } cases[] = {
      {"at once: the first status goes on", Pass::kAtOnce,
       [](StatusWriter& w) {
         w.WriteHeader(201);
         w.WriteHeader(500);
       },
       201, 201},
      {"at once: a body without a status is 200", Pass::kAtOnce, [](StatusWriter& w) { (void)w.Write("x"); }, 200,
       200},
      {"at once: nothing written sends nothing", Pass::kAtOnce, [](StatusWriter&) {}, 0, 200},
      {"held: nothing goes on before the first byte", Pass::kHeld, [](StatusWriter& w) { w.WriteHeader(404); }, 0,
       200},
      {"held: the last status before the first byte goes on", Pass::kHeld,
       [](StatusWriter& w) {
         w.WriteHeader(201);
         w.WriteHeader(202);
         (void)w.Write("x");
         w.WriteHeader(500);
       },
       202, 202},
      {"held: an abort sends the held status", Pass::kHeld,
       [](StatusWriter& w) {
         w.WriteHeader(503);
         w.Abort();
       },
       503, 503},
      {"held: a commit without a status sends 200", Pass::kHeld, [](StatusWriter& w) { w.Commit(); }, 200, 200},
  };
  for (const Case& c : cases) {
    Recorder rec;
    StatusWriter w(rec, c.pass);
    c.write(w);
    EXPECT_EQ(rec.wrote_header() ? rec.response().status : 0, c.sent) << c.name;
    EXPECT_EQ(w.status(), c.reported) << c.name;
  }
}

}  // namespace
}  // namespace daze::http
