// Site protocols against a real server.
#include <gtest/gtest.h>

#include "cmd/seed/protocols.h"
#include "target.h"
#include "testlib/scriptserver/scriptserver.h"

namespace daze::seed {
namespace {

using namespace std::chrono;

// A first meeting answered with another number of items than bodies were
// planned ends the run before any body is written.
TEST(Protocols, AnAnswerWithOtherItemsThanPlannedStopsTheRun) {
  scriptserver::Server srv([](const scriptserver::Request& r) {
    if (r.target == "/v1/protocol-series") {
      return scriptserver::Reply{.status = 201, .body = R"({"id":"s1","projectId":"p1","title":"t"})"};
    }
    if (r.target == "/v1/protocols") {
      return scriptserver::Reply{.status = 201, .body = R"({"id":"n1","items":[{"id":"i1","status":"open"}]})"};
    }
    return scriptserver::Reply{.status = 500, .body = "unexpected"};
  });
  ApiClient c(srv.URL());
  Generator g(c, 1, Ymd(2026, 3, 18), nullptr, *ConfigForScale("small"));
  Company co;
  co.id = "c1";
  co.name = "Bau Gruber";
  g.state.companies = {co};
  Employee e;
  e.id = "e1";
  e.first_name = "Anna";
  g.state.employees = {e};
  g.state.dev_employee = e;
  Project p;
  p.id = "p1";
  p.number = "P-25001";
  p.client_company_id = "c1";
  g.state.projects = {p};
  Error err = RunNamedSteps(g, {"protocolen"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("protocolen: protocol n1 has 1 items, planned ")) << err.message();
  EXPECT_TRUE(err.message().ends_with(" bodies")) << err.message();
  EXPECT_EQ(srv.Requests().size(), 2u);
  EXPECT_EQ(g.state.counts.protocolen, 0);
}

TEST_F(SeedTarget, ProtocolSeriesCarryTheirItemsFromMeetingToMeeting) {
  ApiClient c(url_);
  const Date anchor = Ymd(2026, 3, 18);
  Generator g(c, 11, anchor, nullptr, *ConfigForScale("small"));
  Error err = RunNamedSteps(g, {"org config", "lookups", "organization settings", "number ranges", "companies",
                                "employees", "projects", "project participants", "protocol group templates",
                                "contractors", "protocolen"});
  ASSERT_FALSE(err) << err.message();
  const State& st = g.state;
  ASSERT_EQ(st.protocol_series.size(), st.projects.size());  // one series each at this scale
  EXPECT_EQ(st.counts.protocolen, static_cast<int64_t>(st.protocolen.size()));
  EXPECT_EQ(st.counts.documents, st.counts.protocolen);

  // The series' meetings: 3 to 6, the last ones of series 1 and 2 left open.
  std::map<std::string, std::vector<const Protocol*>> by_series;
  for (const Protocol& p : st.protocolen) by_series[p.series_id].push_back(&p);
  for (size_t s = 0; s < st.protocol_series.size(); ++s) {
    const auto& notes = by_series[st.protocol_series[s].id];
    ASSERT_GE(notes.size(), 3u);
    ASSERT_LE(notes.size(), 6u);
    for (size_t n = 0; n + 1 < notes.size(); ++n) EXPECT_EQ(notes[n]->status, "issued") << s << " " << n;
    if (s == 1 || s == 2) {
      EXPECT_EQ(notes.back()->status, "open") << s;
    }
  }

  // The first meeting of project 0: item 0 open, item 1 information without
  // responsibles, item 2 without due date, the two showcase items last.
  const Protocol* first = by_series[st.protocol_series[0].id].front();
  RawJSON full;
  ASSERT_FALSE(c.Get(Context::Background(), "/v1/protocols/" + first->id, &full));
  const json::Array& items = *full.value["items"].as_array();
  ASSERT_GE(items.size(), 6u);
  EXPECT_EQ(items[1]["status"], json::Value("info"));
  EXPECT_EQ(items[1]["responsibles"].size(), 0u);
  EXPECT_TRUE(items[2]["responsibles"].At(0)["dueDate"].is_null()) << json::Encode(items[2]).value();
  EXPECT_EQ(items[items.size() - 2]["title"], json::Value("Freigabe Fensterdetail einholen"));
  EXPECT_EQ(items.back()["title"], json::Value("Baustellenbegehung vorbereiten"));
  EXPECT_EQ(items.back()["responsibles"].At(0)["dueDate"], json::Value(DayText(anchor + days(3))));
  // The client attends, the mailing list only receives it.
  const json::Array& recipients = *full.value["recipients"].as_array();
  ASSERT_GE(recipients.size(), 2u);
  EXPECT_EQ(recipients.front()["isAttendee"], json::Value(true));
  EXPECT_EQ(recipients.back()["isAttendee"], json::Value(false));
  EXPECT_EQ(recipients.back()["sortOrder"], json::Value(static_cast<int64_t>(recipients.size())));
  // Meeting 2 took over what meeting 1 left open and closed it on its
  // date; later meetings closed what they took over in turn, so only the
  // showcase items and at most the last raised item are still open.
  const Protocol* second = by_series[st.protocol_series[0].id][1];
  RawJSON next;
  ASSERT_FALSE(c.Get(Context::Background(), "/v1/protocols/" + second->id, &next));
  const json::Value date = next.value["issueDate"];
  size_t closed = 0, open = 0;
  for (const json::Value& it : *next.value["items"].as_array()) {
    const std::string title(it["title"].string_or(""));
    const json::Value& status = it["status"];
    if (title == "Freigabe Fensterdetail einholen" || title == "Baustellenbegehung vorbereiten") {
      EXPECT_EQ(status, json::Value("open")) << title;
      continue;
    }
    closed += status == json::Value("done") && it["completedOn"] == date;
    open += status != json::Value("done") && status != json::Value("info");
  }
  EXPECT_GE(closed, 1u);  // item 0 of the first meeting is always open
  EXPECT_LE(open, 1u);
  // Other series carry no showcase items.
  RawJSON other;
  ASSERT_FALSE(c.Get(Context::Background(), "/v1/protocols/" + by_series[st.protocol_series[1].id].front()->id, &other));
  for (const json::Value& it : *other.value["items"].as_array()) {
    EXPECT_NE(it["title"], json::Value("Freigabe Fensterdetail einholen"));
  }
}

}  // namespace
}  // namespace daze::seed
